// The stamped dot graph against the ellipse fill it stands in for, and written against drawn.
#include "ombrix/ui/pages/plot_items.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <random>

#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

// The side of the square plot in logical pixels; at a scale of 2 the image has 480 device pixels a
// side.
constexpr int SIZE = 240;

struct Ink {
    double total = 0.0;  // summed channel distance from the empty plot
    double mean_difference = 0.0;
};

// NONE leaves the background and axes alone, which compare subtracts to find what the dots added.
enum class Dots { NONE, FILLED, STAMPED };

// The plot with 3000 dots in two clouds, as an image of `scale` device pixels per pixel.
QImage render(Dots dots, double scale, bool antialiased) {
    QCustomPlot plot;
    plot.resize(SIZE, SIZE);
    plot.setBackground(QBrush(QColor("#0b1a30")));
    if (!antialiased) plot.setNotAntialiasedElements(QCP::aeAll);
    plot.xAxis->setRange(-2, 2);
    plot.yAxis->setRange(-2, 2);
    // With an alpha of 90 overlapping dots add up, so a dot stamped twice or left out changes the
    // colour even inside a dense cloud.
    const QColor colour(255, 225, 0, 90);
    if (dots != Dots::NONE) {
        QCPGraph* graph = dots == Dots::STAMPED
                              ? dot_graph(&plot, 2, colour)
                              : scatter_graph(&plot, QCPScatterStyle::ssCircle, 2, Qt::NoPen, colour);
        // The seed is fixed and the generator made anew in each call, so the filled and the
        // stamped plot get the same points.
        std::mt19937 rng(7);
        std::normal_distribution<double> spread(0.0, 0.15);
        // Odd i goes to the cloud around x = 1 and even i to the one around x = -1, both around y
        // = 0.5.
        for (int i = 0; i < 3000; ++i) graph->addData((i % 2 ? 1.0 : -1.0) + spread(rng), spread(rng) + 0.5);
    }
    return plot.toPixmap(SIZE, SIZE, scale).toImage().convertToFormat(QImage::Format_RGB32);
}

// The images must be of one size, as the loops run over the size of a. The ink is that of b, so
// the order of the arguments matters.
Ink compare(const QImage& a, const QImage& b, const QImage& empty) {
    Ink ink;
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor pa = a.pixelColor(x, y), pb = b.pixelColor(x, y), pe = empty.pixelColor(x, y);
            const double d = std::abs(pa.red() - pb.red()) + std::abs(pa.green() - pb.green()) +
                             std::abs(pa.blue() - pb.blue());
            sum += d;
            // Only red and green count as ink. There these dots stand out most from the
            // background, 255 against 11 and 225 against 26. The fill's ink is summed the same
            // way, so the ratio of the two stays fair.
            ink.total += std::abs(pb.red() - pe.red()) + std::abs(pb.green() - pe.green());
        }
    ink.mean_difference = sum / (a.width() * a.height());
    return ink;
}

TEST(DotGraph, DrawsWhatTheEllipseFillDraws) {
    test::qt_app();
    const struct {
        const char* name;
        double scale;
        bool antialiased;
        // At 240 by 240 pixels a bound of 0.5 allows 28800 levels in all. A bound of 0 demands
        // equal images, since the differences can't cancel out.
        double max_mean_difference;  // channel levels per pixel, over the whole plot
    } cases[] = {
        {"raster at one pixel per pixel", 1.0, true, 0.5},
        {"without antialiasing", 1.0, false, 0.5},
        // Drawn by the fill itself.
        {"high-density device", 2.0, true, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage filled = render(Dots::FILLED, c.scale, c.antialiased);
        const QImage stamped = render(Dots::STAMPED, c.scale, c.antialiased);
        const QImage empty = render(Dots::NONE, c.scale, c.antialiased);
        const Ink ink = compare(filled, stamped, empty);
        // Comparing the fill with itself gives its ink by the same sum as for the stamps.
        const Ink filled_ink = compare(filled, filled, empty);
        // Were nothing drawn, both images would agree, and the ratio below would divide by zero.
        EXPECT_GT(filled_ink.total, 0.0) << "the dots draw something";
        EXPECT_LE(ink.mean_difference, c.max_mean_difference);
        // The mean is spread over the whole plot, much of it empty, so dots a little too pale
        // everywhere could pass it; the ratio catches them.
        EXPECT_NEAR(ink.total / filled_ink.total, 1.0, 0.02) << "as much ink as the fill";
    }
}

// On an image the dots are written into its pixels, elsewhere (a pixmap here) drawn by QPainter;
// both must give the same pixels, at the clip's border as well.
TEST(DotGraph, WritesIntoAnImageWhatQPainterDraws) {
    test::qt_app();
    const struct {
        const char* name;
        double diameter;
        QColor colour;
        bool antialiased;
        QImage::Format format;
    } cases[] = {
        {"translucent, antialiased", 2, QColor(255, 225, 0, 90), true, QImage::Format_ARGB32_Premultiplied},
        {"translucent, aliased", 2, QColor(255, 225, 0, 90), false, QImage::Format_ARGB32_Premultiplied},
        {"opaque, antialiased", 2, QColor(40, 200, 120), true, QImage::Format_ARGB32_Premultiplied},
        {"large, translucent", 5.5, QColor(90, 140, 255, 150), true, QImage::Format_ARGB32_Premultiplied},
        {"translucent, on an image without alpha", 2, QColor(255, 225, 0, 90), true, QImage::Format_RGB32},
        {"opaque, on an image without alpha", 2, QColor(40, 200, 120), false, QImage::Format_RGB32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QCustomPlot plot;
        plot.resize(SIZE, SIZE);
        plot.setBackground(QBrush(QColor("#0b1a30")));
        if (!c.antialiased) plot.setNotAntialiasedElements(QCP::aeAll);
        plot.xAxis->setRange(-2, 2);
        plot.yAxis->setRange(-2, 2);
        QCPGraph* graph = dot_graph(&plot, c.diameter, c.colour);
        std::mt19937 rng(11);
        // Overlapping dots, and dots across every edge of the axis rect.
        std::uniform_real_distribution<double> spread(-2.2, 2.2);
        // The axes end at 2 and the points reach 2.2, so some dots are cut by the border and some
        // lie wholly outside.
        for (int i = 0; i < 4000; ++i) graph->addData(spread(rng), spread(rng));
        const QImage drawn = plot.toPixmap(SIZE, SIZE).toImage().convertToFormat(c.format);
        QImage written(SIZE, SIZE, c.format);
        // A new QImage has undefined pixels, so it is cleared before anything is painted on it.
        written.fill(Qt::transparent);
        {
            // The painter lives in a block of its own so that it has ended before the image is
            // compared.
            QCPPainter painter(&written);
            plot.toPainter(&painter, SIZE, SIZE);
        }
        const QImage empty = [&] {
            // The same plot without its graph serves as the empty picture, so the axes and
            // background are identical.
            graph->setVisible(false);
            QImage out = plot.toPixmap(SIZE, SIZE).toImage().convertToFormat(c.format);
            graph->setVisible(true);
            return out;
        }();
        EXPECT_NE(drawn, empty) << "the dots draw something";
        // Counting the pixels, instead of comparing the images whole, makes a failure say how far
        // apart they are.
        int differing = 0;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) differing += drawn.pixel(x, y) != written.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace ombrix::ui
