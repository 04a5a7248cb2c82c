// The self-extractor's program-wide values, shared by its window and its terminal mode.
#pragma once

#include <string>

namespace quillpak {

extern std::string ownPath;            // the program's own file, which holds the archive
extern std::string destinationFolder;  // where members go; starts as the current folder

// Fixes the program-wide values: own path, destination, temporary folder (TMP, else the current
// folder) and the options extraction reads.
void InitExtractorState();

// Makes `folder` the destination. The temporary folder follows it when it was the destination's
// too (no TMP was set).
void ChooseDestination(const std::string& folder);

// Points the extraction at the destination folder.
void ExtractIntoDestination();

}  // namespace quillpak
