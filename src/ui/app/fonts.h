#pragma once

#include <filesystem>

namespace murmo::ui {

// Registers every font shipped in `fonts_dir` (assets/fonts of the
// application folder: the icon font, on Windows also Manrope) with the font
// database, once per process, and makes the text face Manrope, shipped or
// installed on the system, the application font at 10 points. Later calls
// do nothing. Returns whether Manrope is there.
bool load_fonts(const std::filesystem::path& fonts_dir);

} // namespace murmo::ui
