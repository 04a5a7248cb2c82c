// The archive inside the self-extractor's own program file: it starts just after the marker that
// ends the stub, which is looked for only in the file's first 1 MiB.
#pragma once

#include <memory>
#include <vector>

#include "archive/ArchiveReader.h"

namespace quillpak {

// Finds the archive in `archive.ArchivePath()`, sets where it starts and loads the catalog with
// `job`. The entries come in catalog order; none after a reported failure or a cancelled key
// question. `failure`, when given, receives the report of a failure.
std::vector<std::unique_ptr<MemberRecord>> LoadProgramCatalog(ArchiveReader& archive,
                                                              const JobContext& job,
                                                              JobReport* failure = nullptr);

}  // namespace quillpak
