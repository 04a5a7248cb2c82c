// The options dialog: the enabling rules, validation and what its buttons do.
#include "app/OptionsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdint>

#include "app/OptionsLayout.h"
#include "app/Settings.h"
#include "platform/core/Drives.h"
#include "platform/core/Files.h"
#include "platform/qt/ControlById.h"
#include "platform/qt/FolderPicker.h"

namespace quillpak {

namespace {

// Checks or clears a radio button; clearing the checked one of an exclusive pair leaves the pair
// with none checked.
void SetRadioChecked(QRadioButton& radio, bool checked) {
    // An auto-exclusive radio button cannot be unchecked while it is the checked one, so
    // exclusivity is switched off around the change and then put back.
    const bool exclusive = radio.autoExclusive();
    radio.setAutoExclusive(false);
    radio.setChecked(checked);
    radio.setAutoExclusive(exclusive);
}

// The controls that apply only to a single output file.
constexpr std::initializer_list<int> kSingleOutputSet = {IdSelfExtracting,    IdFileNameLabel,
                                                         IdOutputFileName,    IdBrowseOutputFile,
                                                         IdSingleOutputGroup, IdSplit};

// Refusal texts shown by ValidateOptions, each under the kParameterError caption.
constexpr const char* kParameterError = "Parameter error!";
constexpr const char* kNoFileName =
    "When using a single output file, you must specify\nan output file name\n"
    "Please correct and try again.";
constexpr const char* kNoExtension =
    "When using a single output file, you must specify\nan output file extension.\n"
    "Please correct and try again.";
// On Linux a file manager takes a ".exe" for a Windows program: ".run" and no extension at all
// make the same self-extracting program.
constexpr const char* kNotExe =
    "When making a self-extracting archive you must specify\n.EXE as the output file "
    "extension.\nPlease correct and try again.\n(.RUN, or no extension at all, also make a "
    "program.)";
constexpr const char* kNotQpf =
    "When using a single output file, you must specify\n.QPF as the output file extension.\n"
    "Please correct and try again.";
constexpr const char* kPieceTooSmall =
    "You must specify a file size equal to or greater than 1 (Kbytes)\n"
    "Please correct and try again.";
constexpr const char* kNoDrive =
    "When creating a multi-volume set, you must choose\nthe drive of a removable medium.\n"
    "Please correct and try again.";
constexpr const char* kShortKey =
    "The encryption key must have at least 6 printable characters\nPlease correct and try again.";

// Printable ASCII other than the space; bytes of other scripts do not count.
constexpr size_t kShortestKey = 6;

// Only A to Z are folded, and lower must already be lower case: ".EXE" matches ".exe", while
// ".exes" fails on length alone.
bool SameIgnoringCase(const std::string& text, const std::string& lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

size_t PrintableCharacters(const std::string& key) {
    size_t count = 0;
    // Counts bytes 33 to 126, so spaces and bytes of other scripts are skipped: "ab cd" counts 4,
    // too short for kShortestKey.
    for (unsigned char c : key) count += c >= 33 && c <= 126;
    return count;
}

// An unsigned decimal of at most 32 bits after optional leading blanks; 0 for anything else.
uint32_t UnsignedNumber(const QString& text) {
    bool ok = false;
    // toUInt fails on negative values and on anything above 4294967295, so those give 0.
    uint32_t value = text.trimmed().toUInt(&ok, 10);
    // Rejects the cases toUInt would otherwise accept: an empty field, a leading plus and inner
    // blanks, so "+5" and "1 2" give 0 while " 512" gives 512.
    bool digitsOnly = !text.trimmed().isEmpty() && !text.contains(QLatin1Char('+')) &&
                      !text.trimmed().contains(QLatin1Char(' '));
    return ok && digitsOnly ? value : 0;
}

std::string Bytes(const QString& text) {
    // Local 8-bit encoding, the same one SetText decodes with fromLocal8Bit.
    return text.toLocal8Bit().toStdString();
}

}  // namespace

OptionsDialog::OptionsDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IdOptionsDialog));
    setWindowTitle(QStringLiteral("Quillpak - Options"));
    QDialogButtonBox* buttons = LayOutOptionsDialog(*this);
    connect(ControlById<QPushButton>(*buttons, IdOptionsOk), &QPushButton::clicked, this,
            &OptionsDialog::accept);
    connect(ControlById<QPushButton>(*buttons, IdOptionsCancel), &QPushButton::clicked, this,
            &OptionsDialog::reject);
    // The drive list is filled before the settings, because filling selects the saved drive by its
    // text.
    FillDriveList();
    FillOptionsDialog();
    ControlById<QWidget>(*this, IdSingleOutput)->setFocus();

    // clicked fires only on user clicks, not on SetChecked, so these handlers never run while the
    // dialog fills itself.
    auto onClick = [this](int id, void (OptionsDialog::*handler)()) {
        connect(ControlById<QAbstractButton>(*this, id), &QAbstractButton::clicked, this, handler);
    };
    onClick(IdSingleOutput, &OptionsDialog::SingleOutputClicked);
    onClick(IdSplit, &OptionsDialog::SplitClicked);
    onClick(IdSeveralFiles, &OptionsDialog::SeveralFilesClicked);
    onClick(IdSeveralVolumes, &OptionsDialog::SeveralVolumesClicked);
    onClick(IdEncrypt, &OptionsDialog::EncryptClicked);
    // Toggled, not clicked: Defaults changes the box too.
    connect(ControlById<QAbstractButton>(*this, IdExtendedFormat), &QAbstractButton::toggled, this,
            &OptionsDialog::ShowKeyNote);
    // The toggled connection fires only on changes, so the note is set once here for the loaded
    // state.
    ShowKeyNote();
    // Connected after filling, so setting both compression boxes from the settings does not make
    // one clear the other.
    ExcludeEachOther(IdMaximumCompression, IdFastCompression);
    // Fast compression is offered only with the extended format; ReadOptionsDialog also stores it
    // as false without that format.
    connect(ControlById<QAbstractButton>(*this, IdExtendedFormat), &QAbstractButton::toggled, this,
            [this](bool on) { Enable({IdFastCompression}, on); });
    onClick(IdSaveOptions, &OptionsDialog::SaveClicked);
    onClick(IdDefaultOptions, &OptionsDialog::DefaultsClicked);
    onClick(IdBrowseOutputFile, &OptionsDialog::BrowseOutputFile);
    connect(ControlById<QPushButton>(*this, IdBrowseCompressedFolder), &QPushButton::clicked, this,
            [this] {
                BrowseFolder(IdCompressedFolder, "Choose a folder where to put compressed files");
            });
    connect(ControlById<QPushButton>(*this, IdBrowseDecompressedFolder), &QPushButton::clicked,
            this, [this] {
                BrowseFolder(IdDecompressedFolder,
                             "Choose a folder where to put decompressed files");
            });
}

