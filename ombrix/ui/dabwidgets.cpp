#include "ombrix/ui/dabwidgets.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "ombrix/dsp/pad/slide_check.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::ui {

namespace {

// The scan channels' centre frequencies in MHz, ascending; the N channels are left out.
const std::array<double, dsp::SCAN_CHANNELS.size()>& scan_frequencies() {
    static const auto list = [] {
        std::array<double, dsp::SCAN_CHANNELS.size()> f{};
        std::size_t n = 0;
        for (std::string_view name : dsp::SCAN_CHANNELS) f[n++] = *dsp::channel_mhz(name);
        std::sort(f.begin(), f.end());
        return f;
    }();
    return list;
}

}  // namespace

DabFreqEdit::DabFreqEdit(double value, QWidget* parent) : FreqEdit(value, parent) {
    // The base constructor formatted with its own form; virtual calls do not reach us there.
    setMaxLength(7);
    setText(value_text(this->value()));
    setToolTip(
        QString::fromUtf8("Type the frequency in kHz digits, e.g. 225648, and press Enter.\n"
                          "\u2191/\u2193 or mouse wheel: next/previous DAB channel \u00b7 Esc: cancel"));
}

QString DabFreqEdit::value_text(double v) const { return QString::number(v, 'f', 3); }

void DabFreqEdit::setValue(double v, bool announce) {
    if (!std::isfinite(v)) return;
    const double clamped = std::min(std::max(v, FMIN), FMAX);
    // Halves to the even kHz, as everywhere in the program.
    store_value(std::nearbyint(clamped * 1000) / 1000, announce);
}

void DabFreqEdit::format_typed(const QString& text) {
    QString digits;
    for (QChar ch : text)
        if (ch >= '0' && ch <= '9') digits += ch;
    if (digits.isEmpty()) return;
    QString out = digits.left(3);
    if (digits.size() >= 3) out += '.' + digits.mid(3, 3);
    setText(out);
    setCursorPosition(static_cast<int>(out.size()));
}

void DabFreqEdit::step_channel(int d) {
    const auto& f = scan_frequencies();
    double target;
    if (d > 0) {
        const auto it = std::find_if(f.begin(), f.end(), [&](double x) { return x > value() + 0.0005; });
        target = it != f.end() ? *it : f.back();
    } else {
        const auto it = std::find_if(f.rbegin(), f.rend(), [&](double x) { return x < value() - 0.0005; });
        target = it != f.rend() ? *it : f.front();
    }
    setValue(target);
}

void DabFreqEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
        step_channel(e->key() == Qt::Key_Up ? 1 : -1);
        selectAll();
        return;
    }
    FreqEdit::keyPressEvent(e);
}

void DabFreqEdit::wheelEvent(QWheelEvent* e) {
    // One channel per event whatever its size; no acceleration, so a touchpad swipe stays predictable.
    const int d = e->angleDelta().y();
    if (d != 0) step_channel(d > 0 ? 1 : -1);
    e->accept();
}

// ---------------------------------------------------------------------------------------------
// Capacity-unit map

QRectF cu_block_rect(const QRectF& bar, int start, int size) {
    const double x0 = bar.left() + bar.width() * start / CU_TOTAL;
    const double x1 = bar.left() + bar.width() * (start + size) / CU_TOTAL;
    return {x0, bar.top() + 1, std::max(x1 - x0 - 1, 1.0), bar.height() - 2};
}

QString cu_usage_text(int used) {
    // printf's rounding of exact halves is to even (12.5 % reads 12 %), which the map's figures
    // were checked against; to_chars rounds the same way.
    char pct[32];
    const auto res =
        std::to_chars(pct, pct + sizeof pct, 100.0 * used / CU_TOTAL, std::chars_format::fixed, 0);
    return QString("%1 of %2 CU used (%3 %) \u00b7 %4 CU free")
        .arg(used)
        .arg(CU_TOTAL)
        .arg(QString::fromLatin1(pct, res.ptr - pct))
        .arg(CU_TOTAL - used);
}

bool cu_block_has_label(const QRectF& block) { return block.width() > 40; }

QString cu_block_name(int id, const std::map<int, QString>& names) {
    const auto it = names.find(id);
    return it != names.end() ? it->second : QString("SubCh %1").arg(id);
}

