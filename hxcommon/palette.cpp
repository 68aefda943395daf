#include "hxcommon/palette.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace hx::palette {
namespace {

// Every role by its name in lower case.
constexpr std::pair<std::string_view, const char*> ROLES[] = {
    {"accent", ACCENT},
    {"accent_border", ACCENT_BORDER},
    {"alternate", ALTERNATE},
    {"bad", BAD},
    {"border", BORDER},
    {"border_dim", BORDER_DIM},
    {"bright", BRIGHT},
    {"button", BUTTON},
    {"button_border", BUTTON_BORDER},
    {"button_hover", BUTTON_HOVER},
    {"disabled", DISABLED},
    {"field", FIELD},
    {"focus", FOCUS},
    {"freq_border", FREQ_BORDER},
    {"freq_field", FREQ_FIELD},
    {"gridline", GRIDLINE},
    {"guide", GUIDE},
    {"header_panel", HEADER_PANEL},
    {"heading", HEADING},
    {"highlight", HIGHLIGHT},
    {"indicator_border", INDICATOR_BORDER},
    {"info", INFO},
    {"label", LABEL},
    {"lamp_off", LAMP_OFF},
    {"lamp_off_border", LAMP_OFF_BORDER},
    {"limit_zone", LIMIT_ZONE},
    {"live", LIVE},
    {"muted", MUTED},
    {"nav", NAV},
    {"nav_hover", NAV_HOVER},
    {"ok", OK},
    {"ok_zone", OK_ZONE},
    {"over", OVER},
    {"panel", PANEL},
    {"play", PLAY},
    {"print_banner", PRINT_BANNER},
    {"print_banner_text", PRINT_BANNER_TEXT},
    {"print_curve", PRINT_CURVE},
    {"print_fail", PRINT_FAIL},
    {"print_info", PRINT_INFO},
    {"print_na", PRINT_NA},
    {"print_note", PRINT_NOTE},
    {"print_pass", PRINT_PASS},
    {"print_rule", PRINT_RULE},
    {"print_text", PRINT_TEXT},
    {"stop", STOP},
    {"subtext", SUBTEXT},
    {"text", TEXT},
    {"trace", TRACE},
    {"trace_alt", TRACE_ALT},
    {"trace_cool", TRACE_COOL},
    {"track", TRACK},
    {"warn", WARN},
    {"window", WINDOW},
};

}  // namespace

std::string with_roles(std::string_view text) {
    const auto is_name = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '@') {
            out += text[i++];
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && is_name(text[end])) ++end;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        const auto* role = std::find_if(std::begin(ROLES), std::end(ROLES),
                                        [&](const auto& entry) { return entry.first == name; });
        if (role == std::end(ROLES))
            throw std::invalid_argument("no colour role \"" + std::string(name) + "\"");
        out += role->second;
        i = end;
    }
    return out;
}

}  // namespace hx::palette