void OptionsDialog::FillDriveList() {
    auto* list = ControlById<QComboBox>(*this, IdOutputDrive);
    for (const std::string& medium : AppDrives().RemovableMedia()) {
        list->addItem(QString::fromLocal8Bit(medium));
    }
    list->model()->sort(0);
    // The first medium is selected, or none (-1) when no removable medium is present.
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

void OptionsDialog::FillOptionsDialog() {
    const ProgramOptions& o = theOptions;
    SetChecked(IdSingleOutput, o.singleOutputFile);
    SetText(IdOutputFileName, o.outputFileName);
    // The split box is checked for any split mode, but the two radios are set only for the files
    // and volumes modes.
    SetChecked(IdSplit, o.splitMode != SplitNone);
    if (o.splitMode == SplitFiles || o.splitMode == SplitVolumes) {
        SetChecked(IdSeveralFiles, o.splitMode == SplitFiles);
        SetChecked(IdSeveralVolumes, o.splitMode == SplitVolumes);
    }
    // The size is stored in bytes and shown in Kbytes, rounding down: 1536000 bytes shows as 1500.
    SetText(IdFileSize, std::to_string(o.splitFileSize / 1024));
    auto* drives = ControlById<QComboBox>(*this, IdOutputDrive);
    drives->setCurrentIndex(drives->findText(QString::fromLocal8Bit(o.outputDrive),
                                             Qt::MatchExactly | Qt::MatchCaseSensitive));
    // A saved drive that is not among the present media leaves no item selected and an empty
    // field.
    if (drives->currentIndex() < 0) drives->setEditText(QString());
    SetChecked(IdEncrypt, o.useEncryption);
    SetText(IdEncryptionKey, o.encryptionKey);
    SetText(IdDecompressedFolder, o.decompressedFolder);
    SetText(IdCompressedFolder, o.compressedFolder);
    SetChecked(IdMaximumCompression, o.maximumCompression);
    SetChecked(IdOverwriteFiles, o.overwriteFiles);
    SetChecked(IdRecurseSubfolders, o.recurseSubfolders);
    SetChecked(IdEraseMediaFirst, o.eraseMediaFirst);
    SetChecked(IdExtendedFormat, o.extendedFormat);
    SetChecked(IdFastCompression, o.fastCompression);
    // The toggled link that disables fast compression is not wired yet, so the loaded state is
    // applied here.
    if (!o.extendedFormat) Enable({IdFastCompression}, false);
    // These enabling states match the ones the click handlers leave, so the dialog opens as if the
    // user had made the same choices.
    if (o.singleOutputFile) {
        SetChecked(IdSelfExtracting, o.selfExtracting);
        if (o.splitMode == SplitNone) {
            Enable({IdSeveralFiles, IdFileSizeLabel, IdFileSize, IdSeveralVolumes, IdDriveLabel,
                    IdOutputDrive},
                   false);
        } else if (o.splitMode == SplitFiles) {
            Enable({IdDriveLabel, IdOutputDrive}, false);
        } else {
            Enable({IdFileSizeLabel, IdFileSize}, false);
        }
    } else {
        EnableSingleOutputSet(false);
        Enable({IdSeveralFiles, IdFileSizeLabel, IdFileSize, IdSeveralVolumes, IdDriveLabel,
                IdOutputDrive},
               false);
    }
    if (!o.useEncryption) Enable({IdKeyLabel, IdEncryptionKey, IdKeyNote}, false);
}

void OptionsDialog::ReadOptionsDialog(ProgramOptions& record) const {
    // Reset first, so fields that go unread, such as the split size when not splitting, keep their
    // defaults.
    ResetOptions(record);
    if (Checked(IdSingleOutput)) {
        record.singleOutputFile = true;
        record.selfExtracting = Checked(IdSelfExtracting);
        record.outputFileName = Bytes(Text(IdOutputFileName));
        if (Checked(IdSplit) && Checked(IdSeveralFiles)) {
            record.splitMode = SplitFiles;
            // In 64 bits: every size the field can hold stays the size the user typed.
            record.splitFileSize = int64_t{UnsignedNumber(Text(IdFileSize))} * 1024;
        } else if (Checked(IdSplit) && Checked(IdSeveralVolumes)) {
            record.splitMode = SplitVolumes;
            record.outputDrive = SelectedDrive();
        }
    }
    record.useEncryption = Checked(IdEncrypt);
    // The key is stored only when encryption is on; otherwise it keeps the reset value.
    if (record.useEncryption) record.encryptionKey = Bytes(Text(IdEncryptionKey));
    record.compressedFolder = FolderWithFinalSlash(Bytes(Text(IdCompressedFolder)));
    record.decompressedFolder = FolderWithFinalSlash(Bytes(Text(IdDecompressedFolder)));
    record.maximumCompression = Checked(IdMaximumCompression);
    record.overwriteFiles = Checked(IdOverwriteFiles);
    record.recurseSubfolders = Checked(IdRecurseSubfolders);
    record.eraseMediaFirst = Checked(IdEraseMediaFirst);
    record.extendedFormat = Checked(IdExtendedFormat);
    record.fastCompression = record.extendedFormat && Checked(IdFastCompression);
}

bool OptionsDialog::ValidateOptions(const ProgramOptions& record) {
    bool accepted = true;
    // A refusal does not stop the checks, so one validation can show several boxes in turn.
    auto refuse = [&](const char* text) {
        TheHost().MessageBox(this, text, kParameterError, Buttons::Ok, Icon::Warning);
        accepted = false;
    };
    if (record.singleOutputFile) {
        const std::string& name = record.outputFileName;
        // The extension of the file's name: a dot in a folder's name is none.
        const std::string base = files::BaseName(name);
        const size_t dot = base.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : base.substr(dot);
        if (name.empty()) {
            refuse(kNoFileName);
        } else if (record.selfExtracting) {
            // A self-extracting name may have .exe, .run or no extension, in any case: "setup.EXE"
            // passes, "setup.zip" is refused.
            if (!extension.empty() && !SameIgnoringCase(extension, ".exe") &&
                !SameIgnoringCase(extension, ".run")) {
                refuse(kNotExe);
            }
        } else if (extension.empty()) {
            refuse(kNoExtension);
        } else if (!SameIgnoringCase(extension, ".qpf")) {
            refuse(kNotQpf);
        }
        // 1024 bytes is 1 Kbyte, so an entry of 0, or one UnsignedNumber turns into 0, is refused.
        if (record.splitMode == SplitFiles && record.splitFileSize < 1024) refuse(kPieceTooSmall);
        // Volumes without a chosen medium would land wherever an empty drive path leads.
        if (record.splitMode == SplitVolumes && record.outputDrive.empty()) refuse(kNoDrive);
    }
    if (record.useEncryption && PrintableCharacters(record.encryptionKey) < kShortestKey) {
        refuse(kShortKey);
    }
    return accepted;
}

bool OptionsDialog::ApplyControls() {
    ProgramOptions record;
    // Validating a scratch record first leaves theOptions untouched when a check fails; only the
    // second read writes into it.
    ReadOptionsDialog(record);
    if (!ValidateOptions(record)) return false;
    ReadOptionsDialog(theOptions);
    return true;
}

void OptionsDialog::accept() {
    // On a refusal the dialog stays open with the user's entries.
    if (ApplyControls()) QDialog::accept();
}

void OptionsDialog::SaveClicked() {
    // Applies and saves without closing the dialog.
    if (ApplyControls()) SaveSettings();
}

void OptionsDialog::DefaultsClicked() {
    // theOptions is reset at once, before OK or Cancel, and the controls are then refilled from
    // it.
    ResetOptions(theOptions);
    FillOptionsDialog();
}

void OptionsDialog::SingleOutputClicked() {
    const bool on = Checked(IdSingleOutput);
    EnableSingleOutputSet(on);
    // Turning single output off also clears self-extracting and both split choices, so no hidden
    // choice survives.
    if (on) return;
    SetChecked(IdSelfExtracting, false);
    SetChecked(IdSplit, false);
    ClearSplitChoice();
}

// Neither kind of split chosen, and none of their settings offered.
void OptionsDialog::ClearSplitChoice() {
    SetChecked(IdSeveralFiles, false);
    SetChecked(IdSeveralVolumes, false);
    Enable({IdSeveralFiles, IdFileSizeLabel, IdFileSize, IdSeveralVolumes, IdDriveLabel,
            IdOutputDrive},
           false);
}

void OptionsDialog::SplitClicked() {
    const bool on = Checked(IdSplit);
    if (on) {
        // Turning split on picks several files, while the drive controls stay disabled until
        // volumes are chosen.
        SetChecked(IdSeveralFiles, true);
        Enable({IdSeveralFiles, IdFileSizeLabel, IdFileSize, IdSeveralVolumes}, true);
        return;
    }
    ClearSplitChoice();
}

void OptionsDialog::SeveralFilesClicked() {
    // Each split radio clears the other explicitly and switches the fields to its own.
    SetChecked(IdSeveralVolumes, false);
    Enable({IdFileSizeLabel, IdFileSize}, true);
    Enable({IdDriveLabel, IdOutputDrive}, false);
}

void OptionsDialog::SeveralVolumesClicked() {
    SetChecked(IdSeveralFiles, false);
    Enable({IdFileSizeLabel, IdFileSize}, false);
    Enable({IdDriveLabel, IdOutputDrive}, true);
}

void OptionsDialog::EncryptClicked() {
    Enable({IdKeyLabel, IdEncryptionKey, IdKeyNote}, Checked(IdEncrypt));
}

// Checking either box clears the other: the two settings pull opposite ways.
void OptionsDialog::ExcludeEachOther(int first, int second) {
    auto* a = ControlById<QAbstractButton>(*this, first);
    auto* b = ControlById<QAbstractButton>(*this, second);
    connect(a, &QAbstractButton::toggled, this, [b](bool on) {
        if (on) b->setChecked(false);
    });
    connect(b, &QAbstractButton::toggled, this, [a](bool on) {
        if (on) a->setChecked(false);
    });
}

void OptionsDialog::ShowKeyNote() {
    auto* note = ControlById<QLabel>(*this, IdKeyNote);
    // The note and its tooltip depend on the extended format box.
    note->setText(KeyNote(Checked(IdExtendedFormat)));
    note->setToolTip(KeyNoteDetail(Checked(IdExtendedFormat)));
}

// A name may be typed that does not exist yet: it is the output to be made.
void OptionsDialog::BrowseOutputFile() {
    QFileDialog picker(this, QStringLiteral("Open"), QString(),
                       QStringLiteral("Quillpak archives (*.qpf);;All Files (*)"));
    // AcceptOpen with AnyFile lets the user pick a name that does not exist yet; the qpf suffix is
    // added when none is typed.
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    picker.setFileMode(QFileDialog::AnyFile);
    picker.setDefaultSuffix(QStringLiteral("qpf"));
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return;
    // Only the file name is kept; the picked folder is dropped.
    SetText(IdOutputFileName, files::BaseName(Bytes(picker.selectedFiles().first())));
}

void OptionsDialog::BrowseFolder(int editId, const std::string& title) {
    std::string folder = BrowseForFolder(this, title, Bytes(Text(editId)));
    // An empty result means the picker was cancelled, so the field keeps its text.
    if (!folder.empty()) SetText(editId, folder);
}

void OptionsDialog::Enable(std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) ControlById<QWidget>(*this, id)->setEnabled(enabled);
}

