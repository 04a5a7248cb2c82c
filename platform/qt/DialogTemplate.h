// Dialogs built from control tables in dialog units, so that a dialog keeps its proportions with
// any font. A horizontal unit is a quarter of the dialog font's average character width, a
// vertical unit an eighth of its character height. Each control's id is its objectName.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <span>

class QDialog;
class QFont;

namespace quillpak {

enum class ControlKind {
    GroupBox,
    Text,
    Edit,
    ReadOnlyEdit,
    Button,         // pressed only by a click or its own focus
    DefaultButton,  // also pressed by Enter anywhere in the dialog
    ProgressBar,    // 0 ... 100, no text
    Icon,           // the dialog's window icon
    CheckBox,       // checks and clears itself when clicked
    RadioButton,    // one of the dialog's radio buttons, which exclude each other; no tab stop
    DropDownList,   // a drop-down list with an edit field, items sorted
};

struct ControlTemplate {
    ControlKind kind;
    int id;  // 0 for a control that is never looked up
    const char* text;
    int x, y, width, height;  // dialog units
};

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    // Widens the horizontal unit until every label, check box and radio button text of `controls`
    // fits its box, the box's indicator included. The tables were
    // drawn for a narrower font than most desktops use; a uniformly wider dialog keeps their
    // proportions, a clipped label would not.
    void FitTexts(const QFont& font, std::span<const ControlTemplate> controls);

    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

private:
    double charWidth;   // pixels
    double charHeight;  // pixels
};

// Gives the dialog its fixed client size, a frame without a maximise button (a minimise button
// only when its flags already asked for one), and creates the controls in table order, so later
// ones lie on top (controls inside a group box come after it) and the tab order follows the table.
void BuildDialog(QDialog& dialog, int width, int height, std::span<const ControlTemplate> controls);

// Checks or clears a radio button; clearing the checked one of an exclusive set leaves the set
// with none checked.
void SetRadioChecked(QWidget& radio, bool checked);

// The control with this id among the dialog's own controls (not those of dialogs it owns).
template <typename Control>
Control* ControlById(const QWidget& dialog, int id) {
    return dialog.findChild<Control*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

}  // namespace quillpak
