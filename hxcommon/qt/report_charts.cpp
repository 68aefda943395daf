/*
 * Builds off-screen QCustomPlot charts in print colours and turns them into pictures of one size.
 * plot() hands out a styled plot without curves, the caller fills it, and render() comes last and
 * only once, since it deletes the plot.
 */
#include "hxcommon/qt/report_charts.h"

#include <qcustomplot.h>

#include "hxcommon/palette.h"
#include "hxcommon/qt/theme.h"

namespace hx::report_charts {

namespace {

const QColor AXIS(palette::PRINT_INFO);
const QColor TEXT(palette::PRINT_TEXT);

// Sized for the page, not the screen: the picture is printed about 17 cm wide.
constexpr int TICK_PX = 18;
constexpr int LABEL_PX = 20;

void style_axis(QCPAxis* axis, const QString& label) {
    QFont tick_font = axis->tickLabelFont();
    tick_font.setPixelSize(TICK_PX);
    axis->setTickLabelFont(tick_font);
    QFont label_font = axis->labelFont();
    label_font.setPixelSize(LABEL_PX);
    axis->setLabelFont(label_font);
    axis->setBasePen(QPen(AXIS));
    axis->setTickPen(QPen(AXIS));
    axis->setSubTickPen(QPen(AXIS));
    axis->setTickLabelColor(TEXT);
    axis->setLabelColor(TEXT);
    axis->setLabel(label);
    QColor grid = AXIS;
    grid.setAlphaF(0.25);
    // Width 0 makes a cosmetic pen: one pixel wide whatever the painter's scale.
    axis->grid()->setPen(QPen(grid, 0, Qt::SolidLine));
    axis->grid()->setZeroLinePen(Qt::NoPen);
    axis->grid()->setVisible(true);
}

}  // namespace

QCustomPlot* plot(const QString& /*title*/, const QString& xlabel, const QString& ylabel) {
    auto* pw = new QCustomPlot;
    pw->resize(W, H);
    pw->setBackground(Qt::white);
    // The program's plot defaults decide antialiasing for the charts too.
    if (!theme::plot_defaults().antialiasing) pw->setNotAntialiasedElements(QCP::aeAll);
    style_axis(pw->xAxis, xlabel);
    style_axis(pw->yAxis, ylabel);
    return pw;
}

QImage render(QCustomPlot* pw) {
    // The image holds its own pixels, so the plot can be deleted right after.
    QImage image = pw->toPixmap(W, H, 1.0).toImage().convertToFormat(QImage::Format_RGB32);
    delete pw;
    // A picture of any other size is stretched to exactly 1280 x 520, even if that changes its
    // proportions.
    if (image.size() != QSize(W, H))
        image = image.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace hx::report_charts
