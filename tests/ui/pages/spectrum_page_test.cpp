// The spectrum page: curve relative to the in-band level, maximum hold, markers and summary.
#include "ombrix/ui/pages/spectrum_page.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "ombrix/dsp/tables.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

// The container keeps its points sorted by key, so entry i belongs to the i-th lowest frequency or
// carrier, whatever order the page added them in.
std::vector<double> values_of(const QCPGraph* g) {
    std::vector<double> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->value);
    return out;
}
std::vector<double> keys_of(const QCPGraph* g) {
    std::vector<double> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->key);
    return out;
}
// The markers are vertical lines, so the x of their first point, in plot units (MHz here), is
// enough to place them.
double line_x(const QCPItemStraightLine* line) { return line->point1->coords().x(); }

// A spectrum whose levels are the given values (relative to an in-band level of -30 dB).
std::shared_ptr<const dsp::SpectrumResult> levels(std::vector<float> rel) {
    // The shared spectrum is const, so a copy is changed instead: everything but the levels and
    // the in-band figure stays as the builder made it.
    auto base = test::spectrum(static_cast<int>(rel.size()));
    auto r = std::make_shared<dsp::SpectrumResult>(*base);
    // Moves the relative values to absolute ones, which the page undoes by subtracting the in-band
    // level: 5 becomes -25, and -25 - (-30) is 5 again. Small whole numbers survive this exactly
    // in float, so the tests can compare whole vectors with EXPECT_EQ.
    for (auto& v : rel) v -= 30.0f;
    r->db = test::shared(std::move(rel));
    r->inband_db = -30.0;
    return r;
}

class SpectrumPageTest : public ::testing::Test {
protected:
    // The default tuning is the same for each call, so a test that does not name a frequency never
    // triggers a retune. The level has two decimals to show the rounding to one, -12.3.
    dsp::Snapshot with(std::shared_ptr<const dsp::SpectrumResult> psd, double freq = 227.36e6) {
        dsp::Snapshot s;
        s.spectrum = std::move(psd);
        s.freq = freq;
        s.dbfs = -12.34;
        return s;
    }
    // The order of these members matters: the application must exist before any widget is built,
    // and the page keeps to the host it is given, so both come before the page and outlive it.
    QApplication& app = test::qt_app();
    test::RecordingHost host;
    SpectrumPage tab{host};
};

TEST_F(SpectrumPageTest, BeforeAnySpectrum) {
    // A snapshot with no spectrum at all: the page must show its initial state, with the markers
    // at the 0.97 MHz cap and a dash for the summary.
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.lb->text(), "—");
    EXPECT_EQ(tab.curve->data()->size(), 0);
    EXPECT_DOUBLE_EQ(line_x(tab.sh[0]), -0.97);
    EXPECT_DOUBLE_EQ(line_x(tab.sh[1]), 0.97);
    EXPECT_EQ(tab.p->yAxis->range(), QCPRange(-80, 5));
    EXPECT_FALSE(tab.btn_hold->isChecked());
}

TEST_F(SpectrumPageTest, CurveRelativeToInBandWithMarkersRangeAndSummary) {
    const auto psd = test::spectrum(64, 2.048e6, -40.0, -37.5);
    tab.show_snapshot(with(psd));
    const auto x = keys_of(tab.curve);
    const auto y = values_of(tab.curve);
    ASSERT_EQ(y.size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) {
        // The page draws MHz while the spectrum carries Hz.
        EXPECT_DOUBLE_EQ(x[i], (*psd->f)[i] / 1e6);
        // Subtracting the in-band level of -37.5 dB is adding 37.5, so a point at the in-band
        // level is drawn at 0 dB.
        EXPECT_DOUBLE_EQ(y[i], (*psd->db)[i] + 37.5);
    }
    EXPECT_DOUBLE_EQ(tab.p->xAxis->range().lower, (*psd->f).front() / 1e6);
    EXPECT_DOUBLE_EQ(tab.p->xAxis->range().upper, (*psd->f).back() / 1e6);
    // The edge at 2.048 MS/s is 0.47 fs.
    EXPECT_DOUBLE_EQ(line_x(tab.sh[0]), -0.96256);
    // 0.47 x 2.048 MHz is 0.96256 MHz, just inside the 0.97 MHz cap, so here the sample rate sets
    // the markers and not the cap.
    EXPECT_DOUBLE_EQ(line_x(tab.sh[1]), 0.96256);
    // 41.25 and 1536.5 are exact halves: both round to the even neighbour.
    EXPECT_EQ(tab.lb->text(),
              "Shoulders  L 41.2 dB   R 38.0 dB   ·   occupied BW (99 %) 1536 kHz   ·   input -12.3 dBFS");
    // Hold is off by default, so no held curve may appear beside the live one.
    EXPECT_EQ(tab.curve_max->data()->size(), 0);
}

