// Plot pieces the measurement pages share: rich-text labels that sit on a data point, marker
// lines, and the conversion of measurement arrays to the plot's data.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QString>
#include <QTextDocument>
#include <QVector>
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

template <typename T>
QVector<double> to_qvector(std::span<const T> values) {
    QVector<double> out(static_cast<qsizetype>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        out[static_cast<qsizetype>(i)] = static_cast<double>(values[i]);
    return out;
}

}  // namespace ombrix::ui
