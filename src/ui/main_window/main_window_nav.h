#pragma once

#include "ui/main_window/main_window.h"

#include <array>

namespace murmo::ui::detail {

// The pages of the side bar's navigation, top to bottom.
inline constexpr std::array<MainPage, 5> kNavPages{MainPage::home, MainPage::history, MainPage::settings,
                                                   MainPage::stats, MainPage::support};

} // namespace murmo::ui::detail
