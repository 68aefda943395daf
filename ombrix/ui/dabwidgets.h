// The DAB widgets of the window and its pages: the Band III frequency editor of the header.
#pragma once

#include <QString>

#include "hxcommon/widgets.h"

namespace ombrix::ui {

// Frequency entry for Band III: shows MHz with three decimals, takes kHz digits ("225648"), and
// steps from scan channel to scan channel with the arrow keys and the wheel.
class DabFreqEdit : public hx::widgets::FreqEdit {
    Q_OBJECT
public:
    // Wider than the channel range, so that frequencies between channels and just outside the band
    // can be typed.
    static constexpr double FMIN = 170.0;
    static constexpr double FMAX = 245.0;

    explicit DabFreqEdit(double value = 225.648, QWidget* parent = nullptr);

    void setValue(double v, bool announce = true) override;
    double range_min() const override { return FMIN; }
    double range_max() const override { return FMAX; }
    QString _fmt(double v) const override;
    void _format(const QString& text) override;
    // Moves to the next (d > 0) or previous scan channel; a value within 0.5 kHz of a channel
    // counts as that channel.
    void _step_channel(int d);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
};

}  // namespace ombrix::ui
