// The self-extractor's program-wide values, shared by its window and its terminal mode.
#pragma once

#include <string>

#include "archive/Job.h"

namespace quillpak {

extern std::string ownPath;            // the program's own file, which holds the archive
extern std::string destinationFolder;  // where members go; starts as the current folder

// Fixes the program-wide values: own path, destination and temporary folder (TMPDIR, else TMP,
// else none: a split set is then joined in the destination).
void InitExtractorState();

// Makes `folder` the destination.
void ChooseDestination(const std::string& folder);

// The options of an extraction into the destination. There is no overwrite setting: an existing
// file is always asked about.
JobOptions ExtractionOptions();

}  // namespace quillpak