TEST_F(SpectrumPageTest, MissingFiguresShowDashes) {
    // Copied so that one optional figure can be taken away. Only the figures that are absent turn
    // into dashes; the right shoulder and the bandwidth keep their values.
    auto psd = std::make_shared<dsp::SpectrumResult>(*test::spectrum());
    psd->shoulder_l.reset();
    auto s = with(psd);
    s.dbfs.reset();
    tab.show_snapshot(s);
    EXPECT_EQ(tab.lb->text(),
              "Shoulders  L — dB   R 38.0 dB   ·   occupied BW (99 %) 1536 kHz   ·   input — dBFS");
}

TEST_F(SpectrumPageTest, SnapshotsWithoutSpectrumKeepThePicture) {
    // The picture that has to survive. Its rate differs from the 2.048 MS/s of the earlier test,
    // which puts the markers at the cap.
    tab.show_snapshot(with(test::spectrum(64, 2.5e6)));
    const QString text = tab.lb->text();
    const auto range = tab.p->xAxis->range();
    // There are two ways to have no spectrum: a null pointer, and an object whose arrays are
    // present but have no points. The second would break code that takes the first and last
    // frequency for the axis range, so both go through the same checks.
    auto empty = std::make_shared<dsp::SpectrumResult>();
    empty->f = test::shared(std::vector<double>{});
    empty->db = test::shared(std::vector<float>{});
    for (auto psd :
         {std::shared_ptr<const dsp::SpectrumResult>(), std::shared_ptr<const dsp::SpectrumResult>(empty)})
        tab.show_snapshot(with(psd));
    // The input level is the same in all three snapshots, so the whole summary line can be
    // compared.
    EXPECT_EQ(tab.lb->text(), text);
    EXPECT_EQ(tab.curve->data()->size(), 64);
    EXPECT_EQ(tab.p->xAxis->range(), range);
    EXPECT_DOUBLE_EQ(line_x(tab.sh[1]), 0.97);  // 0.47 x 2.5 MS/s is beyond the 970 kHz cap
}

TEST_F(SpectrumPageTest, MaxHoldNeverLowersAndRestartsOnToggleCountOrRetune) {
    // The steps run in order on one page, and each starts from the hold state the one before left
    // behind.
    struct Step {
        const char* what;
        // Without a value the button stays as the previous step left it.
        std::optional<bool> toggle;  // set the button before this step's spectrum
        std::vector<float> spectrum;
        double freq;
        std::vector<double> held;  // empty: no held curve drawn
    };
    // Worked through: {0, 5, 1} then {2, 1, 1} gives the pointwise maximum {2, 5, 1}. At 900 Hz
    // away, levels of -9 change nothing, but at 201 MHz the same kind of low levels replace the
    // held ones, which only a restart can do. Four points after three cannot be compared point by
    // point, so that restarts too.
    const Step steps[] = {
        {"off: nothing held", std::nullopt, {1, 2, 3}, 200e6, {}},
        {"on: starts from this spectrum", true, {0, 5, 1}, 200e6, {0, 5, 1}},
        {"higher points raise it", std::nullopt, {2, 1, 1}, 200e6, {2, 5, 1}},
        {"a small frequency step keeps it", std::nullopt, {-9, -9, -9}, 200e6 + 900, {2, 5, 1}},
        {"a retune restarts it", std::nullopt, {-9, -8, -7}, 201e6, {-9, -8, -7}},
        {"another point count restarts it", std::nullopt, {3, 3, 3, 3}, 201e6, {3, 3, 3, 3}},
        {"off again: the held curve goes", false, {4, 4, 4, 4}, 201e6, {}},
        {"on again: starts afresh", true, {-1, -1, -1, -1}, 201e6, {-1, -1, -1, -1}},
    };
    for (const auto& step : steps) {
        // The toggle comes before the spectrum, so a hold just switched on begins with this step's
        // levels.
        if (step.toggle) tab.btn_hold->setChecked(*step.toggle);
        tab.show_snapshot(with(levels(step.spectrum), step.freq));
        EXPECT_EQ(values_of(tab.curve_max), step.held) << step.what;
    }
}

TEST_F(SpectrumPageTest, ToggleDropsTheHeldTraceAtOnce) {
    tab.btn_hold->setChecked(true);
    tab.show_snapshot(with(levels({1, 2})));
    // Makes sure that there is a held trace to drop, or the check after the toggle would prove
    // nothing.
    ASSERT_TRUE(tab.maxh);
    tab.btn_hold->setChecked(false);
    EXPECT_FALSE(tab.maxh);
    EXPECT_EQ(tab.curve_max->data()->size(), 2);  // redrawn only with the next spectrum
}

