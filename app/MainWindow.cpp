// The main frame and its command wiring.
#include "app/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include "app/AppIds.h"
#include "app/ArchiverForms.h"
#include "app/Commands.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/Icons.h"
#include "app/ListCommands.h"
#include "app/RunSummary.h"

namespace quillpak {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      model(new FileListModel(this)),
      view(new FileListView(*model, this)),
      commands(new ListCommands(*model, *view)) {
    setObjectName(QStringLiteral("MainWindow"));
    setCentralWidget(view);
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    setWindowTitle(QString::fromLatin1(kFrameTitle));
    setWindowIcon(ProgramIcon());
    // The first size, within the screen at any scale.
    QSize first(900, 520);
    if (const QScreen* shown = screen()) {
        // Keeps the first size within nine tenths of the screen's free area: on a 1280x720 area
        // the bound is 1152x648, so 900x520 stays; on 800x600 the bound is 720x540, giving
        // 720x520.
        first = first.boundedTo(shown->availableGeometry().size() * 9 / 10);
    }
    resize(first);
    // Every availability change from the view re-greys the actions; the direct call below sets
    // their first state, since no signal has fired yet.
    connect(view, &FileListView::AvailabilityChanged, this, &MainWindow::UpdateCommands);
    UpdateCommands();
}

MainWindow::~MainWindow() = default;

void MainWindow::Initialize() {
    view->Initialize();
    commands->Initialize();
}

QAction* MainWindow::Action(int id) const {
    // Ids with no action, such as separator rows, give nullptr rather than inserting an entry.
    auto found = actions.find(id);
    return found == actions.end() ? nullptr : found->second;
}

void MainWindow::CreateActions() {
    for (const Command& command : CommandTable()) {
        // Rows with id 0 are separators; CreateMenus adds them to the menus, and they get no
        // action.
        if (command.id == 0) continue;
        auto* action = new QAction(QString::fromLatin1(command.text), this);
        action->setObjectName(QString::number(command.id));
        // An empty shortcut text means the command has no keys; only its first character is
        // tested.
        if (*command.shortcut) {
            action->setShortcuts(
                QKeySequence::listFromString(QString::fromLatin1(command.shortcut)));
        }
        action->setStatusTip(StatusPrompt(command));
        QString tip = ToolTipPrompt(command);
        if (!tip.isEmpty()) action->setToolTip(tip);
        QIcon icon = CommandIcon(command.id);
        if (!icon.isNull()) action->setIcon(icon);
        // Icons show on the toolbar only; menus list the text alone.
        action->setIconVisibleInMenu(false);
        const int id = command.id;
        // The id is captured by value so each action runs its own command; RunCommand handles the
        // window's own commands and passes every other one to the list.
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        actions[id] = action;
        addAction(action);
    }
    // The toolbar and status bar start visible, so their toggles start checked to match.
    for (int id : {int(CmdToggleToolbar), int(CmdToggleStatusBar)}) {
        actions[id]->setCheckable(true);
        actions[id]->setChecked(true);
    }
}

void MainWindow::CreateMenus() {
    QMenu* menus[4];
    // Each row goes to the menu its menu field names, so that field must index one of these four
    // menus.
    for (int i = 0; i < 4; ++i) menus[i] = menuBar()->addMenu(QString::fromLatin1(kMenuTitles[i]));
    for (const Command& command : CommandTable()) {
        QMenu* menu = menus[static_cast<int>(command.menu)];
        if (command.id == 0) {
            menu->addSeparator();
        } else {
            menu->addAction(actions[command.id]);
        }
    }
}

void MainWindow::CreateToolBar() {
    auto* toolBar = addToolBar(QString());
    toolBar->setObjectName(QString::number(IdToolBar));
    toolBar->setIconSize(QSize(16, 16));
    // The toolbar's own visibility action is hidden; showing and hiding goes through the
    // CmdToggleToolbar action so its check mark stays in step.
    toolBar->toggleViewAction()->setVisible(false);
    for (int id : kToolbarCommands) {
        if (id == 0) {
            toolBar->addSeparator();
        } else {
            toolBar->addAction(actions[id]);
        }
    }
}

void MainWindow::CreateStatusBar() {
    statusBar()->setObjectName(QString::number(IdStatusBar));
    statusBar()->setSizeGripEnabled(true);
    // Shown whenever no prompt is: the idle text, until a run has something to say.
    idleText = new QLabel(QStringLiteral("Ready"), statusBar());
    idleText->setObjectName(QStringLiteral("Ready"));
    // Stretch 1 gives the idle label the width that the status bar's other widgets leave.
    statusBar()->addWidget(idleText, 1);
    // Each finished run replaces the idle text with its summary, which stays until the next run
    // ends.
    commands->runEnded = [this](const RunSummary& summary) {
        idleText->setText(RunSummaryText(summary));
    };
}

QString MainWindow::IdleText() const {
    return idleText->text();
}

void MainWindow::UpdateCommands() {
    // Every action is asked, including exit and about; the list answers true for commands that are
    // always available.
    for (auto& [id, action] : actions) action->setEnabled(commands->IsAvailable(id));
}

void MainWindow::RunCommand(int id) {
    switch (id) {
        case CmdExit:
            close();
            return;
        case CmdAbout:
            ShowAbout();
            return;
        case CmdToggleToolbar:
            // The toolbar is found by the object name CreateToolBar gave it, and follows the
            // action's check state.
            findChild<QToolBar*>(QString::number(IdToolBar))->setVisible(Action(id)->isChecked());
            return;
        case CmdToggleStatusBar:
            statusBar()->setVisible(Action(id)->isChecked());
            return;
    }
    // The list runs the command only if it is available now, so a stale enabled state cannot run
    // it.
    commands->RunCommand(id);
}

void MainWindow::ShowAbout() {
    AboutBox about(ArchiverAboutForm(), this);
    about.exec();
}

void MainWindow::Minimize() {
    showMinimized();
}

void MainWindow::Restore() {
    showNormal();
}

}  // namespace quillpak
