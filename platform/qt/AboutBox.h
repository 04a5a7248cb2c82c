// The about box of either program: its icon at the left, its name and version with the product
// lines beside it, and OK at the top right.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace quillpak {

struct AboutBoxForm {
    int dialogId;
    int iconId;
    int okId;
    QString caption;
    QIcon icon;
    QStringList lines;  // the name and version first
};

class AboutBox final : public QDialog {
public:
    AboutBox(const AboutBoxForm& form, QWidget* owner);
};

}  // namespace quillpak
