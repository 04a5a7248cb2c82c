#!/usr/bin/env bash
# Remakes the README's screenshots under Xvfb with the real program and real input:
#   docs/window-list.png       the window listing the members of an archive
#   docs/progress-dialog.png   the progress dialog while a large recording is compressed, once it
#                              can tell how long the rest will take
# Usage: tools/screenshots.sh [BUILD-DIR] [DISPLAY-NUMBER] [VARIANTS-DIR]   (defaults: build, 99)
# With VARIANTS-DIR, docs/ is left alone: every dialog of both programs is shot instead, at scale
# 1, 1.25 and 2 and with a large font, into VARIANTS-DIR/NAME-VARIANT.png, for looking them over,
# and the window after an extraction run, whose status bar says what the run did.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
install_packages xvfb openbox xdotool imagemagick sox x11-apps

build=$(realpath "${1:-build}")
display=:${2:-99}
variants=${3:+$(realpath -m "$3")}
cmake --build "$build" --target quillpak qpak quillpak_stub >/dev/null
work=$(mktemp -d /tmp/quillpak-shots.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 "$([ -n "$variants" ] && echo 2560x1600x24 || echo 1280x800x24)" -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
# An installed copy keeps its settings in the config folder: the screenshots' own, with maximum
# compression so that the progress dialog stays open long enough to be seen, and overwriting so
# that every variant's extraction runs without a question.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
bin=$work/prefix/bin
export XDG_CONFIG_HOME=$work/config HOME=$work
mkdir -p "$XDG_CONFIG_HOME/Quillpak"
printf '[Miscelanea]\nUse maximum compression=TRUE\nOverwrite files=TRUE\n' >"$XDG_CONFIG_HOME/Quillpak/Quillpak.ini"

# Material: recordings and pictures the codec is made for, and some it is not.
mkdir -p "$work/set" "$work/Music"
(
    cd "$work/set"
    sox -n -r 22050 -c 1 -b 16 voice-memo.wav synth 6 pluck C3 pluck E3 remix - fade 0 6 1
    sox -n -r 11025 -c 1 -b 8 -e unsigned door-bell.wav synth 2 sine 660-880 fade 0 2 0.5
    sox -n -r 44100 -c 2 -b 16 theme.wav synth 8 pluck A2 pluck E3 gain -3
    convert -size 320x240 gradient:gray20-gray90 -swirl 120 scan.pgm
    cp "$OLDPWD/README.md" notes.txt
)
(cd "$work/set" && "$bin/qpak" a -q "$work/Music/recordings.qpf" ./*)
sox -n -r 44100 -c 2 -b 16 "$work/concert.wav" synth 2400 brownnoise pluck A2 gain -6

window_of() {  # waits for a window whose title matches $1
    local id=""
    for _ in $(seq 1 50); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
        sleep 0.2
    done
    [ -n "$id" ] || { echo "no window named $1" >&2; exit 1; }
    echo "$id"
}
shoot() {  # window id, output; with the window manager's frame
    timeout 20 xwd -silent -frame -id "$1" >"$work/shot.xwd"
    convert "xwd:$work/shot.xwd" -strip -colors 128 "PNG8:$2"
    echo "wrote $2 ($(stat -c %s "$2") bytes)"
}

# Started in the scratch folder: their output (and a job cut off at exit) stays out of the tree.
start() {  # program and arguments, with the variant's environment in $look
    (cd "$work" && exec env $look "$@") &
    pids+=($!)
}
stop() {
    kill "${pids[-1]}" 2>/dev/null || true
    sleep 0.5
}

shoot_docs() {
    look=""
    start "$bin/quillpak" "$work/Music/recordings.qpf"
    main=$(window_of "^Quillpak")
    sleep 1
    shoot "$main" docs/window-list.png
    stop

    start "$bin/quillpak" "$work/concert.wav"
    main=$(window_of "^Quillpak")
    sleep 1
    xdotool windowactivate --sync "$main" key ctrl+p
    progress=$(window_of "Processing files")
    # Past the first seconds, when the dialog begins to tell the time left.
    sleep 4
    shoot "$progress" docs/progress-dialog.png
    stop
}

# Shoots the window titled $1 as $2 once it has had time to draw itself.
shoot_titled() {
    local id
    id=$(window_of "$1")
    sleep 1
    shoot "$id" "$variants/$2-$variant.png"
}

# Opens the menu item with the keys given and shoots the window titled $2 as $1.
shoot_from_menu() {
    local name=$1 title=$2
    shift 2
    xdotool windowactivate --sync "$main" key "$@"
    shoot_titled "$title" "$name"
    xdotool key Escape
    sleep 0.5
}

shoot_variant() {
    start "$bin/quillpak" "$work/concert.wav"
    main=$(window_of "^Quillpak")
    sleep 1
    shoot "$main" "$variants/window-$variant.png"
    shoot_from_menu options "Options" alt+e o
    shoot_from_menu about "About Quillpak" alt+h a
    xdotool windowactivate --sync "$main" key ctrl+p
    window_of "Processing files" >/dev/null
    sleep 3
    shoot_titled "Processing files" progress
    stop

    # All members selected and extracted from the keyboard; the status bar then tells the run.
    start "$bin/quillpak" "$work/Music/recordings.qpf"
    main=$(window_of "^Quillpak")
    sleep 1
    xdotool windowactivate --sync "$main" key ctrl+a ctrl+e
    sleep 1
    for _ in $(seq 1 100); do
        xdotool search --onlyvisible --name "Processing files" >/dev/null 2>&1 || break
        sleep 0.2
    done
    sleep 0.5
    shoot "$main" "$variants/window-after-run-$variant.png"
    stop

    start "$bin/quillpak" "$work/Music/locked.qpf"
    shoot_titled "Decryption key" key
    stop

    cp "$work/sfx.exe" "$work/sfx-$variant"
    start "$work/sfx-$variant"
    shoot_titled "Choose destination folder" destination
    # Out of the way of the window under it.
    xdotool windowmove "$(window_of "Choose destination folder")" 1300 0
    shoot_titled "^Quillpak - sfx" extractor
    stop
}

if [ -z "$variants" ]; then
    shoot_docs
    exit 0
fi
mkdir -p "$variants"
# An archive that asks for its key, and a self-extracting program.
(cd "$work/set" && "$bin/qpak" a -q -k secret1 "$work/Music/locked.qpf" theme.wav)
(cd "$work/set" && "$bin/qpak" a -q --sfx "$work/sfx.exe" theme.wav voice-memo.wav)
for variant in 1x 1.25x 2x large-font; do
    case $variant in
        1x) look="" ;;
        1.25x) look="QT_SCALE_FACTOR=1.25" ;;
        2x) look="QT_SCALE_FACTOR=2" ;;
        large-font) look="QT_FONT_DPI=144" ;;
    esac
    shoot_variant
done
