/*
 * Leaves the decision to the hotkey listener's own reading of the text.
 */
#include "core/app/hotkey_rules.h"

#include "desktop/hotkey_manager.h"

namespace murmo::core {

bool hotkey_fires_while_typing(const std::string& hotkey) {
    return desktop::fires_while_typing(hotkey);
}

} // namespace murmo::core
