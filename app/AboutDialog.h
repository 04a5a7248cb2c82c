// The archiver's about box: the program icon, its name and version, four credit lines and OK.
#pragma once

#include <QDialog>

namespace quillpak {

class AboutDialog final : public QDialog {
public:
    explicit AboutDialog(QWidget* owner);
};

}  // namespace quillpak
