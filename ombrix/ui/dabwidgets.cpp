#include "ombrix/ui/dabwidgets.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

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
    setText(_fmt(_val));
    setToolTip(
        QString::fromUtf8("Type the frequency in kHz digits, e.g. 225648, and press Enter.\n"
                          "\u2191/\u2193 or mouse wheel: next/previous DAB channel \u00b7 Esc: cancel"));
}

QString DabFreqEdit::_fmt(double v) const { return QString::number(v, 'f', 3); }

void DabFreqEdit::setValue(double v, bool announce) {
    if (!std::isfinite(v)) return;
    const double clamped = std::min(std::max(v, FMIN), FMAX);
    // Halves to the even kHz, as everywhere in the program.
    store_value(std::nearbyint(clamped * 1000) / 1000, announce);
}

void DabFreqEdit::_format(const QString& text) {
    QString digits;
    for (QChar ch : text)
        if (ch >= '0' && ch <= '9') digits += ch;
    if (digits.isEmpty()) return;
    QString out = digits.left(3);
    if (digits.size() >= 3) out += '.' + digits.mid(3, 3);
    setText(out);
    setCursorPosition(static_cast<int>(out.size()));
}

void DabFreqEdit::_step_channel(int d) {
    const auto& f = scan_frequencies();
    double target;
    if (d > 0) {
        const auto it = std::find_if(f.begin(), f.end(), [&](double x) { return x > _val + 0.0005; });
        target = it != f.end() ? *it : f.back();
    } else {
        const auto it = std::find_if(f.rbegin(), f.rend(), [&](double x) { return x < _val - 0.0005; });
        target = it != f.rend() ? *it : f.front();
    }
    setValue(target);
}

void DabFreqEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
        _step_channel(e->key() == Qt::Key_Up ? 1 : -1);
        selectAll();
        return;
    }
    FreqEdit::keyPressEvent(e);
}

void DabFreqEdit::wheelEvent(QWheelEvent* e) {
    // One channel per event whatever its size; no acceleration, so a touchpad swipe stays predictable.
    const int d = e->angleDelta().y();
    if (d != 0) _step_channel(d > 0 ? 1 : -1);
    e->accept();
}

}  // namespace ombrix::ui
