#include "ui/theme/theme.h"

namespace murmo::ui {

// Placeholder until the style sheet template lands.
QString get_stylesheet(Theme) {
    return {};
}

QString get_stylesheet(std::string_view theme) {
    return get_stylesheet(theme_from_name(theme));
}

} // namespace murmo::ui
