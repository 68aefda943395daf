// Paints the two logo pictures of hxcommon/assets: the square mark (program icon) and the
// wordmark (splash, window header, report). Run it again after changing the artwork and commit
// the PNGs it writes:  ombrix-logos hxcommon/assets
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>

#include "hxcommon/palette.h"

namespace {

// The mark: a rounded blue tile with a bold ring (the "O") and three arcs of a radiating signal.
void paint_mark(QPainter& p, const QRectF& box) {
    // Every length below is a fraction of the box's width, so the mark scales to any size; the
    // height is never consulted, so the box must be square.
    const double s = box.width();
    QLinearGradient tile(box.topLeft(), box.bottomRight());
    tile.setColorAt(0.0, QColor(hx::palette::FREQ_BORDER));
    tile.setColorAt(1.0, QColor(hx::palette::FREQ_FIELD));
    QPainterPath rounded;
    rounded.addRoundedRect(box, s * 0.22, s * 0.22);
    p.fillPath(rounded, tile);

    // Off centre to the left and down, which leaves room for the arcs at the upper right.
    const QPointF centre = box.center() + QPointF(-s * 0.08, s * 0.04);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(hx::palette::BRIGHT), s * 0.11, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(centre, s * 0.2, s * 0.2);
    p.setPen(QPen(QColor(hx::palette::LABEL), s * 0.055, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // Radii of 0.31, 0.395 and 0.48 of the width. The ring's stroke ends at 0.2 + 0.055 =
        // 0.255 and the first arc's begins at 0.2825, so they don't touch.
        const double r = s * (0.31 + 0.085 * i);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: this runs
        // from 20 to 70 degrees.
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 20 * 16, 50 * 16);
    }
}

QImage mark_image(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show around the rounded corners.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint_mark(p, QRectF(size * 0.04, size * 0.04, size * 0.92, size * 0.92));
    return image;
}

QImage wordmark_image(int height) {
    const int width = height * 4;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double tile = height * 0.86;
    paint_mark(p, QRectF(height * 0.07, height * 0.07, tile, tile));
    QFont font("DejaVu Sans");
    // Pixels, not points, tie the text to the picture whatever the screen's resolution: 161 for a
    // height of 260.
    font.setPixelSize(static_cast<int>(height * 0.62));
    font.setBold(true);
    font.setLetterSpacing(QFont::PercentageSpacing, 96);
    p.setFont(font);
    p.setPen(QColor(hx::palette::BRIGHT));
    // The tile ends at 0.93 of the height, so the text starts 0.19 clear of it; the box's 0.96
    // lifts the text slightly above the middle.
    const QRectF text_box(height * 1.12, 0, width - height * 1.12, height * 0.96);
    p.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, "Ombrix");
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // Must precede the application object, which picks its platform when constructed; the 0 keeps
    // a value the user has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Stops at the first failure, so a failed wordmark still leaves the new mark on disk.
    const bool ok = QDir().mkpath(dir) && mark_image(256).save(dir + "/logo_mark.png") &&
                    wordmark_image(260).save(dir + "/logo_full.png");
    if (!ok) std::fprintf(stderr, "cannot write the pictures to %s\n", argv[1]);
    return ok ? 0 : 1;
}
