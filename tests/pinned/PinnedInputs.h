// The files the pinned archives were made from. They come from integer arithmetic and
// std::mt19937's raw output alone (both fixed by the language, unlike std::sin or the standard
// distributions), so every build and library makes the same bytes; the photos are the codec
// tests' fixtures. Never change an input that a pinned archive was made from: add a new one
// instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillpak::pinned {

struct InputFile {
    std::string path;  // relative, "/" between folders
    std::string bytes;
};

std::vector<InputFile> PinnedInputs();

// A stand-in for the self-extractor stub: the real one is a build's program of some hundred KB,
// too large to keep in every pinned self-extracting archive. A reader only looks for the marker
// at the stub's end, so this tests the same reading.
std::string PinnedStub();

// Writes every input under `folder`.
void WritePinnedInputs(const std::filesystem::path& folder);

}  // namespace quillpak::pinned
