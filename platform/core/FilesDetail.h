// What the file layer's sources share: the test seams' hook, the noted reason of the latest
// call, and fresh names for temporary files.
#pragma once

#include <string>

namespace quillpak {

namespace files::detail {

// Runs the test seam's hook, if one is set; every call that touches the file system starts so.
void BeforeCall();
// Notes the latest call's outcome on this thread: errno with `path` when it failed.
void NoteOutcome(bool succeeded, const std::string& path);
// ".qp<12 hex digits>.tmp", drawn anew each time.
std::string FreshTemporaryName();

}  // namespace files::detail

}  // namespace quillpak
