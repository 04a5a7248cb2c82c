// The options dialog's groups of controls and their tab order.
#include "app/OptionsLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/OptionsDialog.h"
#include "platform/qt/ControlById.h"
#include "platform/qt/DialogParts.h"

namespace quillpak {

namespace {

// Every check box, radio button and button has an underlined letter of its own: Alt and that
// letter reach it from anywhere in the dialog.

// Controls the user can reach with Tab, in that order; the answer buttons follow left to right,
// and the maximum-compression box comes last of all, though it sits at
// the top of its group, so that the keyboard reaches the buttons before it.
constexpr int kTabOrder[] = {
    IdSingleOutput,
    IdSelfExtracting,
    IdOutputFileName,
    IdBrowseOutputFile,
    IdSplit,
    IdSeveralFiles,
    IdFileSize,
    IdSeveralVolumes,
    IdOutputDrive,
    IdEncrypt,
    IdEncryptionKey,
    IdCompressedFolder,
    IdBrowseCompressedFolder,
    IdDecompressedFolder,
    IdBrowseDecompressedFolder,
    IdOverwriteFiles,
    IdRecurseSubfolders,
    IdEraseMediaFirst,
    IdExtendedFormat,
    IdFastCompression,
};

// Width of a number field, in digits: a piece size in KB up to the 32 bits the field reads.
constexpr int kNumberDigits = 10;

QCheckBox* CheckBox(int id, const char* text) {
    return WithId(new QCheckBox(QString::fromLatin1(text)), id);
}

QLabel* Label(int id, const char* text) {
    return WithId(new QLabel(QString::fromLatin1(text)), id);
}

QPushButton* Button(int id, const char* text) {
    auto* button = WithId(new QPushButton(QString::fromLatin1(text)), id);
    button->setAutoDefault(false);
    return button;
}

// The two split choices exclude each other and are reached with the mouse only.
QRadioButton* Radio(int id, const char* text) {
    auto* radio = WithId(new QRadioButton(QString::fromLatin1(text)), id);
    radio->setFocusPolicy(Qt::ClickFocus);
    return radio;
}

// A row of controls starting under the text of a check box of the row above, `depth` boxes in.
QHBoxLayout* Row(const QWidget& dialog, int depth, std::initializer_list<QWidget*> controls) {
    const QStyle* style = dialog.style();
    auto* row = new QHBoxLayout;
    row->addSpacing(depth * (style->pixelMetric(QStyle::PM_IndicatorWidth) +
                             style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing)));
    for (QWidget* control : controls) row->addWidget(control);
    return row;
}

// A group's own layout: the style sets its caption above the frame, so half the usual margin
// above and below the contents is enough, and keeps the dialog within a small screen.
template <typename Layout>
Layout* GroupLayout(QGroupBox* group) {
    auto* layout = new Layout(group);
    const QMargins usual = layout->contentsMargins();
    layout->setContentsMargins(usual.left(), usual.top() / 2, usual.right(), usual.bottom() / 2);
    return layout;
}

QGroupBox* SplitGroup(const QWidget& dialog) {
    auto* group = WithId(new QGroupBox(QStringLiteral("When creating a single output file...")),
                         IdSingleOutputGroup);
    auto* size = WithId(new QLineEdit, IdFileSize);
    size->setMaximumWidth(size->fontMetrics().horizontalAdvance(QLatin1Char('0')) * kNumberDigits +
                          size->fontMetrics().height());
    auto* drive = WithId(new QComboBox, IdOutputDrive);
    drive->setEditable(true);
    drive->setInsertPolicy(QComboBox::NoInsert);
    QHBoxLayout* filesRow = Row(dialog, 1, {Radio(IdSeveralFiles, "Several &files")});
    filesRow->addStretch();
    filesRow->addWidget(Label(IdFileSizeLabel, "File size (Kbytes):"));
    filesRow->addWidget(size);
    auto* layout = GroupLayout<QVBoxLayout>(group);
    layout->addWidget(CheckBox(IdSplit, "S&plit the output into:"));
    layout->addLayout(filesRow);
    layout->addLayout(Row(dialog, 1, {Radio(IdSeveralVolumes, "Several &volumes")}));
    QHBoxLayout* driveRow = Row(dialog, 2, {Label(IdDriveLabel, "Use removable media on drive:")});
    driveRow->addWidget(drive, 1);
    layout->addLayout(driveRow);
    return group;
}

QGroupBox* SingleOutputGroup(const QWidget& dialog) {
    auto* group = new QGroupBox(QStringLiteral("When compressing..."));
    QHBoxLayout* nameRow = Row(dialog, 1, {Label(IdFileNameLabel, "File name/path:")});
    nameRow->addWidget(WithId(new QLineEdit, IdOutputFileName), 1);
    nameRow->addWidget(Button(IdBrowseOutputFile, "&Browse..."));
    auto* layout = GroupLayout<QVBoxLayout>(group);
    layout->addWidget(
        CheckBox(IdSingleOutput, "Compress &all input files to a single output file"));
    layout->addLayout(
        Row(dialog, 1, {CheckBox(IdSelfExtracting, "&Make a self-extracting archive")}));
    layout->addLayout(nameRow);
    layout->addWidget(SplitGroup(dialog));
    return group;
}

// What the key does depends on the format: the note beside the box says which, and is as large as
// the larger of its two texts so that the dialog keeps its size when the format changes. The
// dialog has no height to spare for a line of its own.
QLabel* KeyNoteLabel() {
    QLabel* note = Label(IdKeyNote, "");
    QSize fits;
    for (bool extended : {false, true}) {
        note->setText(KeyNote(extended));
        fits = fits.expandedTo(note->sizeHint());
    }
    note->setMinimumSize(fits);
    return note;
}

QGroupBox* EncryptionGroup(const QWidget& dialog) {
    auto* group = new QGroupBox(QStringLiteral("When compressing..."));
    QHBoxLayout* keyRow = Row(dialog, 1, {Label(IdKeyLabel, "Use encryption key:")});
    keyRow->addWidget(WithId(new QLineEdit, IdEncryptionKey), 1);
    auto* layout = GroupLayout<QVBoxLayout>(group);
    auto* encryptRow = new QHBoxLayout;
    encryptRow->addWidget(CheckBox(IdEncrypt, "E&ncrypt output archives"));
    encryptRow->addStretch();
    encryptRow->addWidget(KeyNoteLabel());
    layout->addLayout(encryptRow);
    layout->addLayout(keyRow);
    return group;
}

QGroupBox* FolderGroup(const char* title, int editId, int browseId, const char* browse) {
    auto* group = new QGroupBox(QString::fromLatin1(title));
    auto* layout = GroupLayout<QHBoxLayout>(group);
    layout->addWidget(WithId(new QLineEdit, editId), 1);
    layout->addWidget(Button(browseId, browse));
    return group;
}

// A plain list of check boxes, set close together as one block.
QGroupBox* OtherOptionsGroup() {
    auto* group = new QGroupBox;
    auto* layout = GroupLayout<QVBoxLayout>(group);
    layout->setSpacing(group->fontMetrics().height() / 8);
    layout->addWidget(CheckBox(IdMaximumCompression, "Use ma&ximum compression (Slower)"));
    layout->addWidget(CheckBox(IdOverwriteFiles, "Over&write files without asking"));
    layout->addWidget(
        CheckBox(IdRecurseSubfolders, "When adding a folder, add recursively its s&ubfolders"));
    layout->addWidget(CheckBox(
        IdEraseMediaFirst, "W&hen creating a multi-volume set, first erase all files on media"));
    // The fast setting beside the format it belongs to, on one row: the dialog must fit a
    // small screen.
    auto* extended = new QHBoxLayout;
    extended->addWidget(CheckBox(
        IdExtendedFormat, "Use ex&tended format (smaller; older versions cannot extract it)"));
    extended->addWidget(CheckBox(IdFastCompression, "Fast codin&g"));
    extended->addStretch();
    layout->addLayout(extended);
    return group;
}

// Save, Defaults, Cancel, OK, left to right as the dialog has always had them: one role keeps
// the box from reordering them by the desktop's rules, so the dialog answers each itself.
QDialogButtonBox* AnswerButtons() {
    auto* buttons = new QDialogButtonBox;
    AddButton(*buttons, "&Save", QDialogButtonBox::ActionRole, IdSaveOptions);
    AddButton(*buttons, "&Defaults", QDialogButtonBox::ActionRole, IdDefaultOptions);
    AddButton(*buttons, "&Cancel", QDialogButtonBox::ActionRole, IdOptionsCancel);
    AddButton(*buttons, "&OK", QDialogButtonBox::ActionRole, IdOptionsOk, true);
    return buttons;
}

void SetTabOrder(const QDialog& dialog, const QDialogButtonBox& buttons) {
    QList<QWidget*> order;
    for (int id : kTabOrder) order << ControlById<QWidget>(dialog, id);
    for (int i = 0; i < buttons.layout()->count(); ++i) {
        if (QWidget* button = buttons.layout()->itemAt(i)->widget()) order << button;
    }
    order << ControlById<QWidget>(dialog, IdMaximumCompression);
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace

QString KeyNote(bool extendedFormat) {
    return extendedFormat ? QStringLiteral("Extended format: sealed, real encryption")
                          : QStringLiteral("Plain format: only hides the files");
}

QString KeyNoteDetail(bool extendedFormat) {
    return extendedFormat ? QStringLiteral(
                                "The archives are sealed with real encryption (Argon2id and\n"
                                "XChaCha20-Poly1305). The key counts exactly as typed, case and\n"
                                "spaces included; a lost key cannot be recovered.")
                          : QStringLiteral(
                                "The key only hides the files: anyone who has the archive can\n"
                                "recover them without it. Use the extended format (below) to\n"
                                "seal them with real encryption.");
}

QDialogButtonBox* LayOutOptionsDialog(QDialog& dialog) {
    QDialogButtonBox* buttons = AnswerButtons();
    auto* layout = new QVBoxLayout;
    layout->addWidget(SingleOutputGroup(dialog));
    layout->addWidget(EncryptionGroup(dialog));
    layout->addWidget(FolderGroup("Place compressed files in...", IdCompressedFolder,
                                  IdBrowseCompressedFolder, "B&rowse..."));
    layout->addWidget(FolderGroup("Place decompressed files in...", IdDecompressedFolder,
                                  IdBrowseDecompressedFolder, "Brows&e..."));
    layout->addWidget(OtherOptionsGroup());
    layout->addWidget(buttons);
    SetFixedLayout(dialog, layout);
    SetTabOrder(dialog, *buttons);
    return buttons;
}

}  // namespace quillpak
