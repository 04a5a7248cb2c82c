// The self-extractor's about box.
#pragma once

#include <QDialog>

namespace quillpak {

class AboutDialog final : public QDialog {
public:
    explicit AboutDialog(QWidget* owner);
};

}  // namespace quillpak
