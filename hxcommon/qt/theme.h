// The house look: one dark navy theme for the whole application, plots made in that style, and
// number formatting for display texts.
#pragma once

#include <QColor>
#include <QString>
#include <utility>

#include "hxcommon/numfmt.h"

class QApplication;
class QCPAxis;
class QCustomPlot;

namespace hx::theme {

// Curve, peak-mark and limit-line colours of the plots.
inline constexpr const char* C_POS = "#3ec46d";
inline constexpr const char* C_NEG = "#4ea3ff";
inline constexpr const char* C_PEAK = "#f0b429";
inline constexpr const char* C_LIMIT = "#ef4444";

// The plot library keeps no global defaults, so every plot (ours and the report charts) reads
// them from here.
struct PlotDefaults {
    QColor background{"#0b1a30"};
    QColor foreground{"#b4c3d8"};
    bool antialiasing = false;
};
const PlotDefaults& plot_defaults();

// The application style sheet: 54 rules, later rules winning over earlier ones of the same
// specificity. Widgets get their special looks through the object names it addresses.
const QString& style_sheet();

// Fusion style, the dark palette (the same colours in every colour group) and the style sheet.
void apply_dark(QApplication& app);

// A plot in the house style, without parent: grid on both axes, an optional title and axis
// labels (an empty text shows nothing), no mouse interaction and no context menu.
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
