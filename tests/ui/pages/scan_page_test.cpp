// The band scan driven by hand: a recording host instead of the window, a clock the test moves,
// snapshots built here, and `tick_for_test` called where the step timer would fire.
#include "ombrix/ui/pages/scan_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <cmath>

#include "ombrix/dsp/tables.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/table_input.h"

namespace ombrix::ui {
namespace {

// Checks how ScanPage steps through the band, what it writes into its table and what it reports to
// its host. Seen describes a reception, snapshot() turns it into the record the page takes, and
// dwell() feeds such records and ticks until the page leaves the channel. The fixture's `now` is
// the page's clock and runs on from one dwell() to the next, so consecutive calls walk through
// consecutive channels. A scan must be started before dwell() is called. The step here equals the
// 200 ms interval that the full-scan test finds on the page's own timer.
constexpr double TICK = 0.2;

// What one snapshot shows, built up fluently: Seen().at_level(-80).lock().ensemble(0x1001, "E", 3).
struct Seen {
    double freq_offset = 0.0;  // from the scanned channel, Hz
    // Unset means that the snapshot carries no level at all, which the table shows as an empty
    // cell; that differs from a very low level, which is shown as a number.
    std::optional<double> level;
    bool locked = false;
    std::optional<double> cnr;
    std::optional<double> mer;
    std::optional<int> eid;
    std::string label;
    int n = 0;

    // The comma operator assigns first and then yields *this, so the setters chain on the same
    // object in one expression.
    Seen& off(double hz) { return freq_offset = hz, *this; }
    Seen& at_level(double dbm) { return level = dbm, *this; }
    // Both figures have defaults so that a plain lock() looks like ordinary reception; pass
    // std::nullopt to get a locked channel whose frame lacks that figure.
    Seen& lock(std::optional<double> cnr_db = 20.0, std::optional<double> mer_db = 18.0) {
        locked = true;
        cnr = cnr_db;
        mer = mer_db;
        return *this;
    }
    Seen& ensemble(int id, std::string text, int services) {
        eid = id;
        label = std::move(text);
        n = services;
        return *this;
    }
};

// The frequency comes from the caller and not from seen.freq_offset, so the offset has to be added
// before the call, as dwell() does. The ensemble fields are copied whether or not there is a lock.
dsp::Snapshot snapshot(double freq, const Seen& seen) {
    dsp::Snapshot s;
    s.freq = freq;
    s.level_dbm = seen.level;
    s.rf.sync = seen.locked ? dsp::SyncState::locked : dsp::SyncState::searching;
    // CNR and MER live inside the optional frame, so it must be emplaced before they are written;
    // an unlocked snapshot has no frame, and its figures are dropped.
    if (seen.locked) {
        s.rf.frame.emplace();
        s.rf.frame->meas.cnr = seen.cnr;
        s.rf.frame->meas.mer = seen.mer;
    }
    s.ensemble.eid = seen.eid;
    s.ensemble.label = seen.label;
    s.ensemble.n_services = seen.n;
    return s;
}

class ScanTabTest : public ::testing::Test {
protected:
    // item() returns null for a cell that was never filled, and the result is dereferenced here,
    // so the page has to create an item even for cells that show nothing.
    QString cell(int row, int col) const { return tab.channel_table()->item(row, col)->text(); }
    QColor colour(int row, int col) const {
        return tab.channel_table()->item(row, col)->foreground().color();
    }
    // Follows the scan: it is read anew for each feed and gives the channel that the page is on at
    // that moment.
    double channel_freq() const { return ScanPage::channel_hz(tab.channel_index()); }

