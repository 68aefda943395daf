#include "ombrix/ui/pages/plot_items.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <cmath>

namespace ombrix::ui {

RichTextItem::RichTextItem(QCustomPlot* plot) : QCPAbstractItem(plot), position(createPosition("position")) {
    doc_.setDocumentMargin(0);
}

void RichTextItem::set_html(const QString& html) {
    if (html == html_) return;
    html_ = html;
    doc_.setHtml(html);
    doc_.adjustSize();
}

void RichTextItem::draw(QCPPainter* painter) {
    const QPointF anchor = position->pixelPosition();
    const QSizeF size = doc_.size();
    painter->save();
    painter->translate(anchor.x() - size.width() / 2.0, anchor.y() - size.height());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, mParentPlot->xAxis->labelColor());
    doc_.documentLayout()->draw(painter, context);
    painter->restore();
}

QCPItemStraightLine* vertical_line(QCustomPlot* plot, double x, const QPen& pen) {
    auto* line = new QCPItemStraightLine(plot);
    line->setPen(pen);
    move_vertical_line(line, x);
    return line;
}

void move_vertical_line(QCPItemStraightLine* line, double x) {
    line->point1->setCoords(x, 0.0);
    line->point2->setCoords(x, 1.0);
}

QCPItemStraightLine* horizontal_line(QCustomPlot* plot, double y, const QPen& pen) {
    auto* line = new QCPItemStraightLine(plot);
    line->setPen(pen);
    line->point1->setCoords(0.0, y);
    line->point2->setCoords(1.0, y);
    return line;
}

QCPGraph* scatter_graph(QCustomPlot* plot, QCPScatterStyle::ScatterShape shape, double size, const QPen& pen,
                        const QBrush& brush) {
    QCPGraph* graph = plot->addGraph();
    graph->setLineStyle(QCPGraph::lsNone);
    // A scatter style without pen falls back to the graph's pen.
    graph->setPen(pen);
    graph->setScatterStyle(QCPScatterStyle(shape, pen, brush, size));
    graph->setAdaptiveSampling(false);
    return graph;
}

DotGraph* dot_graph(QCustomPlot* plot, double diameter, const QColor& color) {
    auto* graph = new DotGraph(plot->xAxis, plot->yAxis);
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setPen(Qt::NoPen);
    graph->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::NoPen), QBrush(color), diameter));
    graph->setAdaptiveSampling(false);
    return graph;
}

void DotGraph::drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                               const QCPScatterStyle& style) const {
    applyScattersAntialiasingHint(painter);
    const QPaintDevice* device = painter->device();
    const bool stampable = style.shape() == QCPScatterStyle::ssCircle && style.pen().style() == Qt::NoPen &&
                           style.brush().style() == Qt::SolidPattern &&
                           !painter->modes().testFlag(QCPPainter::pmVectorized) &&
                           painter->transform().type() <= QTransform::TxTranslate && device &&
                           device->devicePixelRatioF() == 1.0;
    if (!stampable) {
        QCPGraph::drawScatterPlot(painter, scatters, style);
        return;
    }
    const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
    const QTransform to_device = painter->transform();
    const int margin = static_cast<int>(std::ceil(style.size() / 2.0)) + 1;
    painter->save();
    painter->resetTransform();
    for (const QPointF& point : scatters) {
        if (std::isnan(point.x()) || std::isnan(point.y())) continue;
        const QPointF at = to_device.map(point);
        const double qx = std::round((at.x() - std::floor(at.x())) * SUBPIXEL_STEPS);
        const double qy = std::round((at.y() - std::floor(at.y())) * SUBPIXEL_STEPS);
        // A centre rounded up to the next whole pixel uses that pixel's stamp of offset 0.
        const int x = static_cast<int>(std::floor(at.x())) + static_cast<int>(qx) / SUBPIXEL_STEPS;
        const int y = static_cast<int>(std::floor(at.y())) + static_cast<int>(qy) / SUBPIXEL_STEPS;
        painter->drawImage(x - margin, y - margin,
                           stamp(style, antialiased, static_cast<int>(qx) % SUBPIXEL_STEPS,
                                 static_cast<int>(qy) % SUBPIXEL_STEPS));
    }
    painter->restore();
}

const QImage& DotGraph::stamp(const QCPScatterStyle& style, bool antialiased, int qx, int qy) const {
    const QColor color = style.brush().color();
    if (stamps_.empty() || style.size() != stamp_size_ || color != stamp_color_ ||
        antialiased != stamp_antialiased_) {
        stamps_.assign(SUBPIXEL_STEPS * SUBPIXEL_STEPS, QImage());
        stamp_size_ = style.size();
        stamp_color_ = color;
        stamp_antialiased_ = antialiased;
    }
    QImage& image = stamps_[static_cast<std::size_t>(qy * SUBPIXEL_STEPS + qx)];
    if (image.isNull()) {
        const int margin = static_cast<int>(std::ceil(style.size() / 2.0)) + 1;
        image = QImage(2 * margin + 1, 2 * margin + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, antialiased);
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.brush());
        const double radius = style.size() / 2.0;
        painter.drawEllipse(QPointF(margin + static_cast<double>(qx) / SUBPIXEL_STEPS,
                                    margin + static_cast<double>(qy) / SUBPIXEL_STEPS),
                            radius, radius);
    }
    return image;
}

}  // namespace ombrix::ui
