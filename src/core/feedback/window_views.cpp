/*
 * Turns main window pages into their keys and back, the second by trying the first on each listed
 * page.
 */
#include "core/feedback/window_views.h"

#include <array>

namespace murmo::core {

std::string_view page_key(Page page) {
    switch (page) {
    case Page::home: return "home";
    case Page::history: return "history";
    case Page::settings: return "settings";
    case Page::stats: return "stats";
    case Page::support: return "support";
    case Page::login: return "login";
    }
    return "home";
}

std::optional<Page> page_from_key(std::string_view key) {
    // A page missing from this list is never found by its key.
    for (Page page : std::array{Page::home, Page::history, Page::settings, Page::stats, Page::support, Page::login}) {
        if (page_key(page) == key) return page;
    }
    return std::nullopt;
}

} // namespace murmo::core
