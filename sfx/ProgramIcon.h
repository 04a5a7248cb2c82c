// The self-extractor's icon, compiled in from resources/.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
