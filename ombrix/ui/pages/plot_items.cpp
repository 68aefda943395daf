/*
 * Draws rich-text labels, marker lines and point clouds on a QCustomPlot. The busiest path is a
 * dot graph's replot: drawScatterPlot first decides whether the device and style suit stamping,
 * then prepares the cache, and for each point picks the stamp nearest its sub-pixel position.
 * Stamps are rendered lazily and kept in mutable members across replots. They reach an image by a
 * hand-written blend, or another device or clip through QPainter; unsuitable cases go back to
 * QCPGraph.
 */
#include "ombrix/ui/pages/plot_items.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <cmath>
#include <cstdint>

namespace ombrix::ui {

RichTextItem::RichTextItem(QCustomPlot* plot) : QCPAbstractItem(plot), position(createPosition("position")) {
    // Without a margin the document's size is that of the text, so the bottom edge that draw
    // places on the anchor has no extra gap under it.
    doc_.setDocumentMargin(0);
}

void RichTextItem::set_html(const QString& html) {
    // Parsing and laying out HTML is costly, so setting the same text again on a refresh returns
    // early.
    if (html == html_) return;
    html_ = html;
    doc_.setHtml(html);
    doc_.adjustSize();
}

void RichTextItem::draw(QCPPainter* painter) {
    const QPointF anchor = position->pixelPosition();
    const QSizeF size = doc_.size();
    painter->save();
    // The document draws from its top left corner, so the origin moves back by half the width and
    // the full height: a 40 x 20 label anchored at (100, 50) starts at (80, 30).
    painter->translate(anchor.x() - size.width() / 2.0, anchor.y() - size.height());
    QAbstractTextDocumentLayout::PaintContext context;
    // Text without a colour of its own takes the axis label colour, read at each draw so that a
    // changed theme needs no new HTML.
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
    // The item extends without end through its two points, so 0 and 1 are merely two different
    // values that give it a direction; equal ones would give none.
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
    // Adaptive sampling would leave out points where they lie dense; off, each point is drawn.
    graph->setAdaptiveSampling(false);
    return graph;
}

DotGraph* dot_graph(QCustomPlot* plot, double diameter, const QColor& color) {
    auto* graph = new DotGraph(plot->xAxis, plot->yAxis);
    graph->setLineStyle(QCPGraph::lsNone);
    // The style has no pen and so inherits this one: with a visible pen here, the QCPGraph
    // fallback in drawScatterPlot would outline the dots.
    graph->setPen(Qt::NoPen);
    graph->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::NoPen), QBrush(color), diameter));
    graph->setAdaptiveSampling(false);
    return graph;
}

namespace {

// QPainter's source-over of premultiplied pixels, with its rounding: a stamp written here equals
// the same stamp drawn by QPainter::drawImage to the pixel.
std::uint32_t over(std::uint32_t source, std::uint32_t dest) {
    if (source >= 0xff000000u) return source;
    if (source == 0) return dest;
    const std::uint32_t keep = 255u - (source >> 24);
    // Spreads the four channels into 16-bit lanes of one 64-bit word, so a single multiplication
    // scales them together; 255 * 255 = 65025 still fits a lane.
    std::uint64_t t = ((std::uint64_t{dest} | (std::uint64_t{dest} << 24)) & 0x00ff00ff00ff00ffull) * keep;
    // Divides each lane by 255 with rounding. For a channel of 200 and keep 127: 25400 + 99 + 128
    // = 25627, shifted by 8 gives 100, as 99.6 rounds.
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return source + (static_cast<std::uint32_t>(t) | static_cast<std::uint32_t>(t >> 24));
}

// The image the painter draws on, when a stamp may be written into it directly instead of through
// QPainter (whose every call sets up clipping and blending for a few pixels); `clip` is then the
// part of it the painter may touch, in device pixels.
QImage* writable_target(QPainter* painter, QRect& clip) {
    QPaintDevice* device = painter->device();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    // Without alpha, every pixel is opaque, which the premultiplied blend keeps.
    const bool premultiplied =
        image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32;
    // The blend in `over` knows neither a painter opacity nor another composition mode, so either
    // one sends the stamps through QPainter.
    if (!premultiplied || painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    clip = image->rect();
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion() * painter->transform();
        // write_stamp cuts to one rectangle; a clip of several is left to QPainter. `clip` then
        // holds the whole image, which still serves the caller's reach test.
        if (region.rectCount() > 1) return nullptr;
        clip &= region.boundingRect();
    }
    return image;
}

// The pixels of a premultiplied image, found once for all the stamps of a draw.
struct Pixels {
    uchar* bits;
    qsizetype stride;
};

void write_stamp(const Pixels& target, const QRect& clip, QPoint corner, const std::uint32_t* stamp,
                 qsizetype stride, QSize size) {
    // A stamp wholly outside the clip gives an empty rectangle, whose bottom lies above its top,
    // so the loop does not run.
    const QRect area = clip & QRect(corner, size);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* dest = reinterpret_cast<std::uint32_t*>(target.bits + y * target.stride);
        // Shifted so that the target's x indexes the stamp too: with corner (10, 5), stride 8 and
        // y = 7 the base is 16 - 10, and source[12] is row 2, column 2.
        const std::uint32_t* source = stamp + (y - corner.y()) * stride - corner.x();
        for (int x = area.left(); x <= area.right(); ++x) dest[x] = over(source[x], dest[x]);
    }
}

}  // namespace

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
    QRect clip(0, 0, device->width(), device->height());
    QImage* target = writable_target(painter, clip);
    const int margin = static_cast<int>(std::ceil(style.size() / 2.0)) + 1;
    // A dot off the device leaves no pixel; skipping it also keeps far-off values out of int range.
    const QRectF reach = QRectF(clip).adjusted(-margin - 1, -margin - 1, margin + 1, margin + 1);
    const Pixels pixels = target ? Pixels{target->bits(), target->bytesPerLine()} : Pixels{nullptr, 0};
    // Must come before the first call of stamp(), which indexes the cache and renders with the
    // antialiasing stored here.
    keep_stamps_for(style, antialiased);
    painter->save();
    // The points are mapped by `to_device` already; a transform left in place would shift
    // drawImage a second time.
    painter->resetTransform();
    for (const QPointF& point : scatters) {
        const QPointF at = to_device.map(point);
        if (!reach.contains(at)) continue;
        // Ranges from 0 to 16. At 12.40 it is 6, giving pixel 12 and stamp 6; at 12.97 it is 16,
        // giving pixel 13 and stamp 0. Using floor keeps the fraction positive left of zero as
        // well.
        const double qx = std::round((at.x() - std::floor(at.x())) * SUBPIXEL_STEPS);
        const double qy = std::round((at.y() - std::floor(at.y())) * SUBPIXEL_STEPS);
        // A centre rounded up to the next whole pixel uses that pixel's stamp of offset 0.
        const int x = static_cast<int>(std::floor(at.x())) + static_cast<int>(qx) / SUBPIXEL_STEPS;
        const int y = static_cast<int>(std::floor(at.y())) + static_cast<int>(qy) / SUBPIXEL_STEPS;
        const Stamp& dot =
            stamp(style, static_cast<int>(qx) % SUBPIXEL_STEPS, static_cast<int>(qy) % SUBPIXEL_STEPS);
        const QPoint corner = QPoint(x - margin, y - margin) + dot.offset;
        if (target)
            write_stamp(pixels, clip, corner, dot.pixels, dot.stride, dot.size);
        else
            painter->drawImage(corner, dot.image);
    }
    painter->restore();
}

