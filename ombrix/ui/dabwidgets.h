// The DAB widgets of the window and its pages: the Band III frequency editor of the header, the
// capacity-unit map of the ensemble page and the slideshow image box of the service page.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "hxcommon/qt/theme.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/dsp/receiver/snapshot.h"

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
    QString value_text(double v) const override;

protected:
    void format_typed(const QString& text) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // Moves to the next (d > 0) or previous scan channel; a value within 0.5 kHz of a channel
    // counts as that channel.
    void step_channel(int d);
};

// ---------------------------------------------------------------------------------------------

// Capacity units of the main service channel.
inline constexpr int CU_TOTAL = 864;

// The block of a sub-channel inside the map's bar: 1 px inside the bar at top and bottom, 1 px
// short of its end, never narrower than 1 px. Nothing is clamped: a row past CU 864 draws past the bar.
QRectF cu_block_rect(const QRectF& bar, int start, int size);
// "<used> of 864 CU used (<p> %) · <free> CU free", the percentage rounded half to even.
QString cu_usage_text(int used);
// A block carries its name only when it is wider than 40 px.
bool cu_block_has_label(const QRectF& block);
// The name written in a sub-channel's block: the service label when known, else "SubCh <id>".
QString cu_block_name(int id, const std::map<int, QString>& names);

// How the 864 capacity units are shared out: one coloured block per sub-channel at its start
// address, with its name where there is room, and the total use underneath.
class CuMap : public QWidget {
    Q_OBJECT
public:
    // Block colours, by the row's position in the list (not by sub-channel id).
    static constexpr std::array<QColor, 12> PALETTE{{
        hx::theme::rgb(hx::palette::FREQ_BORDER),
        hx::theme::rgb(hx::palette::OK),
        hx::theme::rgb(hx::palette::WARN),
        hx::theme::rgb(hx::palette::TRACE_ALT),
        hx::theme::rgb(hx::palette::TRACE_COOL),
        hx::theme::rgb(hx::palette::SERIES[6]),
        hx::theme::rgb(hx::palette::SERIES[5]),
        hx::theme::rgb(hx::palette::SERIES[7]),
        hx::theme::rgb(hx::palette::SERIES[8]),
        hx::theme::rgb(hx::palette::LABEL),
        hx::theme::rgb(hx::palette::SERIES[9]),
        hx::theme::rgb(hx::palette::SERIES[4]),
    }};

    explicit CuMap(QWidget* parent = nullptr);

    // Copies: the rows belong to a snapshot that is replaced with the next one.
    void set_data(const std::vector<dsp::SubchannelRow>& subchannels, const std::map<int, QString>& names);
    const std::vector<dsp::SubchannelRow>& subchannels() const { return subch_; }
    const std::map<int, QString>& names() const { return names_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<dsp::SubchannelRow> subch_;
    std::map<int, QString> names_;
};

// The latest slideshow image of the selected service, scaled to the box with its aspect ratio, or
// a short text in its place.
class ImageBox : public QLabel {
    Q_OBJECT
public:
    // The slideshow object's transport id and the time it was completed.
    using Key = std::pair<int, double>;

    explicit ImageBox(QWidget* parent = nullptr);

    // Shows the image unless `key` equals the key of the last accepted call, or the data equals
    // that call's data (the same object received again); a call without a key always decodes.
    // Data that fails the slide check (`dsp::check_slide`) is not decoded; it shows "No slideshow"
    // as undecodable data does.
    void set_image(const QByteArray& data, std::optional<Key> key = std::nullopt);
    void clear(const QString& text = "No slideshow");
    bool has_image() const { return pm_.has_value(); }
    // Full-size image held, if any.
    const std::optional<QPixmap>& image() const { return pm_; }
    // How many times data was handed to the image decoder.
    int decodes() const { return decodes_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void rescale();

    std::optional<QPixmap> pm_;
    std::optional<Key> key_;
    QByteArray data_;  // of the last accepted call
    int decodes_ = 0;
};

}  // namespace ombrix::ui
