#include "ombrix/ui/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cmath>

namespace ombrix::ui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    set_full_text(text);
}

void ElidedLabel::set_full_text(const QString& text) {
    setText(text);
    // A blank text stands in for a line without content; it has nothing to tell.
    setToolTip(text.trimmed().isEmpty() ? QString() : text);
}

QRect ElidedLabel::text_rect() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QString ElidedLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, text_rect().width());
}

void ElidedLabel::keep_room_for(const QString& sample) {
    room_sample_ = sample;
    fit_room();
}

void ElidedLabel::hold_size_for(const QString& sample) {
    held_ = true;
    keep_room_for(sample);
}

void ElidedLabel::fit_room() {
    if (room_sample_.isEmpty()) return;
    const int insets = width() - text_rect().width();  // frame, contents margins and margin
    // 2 px more absorb the rounding of whole-pixel metrics against the texts' own layout.
    const int text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(room_sample_)));
    const int least = text + 2 + insets;
    if (!held_) {
        if (minimumWidth() != least) setMinimumWidth(least);
        return;
    }
    // Qt asks the parent for a new layout on every new text unless the label's least and largest
    // sizes are the same; one line of plain text is as high as the font's line.
    const QSize held(least, fontMetrics().height() + height() - text_rect().height());
    if (minimumSize() != held || maximumSize() != held) setFixedSize(held);
}

void ElidedLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) fit_room();
}

// QLabel's own painting of plain text, with the elided text in place of the whole one.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextSingleLine;
    style()->drawItemText(&painter, text_rect(), flags, option.palette, isEnabled(), shown_text(),
                          foregroundRole());
}

}  // namespace ombrix::ui
