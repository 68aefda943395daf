// The history page: samples from snapshots, ring buffers, plots over the span, the event log and
// the CSV export.
#include "ombrix/ui/pages/history_page.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>

#include "hxcommon/files.h"
#include "support/qt_app.h"
#include "support/small_tmpfs.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double T0 = 1714558830.0;  // 2024-05-01 10:20:30 UTC

std::optional<double> at(const HistSample& v, std::string_view key) {
    for (std::size_t i = 0; i < HIST_KEYS.size(); ++i)
        if (HIST_KEYS[i].key == key) return v[i];
    throw std::out_of_range("key");
}

dsp::Snapshot full(dsp::SyncState sync) {
    auto s = test::locked(test::frame(21.0, 18.5, 14.25));
    s.rf.sync = sync;
    s.level_dbm = -61.0;
    s.rf.fic_err = 0.5;
    s.rf.freq_offset_tx = 120.0;
    dsp::ServiceRow row;
    row.sid = 0xD201;
    row.decoding = dsp::DecodingFigures{};
    row.decoding->audio_ok = false;
    s.services = {row};
    s.selected = dsp::SelectedRecord{};
    s.selected->meter.lufs_m = -23.0;
    s.gps = dsp::Position{52.09071, 151.20929};
    return s;
}

struct Dialogs {
    std::vector<QString> proposed;
    QString answer;
    std::vector<std::pair<QString, QString>> warnings;
};

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryDeps deps() {
        return {[this] { return now; },
                [this](QWidget*, const QString& caption, const QString& proposed, const QString& filter) {
                    EXPECT_EQ(caption, "Export history");
                    EXPECT_EQ(filter, "CSV (*.csv)");
                    dialogs.proposed.push_back(proposed);
                    return dialogs.answer;
                },
                [this](QWidget*, const QString& title, const QString& text) {
                    dialogs.warnings.emplace_back(title, text);
                }};
    }
    std::vector<double> keys(const QCPGraph* g) const {
        std::vector<double> out;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->key);
        return out;
    }
    std::vector<double> values(const QCPGraph* g) const {
        std::vector<double> out;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->value);
        return out;
    }
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    QApplication& app = test::qt_app();
    double now = T0;
    Dialogs dialogs;
    test::RecordingHost host;
    HistoryPage tab{host, deps()};
};

TEST_F(HistoryPageTest, SampleValuesFromSnapshots) {
    const auto locked = HistoryPage::sample_of(full(dsp::SyncState::locked), 0xD201);
    EXPECT_EQ(at(locked, "level"), -61.0);
    EXPECT_EQ(at(locked, "cnr"), 21.0);
    EXPECT_EQ(at(locked, "mer"), 18.5);
    EXPECT_EQ(at(locked, "snr"), 14.25);
    EXPECT_EQ(at(locked, "foff"), 120.0);
    EXPECT_EQ(at(locked, "fic"), 0.5);
    EXPECT_EQ(at(locked, "aerr"), 1.0);
    EXPECT_EQ(at(locked, "lufs"), -23.0);
    EXPECT_EQ(at(locked, "lat"), 52.09071);
    EXPECT_EQ(at(locked, "lon"), 151.20929);

    const auto searching = HistoryPage::sample_of(full(dsp::SyncState::searching), 0xD201);
    for (const char* gated : {"cnr", "mer", "snr", "foff"}) EXPECT_FALSE(at(searching, gated)) << gated;
    for (const char* kept : {"level", "fic", "aerr", "lufs", "lat", "lon"})
        EXPECT_TRUE(at(searching, kept)) << kept;

    const auto empty = HistoryPage::sample_of(dsp::Snapshot{}, std::nullopt);
    for (const auto& v : empty) EXPECT_FALSE(v);
}

TEST_F(HistoryPageTest, AudioErrorMarkerOnlyForTheChosenServiceInError) {
    struct Case {
        std::optional<long> chosen;
        std::optional<bool> ok;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {0xD201, false, 1.0}, {0xD201, true, {}}, {0xD201, {}, {}}, {0xD202, false, {}}, {{}, false, {}}};
    for (const auto& c : cases) {
        auto s = full(dsp::SyncState::locked);
        s.services[0].decoding->audio_ok = c.ok;
        EXPECT_EQ(at(HistoryPage::sample_of(s, c.chosen), "aerr"), c.expected);
    }
}

