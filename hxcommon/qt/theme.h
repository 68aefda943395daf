// The house look: one dark navy theme for the whole application, built from the colour roles of
// hxcommon/palette.h, plots made in that style, and number formatting for display texts.
#pragma once

#include <QColor>
#include <QString>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "hxcommon/numfmt.h"
#include "hxcommon/palette.h"

class QApplication;
class QCPAxis;
class QCustomPlot;

namespace hx::theme {

// A palette role's "#rrggbb" text (either case) as a colour with the given opacity, at compile
// time where the role is a constant. Any other text throws std::invalid_argument.
constexpr QColor rgb(std::string_view hex, int alpha = 255) {
    const auto digit = [&](std::size_t i) {
        const char c = hex[i];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a colour: " + std::string(hex));
    };
    if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("not a colour: " + std::string(hex));
    return QColor(digit(1) * 16 + digit(2), digit(3) * 16 + digit(4), digit(5) * 16 + digit(6), alpha);
}

// The plot library keeps no global defaults, so every plot (ours and the report charts) reads
// them from here.
struct PlotDefaults {
    QColor background = rgb(palette::FIELD);
    QColor foreground = rgb(palette::SUBTEXT);
    bool antialiasing = false;
};
const PlotDefaults& plot_defaults();

// The application style sheet: 64 rules, later rules winning over earlier ones of the same
// specificity. Widgets get their special looks through the object names it addresses.
const QString& style_sheet();

// A style sheet written with "@role" for each colour, with the roles' colours filled in (see
// palette::with_roles): "color: @muted;" gives "color: #8fa3bf;".
QString with_roles(std::string_view text);

// Fusion style, the dark palette (the same colours in every colour group) and the style sheet;
// Return and Enter click a focused push or tool button, as Space does (return_clicks_buttons).
void apply_dark(QApplication& app);
// Makes Return and Enter click the focused push or tool button in every window of `app`; a
// second call does nothing.
void return_clicks_buttons(QApplication& app);

// A plot in the house style, without parent: grid on both axes, an optional title and axis
// labels (an empty text shows nothing), no mouse interaction and no context menu. While it has no
// range zoom, the mouse wheel goes on to its parent (a page that scrolls).
QCustomPlot* plot(const QString& title = {}, const QString& xlabel = {}, const QString& ylabel = {});

// The smallest span of an autoscaled value axis, in its units: a steady reading with hundredths of
// noise stays a flat line instead of filling the plot.
inline constexpr double MIN_VALUE_SPAN = 1.0;

// The axis range that shows the values lo..hi inside the plot, off its border lines: 5 % of the
// span added at either end, widened about its middle to at least `min_span`.
std::pair<double, double> padded_range(double lo, double hi, double min_span = MIN_VALUE_SPAN);

// Sets a value axis to the padded range of the data of the visible plottables drawn against it;
// without any data it keeps its range.
void autoscale_values(QCPAxis* axis, double min_span = MIN_VALUE_SPAN);

using hx::fmt;

}  // namespace hx::theme
