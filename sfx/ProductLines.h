// The product lines shown under the program's name in the main dialog and the about box.
#pragma once

#include <array>

inline constexpr std::array<const char*, 4> kProductLines{
    "Released with Quillpak 1.0 for Linux",
    "Made by the Quillpak developers",
    "Home page: quillpak.example.org",
    "Support: help@quillpak.example.org",
};
