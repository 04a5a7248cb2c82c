// Stands in for the options dialog until it is merged: the command runs and changes nothing.
#include "app/OptionsDialog.h"

bool ShowOptionsDialog(QWidget*) {
    return false;
}
