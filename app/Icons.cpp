// Loading the icons from the compiled-in resources.
#include "app/Icons.h"

#include "app/AppIds.h"

// Resources of a static library are registered by hand; the macro cannot stand inside a
// namespace.
static void RegisterIconResources() {
    Q_INIT_RESOURCE(quillpak);
}

namespace quillpak {

namespace {

QIcon Load(const char* name) {
    RegisterIconResources();
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

}  // namespace

QIcon ProgramIcon() {
    return Load("program");
}

std::array<QIcon, kStatusIconCount> StatusIcons() {
    std::array<QIcon, kStatusIconCount> icons;
    icons[IconPlain] = Load("plain");
    icons[IconPlainError] = Load("plain-error");
    icons[IconPlainDone] = Load("plain-done");
    icons[IconPackedError] = Load("packed-error");
    icons[IconPacked] = Load("packed");
    icons[IconPackedDone] = Load("packed-done");
    return icons;
}

QIcon CommandIcon(int command) {
    switch (command) {
        case CmdAddFile:
            return Load("add-file");
        case CmdRemove:
            return Load("remove");
        case CmdExtract:
            return Load("extract");
        case CmdProcess:
            return Load("process");
        case CmdOptions:
            return Load("options");
        case CmdAbout:
            return Load("about");
    }
    return {};
}

}  // namespace quillpak
