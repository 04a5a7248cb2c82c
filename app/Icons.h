// The archiver's icons, drawn in code on a 16-unit grid and rendered at 16 and 32 pixels, so
// they stay sharp at 1x and 2x scale.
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
