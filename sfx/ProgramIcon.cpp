// The icon in three sizes, so that title bars, task bars and the about box each get a sharp one.
#include "sfx/ProgramIcon.h"

// Resources of a static library must be registered by hand; the macro cannot stand inside a
// namespace.
static void RegisterResources() {
    Q_INIT_RESOURCE(decanter);
}

namespace quillpak {

QIcon ProgramIcon() {
    RegisterResources();
    QIcon icon;
    for (int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/decanter-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace quillpak
