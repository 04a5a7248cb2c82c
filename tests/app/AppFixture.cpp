// Files, archives, host and window for the window tests.
#include "AppFixture.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/ListCommands.h"
#include "app/MainWindow.h"
#include "platform/qt/ControlById.h"

namespace quillpak {

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Parent folders are made first; the temporary stream writes and closes by the end of the
// statement.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Only the first 16 header bytes are text, and the rest of the 44 are zeros. After the header,
// each step writes one 16-bit little-endian sample to both channels while a byte of room is left,
// and the last resize pads or cuts to exactly bytes. For bytes = 100, 44 header bytes plus 14
// four-byte frames give 100; for bytes = 30 no sample is written and the header is cut to 30.
void WriteSine(const fs::path& path, size_t bytes, double frequency) {
    std::string data = "RIFF....WAVEfmt ";
    data.resize(44, '\0');
    for (size_t i = 0; data.size() + 1 < bytes; ++i) {
        // i counts frames at 44100 a second; an amplitude of 9000 stays inside the 16-bit range.
        auto sample = static_cast<int16_t>(9000 * std::sin(frequency * 2 * M_PI * i / 44100));
        for (int channel = 0; channel < 2 && data.size() + 1 < bytes; ++channel) {
            data.push_back(static_cast<char>(sample & 0xFF));
            data.push_back(static_cast<char>((sample >> 8) & 0xFF));
        }
    }
    data.resize(bytes, '\0');
    WriteFile(path, data);
}

// Output and errors are merged so the returned text holds everything qpak printed. A crash or a
// non-zero exit returns that text, and no finish within two minutes returns a fixed message.
QString RunQpak(const fs::path& folder, const QStringList& arguments) {
    QProcess qpak;
    qpak.setWorkingDirectory(QString::fromStdString(folder.string()));
    qpak.setProcessChannelMode(QProcess::MergedChannels);
    qpak.start(QStringLiteral(QPAK_PATH), arguments);
    if (!qpak.waitForFinished(120000)) return QStringLiteral("qpak did not finish");
    if (qpak.exitStatus() == QProcess::NormalExit && qpak.exitCode() == 0) return {};
    return QString::fromLocal8Bit(qpak.readAll());
}

// The host is installed for the object's lifetime and cleared when it is destroyed. The tests
// therefore declare it before the window whose jobs use it, so the window goes first.
HookedHost::HookedHost() {
    InstallHost(this);
}

HookedHost::~HookedHost() {
    InstallHost(nullptr);
}

// The scripted host records the event before the test's hook sees it, both on the thread that
// called in.
void HookedHost::SeeWorkerEvent(const JobEvent& event) {
    scripted.SeeWorkerEvent(event);
    if (onEvent) onEvent(event);
}

void HookedHost::RunOnGuiThread(const std::function<void()>& call) {
    guiCall.RunFromWorker(call);
}

Answer HookedHost::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                              Buttons buttons, Icon icon, const std::string& detail) {
    return scripted.MessageBox(owner, text, caption, buttons, icon, detail);
}

void HookedHost::Beep() {
    scripted.Beep();
}

// onAskKey runs before the scripted answer is taken, so a test can inspect the window while the
// question is pending. Each question's owner is recorded in order.
bool HookedHost::AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) {
    if (onAskKey) onAskKey();
    keyOwners.push_back(owner);
    return scripted.AskKey(owner, archiveName, keyText);
}

// Only a process running as root changes anything. The group is dropped before the user, because
// once the effective user is no longer root the group can no longer be changed. The destructor
// restores them in reverse order for the same reason.
AsNobody::AsNobody() : dropped(::geteuid() == 0) {
    if (!dropped) return;
    QCOMPARE_EQ(::setegid(65534), 0);
    QCOMPARE_EQ(::seteuid(65534), 0);
}

AsNobody::~AsNobody() {
    if (!dropped) return;
    QCOMPARE_EQ(::seteuid(0), 0);
    QCOMPARE_EQ(::setegid(0), 0);
}

void OpenToOthers(const fs::path& folder) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

QStringList HookedHost::Boxes() const {
    QStringList boxes;
    for (const auto& box : scripted.boxes) {
        boxes << QString::fromStdString(box.caption + ": " + box.text);
    }
    return boxes;
}

QStringList HookedHost::Started() const {
    QStringList started;
    for (const std::string& name : scripted.Started()) started << QString::fromStdString(name);
    return started;
}

namespace {

// Clears startupFile and sets up the process folders before the window is built. Because this runs
// in ArchiverWindow's initializer list, nothing else could run earlier.
MainWindow* MakeFrame() {
    startupFile.clear();
    InitProcessFolders();
    return new MainWindow;
}

}  // namespace

// Members are initialized in declaration order, so frame exists before model, view and commands
// are bound to its parts.
ArchiverWindow::ArchiverWindow()
    : frame(MakeFrame()), model(frame->Model()), view(frame->View()), commands(frame->Commands()) {
    frame->Initialize();
}

ArchiverWindow::~ArchiverWindow() = default;

std::vector<FileEntry*> Rows(FileListView& view) {
    std::vector<FileEntry*> rows;
    for (int row = 0; row < view.Model().rowCount(); ++row)
        rows.push_back(view.Model().EntryAt(row));
    return rows;
}

QStringList RowTexts(FileListView& view, int column) {
    QStringList texts;
    for (int row = 0; row < view.Model().rowCount(); ++row) {
        texts << view.Model().index(row, column).data().toString();
    }
    return texts;
}

// The timer runs on this thread's event loop, so it can fire only while command spins a nested
// loop, such as a modal dialog's. After 60 s it rejects every visible dialog and then forces it
// closed, since reject alone only asks the worker to stop. The timer is destroyed with the scope,
// so a finished command leaves none running.
void RunGuarded(const std::function<void()>& command) {
    QTimer stop;
    stop.setSingleShot(true);
    bool hung = false;
    QObject::connect(&stop, &QTimer::timeout, [&] {
        hung = true;
        // The processing dialog's reject only asks its worker to stop.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(window);
            if (!dialog || !dialog->isVisible()) continue;
            dialog->reject();
            dialog->done(QDialog::Rejected);
        }
    });
    stop.start(60000);
    command();
    QVERIFY2(!hung, "the run did not finish");
}

void PressCancelFromWorker(HookedHost& host, MainWindow& frame) {
    host.RunOnGuiThread([&frame] {
        // The dialog is found by its object name, which is the number IdProcessingDialog.
        auto* dialog = frame.findChild<QDialog*>(QString::number(IdProcessingDialog));
        QVERIFY(dialog && dialog->isVisible());
        QTest::mouseClick(ControlById<QPushButton>(*dialog, IdCancel), Qt::LeftButton);
    });
}

void SelectRows(FileListView& view, const std::vector<int>& rows) {
    // The selection is cleared first, and each row is then selected whole.
    view.clearSelection();
    for (int row : rows) {
        view.selectionModel()->select(view.Model().index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

}  // namespace quillpak
