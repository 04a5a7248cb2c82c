// The self-extractor's icon, compiled in from resources/.
#pragma once

#include <QIcon>

namespace quillpak {

QIcon ProgramIcon();

}  // namespace quillpak