TEST_F(HistoryPageTest, LoudnessAboveTheSilenceFloorOnly) {
    const std::pair<double, std::optional<double>> cases[] = {
        {-70.0, std::nullopt}, {-Inf, std::nullopt}, {-69.9, -69.9}, {-5.0, -5.0}};
    for (const auto& [lufs, expected] : cases) {
        auto s = full(dsp::SyncState::locked);
        s.selected->meter.lufs_m = lufs;
        EXPECT_EQ(at(HistoryPage::sample_of(s, 0xD201), "lufs"), expected) << lufs;
    }
    auto s = full(dsp::SyncState::locked);
    s.selected.reset();
    EXPECT_FALSE(at(HistoryPage::sample_of(s, 0xD201), "lufs"));
}

TEST_F(HistoryPageTest, TheChosenServiceComesFromTheSettings) {
    host.cfg["service"] = 0xD201;
    tab.add(full(dsp::SyncState::locked));
    host.cfg["service"] = nullptr;
    tab.add(full(dsp::SyncState::locked));
    // Read as every page reads it: a hand edit's whole decimal is the same service.
    host.cfg["service"] = static_cast<double>(0xD201);
    tab.add(full(dsp::SyncState::locked));
    EXPECT_EQ(tab.series("aerr"), (std::deque<std::optional<double>>{1.0, std::nullopt, 1.0}));
}

TEST_F(HistoryPageTest, RingKeepsElevenAlignedBuffers) {
    for (std::size_t i = 0; i <= HistoryPage::MAX; ++i) {
        now = T0 + static_cast<double>(i);
        auto s = full(dsp::SyncState::locked);
        s.level_dbm = -100.0 + static_cast<double>(i) / 100.0;
        tab.add(s);
    }
    ASSERT_EQ(tab.size(), HistoryPage::MAX);
    EXPECT_EQ(tab.t.front(), T0 + 1);
    EXPECT_EQ(tab.t.back(), T0 + HistoryPage::MAX);
    for (const auto& series : tab.data) EXPECT_EQ(series.size(), HistoryPage::MAX);
    EXPECT_EQ(tab.series("level").front(), -100.0 + 1 / 100.0);
    EXPECT_EQ(tab.series("level").back(), -100.0 + HistoryPage::MAX / 100.0);
    tab.clear();
    EXPECT_EQ(tab.size(), 0u);
    for (const auto& series : tab.data) EXPECT_TRUE(series.empty());
}

