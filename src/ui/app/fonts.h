#pragma once

#include <filesystem>

namespace murmo::ui {

// Registers the fonts shipped in `fonts_dir` (assets/fonts of the
// application folder) with the font database, once per process: the
// Manrope text faces, which become the application font at 10 points, and
// every other face there (the icon font, further weights). Later calls do
// nothing. Returns whether a Manrope face is registered.
bool load_fonts(const std::filesystem::path& fonts_dir);

} // namespace murmo::ui
