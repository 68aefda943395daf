// Plot pieces the measurement pages share: rich-text labels that sit on a data point, marker
// lines, and the conversion of measurement arrays to the plot's data.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTextDocument>
#include <QVector>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrix::ui {

// A label drawn from HTML, anchored at the bottom centre of its box: moving it to a peak puts the
// text just above the peak whatever its size.
class RichTextItem : public QCPAbstractItem {
public:
    explicit RichTextItem(QCustomPlot* plot);

    void set_html(const QString& html);
    const QString& html() const { return html_; }
    // In pixels; the position is the bottom centre.
    QSizeF size() const { return doc_.size(); }

    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1.0; }

    QCPItemPosition* const position;

protected:
    void draw(QCPPainter* painter) override;

private:
    QString html_;
    QTextDocument doc_;
};

// A vertical line through plot x (in axis units) over the whole axis rect.
QCPItemStraightLine* vertical_line(QCustomPlot* plot, double x, const QPen& pen);
void move_vertical_line(QCPItemStraightLine* line, double x);
QCPItemStraightLine* horizontal_line(QCustomPlot* plot, double y, const QPen& pen);

// A point-only graph: symbols without connecting lines. Filled dots without outline are ssCircle with
// no pen and a brush: ssDisc fills with the pen's colour.
QCPGraph* scatter_graph(QCustomPlot* plot, QCPScatterStyle::ScatterShape shape, double size, const QPen& pen,
                        const QBrush& brush);

// A graph of thousands of small filled dots (a constellation, a value per carrier). Filling each
// dot as an antialiased ellipse costs a path rasterisation per point; on a raster device without
// scaling the dots are stamped instead from images of the same ellipse rendered once at each
// sixteenth-pixel offset, which looks the same at a fraction of the cost (a dot whose edge passes
// within a thirty-second of a pixel centre may take or leave that pixel). On an image the stamps
// are blended into its pixels directly, as QPainter would blend them. Other devices are filled as
// QCPGraph fills them.
class DotGraph : public QCPGraph {
public:
    DotGraph(QCPAxis* key_axis, QCPAxis* value_axis) : QCPGraph(key_axis, value_axis) {}

    static constexpr int SUBPIXEL_STEPS = 16;

protected:
    void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                         const QCPScatterStyle& style) const override;

private:
    // A dot's image cut to its inked pixels, and where it lies from the corner of its margin.
    // The pixels are found once when the stamp is made: a replot writes thousands of stamps.
    struct Stamp {
        QImage image;
        QPoint offset;
        const std::uint32_t* pixels = nullptr;  // null until made
        qsizetype stride = 0;                   // in pixels
        QSize size;
    };

    // Empties the stamps when the style or the antialiasing changed since they were made.
    void keep_stamps_for(const QCPScatterStyle& style, bool antialiased) const;
    // The stamp of a dot whose centre lies `qx` and `qy` steps right of and below the corner of
    // the stamp's centre pixel; made on first use.
    const Stamp& stamp(const QCPScatterStyle& style, int qx, int qy) const;

    mutable std::vector<Stamp> stamps_;
    mutable bool stamp_antialiased_ = false;
    mutable double stamp_size_ = 0.0;
    mutable QColor stamp_color_;
};

// Filled dots of `diameter` pixels without outline, as scatter_graph draws them with ssCircle, no
// pen and `color` as brush.
DotGraph* dot_graph(QCustomPlot* plot, double diameter, const QColor& color);

template <typename T>
QVector<double> to_qvector(std::span<const T> values) {
    QVector<double> out(static_cast<qsizetype>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        out[static_cast<qsizetype>(i)] = static_cast<double>(values[i]);
    return out;
}

}  // namespace ombrix::ui
