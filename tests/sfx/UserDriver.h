// Plays the user in front of the self-extractor. Every few milliseconds it looks at the active
// modal window; each time another one comes up it writes down what the window shows and runs the
// next step of its script on it. A window with no step left is dismissed (Esc), so an unexpected
// window ends the run and shows up in `seen`.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

namespace quillpak {

class UserDriver {
public:
    using Step = std::function<void(QWidget* window)>;

    explicit UserDriver(std::vector<Step> steps);

    // A dialog's caption, or a message box's caption ": " text.
    QStringList seen;

private:
    void Look();

    std::vector<Step> steps;
    size_t nextStep = 0;
    QPointer<QWidget> current;
    QTimer timer;
};

// Steps, each as a user would do it.
UserDriver::Step TypeKey(const QString& key);
UserDriver::Step ChooseFolder(const QString& folder);
UserDriver::Step Press(QMessageBox::StandardButton button);
// Presses OK with the folder edit emptied.
UserDriver::Step ChooseNoFolder();

// Clicks the push button with this id in `dialog`.
void ClickButton(QWidget* dialog, int id);

}  // namespace quillpak
