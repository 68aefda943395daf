// The report's charts in print style: dark text and coloured curves on white, drawn off-screen
// into pictures of one fixed size.
#pragma once

#include <QImage>
#include <QString>

class QCustomPlot;

namespace hx::report_charts {

inline constexpr int W = 1280;
inline constexpr int H = 520;

// A new plot that is never shown, W x H, with both axes and grid in print colours. `title` is not
// drawn: the caption travels with the chart entry. The caller owns the plot until render().
QCustomPlot* plot(const QString& title, const QString& xlabel, const QString& ylabel);

// Draws the plot into a W x H picture in Format_RGB32 and deletes the plot. Nothing is shown and
// no events are processed, so a save in progress is never re-entered.
QImage render(QCustomPlot* pw);

}  // namespace hx::report_charts