// The meter shares one spectrum object between snapshots until its next average: a snapshot with
// the object already drawn at the same tuning and hold state redraws no curve, while its input
// level still shows; anything else draws the curves again, and the curve is always the latest.
TEST_F(SpectrumPageTest, TheSameSpectrumObjectReplotsNothingButTheSummary) {
    // The first two have equal levels but are separate objects: the page must decide by object
    // identity and not by comparing the points.
    const auto first = levels({1, 2, 3});
    const auto equal = levels({1, 2, 3});
    const auto other = levels({0, 0, 5});
    const struct {
        const char* what;
        std::shared_ptr<const dsp::SpectrumResult> psd;
        double freq;
        double dbfs;
        std::optional<bool> hold;  // set the button before this step
        bool replots;
        std::vector<double> held;
    } steps[] = {
        {"a first spectrum", first, 200e6, -10.0, std::nullopt, true, {}},
        {"the same object, a new input level", first, 200e6, -11.5, std::nullopt, false, {}},
        {"an equal spectrum in a new object", equal, 200e6, -11.5, std::nullopt, true, {}},
        {"hold on with the same object", equal, 200e6, -11.5, true, true, {1, 2, 3}},
        {"the same object held", equal, 200e6, -12.0, std::nullopt, false, {1, 2, 3}},
        {"a new spectrum raises the hold", other, 200e6, -12.0, std::nullopt, true, {1, 2, 5}},
        {"the same object at a retune restarts the hold", other, 201e6, -12.0, std::nullopt, true, {0, 0, 5}},
        {"hold off with the same object", other, 201e6, -12.0, false, true, {}},
        {"the same object again", other, 201e6, -13.0, std::nullopt, false, {}},
    };
    // The size change and the first showing cause replots of their own; running the event loop
    // before the spy is attached keeps them out of the counts.
    tab.resize(900, 600);
    QCoreApplication::processEvents();  // the plots' own first replot
    QSignalSpy replots(tab.p, &QCustomPlot::afterReplot);
    for (const auto& step : steps) {
        if (step.hold) tab.btn_hold->setChecked(*step.hold);
        // Cleared after the toggle, so the count covers what show_snapshot and the events after it
        // bring about.
        replots.clear();
        auto s = with(step.psd, step.freq);
        s.dbfs = step.dbfs;
        tab.show_snapshot(s);
        QCoreApplication::processEvents();  // the replot is queued
        // Exactly one even when both curves change, because queued replots of a plot are merged
        // into one.
        EXPECT_EQ(replots.count(), step.replots ? 1 : 0) << step.what;
        EXPECT_TRUE(tab.lb->text().endsWith("input " + QString::number(step.dbfs, 'f', 1) + " dBFS"))
            << step.what << ": " << tab.lb->text().toStdString();
        std::vector<double> latest;
        // The expected curve is worked out from the step's own spectrum, so a skipped redraw still
        // has to leave the right points: {0, 0, 5} stays on screen when the same object comes
        // again.
        for (float db : *step.psd->db) latest.push_back(db - step.psd->inband_db);
        EXPECT_EQ(values_of(tab.curve), latest) << step.what;
        EXPECT_EQ(values_of(tab.curve_max), step.held) << step.what;
    }
}

// Drawn over the carrier numbers; a snapshot without them (searching) shows none.
TEST_F(SpectrumPageTest, PerCarrierPointsOverCarrierNumbersClearedWhenAbsent) {
    std::vector<float> mer(dsp::CARRIERS.size()), phase(dsp::CARRIERS.size());
    // Two sawtooth patterns with different periods, 40 and 13, so that swapped or shifted arrays
    // show up: at index 20 the first holds 20 and the second 7.
    for (std::size_t i = 0; i < mer.size(); ++i) {
        mer[i] = static_cast<float>(i % 40);
        phase[i] = static_cast<float>(i % 13);
    }
    auto f = test::frame();
    f.meas.mer_carrier = test::shared(mer);
    f.meas.phase_err_carrier = test::shared(phase);
    dsp::Snapshot s;  // not locked: the carriers are drawn anyway
    s.rf.frame = f;
    tab.show_snapshot(s);
    const auto k = keys_of(tab.c_mer);
    ASSERT_EQ(k.size(), 1536u);
    EXPECT_EQ(k.front(), -768);
    // The numbers step from -1 to 1: there is no carrier 0, so the index in the array is not
    // simply the number plus 768 in the upper half. Index 768 is carrier 1.
    EXPECT_EQ(k[767], -1);
    EXPECT_EQ(k[768], 1);
    EXPECT_EQ(k.back(), 768);
    EXPECT_EQ(values_of(tab.c_mer)[5], 5.0);
    EXPECT_EQ(values_of(tab.c_ph)[20], 7.0);
    EXPECT_EQ(tab.p_mer->xAxis->range(), QCPRange(-768, 768));
    EXPECT_EQ(tab.p_ph->yAxis->range(), QCPRange(0, 45));

    // Unlike the spectrum curve, which stays when a snapshot brings none, these points must go.
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.c_mer->data()->size(), 0);
    EXPECT_EQ(tab.c_ph->data()->size(), 0);
}

}  // namespace
}  // namespace ombrix::ui
