// Asks where to extract. On OK the chosen folder becomes the destination.
#pragma once

#include <QDialog>

#include "platform/qt/Host.h"

namespace quillpak {

class DestinationDialog final : public QDialog {
public:
    explicit DestinationDialog(QWidget* owner);

    // OK: refuses an empty folder with a message and stays open.
    void accept() override;

private:
    void Browse();
};

}  // namespace quillpak
