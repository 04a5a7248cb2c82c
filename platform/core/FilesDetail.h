// What the file layer's sources share: the test seams' hook, the noted reason of the latest
// call, and fresh names for temporary files.
#pragma once

#include <functional>
#include <string>

namespace quillpak {

namespace files::detail {

// Runs the test seam's hook, if one is set; every call that touches the file system starts so.
void BeforeCall();
// Notes the latest call's outcome on this thread: errno with `path` when it failed.
void NoteOutcome(bool succeeded, const std::string& path);
// ".qp<12 hex digits>.tmp", drawn anew each time.
std::string FreshTemporaryName();
// Creates a new file, open for writing and reading back, under a name from `freshName` relative
// to `folder` (a descriptor, or AT_FDCWD), which no other process can have taken (O_EXCL); sets
// `name`. kClosed, `name` empty, when 100 names were all taken or the folder refused.
int CreateFresh(int folder, const std::function<std::string()>& freshName, unsigned mode,
                std::string& name);

}  // namespace files::detail

}  // namespace quillpak
