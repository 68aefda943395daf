// Every table page and the band scan fed with one real snapshot: the simulated ensemble through
// the receiver, so the pages read what the receiver really writes, not what the hand-made
// snapshots of the other tests assume.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>

#include "hxcommon/qt/widgets.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/pages/audio_page.h"
#include "ombrix/ui/pages/ensemble_page.h"
#include "ombrix/ui/pages/fig_page.h"
#include "ombrix/ui/pages/scan_page.h"
#include "ombrix/ui/pages/service_page.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"

namespace ombrix::ui {
namespace {

// The ensemble's service that is selected in the receiver and stored in the host's settings; the
// Service page shows it in hexadecimal as 8F01.
constexpr std::uint32_t RADIO_ONE = 0x8F01;
constexpr int FRAMES = 20;  // 1.9 s: the ensemble, every service's audio and the first label

// Built on first use and then shared by every test in the process, since running the receiver over
// all the frames is the costly part. It is const, so no test can change what the next one sees.
const dsp::Snapshot& simulated() {
    static const dsp::Snapshot s = [] {
        sim::DabSimulator sim;
        dsp::DabReceiver rx;
        // Selected before the first frame, so the whole run counts for this service's audio and
        // label.
        rx.select(RADIO_ONE);
        for (int i = 0; i < FRAMES; ++i) rx.process(sim.next_frame());
        dsp::Snapshot snap = rx.snapshot(true);
        // The tuning and the level are filled in by hand, after the receiver has made its snapshot
        // from the frames.
        snap.freq = sim.freq;
        snap.level_dbm = -61.0;
        return snap;
    }();
    return s;
}

class TablePagesSmokeTest : public ::testing::Test {
protected:
    // The same service as in the receiver, and set before a test builds its page, so the settings
    // and the snapshot agree on what is selected.
    TablePagesSmokeTest() { host.cfg["service"] = RADIO_ONE; }

    QApplication& app_ = test::qt_app();
    test::RecordingHost host;
};

TEST_F(TablePagesSmokeTest, EnsemblePage) {
    EnsemblePage tab(host);
    tab.show_snapshot(simulated());
    EXPECT_EQ(tab.ensemble_label()->text(), "HX Test DAB+");
    EXPECT_EQ(tab.values().at("eid")->text(), "8FFF");
    EXPECT_EQ(tab.values().at("ecc")->text(), "E3 · Netherlands");
    EXPECT_EQ(tab.values().at("cu")->text(), "284 / 864 CU  ·  4 sub-channels");
    ASSERT_EQ(tab.services()->rowCount(), 4);
    // Column 12 must read OK for each service, not only for the selected one.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(tab.services()->item(r, 12)->text(), "OK") << r;
    EXPECT_EQ(tab.cu_map()->names().size(), 4u);
}

TEST_F(TablePagesSmokeTest, ServicePage) {
    ServicePage tab(host);
    tab.show_snapshot(simulated());
    EXPECT_EQ(tab.name_label()->text(), "HX Radio One");
    ASSERT_EQ(tab.service_list()->rowCount(), 4);
    // Rows are searched rather than assumed, so the order of the list does not matter, but exactly
    // one may carry the mark.
    int marked = 0;
    for (int r = 0; r < 4; ++r)
        if (tab.service_list()->item(r, 0)->text() == "▶") {
            ++marked;
            EXPECT_EQ(tab.service_list()->item(r, 1)->text(), "HX Radio One");
        }
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(tab.details().at("sid")->text(), "8F01  ·  Pop Music");
    EXPECT_EQ(tab.details().at("sr")->text(), "48 kHz  ·  Stereo");
    EXPECT_FALSE(tab.dls_label()->text().isEmpty());
    const QString sf = tab.counters().at("sf")->text();
    // The text has the form "good / total". The number depends on the length of the run, so the
    // test asks only that both halves are equal and above zero; 0 / 0 would pass the first check
    // alone.
    const QStringList parts = sf.split(" / ");
    ASSERT_EQ(parts.size(), 2) << sf.toStdString();
    EXPECT_EQ(parts[0], parts[1]);
    EXPECT_GT(parts[0].toInt(), 0);
}

TEST_F(TablePagesSmokeTest, AudioPage) {
    AudioPage tab(host);
    tab.show_snapshot(simulated());
    EXPECT_EQ(tab.service_label()->text(), "HX Radio One");
    EXPECT_TRUE(tab.m_l->value().has_value());
    // A lower bound and not an exact level, because the figure comes from the simulated audio.
    EXPECT_GT(*tab.m_l->value(), -60.0);
}

TEST_F(TablePagesSmokeTest, FigPage) {
    FigPage tab(host);
    tab.show_snapshot(simulated());
    const QTreeWidget* tree = tab.tree();
    // Also guards the lines below, which take item 0 without a null check.
    ASSERT_GT(tree->topLevelItemCount(), 5);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "FIG 0/0");
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "Ensemble information");
    // A table is listed only once something of it has been received, so no row may stand at zero.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) EXPECT_GT(tree->topLevelItem(i)->text(2).toInt(), 0);
    EXPECT_TRUE(tab.counters()->text().startsWith("FIBs OK "));
}

TEST_F(TablePagesSmokeTest, BandScanBooksTheEnsembleOnItsChannel) {
    // The page reads this variable through the callback, so time passes only where the test adds
    // to it.
    double now = 0.0;
    ScanPage tab(host, [&] { return now; });
    tab.toggle();
    const auto channel = std::find(dsp::SCAN_CHANNELS.begin(), dsp::SCAN_CHANNELS.end(), "12B");
    // Passes the channels before 12B by letting each one's dwell run out with nothing fed. The
    // check for an active scan ends the loop if the scan stops early.
    while (tab.active() && tab.channel_index() < channel - dsp::SCAN_CHANNELS.begin()) {
        now += ScanPage::DWELL_MIN;
        tab.tick_for_test();
    }
    // The snapshot arrives part of the way into the dwell on 12B, not at the moment of tuning.
    now += 0.5;
    tab.feed(simulated());
    // Lets the dwell end, so that the tick closes the channel and books what was fed.
    now += ScanPage::DWELL_MIN;
    tab.tick_for_test();
    // Just one entry: the channels passed without a snapshot must leave nothing in the list.
    ASSERT_EQ(tab.found().size(), 1u);
    EXPECT_EQ(tab.found()[0].first, "12B");
    EXPECT_EQ(tab.found()[0].second.label, "HX Test DAB+");
    EXPECT_EQ(tab.found()[0].second.n, 4);
    EXPECT_TRUE(tab.found()[0].second.sync);
}

}  // namespace
}  // namespace ombrix::ui