    // Feeds `seen` at the given seconds after the channel was tuned and ticks every 0.2 s from the
    // channel's start; returns the tick time at which the scan moved on (or ended).
    double dwell(std::vector<std::pair<double, Seen>> feeds, double limit = 10.0) {
        // Times in `feeds` count from here, which is the tick at which the previous channel was
        // left when calls follow one another.
        const double start = now;
        const int idx = tab.channel_index();
        // The tick time is computed as k * TICK rather than summed up, so rounding does not build
        // up over a long dwell. With the default limit the loop gives up after 50 ticks and
        // returns -1.
        for (int k = 1; k * TICK <= limit; ++k) {
            const double t = k * TICK;
            for (const auto& [at, seen] : feeds)
                if (at > (k - 1) * TICK && at <= t) {
                    // The clock moves to the feed's own time before the page sees it, because the
                    // page judges a snapshot by its arrival. A feed at 0.5 s falls in the step
                    // from 0.4 to 0.6 and is delivered ahead of the tick at 0.6. One at 0 s would
                    // not be delivered, since the lower bound is exclusive.
                    now = start + at;
                    tab.feed(snapshot(channel_freq() + seen.freq_offset, seen));
                }
            now = start + t;
            tab.tick_for_test();
            // After the last channel the scan ends instead of moving to another index, hence the
            // second condition.
            if (tab.channel_index() != idx || !tab.active()) return t;
        }
        return -1.0;
    }

    void start() {
        // toggle() also stops a running scan, so this helper may be called only while the page is
        // idle. A failed ASSERT leaves just this helper; the calling test carries on.
        tab.toggle();
        ASSERT_TRUE(tab.active());
    }

