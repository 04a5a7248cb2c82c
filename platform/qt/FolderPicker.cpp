// The folder picker over Qt's directory dialog.
#include "platform/qt/FolderPicker.h"

#include <QFileDialog>

namespace quillpak {

std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& start) {
    QString folder = QFileDialog::getExistingDirectory(owner, QString::fromLocal8Bit(title),
                                                       QString::fromLocal8Bit(start));
    return folder.toLocal8Bit().toStdString();
}

}  // namespace quillpak
