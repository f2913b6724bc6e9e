#pragma once

#include <string>

namespace murmo::core {

// Whether the combination a hotkey text names fires while the user types
// ordinary text: none of Ctrl, Alt and Win, and a key or Shift alone ("t",
// "shift+1", "space", "shift"), read as the hotkey listener reads it
// (desktop::fires_while_typing).
bool hotkey_fires_while_typing(const std::string& hotkey);

} // namespace murmo::core
