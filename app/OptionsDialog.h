// The options dialog: where the user edits `theOptions`. It keeps each group of controls enabled
// only while the group applies, refuses values a job could not use with one "Parameter error!"
// box per broken rule, and applies what it accepts on OK or Save; Save also writes the settings
// file. Defaults applies the defaults at once.
#pragma once

#include <QDialog>

#include "app/AppState.h"
#include "platform/qt/Host.h"

namespace quillpak {

enum OptionsControlId : int {
    IdOptionsDialog = 132,
    IdOptionsOk = 1,
    IdOptionsCancel = 2,
    IdBrowseCompressedFolder = 1002,
    IdBrowseDecompressedFolder = 1003,
    IdSingleOutput = 1004,
    IdOutputFileName = 1005,
    IdSelfExtracting = 1006,
    IdSplit = 1007,
    IdSeveralFiles = 1008,
    IdSeveralVolumes = 1009,
    IdFileSize = 1010,
    IdOverwriteFiles = 1011,
    IdOutputDrive = 1012,
    IdRecurseSubfolders = 1013,
    IdEraseMediaFirst = 1014,
    IdEncrypt = 1015,
    IdEncryptionKey = 1016,
    IdFileNameLabel = 1017,
    IdSingleOutputGroup = 1018,
    IdFileSizeLabel = 1019,
    IdDriveLabel = 1020,
    IdKeyLabel = 1021,
    IdBrowseOutputFile = 1022,
    IdSaveOptions = 1023,
    IdDecompressedFolder = 1024,
    IdCompressedFolder = 1025,
    IdDefaultOptions = 1026,
    IdMaximumCompression = 1027,
    IdExtendedFormat = 1028,
    IdKeyNote = 1029,
    IdFastCompression = 1030,
};

class OptionsDialog final : public QDialog {
public:
    // Lists the removable media of the drives service and shows `theOptions`.
    explicit OptionsDialog(QWidget* owner);

    // Shows `theOptions`. Only sets states and disables: a control it does not disable keeps
    // the enabled state it had.
    void FillOptionsDialog();
    // The options the controls show; a group that does not apply keeps its defaults.
    void ReadOptionsDialog(ProgramOptions& record) const;
    // One "Parameter error!" box per broken rule, in a fixed order; true when none was shown.
    bool ValidateOptions(const ProgramOptions& record);

    // OK: applies the options and closes, or stays open when they were refused.
    void accept() override;

private:
    void FillDriveList();
    void Enable(std::initializer_list<int> ids, bool enabled);
    void EnableSingleOutputSet(bool enabled);
    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    QString Text(int id) const;
    void SetText(int id, const std::string& text);
    std::string SelectedDrive() const;
    // Reads and validates the controls; on success they become `theOptions`.
    bool ApplyControls();

    void ClearSplitChoice();
    void SingleOutputClicked();
    void SplitClicked();
    void SeveralFilesClicked();
    void SeveralVolumesClicked();
    void EncryptClicked();
    void ShowKeyNote();
    void ExcludeEachOther(int first, int second);
    void SaveClicked();
    void DefaultsClicked();
    void BrowseOutputFile();
    void BrowseFolder(int editId, const std::string& title);
};

// Runs the options dialog modally over `owner`; true when it was closed with OK. The options are
// applied by the dialog itself either way (Save and Defaults act at once).
bool ShowOptionsDialog(QWidget* owner);

}  // namespace quillpak
