// Every live page fed with snapshots of the built-in simulator through the receiver, as the
// window would feed them. With OMBRIX_SHOTS_DIR set the pages are also written there as PNG
// pictures at a laptop's window size, in the application's theme, for a look by eye.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <cmath>
#include <cstdlib>

#include "hxcommon/qt/theme.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/ui/pages/constellation_page.h"
#include "ombrix/ui/pages/history_page.h"
#include "ombrix/ui/pages/overview_page.h"
#include "ombrix/ui/pages/plot_items.h"
#include "ombrix/ui/pages/sfn_page.h"
#include "ombrix/ui/pages/spectrum_page.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"

namespace ombrix::ui {
namespace {

constexpr int FRAMES = 36;
constexpr double T0 = 1714558830.0;

// What the window adds to each snapshot before a page sees it.
dsp::Snapshot annotated(dsp::Snapshot s) {
    if (s.rf.frame) {
        // The worker's input power, here from the last frame.
        s.dbfs = 10.0 * std::log10(s.rf.frame->power);
        s.level_dbm = *s.dbfs - 48.0;
        s.rf.freq_offset_tx = s.rf.frame->freq_offset;
    }
    s.gps = dsp::Position{52.0912, 5.1220};
    s.pos_src = "manual";
    dsp::sfn_timing(s.tii, s.gps);
    return s;
}

class LivePages : public ::testing::Test {
protected:
    // One simulator run for all tests: the receiver's snapshot after every frame once locked.
    static void SetUpTestSuite() {
        snaps_ = new std::vector<dsp::Snapshot>;
        sim::DabSimulator sim;
        dsp::DabReceiver rx;
        rx.set_txdb(std::make_shared<const dsp::TxList>(dsp::parse_tii_csv(
            "11;1;Utrecht Gebouw <A>;;52.0894;5.1070\n11;5;Lopik & Mast;;51.9728;4.9244\n")));
        rx.select(sim::DEFAULT_SERVICES.front().sid);
        for (int f = 0; f < FRAMES; ++f) {
            rx.process(sim.next_frame());
            if (f % 3 == 2) snaps_->push_back(annotated(rx.snapshot()));
        }
    }
    static void TearDownTestSuite() { delete snaps_; }

    static const dsp::Snapshot& last() { return snaps_->back(); }

    void shot(QWidget& page, const char* name) {
        const char* dir = std::getenv("OMBRIX_SHOTS_DIR");
        if (!dir) return;
        hx::theme::apply_dark(app);
        page.resize(1180, 660);
        page.show();
        // Layouts settle in posted events, such as the meter grid after an orientation change.
        QCoreApplication::processEvents();
        for (auto* plot : page.findChildren<QCustomPlot*>()) plot->replot();
        QDir().mkpath(dir);
        EXPECT_TRUE(page.grab().save(QDir(dir).filePath(name)));
    }

    QApplication& app = test::qt_app();
    test::RecordingHost host;
    static std::vector<dsp::Snapshot>* snaps_;
};
std::vector<dsp::Snapshot>* LivePages::snaps_ = nullptr;

TEST_F(LivePages, Overview) {
    host.tx_count = 2;
    OverviewPage page(host);
    for (const auto& s : *snaps_) page.show_snapshot(s);
    EXPECT_EQ(page.values().at("sync")->text(), "Locked");
    EXPECT_TRUE(page.values().at("ens")->text().contains("EId"));
    EXPECT_EQ(page.services()->rowCount(), static_cast<int>(sim::DEFAULT_SERVICES.size()));
    EXPECT_TRUE(page.mer_meter()->value());
    EXPECT_TRUE(page.level_meter()->value());
    shot(page, "00-overview.png");
    if (std::getenv("OMBRIX_SHOTS_DIR")) {
        hx::widgets::Meter::configure({.orient = "vertical"});
        shot(page, "00-overview-vertical.png");
        hx::widgets::Meter::configure({.orient = "horizontal"});
    }
}

TEST_F(LivePages, Spectrum) {
    SpectrumPage page(host);
    page.btn_hold->setChecked(true);
    for (const auto& s : *snaps_) page.show_snapshot(s);
    EXPECT_GT(page.curve->data()->size(), 1000);
    EXPECT_EQ(page.curve_max->data()->size(), page.curve->data()->size());
    EXPECT_EQ(page.c_mer->data()->size(), 1536);
    EXPECT_TRUE(page.lb->text().startsWith("Shoulders  L "));
    shot(page, "01-spectrum.png");
}

TEST_F(LivePages, Constellation) {
    ConstellationPage page(host);
    for (const auto& s : *snaps_) page.show_snapshot(s);
    EXPECT_GT(page.sc->data()->size(), 1000);
    EXPECT_TRUE(page.big.at("mer")->text().endsWith(" dB"));
    shot(page, "02-constellation.png");
}

TEST_F(LivePages, SfnAndTii) {
    host.tx_count = 2;
    SfnPage page(host);
    for (const auto& s : *snaps_) page.show_snapshot(s);
    ASSERT_GE(page.t_tii->rowCount(), 1);
    EXPECT_GE(page.t_peaks->rowCount(), 2);  // the direct path and the second transmitter's echo
    EXPECT_EQ(page.lb_db->text(), "Transmitter list: 2 entries");
    EXPECT_TRUE(page.lb_timing->text().startsWith("Position 52.09120, 5.12200 (manual)"));
    EXPECT_FALSE(page.labels.empty());
    shot(page, "03-channel-sfn-tii.png");
}

TEST_F(LivePages, History) {
    double now = T0;
    HistoryDeps deps = HistoryDeps::qt();
    deps.wall_clock = [&now] { return now; };
    host.cfg["service"] = sim::DEFAULT_SERVICES.front().sid;
    HistoryPage page(host, deps);
    std::vector<dsp::Event> events;
    // Five minutes of samples; a stretch of searching in the middle shows as gaps.
    for (int i = 0; i < 300; ++i) {
        now = T0 + i;
        dsp::Snapshot s = (*snaps_)[static_cast<std::size_t>(i) % snaps_->size()];
        if (i > 120 && i < 150) s.rf.sync = dsp::SyncState::searching;
        if (i % 40 == 0)
            events.push_back({now, i % 80 ? "FIC" : "Sync", "event at sample " + std::to_string(i)});
        page.add(s);
    }
    page.span_box()->setCurrentIndex(0);
    dsp::Snapshot shown = last();
    shown.events = std::make_shared<const std::vector<dsp::Event>>(events);
    page.show_snapshot(shown);
    EXPECT_EQ(page.event_table()->rowCount(), static_cast<int>(events.size()));
    EXPECT_EQ(page.history().size(), 300u);
    EXPECT_EQ(page.level_curve()->data()->size(), 300);
    shot(page, "08-history.png");
}

}  // namespace
}  // namespace ombrix::ui
