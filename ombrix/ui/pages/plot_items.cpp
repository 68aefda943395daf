#include "ombrix/ui/pages/plot_items.h"

#include <QAbstractTextDocumentLayout>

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

}  // namespace ombrix::ui