TEST_F(HistoryPageTest, CsvBytesMatchTheGoldenFile) {
    // Stored values straight into the buffers: the file must carry any double the meters give.
    const std::vector<std::array<std::optional<double>, 10>> rows = {
        {-61.04381, 21.0, 18.5, std::nullopt, -12.5, 0.0, 1.0, -23.45671, 52.09071, 151.20929},
        {1234567.0, {}, {}, {}, {}, Inf, {}, {}, {}, {}},
        {-Inf, std::nan(""), 1e-5, 0.0001, {}, {}, {}, {}, {}, {}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tab.t.push_back(T0 + static_cast<double>(i) + 0.75);
        for (std::size_t k = 0; k < 10; ++k) tab.data[k].push_back(rows[i][k]);
    }
    std::ifstream golden(std::string(OMBRIX_SOURCE_DIR) + "/tests/ui/data/history_export.csv",
                         std::ios::binary);
    ASSERT_TRUE(golden);
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(tab.csv().toStdString(), expected);
}

TEST_F(HistoryPageTest, ExportWritesTheFileAndProposesDocuments) {
    tab.export_csv();
    EXPECT_TRUE(dialogs.proposed.empty()) << "nothing stored: no dialog";

    tab.add(full(dsp::SyncState::locked));
    QTemporaryDir dir;
    dialogs.answer = dir.filePath("out.csv");
    tab.export_csv();
    ASSERT_EQ(dialogs.proposed.size(), 1u);
    EXPECT_EQ(dialogs.proposed[0], QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                       "/DAB_history_20240501_102030.csv");
    QFile written(dialogs.answer);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(bytes, tab.csv());
    EXPECT_TRUE(bytes.startsWith("time;"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(dialogs.warnings.empty());

    dialogs.answer.clear();  // cancelled
    tab.export_csv();
    EXPECT_TRUE(dialogs.warnings.empty());
}

TEST_F(HistoryPageTest, ExportFailureIsReportedAndLeavesNoFile) {
    tab.add(full(dsp::SyncState::locked));
    QTemporaryDir dir;
    for (const QString& path : {dir.filePath("missing/out.csv"), dir.path()}) {
        dialogs.answer = path;
        dialogs.warnings.clear();
        tab.export_csv();
        ASSERT_EQ(dialogs.warnings.size(), 1u) << path.toStdString();
        EXPECT_EQ(dialogs.warnings[0].first, "Export history");
        EXPECT_TRUE(dialogs.warnings[0].second.contains(path));
    }
    EXPECT_FALSE(QDir(dir.filePath("missing")).exists());
    EXPECT_EQ(tab.size(), 1u);
}

ssize_t failing_write(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(HistoryPageTest, ExportThatCannotBeWrittenKeepsTheOldFile) {
    tab.add(full(dsp::SyncState::locked));
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    std::ofstream(path.toStdString()) << "the previous export";
    dialogs.answer = path;
    const hx::files::WriteCall before = hx::files::set_write_call(&failing_write);
    tab.export_csv();
    hx::files::set_write_call(before);
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_TRUE(dialogs.warnings[0].second.endsWith("No space left on device"))
        << dialogs.warnings[0].second.toStdString();
    std::ifstream in(path.toStdString(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous export");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"});
}

TEST_F(HistoryPageTest, ExportOntoAFullDiskKeepsTheOldFile) {
    const test::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    for (int i = 0; i < 50; ++i) {
        now = T0 + i;
        tab.add(full(dsp::SyncState::locked));
    }
    const QString path = QString::fromStdString((disk.root() / "out.csv").string());
    std::ofstream(path.toStdString()) << "the previous export";
    disk.fill();
    dialogs.answer = path;
    tab.export_csv();
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_TRUE(dialogs.warnings[0].second.endsWith("No space left on device"))
        << dialogs.warnings[0].second.toStdString();
    std::ifstream in(path.toStdString(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous export");
}

TEST_F(HistoryPageTest, PlotsInMinutesAgoWithGapsOverTheSpan) {
    const dsp::SyncState syncs[] = {dsp::SyncState::locked, dsp::SyncState::searching, dsp::SyncState::locked,
                                    dsp::SyncState::locked};
    for (int i = 0; i < 4; ++i) {
        now = T0 + i * 120.0;  // every two minutes
        tab.add(full(syncs[i]));
    }
    now = T0 + 420.0;  // the last sample is 1 minute old
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.c_level), std::vector<double>({-7.0, -5.0, -3.0, -1.0}));
    const auto cnr = values(tab.c_cnr);
    ASSERT_EQ(cnr.size(), 4u);
    EXPECT_EQ(cnr[0], 21.0);
    EXPECT_TRUE(std::isnan(cnr[1]));
    EXPECT_EQ(values(tab.c_foff)[0], 12.0) << "plotted in Hz/10";
    EXPECT_EQ(keys(tab.c_aerr).size(), 0u) << "no service chosen";
    EXPECT_DOUBLE_EQ(tab.p1->xAxis->range().lower, -60.6);
    EXPECT_DOUBLE_EQ(tab.p1->xAxis->range().upper, 0.6);
    EXPECT_EQ(tab.p3->xAxis->range(), tab.p1->xAxis->range());
    EXPECT_EQ(tab.p2->xAxis->range(), tab.p1->xAxis->range());

    tab.cb->setCurrentIndex(0);  // 5 minutes: takes effect at the next redraw
    EXPECT_DOUBLE_EQ(tab.p1->xAxis->range().lower, -60.6);
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.c_level), std::vector<double>({-5.0, -3.0, -1.0}));
    EXPECT_DOUBLE_EQ(tab.p1->xAxis->range().lower, -5.05);
    EXPECT_DOUBLE_EQ(tab.p3->xAxis->range().upper, 0.05);
}

// Every curve lies inside its plot, off the border lines, and a steady reading is not blown up
// to the plot's full height.
TEST_F(HistoryPageTest, ValueAxesLeaveRoomAroundTheCurves) {
    for (int i = 0; i < 10; ++i) {
        now = T0 + i * 60.0;
        auto s = full(dsp::SyncState::locked);
        s.level_dbm = -61.0 + 0.03 * (i % 2);   // a steady level with a little noise
        s.rf.frame->meas.snr = 14.0 + 0.5 * i;  // SNR the lowest, MER the highest of the three
        s.rf.frame->meas.mer = 20.0 + 0.5 * i;
        tab.add(s);
    }
    tab.show_snapshot(dsp::Snapshot{});
    const QCPRange level = tab.p1->yAxis->range();
    EXPECT_LT(level.lower, -61.0);
    EXPECT_GT(level.upper, -60.97);
    EXPECT_GE(level.size(), 1.0);
    const QCPRange db = tab.p2->yAxis->range();
    EXPECT_NEAR(db.lower, 14.0 - 0.05 * 10.5, 1e-9);
    EXPECT_NEAR(db.upper, 24.5 + 0.05 * 10.5, 1e-9);
}

TEST_F(HistoryPageTest, AudioErrorSquaresAtOne) {
    host.cfg["service"] = 0xD201;
    tab.add(full(dsp::SyncState::locked));
    now += 1;
    auto ok = full(dsp::SyncState::locked);
    ok.services[0].decoding->audio_ok = true;
    tab.add(ok);
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(values(tab.c_aerr), std::vector<double>({1.0}));
}

TEST_F(HistoryPageTest, ClearLeavesThePictureUntilSamplesArrive) {
    tab.add(full(dsp::SyncState::locked));
    tab.show_snapshot(dsp::Snapshot{});
    tab.clear();
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.c_level->data()->size(), 1);
}

TEST_F(HistoryPageTest, EventLogRebuiltOnlyWhenTheListChanges) {
    tab.add(dsp::Snapshot{});
    const auto with_events = [](int first, int count) {
        std::vector<dsp::Event> events;
        for (int i = first; i < first + count; ++i)
            events.push_back({T0 + i, i % 2 ? "FIC" : "Sync", "event " + std::to_string(i)});
        dsp::Snapshot s;
        s.events = test::shared(std::move(events));
        return s;
    };
    tab.show_snapshot(with_events(0, 3));
    ASSERT_EQ(tab.ev->rowCount(), 3);
    EXPECT_EQ(tab.ev->item(0, 0)->text(), "10:20:32");
    EXPECT_EQ(tab.ev->item(0, 1)->text(), "Sync");
    EXPECT_EQ(tab.ev->item(0, 2)->text(), "event 2");
    EXPECT_EQ(tab._ev_n, 3u);

    // Same length, same newest event: the table is left alone even if it was changed meanwhile.
    tab.ev->item(0, 2)->setText("untouched");
    tab.show_snapshot(with_events(0, 3));
    EXPECT_EQ(tab.ev->item(0, 2)->text(), "untouched");

    tab.show_snapshot(with_events(0, 250));
    ASSERT_EQ(tab.ev->rowCount(), 200);
    EXPECT_EQ(tab.ev->item(0, 2)->text(), "event 249");
    EXPECT_EQ(tab.ev->item(199, 2)->text(), "event 50");
    // The list stays at 250 entries but moves on by one.
    tab.show_snapshot(with_events(1, 250));
    EXPECT_EQ(tab.ev->item(0, 2)->text(), "event 250");
    EXPECT_EQ(tab.ev->item(199, 2)->text(), "event 51");

    tab.show_snapshot(with_events(0, 2));  // a new receiver
    EXPECT_EQ(tab.ev->rowCount(), 2);
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.ev->rowCount(), 0);
    EXPECT_EQ(tab._ev_n, 0u);
}

}  // namespace
}  // namespace ombrix::ui
