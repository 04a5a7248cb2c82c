// The archiver's icons: SVG drawings on a 16-unit grid compiled in from resources/, so they stay
// sharp at any scale. Qt's SVG icon engine draws them.
#pragma once

#include <QIcon>
#include <array>

#include "app/EntryTexts.h"

namespace quillpak {

QIcon ProgramIcon();
// In the order of StatusIcon.
std::array<QIcon, kStatusIconCount> StatusIcons();
// The toolbar picture of a command; null for a command without one.
QIcon CommandIcon(int command);

}  // namespace quillpak
