// The self-extractor's about box.
#pragma once

#include <QDialog>

class AboutDialog final : public QDialog {
public:
    explicit AboutDialog(QWidget* owner);
};
