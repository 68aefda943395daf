// The colours of the program by role, as "#rrggbb" texts: the dark screen theme and the light
// printed report. Kept free of Qt so that the report's HTML, which is built without Qt, takes the
// same values as the window; hxcommon/qt/theme.h turns them into QColors and the style sheet.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hx::palette {

// Readings and verdicts on screen.
inline constexpr char OK[] = "#3ec46d";     // good
inline constexpr char WARN[] = "#f0b429";   // warning, peak mark
inline constexpr char BAD[] = "#ef4444";    // bad, error, limit line
inline constexpr char MUTED[] = "#8fa3bf";  // no value, not applicable, key labels
inline constexpr char LIVE[] = "#3ee06d";   // a lit lamp, the level reading, a needle in an OK zone
inline constexpr char INFO[] = "#3b8cff";   // a lit lamp that reports a feature, not a verdict
inline constexpr char OVER[] = "#ff3b3b";   // broadcast-style bar inside a limit zone

// Plot traces: the measured curve, the second (held or derived) curve and guide lines.
inline constexpr char TRACE[] = "#ffe100";
inline constexpr char TRACE_ALT[] = "#c084fc";
inline constexpr char GUIDE[] = "#3d5a80";
inline constexpr char TRACE_COOL[] = "#4ea3ff";

// Transmitters in the order of their rank and plot series beyond the first few. The first is
// deliberately lighter than OK so that the strongest transmitter does not read as a status.
inline constexpr std::array<const char*, 10> SERIES = {
    LIVE, TRACE_COOL, WARN, TRACE_ALT, "#ff6b6b", "#27c3b5", "#ef8a3c", "#e45b9b", "#8bd450", "#7a8cff"};

// Surfaces, darkest first.
inline constexpr char WINDOW[] = "#0a1628";        // window and dialog background
inline constexpr char FIELD[] = "#0b1a30";         // inputs, tables, plots, status bar
inline constexpr char TRACK[] = "#0b1a2f";         // a meter's empty track
inline constexpr char HEADER_PANEL[] = "#0e1f3a";  // the frame of the window's header
inline constexpr char PANEL[] = "#0f2038";         // group boxes, cards, meters
inline constexpr char LAMP_OFF[] = "#102340";      // an unlit lamp
inline constexpr char ALTERNATE[] = "#12284a";     // every second table row
inline constexpr char NAV[] = "#13294a";           // the page buttons
inline constexpr char HEADING[] = "#142c50";       // group titles and table headings
inline constexpr char BUTTON[] = "#163056";        // buttons and tool tips
inline constexpr char NAV_HOVER[] = "#1a3660";
inline constexpr char BUTTON_HOVER[] = "#1d3d6b";
inline constexpr char ACCENT[] = "#1f6fe0";      // checked buttons, selection, progress
inline constexpr char HIGHLIGHT[] = "#2f6fd6";   // the palette's selection
inline constexpr char FREQ_FIELD[] = "#1652c0";  // the frequency editor and the logo tile
inline constexpr char FREQ_BORDER[] = "#2f7bf0";
inline constexpr char PLAY[] = "#1f6f3d";        // the listen button, stopped
inline constexpr char STOP[] = "#6b1f1f";        // the listen button, playing
inline constexpr char LIMIT_ZONE[] = "#6e1828";  // a meter's track under its limit zones, seen through
inline constexpr char OK_ZONE[] = "#289650";     // a needle meter's track under its OK zones, seen through

// Lines.
inline constexpr char GRIDLINE[] = "#1a3252";       // table grid
inline constexpr char BORDER_DIM[] = "#1f3a5f";     // card and status bar edges, disabled buttons
inline constexpr char BORDER[] = "#22426b";         // fields, group boxes, meter frames
inline constexpr char BUTTON_BORDER[] = "#2a4a75";  // buttons and scroll bar handles
inline constexpr char LAMP_OFF_BORDER[] = "#2a4466";
inline constexpr char INDICATOR_BORDER[] = "#4a6a95";  // check boxes and radio buttons
inline constexpr char ACCENT_BORDER[] = "#4e93ff";
inline constexpr char FOCUS[] = "#8fc0ff";  // a focused or hovered control's edge

// Texts.
inline constexpr char BRIGHT[] = "#ffffff";   // headings, checked buttons, big readings
inline constexpr char TEXT[] = "#e6edf6";     // ordinary text
inline constexpr char SUBTEXT[] = "#b4c3d8";  // secondary text, plot axes
inline constexpr char DISABLED[] = "#5d7393";
inline constexpr char LABEL[] = "#ffd400";  // broadcast labels: ensemble and programme service

// The printed report, on white paper.
inline constexpr char PRINT_PASS[] = "#1f8f4a";
inline constexpr char PRINT_FAIL[] = "#c62828";
inline constexpr char PRINT_INFO[] = "#5f6b7a";  // also key labels and chart axes
inline constexpr char PRINT_NA[] = "#b26a00";
inline constexpr char PRINT_TEXT[] = "#1b1e23";  // body text and table headings' background
inline constexpr char PRINT_NOTE[] = "#7a8594";  // notes and the page footer
inline constexpr char PRINT_RULE[] = "#eef1f5";  // row rules and group rows
inline constexpr char PRINT_BANNER[] = "#14171b";
inline constexpr char PRINT_BANNER_TEXT[] = "#aab2bd";
inline constexpr char PRINT_CURVE[] = "#1f5fbf";
// The window's yellow TRACE darkened for white paper: the trend's CNR keeps its colour's name.
inline constexpr char PRINT_TRACE[] = "#a68c00";

// `text` with each "@role" (a role's name in lower case: "@muted", "@print_rule") replaced by that
// role's colour, so that style sheets and HTML name their colours by role. A name that is no role
// throws std::invalid_argument: it is a programming error.
std::string with_roles(std::string_view text);

}  // namespace hx::palette