CuMap::CuMap(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(54);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CuMap::set_data(const std::vector<dsp::SubchannelRow>& subchannels,
                     const std::map<int, QString>& names) {
    // The same blocks and names arrive with every snapshot: only a change is worth a repaint.
    const auto same_block = [](const dsp::SubchannelRow& a, const dsp::SubchannelRow& b) {
        return a.id == b.id && a.start == b.start && a.size == b.size;
    };
    if (names == names_ &&
        std::equal(subchannels.begin(), subchannels.end(), subch_.begin(), subch_.end(), same_block))
        return;
    subch_ = subchannels;
    names_ = names;
    update();
}

void CuMap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    const QRectF bar(1, 4, w - 2, h - 22);
    p.setPen(QPen(QColor(hx::palette::BORDER), 1));
    p.setBrush(QColor(hx::palette::FIELD));
    p.drawRoundedRect(bar, 4, 4);
    QFont f = font();
    f.setPointSizeF(8);
    p.setFont(f);
    const QFontMetricsF metrics(f);
    int used = 0;
    for (std::size_t i = 0; i < subch_.size(); ++i) {
        const dsp::SubchannelRow& row = subch_[i];
        used += row.size;
        const QRectF block = cu_block_rect(bar, row.start, row.size);
        QColor c = PALETTE[i % PALETTE.size()];
        c.setAlpha(200);
        p.fillRect(block, c);
        if (!cu_block_has_label(block)) continue;
        p.setPen(QColor(hx::palette::WINDOW));
        const QString name = metrics.elidedText(cu_block_name(row.id, names_), Qt::ElideRight,
                                                static_cast<int>(block.width() - 5));
        p.drawText(block.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    p.setPen(QColor(hx::palette::MUTED));
    const QRectF strip(0, h - 16, w, 14);
    p.drawText(strip, Qt::AlignLeft | Qt::AlignVCenter, "0 CU");
    p.drawText(strip, Qt::AlignCenter, cu_usage_text(used));
    p.drawText(strip, Qt::AlignRight | Qt::AlignVCenter, QString("%1 CU").arg(CU_TOTAL));
}

// ---------------------------------------------------------------------------------------------
// Slideshow image box

ImageBox::ImageBox(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setMinimumSize(320, 240);
    setStyleSheet(hx::theme::with_roles(
        "background: @field; border: 1px solid @border; border-radius: 6px; color: @disabled;"));
    // The texts come from the service page and include broadcast names.
    setTextFormat(Qt::PlainText);
    setText("No slideshow");
}

void ImageBox::set_image(const QByteArray& data, std::optional<Key> key) {
    // A repeated object costs one comparison instead of a decode and a smooth rescale; so does a
    // carousel's next reception of the same object, which comes with a new key.
    if (key && key == key_) return;
    const bool same_object = key && key_ && data == data_;
    key_ = key;  // before decoding, so that a key whose data fails is not tried again
    if (same_object) return;
    data_ = data;
    QImage image;
    // Only a PNG or JPEG whose structure fits its bytes and the limits reaches the decoder, so that
    // no other image plugin sees broadcast bytes and no declared length makes it allocate.
    const auto slide = dsp::check_slide(
        {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())});
    if (slide) {
        ++decodes_;
        QByteArray decodable;
        for (const auto part : slide->parts)
            decodable.append(reinterpret_cast<const char*>(part.data()), static_cast<qsizetype>(part.size()));
        QBuffer buffer(&decodable);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, slide->format == dsp::SlideFormat::png ? "png" : "jpeg");
        reader.setDecideFormatFromContent(false);
        QImageReader::setAllocationLimit(static_cast<int>(dsp::SLIDE_DECODE_LIMIT >> 20));
        image = reader.read();
    }
    if (image.isNull()) {
        pm_.reset();
        setText("No slideshow");
        return;
    }
    pm_ = QPixmap::fromImage(std::move(image));
    rescale();
}

void ImageBox::clear(const QString& text) {
    pm_.reset();
    key_.reset();
    data_.clear();
    if (this->text() != text || !pixmap().isNull()) {
        setPixmap(QPixmap());
        setText(text);
    }
}

void ImageBox::rescale() {
    if (!pm_) return;
    setPixmap(pm_->scaled(width() - 4, height() - 4, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ImageBox::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    rescale();
}

}  // namespace ombrix::ui