    // Members are built in this order and destroyed in reverse: a QApplication must exist before
    // any widget, and the page refers to both the host and the clock, so it comes last.
    QApplication& app_ = test::qt_app();
    test::RecordingHost host;
    double now = 0.0;
    ScanPage tab{host, [this] { return now; }};
};

TEST_F(ScanTabTest, ConstructionListsTheScanChannelsWithTheirFrequencies) {
    ASSERT_EQ(tab.channel_table()->rowCount(), 38);
    EXPECT_EQ(cell(0, 0), "5A");
    EXPECT_EQ(cell(0, 1), "174.928 MHz");
    EXPECT_EQ(cell(37, 0), "13F");
    EXPECT_EQ(cell(37, 1), "239.200 MHz");
    // The blocks with an N suffix, such as 10N, are left out: 5A to 12D make 32 channels and 13A
    // to 13F six more, which gives the 38 rows.
    for (int row = 0; row < 38; ++row) EXPECT_FALSE(cell(row, 0).endsWith("N"));
    EXPECT_EQ(cell(5, 4), "");
    EXPECT_EQ(tab.button()->text(), "Start band scan");
    EXPECT_FALSE(tab.active());
    EXPECT_TRUE(host.tunes.empty());
}

TEST_F(ScanTabTest, ChannelFrequenciesAreWholeHertz) {
    // Multiplying a value in megahertz can leave a fraction of a hertz behind. The tests below
    // compare tuned frequencies with ==, which works only if the page yields whole numbers.
    for (int i = 0; i < 38; ++i) EXPECT_EQ(ScanPage::channel_hz(i), std::floor(ScanPage::channel_hz(i)));
    EXPECT_EQ(ScanPage::channel_hz(0), 174928000.0);
}

struct DwellCase {
    const char* name;
    std::vector<std::pair<double, Seen>> feeds;
    double leaves_at;
};

// A channel without a usable lock is left at 1.2 s and a locked one without a label at 3.6 s. A
// label ends the wait at once, though not before 1.2 s. What arrives earlier than 0.4 s after
// tuning is not counted, so a lock at 0.3 s gives 1.2 while one at exactly 0.4 s gives 3.6.
TEST_F(ScanTabTest, DwellEndsByWhatTheChannelShowed) {
    const Seen level = Seen().at_level(-80.0);
    const Seen locked = Seen().lock();
    const Seen labelled = Seen().lock().ensemble(0x1001, "Ensemble", 3);
    const Seen eid_without_label = Seen().lock().ensemble(0x1001, "", 3);
    const std::vector<DwellCase> cases = {
        {"nothing arrives", {}, 1.2},
        {"level without lock", {{0.5, level}, {1.0, level}}, 1.2},
        {"locked, no label", {{0.5, locked}}, 3.6},
        {"locked, label at 2.0 s", {{0.5, locked}, {2.0, labelled}}, 2.0},
        {"label before the shortest dwell", {{0.6, labelled}}, 1.2},
        {"identifier but empty label", {{0.6, eid_without_label}}, 3.6},
        {"lock only inside the settling time", {{0.3, locked}}, 1.2},
        {"lock exactly at the settling time", {{0.4, locked}}, 3.6},
    };
    for (const DwellCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from zero keeps start + at equal to `at`, so the case at exactly 0.4 s is not
        // pushed off its boundary by rounding.
        now = 0.0;
        tab.toggle();
        ASSERT_TRUE(tab.active());
        EXPECT_NEAR(dwell(c.feeds), c.leaves_at, 1e-9);
        // The dwell leaves the scan running on the second channel; this stops it, so that the next
        // case's toggle starts again at the first.
        tab.toggle();
    }
}

// The tolerance is 1000 Hz on either side, bounds included: 1000.0 is merged and 1000.5 is not.
// The last case is off by 1.712 MHz, the distance between neighbouring channels such as 5A and 5B,
// as a late snapshot of another channel would be.
TEST_F(ScanTabTest, OnlySnapshotsOfTheScannedFrequencyAreMerged) {
    const struct {
        double offset;
        bool merged;
    } cases[] = {{0.0, true}, {1000.0, true}, {-1000.0, true}, {1000.5, false}, {-1712000.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        now = 0.0;
        start();
        // The dwell has to run to its end, because leaving the channel is what rewrites row 0.
        // Otherwise a "yes" from an earlier case would still stand there.
        dwell({{0.6, Seen().off(c.offset).lock().ensemble(0xE1, "E", 1)}});
        EXPECT_EQ(cell(0, 3), c.merged ? "yes" : "");
        tab.toggle();
    }
    // A snapshot that carries no frequency reads as 0 Hz.
    now = 0.0;
    start();
    now = 0.6;
    dsp::Snapshot s = snapshot(0.0, Seen().lock().ensemble(1, "E", 0));
    tab.feed(s);
    // The tick at 1.2 s leaves the channel and writes its row. Had the snapshot been merged, the
    // labelled lock would have left at the same tick, but with "yes" in the cell.
    now = 1.2;
    tab.tick_for_test();
    EXPECT_EQ(cell(0, 3), "");
}

TEST_F(ScanTabTest, RowShowsTheChannelResultWithColours) {
    start();
    dwell({{0.5, Seen().at_level(-72.25)},
           {0.8, Seen().at_level(-75.0).lock(21.04, 17.96)},
           {1.0, Seen().at_level(-74.0).lock(22.0, 18.5).ensemble(0xA1B, "DAB <b>Nord</b>", 7)}});
    // The level shown is the strongest of the three, not the last, and -72.25 prints as -72.2. CNR
    // and MER come from the last locked snapshot. The identifier is padded to four hex digits, and
    // the label keeps its angle brackets as plain text.
    const QStringList expected = {"5A",   "174.928 MHz", "-72.2", "yes", "DAB <b>Nord</b>",
                                  "0A1B", "7",           "22.0",  "18.5"};
    for (int c = 0; c < 9; ++c) EXPECT_EQ(cell(0, c), expected[c]) << c;
    EXPECT_EQ(colour(0, 3), QColor("#3ec46d"));
    EXPECT_EQ(colour(0, 4), QColor("#ffd400"));
    ASSERT_EQ(tab.found().size(), 1u);
    EXPECT_EQ(tab.found()[0].first, "5A");
    EXPECT_EQ(tab.found()[0].second.eid, 0xA1B);
    EXPECT_EQ(tab.found()[0].second.n, 7);
}

TEST_F(ScanTabTest, RowEdgeCases) {
    start();
    // Level only, below the floor: -200.0; no lock: Sync empty in the muted colour.
    dwell({{0.5, Seen().at_level(-230.0)}});
    EXPECT_EQ(cell(0, 2), "-200.0");
    EXPECT_EQ(cell(0, 3), "");
    EXPECT_EQ(colour(0, 3), QColor("#8fa3bf"));
    // Locked with values, then locked without CNR: the CNR cell empties; no level: empty level.
    dwell({{0.5, Seen().lock(15.0, 14.0)}, {0.9, Seen().lock(std::nullopt, 13.0)}});
    EXPECT_EQ(cell(1, 2), "");
    EXPECT_EQ(cell(1, 3), "yes");
    EXPECT_EQ(cell(1, 7), "");
    EXPECT_EQ(cell(1, 8), "13.0");
    // Locked, identifier and services but the label never arrives: not in the result.
    dwell({{0.5, Seen().lock().ensemble(0xC0DE, "", 4)}});
    EXPECT_EQ(cell(2, 4), "");
    EXPECT_EQ(cell(2, 5), "C0DE");
    EXPECT_EQ(cell(2, 6), "4");
    EXPECT_TRUE(tab.found().empty());
}

TEST_F(ScanTabTest, FullScanHandsTheFoundEnsemblesToTheWindow) {
    // takeFirst() below removes each signal as it is checked, so the final isEmpty() proves that
    // the scan announced one start and one end and nothing between.
    QSignalSpy active(&tab, &ScanPage::activeChanged);
    const QTimer* timer = tab.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    start();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 200);
    EXPECT_EQ(tab.progress()->value(), 0);
    EXPECT_EQ(tab.status()->text(), "scanning 5A…");
    EXPECT_EQ(active.takeFirst(), QVariantList{true});
    for (int i = 0; i < 38; ++i) {
        ASSERT_TRUE(tab.active());
        ASSERT_EQ(tab.channel_index(), i);
        const QString name = QString::fromUtf8(dsp::SCAN_CHANNELS[i].data(), dsp::SCAN_CHANNELS[i].size());
        if (name == "13F") {
            // 13F has index 37, and 37 of 38 channels done is 97.4 percent, shown as 97; the bar
            // reaches 100 only when the last channel has been left.
            EXPECT_EQ(tab.progress()->value(), 97);
        }
        std::vector<std::pair<double, Seen>> feeds;
        if (name == "5C") feeds = {{1.0, Seen().at_level(-70.0).lock().ensemble(0x10C5, "Five C", 9)}};
        if (name == "12B") feeds = {{1.0, Seen().lock().ensemble(0x10B2, "Twelve B", 4)}};
        // A level without a lock must not count as an ensemble, so this channel is absent from the
        // two results below.
        if (name == "8A") feeds = {{1.0, Seen().at_level(-50.0)}};
        dwell(feeds);
    }
    EXPECT_FALSE(tab.active());
    EXPECT_EQ(tab.progress()->value(), 100);
    EXPECT_EQ(tab.button()->text(), "Start band scan");
    EXPECT_EQ(tab.status()->text(), "done: 2 ensembles found");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(active.takeFirst(), QVariantList{false});
    EXPECT_TRUE(active.isEmpty());
    ASSERT_EQ(host.tunes.size(), 38u);
    for (const auto& t : host.tunes) EXPECT_TRUE(t.scan);
    // The window was asked once, before the first channel; the scan's own steps are not asked about.
    EXPECT_EQ(host.tune_questions, std::vector<std::optional<double>>{std::nullopt});
    EXPECT_EQ(host.tunes.back().freq_hz, 239200000.0);
    ASSERT_EQ(host.finished.size(), 1u);
    ASSERT_EQ(host.finished[0].size(), 2u);
    EXPECT_EQ(host.finished[0][0].channel, "5C");
    EXPECT_EQ(host.finished[0][0].level, -70.0);
    EXPECT_EQ(host.finished[0][1].channel, "12B");
    EXPECT_FALSE(host.finished[0][1].level.has_value());
}

TEST_F(ScanTabTest, ScanOverAnEmptyBandReportsZero) {
    start();
    // The host is told of the end even when nothing was found, with an empty list, so it can tell
    // a finished scan from a stopped one.
    for (int i = 0; i < 38; ++i) dwell({{0.5, Seen().at_level(-95.0)}});
    EXPECT_EQ(tab.status()->text(), "done: 0 ensembles found");
    ASSERT_EQ(host.finished.size(), 1u);
    EXPECT_TRUE(host.finished[0].empty());
}

TEST_F(ScanTabTest, OneEnsembleFoundIsNamedSo) {
    start();
    dwell({{0.5, Seen().lock().ensemble(1, "First", 1)}});
    for (int i = 1; i < 38; ++i) dwell({{0.5, Seen().at_level(-95.0)}});
    EXPECT_EQ(tab.status()->text(), "done: 1 ensemble found");
}

TEST_F(ScanTabTest, StopKeepsWhatWasFoundAndRestartBeginsAfresh) {
    start();
    dwell({{0.5, Seen().lock().ensemble(1, "First", 1)}});
    // The second channel passes empty, so the stop comes in the middle of the third, with one
    // result already held.
    dwell({});
    tab.toggle();
    EXPECT_FALSE(tab.active());
    EXPECT_EQ(tab.status()->text(), "stopped");
    EXPECT_EQ(tab.button()->text(), "Start band scan");
    EXPECT_EQ(tab.found().size(), 1u);
    EXPECT_TRUE(host.finished.empty());
    const std::size_t tunes = host.tunes.size();
    // A tick that arrives after the stop must not tune to another channel.
    tab.tick_for_test();
    EXPECT_EQ(host.tunes.size(), tunes);

    start();
    EXPECT_EQ(tab.channel_index(), 0);
    EXPECT_TRUE(tab.found().empty());
    EXPECT_EQ(tab.button()->text(), "Stop");
    EXPECT_EQ(cell(0, 4), "First");  // the earlier scan's row stays until rewritten
    EXPECT_EQ(host.tunes.back().freq_hz, 174928000.0);
}

TEST_F(ScanTabTest, DoubleClickStopsTheScanAndTunesWithoutTheScanFlag) {
    start();
    dwell({{0.5, Seen().lock().ensemble(1, "First", 1)}});
    tab.show();
    test::double_click_row(tab.channel_table(), 37);
    EXPECT_FALSE(tab.active());
    EXPECT_EQ(tab.status()->text(), "stopped");
    ASSERT_FALSE(host.tunes.empty());
    EXPECT_EQ(host.tunes.back().freq_hz, 239200000.0);
    EXPECT_FALSE(host.tunes.back().scan);
    EXPECT_EQ(tab.found().size(), 1u);
    EXPECT_TRUE(host.finished.empty());

    // Idle: only the tune, once; rows outside the table are ignored.
    const std::size_t before = host.tunes.size();
    // Row 2 is 5C, two steps of 1.712 MHz above 174.928 MHz, hence 178352000 Hz below.
    test::double_click_row(tab.channel_table(), 2);
    EXPECT_EQ(host.tunes.size(), before + 1);
    EXPECT_EQ(host.tunes.back().freq_hz, 178352000.0);
    const std::size_t tunes = host.tunes.size();
    // Row 38 is one past the end, for which the model hands out an invalid index, just like the
    // default-built one on the next line.
    emit tab.channel_table()->activated(tab.channel_table()->model()->index(38, 0));
    emit tab.channel_table()->activated(QModelIndex());
    EXPECT_EQ(host.tunes.size(), tunes);
}

// The window keeps what a tune would end (a running measurement): nothing starts, nothing is tuned.
TEST_F(ScanTabTest, ATuneTheWindowRefusesStartsNoScanAndTunesNoRow) {
    host.is_running = false;
    host.tunes_allowed = false;
    // The window is asked before the receiver is started, so a refusal leaves host.starts at 0.
    // The question carries no frequency for a scan and the row's frequency for a single tune.
    tab.toggle();
    emit tab.channel_table()->activated(tab.channel_table()->model()->index(2, 0));
    EXPECT_FALSE(tab.active());
    EXPECT_EQ(host.starts, 0);
    EXPECT_TRUE(host.tunes.empty());
    EXPECT_EQ(host.tune_questions, (std::vector<std::optional<double>>{std::nullopt, 178352000.0}));
    EXPECT_EQ(tab.button()->text(), "Start band scan");

    // A refused row leaves a running scan on its channel.
    host.is_running = true;
    host.tunes_allowed = true;
    start();
    host.tunes_allowed = false;
    emit tab.channel_table()->activated(tab.channel_table()->model()->index(2, 0));
    EXPECT_TRUE(tab.active());
    EXPECT_EQ(tab.channel_index(), 0);
    // The one tune is the scan's own first channel; the refused row added none.
    ASSERT_EQ(host.tunes.size(), 1u);
}

// Return or Enter on a row tunes to its channel as a double click does, also during a scan.
TEST_F(ScanTabTest, ReturnAndEnterTuneToTheCurrentRow) {
    tab.show();
    start();
    test::key_on_row(tab.channel_table(), 5, Qt::Key_Return);
    EXPECT_FALSE(tab.active());
    ASSERT_FALSE(host.tunes.empty());
    EXPECT_EQ(host.tunes.back().freq_hz, ScanPage::channel_hz(5));
    EXPECT_FALSE(host.tunes.back().scan);
    const std::size_t tunes = host.tunes.size();
    test::key_on_row(tab.channel_table(), 37, Qt::Key_Enter);
    EXPECT_EQ(host.tunes.size(), tunes + 1);
    EXPECT_EQ(host.tunes.back().freq_hz, 239200000.0);
}

TEST_F(ScanTabTest, NoScanWithoutAReceiver) {
    host.is_running = false;
    host.starts_succeed = false;
    tab.toggle();
    EXPECT_EQ(host.starts, 1);
    EXPECT_FALSE(tab.active());
    EXPECT_EQ(tab.status()->text(), "receiver not running");
    EXPECT_EQ(tab.button()->text(), "Start band scan");
    EXPECT_TRUE(host.tunes.empty());
    EXPECT_TRUE(host.finished.empty());

    // A receiver that can be started is started first.
    host.starts_succeed = true;
    tab.toggle();
    EXPECT_EQ(host.starts, 2);
    EXPECT_TRUE(tab.active());
}

TEST_F(ScanTabTest, ReceiverStoppingMidScanStopsTheScan) {
    start();
    dwell({{0.5, Seen().lock().ensemble(1, "First", 1)}});
    host.is_running = false;
    // Five seconds exceed the longest dwell of 3.6 s, so this tick would otherwise finish the
    // channel. The receiver check has to come first, which is why row 1 stays unwritten.
    now += 5.0;
    tab.tick_for_test();
    EXPECT_FALSE(tab.active());
    EXPECT_EQ(tab.status()->text(), "stopped: receiver not running");
    EXPECT_EQ(cell(1, 3), "");
    EXPECT_TRUE(host.finished.empty());
    EXPECT_EQ(tab.found().size(), 1u);
}

// The status beside the progress bar changes with every channel; the bar keeps its place and width.
TEST_F(ScanTabTest, ProgressBarKeepsItsWidthWhateverTheStatusSays) {
    tab.resize(1300, 700);
    tab.show();
    const auto bar = [this] {
        // Applies a pending layout change at once; without it the geometry could still be the one
        // from before the status text changed.
        tab.layout()->activate();
        return tab.progress()->geometry();
    };
    const QRect idle = bar();
    ASSERT_GT(idle.width(), 0);
    host.is_running = false;
    host.starts_succeed = false;
    tab.toggle();
    EXPECT_EQ(tab.status()->text(), "receiver not running");
    EXPECT_EQ(bar(), idle);
    host.starts_succeed = true;
    start();
    EXPECT_EQ(tab.status()->text(), "scanning 5A…");
    EXPECT_EQ(bar(), idle);
    for (int i = 0; i < 38; ++i) {
        dwell({{0.5, Seen().lock().ensemble(1, "E", 1)}});
        EXPECT_EQ(bar(), idle) << tab.status()->text().toStdString();
    }
    EXPECT_EQ(tab.status()->text(), "done: 38 ensembles found");
    start();
    host.is_running = false;
    now += 5.0;
    tab.tick_for_test();
    EXPECT_EQ(tab.status()->text(), "stopped: receiver not running");
    EXPECT_EQ(bar(), idle);
}

TEST_F(ScanTabTest, SnapshotsOutsideAScanAreIgnored) {
    tab.feed(snapshot(ScanPage::channel_hz(0), Seen().lock().ensemble(1, "X", 0)));
    start();
    // A channel with a label would also be left at 1.2 s, so it is the empty label cell below that
    // shows the early snapshot was dropped.
    EXPECT_NEAR(dwell({}), 1.2, 1e-9);
    EXPECT_EQ(cell(0, 4), "");
}

}  // namespace
}  // namespace ombrix::ui
