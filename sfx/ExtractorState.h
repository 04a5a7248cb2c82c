// The self-extractor's program-wide values, shared by its window and its terminal mode.
#pragma once

#include <string>

#include "archive/Job.h"

namespace quillpak {

extern std::string ownPath;            // the program's own file, which holds the archive
extern std::string destinationFolder;  // where members go; starts as the current folder

// Fixes the program-wide values: own path, destination and temporary folder (TMP, else the
// current folder).
void InitExtractorState();

// Makes `folder` the destination. The temporary folder follows it when it was the destination's
// too (no TMP was set).
void ChooseDestination(const std::string& folder);

// The options of an extraction into the destination. There is no overwrite setting: an existing
// file is always asked about.
JobOptions ExtractionOptions();

}  // namespace quillpak
