// Building a dialog from its control table.
#include "platform/qt/DialogTemplate.h"

#include <qdrawutil.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>
#include <memory>

namespace quillpak {

namespace {

// The average width is taken over the letters, not the font's own figure, which some fonts
// leave out or set from their widest glyphs.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kLetterCount = 52;

// A group box whose caption interrupts its top line, as dialog tables expect: the frame starts half
// a line below the box's top, so the controls placed below the caption are inside it.
class CaptionedGroupBox final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        // Drawn here: styles put their group frame below a caption line of their own.
        qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1,
                       0);
        if (title().isEmpty()) return;
        const int indent = metrics.averageCharWidth();
        const QRect caption(indent, 0, metrics.horizontalAdvance(title()) + indent,
                            metrics.height());
        painter.fillRect(caption, palette().window());
        style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                              QPalette::WindowText);
    }
};

// A dialog keeps the size its table gives it: its frame offers no maximise button, and a
// minimise button only where the dialog asked for one before it was built.
void FixFrame(QDialog& dialog) {
    const Qt::WindowFlags kept = dialog.windowFlags() & Qt::WindowMinimizeButtonHint;
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | kept);
}

int Scale(int units, double pixelsPerChar, int unitsPerChar) {
    return static_cast<int>(std::lround(units * pixelsPerChar / unitsPerChar));
}

QPushButton* MakeButton(QDialog& dialog, const QString& text, bool isDefault) {
    auto* button = new QPushButton(text, &dialog);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    return button;
}

QWidget* MakeControl(QDialog& dialog, const ControlTemplate& control) {
    const QString text = QString::fromLatin1(control.text);
    switch (control.kind) {
        case ControlKind::GroupBox:
            return new CaptionedGroupBox(text, &dialog);
        case ControlKind::Text:
            return new QLabel(text, &dialog);
        case ControlKind::Edit:
            return new QLineEdit(text, &dialog);
        case ControlKind::ReadOnlyEdit: {
            // Read-only reads as such: the window's colour behind the text and no focus ring.
            auto* edit = new QLineEdit(text, &dialog);
            edit->setReadOnly(true);
            edit->setFocusPolicy(Qt::NoFocus);
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, palette.color(QPalette::Window));
            edit->setPalette(palette);
            return edit;
        }
        case ControlKind::Button:
            return MakeButton(dialog, text, false);
        case ControlKind::DefaultButton:
            return MakeButton(dialog, text, true);
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(&dialog);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(text, &dialog);
        case ControlKind::RadioButton: {
            auto* radio = new QRadioButton(text, &dialog);
            radio->setFocusPolicy(Qt::ClickFocus);
            return radio;
        }
        case ControlKind::DropDownList: {
            auto* list = new QComboBox(&dialog);
            list->setEditable(true);
            list->setInsertPolicy(QComboBox::NoInsert);
            return list;
        }
        case ControlKind::Icon: {
            auto* icon = new QLabel(&dialog);
            icon->setPixmap(dialog.windowIcon().pixmap(32, 32));
            icon->setAlignment(Qt::AlignCenter);
            return icon;
        }
    }
    return nullptr;
}

// Pixels the control needs to show its whole text in `font`: a check box or radio button also
// needs room for its indicator and the style's margins, which only the widget itself knows.
double NeededWidth(const ControlTemplate& control, const QFont& font) {
    const QString text = QString::fromLatin1(control.text);
    std::unique_ptr<QAbstractButton> probe;
    if (control.kind == ControlKind::CheckBox) probe = std::make_unique<QCheckBox>(text);
    if (control.kind == ControlKind::RadioButton) probe = std::make_unique<QRadioButton>(text);
    if (!probe) return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
    probe->setFont(font);
    return probe->sizeHint().width();
}

bool HoldsText(ControlKind kind) {
    return kind == ControlKind::Text || kind == ControlKind::CheckBox ||
           kind == ControlKind::RadioButton;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetricsF metrics(font);
    charWidth = metrics.horizontalAdvance(QLatin1String(kLetters)) / kLetterCount;
    charHeight = metrics.height();
}

void DialogUnits::FitTexts(const QFont& font, std::span<const ControlTemplate> controls) {
    for (const ControlTemplate& control : controls) {
        if (!HoldsText(control.kind) || control.width <= 0) continue;
        // Plus one pixel for the rounding of the control's width.
        charWidth = std::max(charWidth, (NeededWidth(control, font) + 1) * 4 / control.width);
    }
}

void SetRadioChecked(QWidget& radio, bool checked) {
    auto* button = qobject_cast<QRadioButton*>(&radio);
    if (!button) return;
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(exclusive);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(Scale(x, charWidth, 4), Scale(y, charHeight, 8), Scale(width, charWidth, 4),
                 Scale(height, charHeight, 8));
}

QSize DialogUnits::Size(int width, int height) const {
    return Rect(0, 0, width, height).size();
}

void BuildDialog(QDialog& dialog, int width, int height,
                 std::span<const ControlTemplate> controls) {
    DialogUnits units(dialog.font());
    units.FitTexts(dialog.font(), controls);
    FixFrame(dialog);
    dialog.setFixedSize(units.Size(width, height));
    for (const ControlTemplate& control : controls) {
        QWidget* widget = MakeControl(dialog, control);
        if (control.id != 0) widget->setObjectName(QString::number(control.id));
        widget->setGeometry(units.Rect(control.x, control.y, control.width, control.height));
    }
}

}  // namespace quillpak