void DotGraph::keep_stamps_for(const QCPScatterStyle& style, bool antialiased) const {
    const QColor color = style.brush().color();
    // Size, colour and antialiasing suffice as the key, because drawScatterPlot admits just solid
    // circles without pen.
    if (!stamps_.empty() && style.size() == stamp_size_ && color == stamp_color_ &&
        antialiased == stamp_antialiased_)
        return;
    // One empty slot per pair of offsets, 16 * 16 = 256. The vector keeps its size during a draw,
    // so references returned by stamp() stay valid.
    stamps_.assign(SUBPIXEL_STEPS * SUBPIXEL_STEPS, Stamp{});
    stamp_size_ = style.size();
    stamp_color_ = color;
    stamp_antialiased_ = antialiased;
}

const DotGraph::Stamp& DotGraph::stamp(const QCPScatterStyle& style, int qx, int qy) const {
    Stamp& dot = stamps_[static_cast<std::size_t>(qy * SUBPIXEL_STEPS + qx)];
    if (dot.pixels) return dot;
    // Must equal the margin in drawScatterPlot, which subtracts it to find the corner. The extra
    // pixel holds the sub-pixel shift: size 3 gives margin 3 and a 7 pixel image, where offset 8
    // spans 2.0 to 5.0.
    const int margin = static_cast<int>(std::ceil(style.size() / 2.0)) + 1;
    QImage image(2 * margin + 1, 2 * margin + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, stamp_antialiased_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.brush());
        const double radius = style.size() / 2.0;
        painter.drawEllipse(QPointF(margin + static_cast<double>(qx) / SUBPIXEL_STEPS,
                                    margin + static_cast<double>(qy) / SUBPIXEL_STEPS),
                            radius, radius);
    }
    // Transparent pixels leave what is under them as it was: only the inked ones are kept.
    QRect inked;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0) inked |= QRect(x, y, 1, 1);
    // A dot without ink, such as one of a fully transparent colour, keeps one clear pixel, so that
    // its stamp has a non-null pointer and counts as made.
    if (inked.isEmpty()) inked = QRect(0, 0, 1, 1);
    const QImage kept = image.copy(inked);
    // The pointer stays valid because the stamp holds `kept`, which shares the same pixel data;
    // constBits avoids a detach that would move it. The stride is turned from bytes into pixels
    // for write_stamp.
    dot = Stamp{kept, inked.topLeft(), reinterpret_cast<const std::uint32_t*>(kept.constBits()),
                kept.bytesPerLine() / static_cast<qsizetype>(sizeof(std::uint32_t)), kept.size()};
    return dot;
}

}  // namespace ombrix::ui
