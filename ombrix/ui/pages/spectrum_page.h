// The RF spectrum page: the averaged input spectrum around the tuned frequency relative to the
// in-band level, with maximum hold, the DAB block edges and the shoulder limits, a summary line,
// and MER and phase error per carrier.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

class QCPGraph;
class QCPItemStraightLine;
class QCustomPlot;
class QLabel;
class QPushButton;

namespace ombrix::ui {

class SpectrumPage : public QWidget {
    Q_OBJECT
public:
    // The edge of the 1.536 MHz signal block, MHz.
    static constexpr double BLOCK_EDGE_MHZ = 0.768;
    // Where the shoulder markers stand before the first spectrum, MHz.
    static constexpr double SHOULDER_START_MHZ = 0.97;
    // A spectrum taken this far from the held one belongs to another channel.
    static constexpr double HOLD_RETUNE_HZ = 1000.0;

    explicit SpectrumPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    ValueLabel* lb;
    QPushButton* btn_hold;
    QCustomPlot* p;
    QCPGraph* curve;
    QCPGraph* curve_max;
    std::array<QCPItemStraightLine*, 2> sh;  // lower shoulder limit, upper shoulder limit
    QCustomPlot* p_mer;
    QCPGraph* c_mer;
    QCustomPlot* p_ph;
    QCPGraph* c_ph;
    // The held trace relative to the in-band level, and the tuning it was taken at.
    std::optional<std::vector<double>> maxh;
    double maxh_freq = 0.0;

private:
    void show_spectrum(const dsp::Snapshot& s, const std::shared_ptr<const dsp::SpectrumResult>& psd);
    void show_summary(const dsp::Snapshot& s, const dsp::SpectrumResult& psd);

    // The spectrum object the curves were last drawn from and the tuning then: the meter shares one
    // object between the snapshots until its next average, and the curves of the same object at
    // the same tuning and hold state are the same curves.
    std::shared_ptr<const dsp::SpectrumResult> drawn_;
    double drawn_freq_ = 0.0;
};

}  // namespace ombrix::ui
