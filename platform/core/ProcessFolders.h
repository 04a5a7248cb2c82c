// The folders a program finds itself in: its own, the one it was started from and the one for
// temporary files. Read from the system when asked; a program keeps the answer it needs.
#pragma once

#include <string>

namespace quillpak {

struct ProcessFolders {
    std::string program;  // folder of the running program, no final "/"
    std::string start;    // current folder at start-up
    // TMPDIR when set, else TMP, else empty: a job then keeps its temporary files beside its
    // output, never in a current folder that may not be writable.
    std::string temp;

    // From /proc/self/exe, the current folder, TMPDIR and TMP.
    static ProcessFolders Current();
};

// The self-extractor stub the archiver copies in front of every self-extracting output.
inline constexpr const char* kStubFileName = "Quillpak.bin";

// The folder an installed copy keeps the files shipped with the programs in (the stub, the
// manual), relative to the folder above the program's bin folder.
inline constexpr const char* kInstalledFilesFolder = "lib/quillpak";

// Path of a file shipped with the programs: beside the program when it is there (a build tree or
// a copy run from its own folder), else in the installed-files folder of the prefix the program
// runs from (<prefix>/bin/quillpak finds <prefix>/lib/quillpak/NAME). When neither holds it, the
// path beside the program, so that failures name the usual place.
std::string ProgramFilePath(const std::string& programFolder, const std::string& name);

// True when the program runs from an installed prefix: its shipped files were found in the
// installed-files folder rather than beside it.
bool RunsInstalled(const std::string& programFolder);

}  // namespace quillpak