void OptionsDialog::EnableSingleOutputSet(bool enabled) {
    Enable(kSingleOutputSet, enabled);
}

bool OptionsDialog::Checked(int id) const {
    return ControlById<QAbstractButton>(*this, id)->isChecked();
}

void OptionsDialog::SetChecked(int id, bool checked) {
    auto* button = ControlById<QAbstractButton>(*this, id);
    // Radios go through SetRadioChecked so that they can also be cleared.
    if (auto* radio = qobject_cast<QRadioButton*>(button)) {
        SetRadioChecked(*radio, checked);
    } else {
        button->setChecked(checked);
    }
}

QString OptionsDialog::Text(int id) const {
    return ControlById<QLineEdit>(*this, id)->text();
}

void OptionsDialog::SetText(int id, const std::string& text) {
    ControlById<QLineEdit>(*this, id)->setText(QString::fromLocal8Bit(text));
}

// Only an item of the list counts: text typed into the edit field that names no item is none.
std::string OptionsDialog::SelectedDrive() const {
    auto* drives = ControlById<QComboBox>(*this, IdOutputDrive);
    int index = drives->currentIndex();
    // Typing over the selected item leaves a stale index: with item "/media/a" and typed text
    // "/media/b" the texts differ, the result is empty, and splitting into volumes is then refused
    // with kNoDrive.
    if (index < 0 || drives->itemText(index) != drives->currentText()) return {};
    return Bytes(drives->itemText(index));
}

bool ShowOptionsDialog(QWidget* owner) {
    OptionsDialog dialog(owner);
    // Modal; true only when OK passed validation and wrote theOptions.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace quillpak
