// The host services of the window programs: the engine's message boxes, beep and key question,
// shown on the GUI thread (a worker's questions reach it through JobWorker).
#pragma once

#include <functional>
#include <string>

#include "platform/qt/Host.h"

class QWidget;

namespace quillpak {

class QtHost final : public Host {
public:
    // Runs on the GUI thread; each program brings its own key dialog.
    using KeyQuestion =
        std::function<bool(QWidget* owner, const std::string& archiveName, std::string& keyText)>;

    explicit QtHost(KeyQuestion keyQuestion);

    Answer MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon, const std::string& detail = {}) override;
    void Beep() override;
    bool AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) override;

private:
    KeyQuestion keyQuestion;
};

// A modal box owned by `owner` (may be null), on the GUI thread. Escape answers Cancel when
// there is a Cancel button and OK when OK is the only one; Cancel also when the box is deleted
// with its owner while it is open. A `detail` shows under the text.
Answer ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon, const std::string& detail = {});

}  // namespace quillpak
