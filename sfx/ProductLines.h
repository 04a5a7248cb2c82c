// The product lines shown under the program's name in the main dialog and the about box.
#pragma once

#include <array>

#include "QuillpakVersion.h"

namespace quillpak {

// The name line of the main dialog and of the about box.
inline constexpr char kDialogNameLine[] = "Quillpak self-extractor version " QUILLPAK_VERSION;
inline constexpr char kAboutNameLine[] = "Quillpak self-extractor Version " QUILLPAK_VERSION;

// Only what is true of this program: there is no home page or support address to give.
inline constexpr std::array<const char*, 4> kProductLines{
    "Released with Quillpak " QUILLPAK_VERSION " for Linux",
    "Made by the Quillpak developers",
    "Extracts the archive stored inside this program",
    "In a terminal: run it with --to FOLDER (or --help)",
};

}  // namespace quillpak
