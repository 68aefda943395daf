// The overview page: meters gated on sync, the ENSEMBLE card texts and the services table.
#include "ombrix/ui/pages/overview_page.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <functional>

#include "hxcommon/qt/theme.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/app/config.h"
#include "ombrix/ui/pages/page_kit.h"
#include "support/event_count.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"
#include "ui/table_input.h"

namespace ombrix::ui {
namespace {

// The page area of the window that a 1366 x 768 laptop opens (1350 x 728).
constexpr QSize LAPTOP_PAGE(1146, 596);

dsp::ServiceRow service(std::uint32_t sid, const char* label, std::optional<bool> ok, bool audio = true) {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = label;
    r.kind = "DAB+";
    r.bitrate = 96;
    r.prot = "EEP 3-A";
    dsp::DecodingFigures d;
    if (audio) {
        auto format = std::make_shared<dsp::AudioFormat>();
        format->codec = "HE-AAC v2";
        d.audio = format;
    }
    d.audio_ok = ok;
    d.ber = 0.0123;
    d.rs_fail = 4;
    r.decoding = d;
    return r;
}

dsp::Snapshot measured(dsp::SyncState sync) {
    auto s = test::locked(test::frame(21.0, 18.5, 14.25));
    s.rf.sync = sync;
    s.level_dbm = -61.04;
    s.rf.fic_err = 0.25;
    s.rf.ber = 0.01;
    s.rf.ber_src = "service";
    s.rf.au_err = 1.5;
    s.rf.freq_offset_tx = -0.4;
    s.rf.fic_ber = 0.0123;
    return s;
}

class OverviewPageTest : public ::testing::Test {
protected:
    QString kv(const char* key) const { return tab.values().at(key)->text(); }
    QString cell(int r, int c) const { return tab.services()->item(r, c)->text(); }
    QColor colour(int r, int c) const { return tab.services()->item(r, c)->foreground().color(); }
    QApplication& app = test::qt_app();
    test::RecordingHost host;
    OverviewPage tab{host};
};

TEST_F(OverviewPageTest, EverythingStartsEmpty) {
    for (const char* key : {"sync", "ens", "services", "time", "ber", "pos"}) EXPECT_EQ(kv(key), "—") << key;
    EXPECT_EQ(tab.services()->rowCount(), 0);
    EXPECT_EQ(tab.services()->columnCount(), 9);
    EXPECT_FALSE(tab.level_meter()->value());
    emit tab.services()->activated(tab.services()->model()->index(0, 0));
    EXPECT_TRUE(host.selected.empty());
}

TEST_F(OverviewPageTest, MetersGatedOnSyncExceptLevelFicAndOffset) {
    struct Case {
        dsp::SyncState sync;
        bool gated;
    };
    for (const Case c : {Case{dsp::SyncState::locked, false}, Case{dsp::SyncState::searching, true}}) {
        tab.show_snapshot(measured(c.sync));
        EXPECT_EQ(tab.level_meter()->value(), -61.04);
        EXPECT_EQ(tab.fic_meter()->value(), 0.25);
        EXPECT_EQ(tab.foff_meter()->text(), "+0 Hz") << "a rounded zero shows a plus sign";
        using V = std::optional<double>;
        EXPECT_EQ(tab.cnr_meter()->value(), c.gated ? V() : V(21.0)) << dsp::sync_text(c.sync);
        EXPECT_EQ(tab.mer_meter()->value(), c.gated ? V() : V(18.5));
        EXPECT_EQ(tab.snr_meter()->value(), c.gated ? V() : V(14.25));
        EXPECT_EQ(tab.audio_error_meter()->value(), c.gated ? V() : V(1.5));
        ASSERT_EQ(tab.ber_meter()->value().has_value(), !c.gated);
        if (!c.gated) {
            EXPECT_NEAR(*tab.ber_meter()->value(), -20.0, 1e-12);
        }
        EXPECT_EQ(tab.ber_meter()->extra(), c.gated ? "" : "service");
    }
    EXPECT_EQ(kv("sync"), "Searching…");
    EXPECT_EQ(tab.values().at("sync")->styleSheet(), "color: #f0b429;");
    tab.show_snapshot(measured(dsp::SyncState::locked));
    EXPECT_EQ(kv("sync"), "Locked");
    EXPECT_EQ(tab.values().at("sync")->styleSheet(), "color: #3ec46d;");
    EXPECT_EQ(tab.mer_meter()->text(), "18.5 dB");
    EXPECT_EQ(tab.ber_meter()->text(), "-20.0 dB  service");
}

// A reading that no frame measured in the snapshot's second stays on its meter, marked held.
TEST_F(OverviewPageTest, AHeldReadingIsMarked) {
    auto s = measured(dsp::SyncState::locked);
    s.rf.held = {.cnr = false, .mer = true, .snr = true};
    tab.show_snapshot(s);
    EXPECT_EQ(tab.cnr_meter()->text(), "21.0 dB");
    EXPECT_EQ(tab.mer_meter()->text(), "18.5 dB  held");
    EXPECT_EQ(tab.snr_meter()->text(), "14.2 dB  held");
    s.rf.sync = dsp::SyncState::searching;
    tab.show_snapshot(s);
    EXPECT_EQ(tab.mer_meter()->extra(), "");
}

TEST_F(OverviewPageTest, BerMeterFloorAndMissingRatio) {
    auto s = measured(dsp::SyncState::locked);
    s.rf.ber = 0.0;
    s.rf.ber_src = "FIC";
    tab.show_snapshot(s);
    // No errors at all read as the bound, as a CNR at its ceiling does.
    EXPECT_EQ(tab.ber_meter()->text(), "< -60 dB  FIC");
    s.rf.ber = 1.2e-6;
    tab.show_snapshot(s);
    EXPECT_EQ(tab.ber_meter()->text(), "-59.2 dB  FIC");
    s.rf.ber.reset();
    tab.show_snapshot(s);
    EXPECT_FALSE(tab.ber_meter()->value());
}

TEST_F(OverviewPageTest, EnsembleRow) {
    struct Case {
        std::optional<int> eid;
        const char* label;
        std::optional<std::string> country;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "HX Mux", "Germany", "—"},
        {0x10c1, "HX Mux", "Germany", "HX Mux  ·  EId 10C1  ·  Germany"},
        {0x0abc, "", "Germany", "—  ·  EId 0ABC  ·  Germany"},
        {0x0001, "Radio <i>x", std::nullopt, "Radio <i>x  ·  EId 0001  ·  ?"},
    };
    for (const auto& c : cases) {
        auto s = measured(dsp::SyncState::locked);
        s.ensemble.eid = c.eid;
        s.ensemble.label = c.label;
        s.ensemble.country = c.country;
        tab.show_snapshot(s);
        EXPECT_EQ(kv("ens"), c.expected);
    }
    EXPECT_EQ(tab.values().at("ens")->textFormat(), Qt::PlainText);
}

TEST_F(OverviewPageTest, DateTimeRow) {
    EXPECT_EQ(overview_datetime(1714558830.9, std::nullopt),
              "2024-05-01 10:20:30 UTC  ·  local 10:20 (LTO\u00a0+0.0\u00a0h)");
    EXPECT_EQ(overview_datetime(1714558830.0, 0),
              "2024-05-01 10:20:30 UTC  ·  local 10:20 (LTO\u00a0+0.0\u00a0h)");
    EXPECT_EQ(overview_datetime(1714558830.0, 4),
              "2024-05-01 10:20:30 UTC  ·  local 12:20 (LTO\u00a0+2.0\u00a0h)");
    EXPECT_EQ(overview_datetime(1714558830.0, -7),
              "2024-05-01 10:20:30 UTC  ·  local 06:50 (LTO\u00a0-3.5\u00a0h)");

    auto s = measured(dsp::SyncState::locked);
    s.ensemble.eid = 0x10AB;
    s.ensemble.datetime = 1714558830.0;
    s.ensemble.lto = 2;
    tab.show_snapshot(s);
    const QString sent = "2024-05-01 10:20:30 UTC  ·  local 11:20 (LTO\u00a0+1.0\u00a0h)";
    EXPECT_EQ(kv("time"), sent);
    // Right after a restart on the same ensemble no time has arrived yet: the row keeps the one it
    // sent last, and says so.
    for (std::optional<double> none : {std::optional<double>(), std::optional<double>(0.0)}) {
        s.ensemble.datetime = none;
        tab.show_snapshot(s);
        EXPECT_EQ(kv("time"), sent + "  (last received)");
    }
    s.ensemble.datetime = 1714558830.0;
    tab.show_snapshot(s);
    EXPECT_EQ(kv("time"), sent);
    // A retune to an empty channel, or to another ensemble: the date was the old ensemble's.
    for (const std::optional<int> other : {std::optional<int>(), std::optional<int>(0x20CD)}) {
        tab.show_snapshot(s);
        s.ensemble.eid = other;
        s.ensemble.datetime.reset();
        tab.show_snapshot(s);
        EXPECT_EQ(kv("time"), "—");
        s.ensemble.eid = 0x10AB;
        tab.show_snapshot(s);
        EXPECT_EQ(kv("time"), "—") << "the date is not the returning ensemble's own";
        s.ensemble.datetime = 1714558830.0;
    }
}

TEST_F(OverviewPageTest, ChannelBerAndPositionRows) {
    auto s = measured(dsp::SyncState::locked);
    tab.show_snapshot(s);
    EXPECT_EQ(kv("ber"), "-19.1 dB  (1.2e-02)");
    EXPECT_EQ(kv("pos"), "no GPS");
    // A search measures no channel, even when the snapshot carries a figure (a zero that would
    // read as a perfect channel).
    for (const double ber : {0.0123, 0.0}) {
        s = measured(dsp::SyncState::searching);
        s.rf.fic_ber = ber;
        tab.show_snapshot(s);
        EXPECT_EQ(kv("ber"), "—") << ber;
    }
    s = measured(dsp::SyncState::locked);
    s.rf.fic_ber.reset();
    s.gps = dsp::Position{52.090712, -0.000004};
    tab.show_snapshot(s);
    EXPECT_EQ(kv("ber"), "—");
    EXPECT_EQ(kv("pos"), "52.09071, 0.00000");  // a coordinate that rounds to zero has no sign
}

TEST_F(OverviewPageTest, ServicesRowAndTable) {
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "Alpha", true), service(0xD202, "Beta <b>", false),
                  service(0xD203, "Gamma", std::nullopt), service(0xD204, "Delta", false, false)};
    dsp::ServiceRow plain;  // no decoder, no sub-channel
    plain.sid = 0xE1;
    plain.label = "Data";
    plain.kind = "data (TPEG)";
    s.services.push_back(plain);
    tab.show_snapshot(s);
    // Delta's ERROR does not count: it has no audio format.
    EXPECT_EQ(kv("services"), "5 services, 3 audio decoded, 1 with errors");
    ASSERT_EQ(tab.services()->rowCount(), 5);
    const auto row = [&](int r) {
        QStringList out;
        for (int c = 0; c < 9; ++c) out << cell(r, c);
        return out;
    };
    EXPECT_EQ(row(0), QStringList({"●", "Alpha", "DAB+", "96 kbit/s", "EEP 3-A", "HE-AAC v2", "OK",
                                   "-19.1 dB", "4"}));
    EXPECT_EQ(row(1)[6], "ERROR");
    EXPECT_EQ(row(1)[1], "Beta <b>");
    EXPECT_EQ(row(2)[6], "—");
    EXPECT_EQ(row(3)[5], "");
    EXPECT_EQ(row(4), QStringList({"●", "Data", "data (TPEG)", "—", "", "", "—", "—", "—"}));
    const std::pair<int, const char*> colours[] = {
        {0, palette::OK}, {1, palette::BAD}, {2, palette::MUTED}, {3, palette::BAD}, {4, palette::MUTED}};
    for (const auto& [r, c] : colours) {
        EXPECT_EQ(colour(r, 0), QColor(c)) << r;
        EXPECT_EQ(colour(r, 6), QColor(c)) << r;
    }

    tab.show();
    test::double_click_row(tab.services(), 1);
    emit tab.services()->activated(tab.services()->model()->index(5, 0));
    emit tab.services()->activated(QModelIndex());
    ASSERT_EQ(host.selected.size(), 1u);
    EXPECT_EQ(host.selected[0], std::make_pair(0xD202L, true));

    s.services.clear();
    tab.show_snapshot(s);
    EXPECT_EQ(kv("services"), "0 services, 0 audio decoded");
    EXPECT_EQ(tab.services()->rowCount(), 0);
    emit tab.services()->activated(tab.services()->model()->index(0, 0));
    EXPECT_EQ(host.selected.size(), 1u);
}

// Without a receiver the page keeps the last values and says so: nothing reads as live.
TEST_F(OverviewPageTest, AStoppedReceiverShowsTheLastValuesAsSuch) {
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "Alpha", true), service(0xD202, "Beta", false)};
    s.ensemble.datetime = 1714558830.0;
    s.ensemble.lto = 0;
    s.rf.frame->meas.cnr = dsp::CNR_CEILING_DB;
    host.is_running = false;
    tab.show_snapshot(s);
    EXPECT_EQ(kv("sync"), "Stopped");
    EXPECT_EQ(tab.values().at("sync")->styleSheet(), QString("color: ") + palette::MUTED + ";");
    EXPECT_EQ(kv("services"), "2 services, 2 audio decoded, 1 with errors  (last received)");
    EXPECT_EQ(kv("time"), "2024-05-01 10:20:30 UTC  ·  local 10:20 (LTO\u00a0+0.0\u00a0h)  (last received)");
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(r, 6), "—") << r;
        EXPECT_EQ(colour(r, 0), QColor(palette::MUTED)) << r;
        EXPECT_EQ(colour(r, 6), QColor(palette::MUTED)) << r;
    }
    EXPECT_EQ(cell(0, 1), "Alpha");
    EXPECT_EQ(tab.level_meter()->value(), -61.04);
    EXPECT_EQ(tab.cnr_meter()->text(), "> 60 dB");

    host.is_running = true;
    tab.show_snapshot(s);
    EXPECT_EQ(kv("sync"), "Locked");
    EXPECT_EQ(cell(0, 6), "OK");
    EXPECT_EQ(kv("time"), "2024-05-01 10:20:30 UTC  ·  local 10:20 (LTO\u00a0+0.0\u00a0h)");
}

// The meter's BER and the table's are of different spans, and each says which.
TEST_F(OverviewPageTest, EachBerFigureNamesItsSpan) {
    EXPECT_EQ(tab.ber_meter()->title(), "BER (before Viterbi, last 4 s)");
    EXPECT_EQ(tab.services()->horizontalHeaderItem(7)->text(), "BER since start (dB)");
    EXPECT_EQ(tab.services()->horizontalHeaderItem(8)->text(), "RS fail since start");
    // A reconnection counts from nothing as a tune does, and the columns say so.
    for (const int column : {7, 8})
        EXPECT_TRUE(tab.services()->horizontalHeaderItem(column)->toolTip().contains("reconnection"))
            << column;
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "Alpha", true)};
    s.services[0].decoding->ber = 0.0;
    tab.show_snapshot(s);
    EXPECT_EQ(cell(0, 7), "< -60 dB");
}

// While the receiver searches after a loss, nothing reads as received: the snapshot has no FIC
// error rate and no audio verdict, the services line counts no decoded audio, and the date stays
// the one last received, marked so, though the receiver's clock runs on.
TEST_F(OverviewPageTest, ASearchShowsNothingAsReceived) {
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "Alpha", true), service(0xD202, "Beta", true)};
    s.ensemble.eid = 0xE1;
    s.ensemble.datetime = 1714558830.0;
    s.ensemble.lto = 0;
    tab.show_snapshot(s);
    const QString time = "2024-05-01 10:20:30 UTC  ·  local 10:20 (LTO\u00a0+0.0\u00a0h)";
    EXPECT_EQ(kv("time"), time);
    EXPECT_EQ(kv("services"), "2 services, 2 audio decoded");

    s.rf.sync = dsp::SyncState::searching;
    s.rf.fic_err.reset();
    for (auto& row : s.services) row.decoding->audio_ok.reset();
    *s.ensemble.datetime += 5.0;
    tab.show_snapshot(s);
    EXPECT_EQ(kv("sync"), "Searching…");
    EXPECT_FALSE(tab.fic_meter()->value());
    EXPECT_EQ(kv("services"), "2 services, 0 audio decoded");
    EXPECT_EQ(kv("time"), time + "  (last received)");
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(r, 6), "—") << r;
        EXPECT_EQ(colour(r, 6), QColor(palette::MUTED)) << r;
    }

    s.rf.sync = dsp::SyncState::locked;
    tab.show_snapshot(s);
    EXPECT_EQ(kv("time"), "2024-05-01 10:20:35 UTC  ·  local 10:20 (LTO\u00a0+0.0\u00a0h)");
}

// During a reconnection the card says so; a receiver stopped for good reads "Stopped".
TEST_F(OverviewPageTest, AReconnectionReadsAsSuch) {
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "Alpha", true)};
    struct Case {
        bool running, reconnecting;
        const char* sync;
        const char* colour;
        const char* services;
    };
    for (const Case& c :
         {Case{false, true, "Reconnecting…", palette::WARN,
               "1 services, 1 audio decoded  (last received, reconnecting…)"},
          Case{false, false, "Stopped", palette::MUTED, "1 services, 1 audio decoded  (last received)"},
          Case{true, false, "Locked", palette::OK, "1 services, 1 audio decoded"}}) {
        host.is_running = c.running;
        host.is_reconnecting = c.reconnecting;
        tab.show_snapshot(s);
        EXPECT_EQ(kv("sync"), c.sync);
        EXPECT_EQ(tab.values().at("sync")->styleSheet(), QString("color: ") + c.colour + ";");
        EXPECT_EQ(kv("services"), c.services);
    }
}

// With the header's level in dBµV the RF level meter reads dBµV too, on the same scale shifted.
TEST_F(OverviewPageTest, TheLevelMeterFollowsTheHeadersUnit) {
    auto s = measured(dsp::SyncState::locked);
    tab.show_snapshot(s);
    EXPECT_EQ(tab.level_meter()->text(), "-61.0 dBm");
    config::set_level_unit(host.settings(), config::LevelUnit::dbuv);
    tab.show_snapshot(s);
    EXPECT_EQ(tab.level_meter()->unit(), "dBµV");
    EXPECT_NEAR(*tab.level_meter()->value(), 45.96, 1e-9);
    EXPECT_EQ(tab.level_meter()->text(), "46.0 dBµV");
    EXPECT_EQ(tab.level_meter()->color_for_test(16.0), QColor(palette::BAD)) << "below -90 dBm";
    EXPECT_EQ(tab.level_meter()->color_for_test(20.0), QColor(palette::WARN)) << "-87 dBm";
    config::set_level_unit(host.settings(), config::LevelUnit::dbm);
    tab.show_snapshot(s);
    EXPECT_EQ(tab.level_meter()->text(), "-61.0 dBm");
}

// Return and Enter on the current row choose its service and show the Service page, as a double
// click does; a double click chooses it once.
TEST_F(OverviewPageTest, ReturnEnterAndDoubleClickChooseTheRowsServiceOnce) {
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "Alpha", true), service(0xD202, "Beta", true),
                  service(0xD203, "Gamma", true)};
    tab.show();
    tab.show_snapshot(s);
    const struct {
        const char* name;
        std::function<void(QTableView*)> act;
        long sid;
    } cases[] = {
        {"Return", [](QTableView* t) { test::key_on_row(t, 1, Qt::Key_Return); }, 0xD202},
        {"Enter", [](QTableView* t) { test::key_on_row(t, 2, Qt::Key_Enter); }, 0xD203},
        {"double click", [](QTableView* t) { test::double_click_row(t, 0); }, 0xD201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.selected.clear();
        c.act(tab.services());
        EXPECT_EQ(host.selected, (std::vector<std::pair<long, bool>>{{c.sid, true}}));
    }
}

// Service labels run to 16 characters; on a laptop-sized page the other columns give way (their
// headers on two lines) rather than the names, which were cut to "HX New…" or broken over lines.
TEST_F(OverviewPageTest, SixteenCharacterServiceNamesStayWholeOnALaptopScreen) {
    tab.setStyleSheet(hx::theme::style_sheet());
    auto s = measured(dsp::SyncState::locked);
    s.services = {service(0xD201, "HX Radio Classic", true), service(0xD202, "WWWWWWWWWWWWWWWW", true),
                  service(0xD203, "HX News 24", false)};
    for (const int width : {1150, 1300}) {
        tab.resize(width, 620);
        tab.show();
        tab.show_snapshot(s);
        QApplication::processEvents();
        const QFontMetrics fm = tab.services()->fontMetrics();
        for (int r = 0; r < tab.services()->rowCount(); ++r) {
            const QString name = cell(r, 1);
            EXPECT_LE(fm.horizontalAdvance(name) + 6, tab.services()->columnWidth(1))
                << width << " " << name.toStdString();
            EXPECT_EQ(tab.services()->rowHeight(r), tab.services()->rowHeight(0))
                << width;  // no row broken over lines
        }
    }
}

// On the page of the window a 1366 x 768 laptop opens and on that of a full-size window, with a
// full ENSEMBLE card, the services table shows all nine columns without a sideways scroll bar, the
// name column taking what width is spare, and the card's values are whole; every meter title is
// whole and no scale labels print over each other.
TEST_F(OverviewPageTest, EverythingFitsTheLaptopPage) {
    tab.setStyleSheet(hx::theme::style_sheet());
    auto s = measured(dsp::SyncState::locked);
    s.ensemble.eid = 0x10AB;
    s.ensemble.label = "HX Test DAB+ 16c";
    s.ensemble.country = "DE";
    s.ensemble.datetime = 1714558830.0;
    s.ensemble.lto = 4;
    s.gps = dsp::Position{-52.09071, -151.20929};
    s.services = {service(0xD201, "HX Radio Classic", true), service(0xD202, "HX News 24", false)};
    s.services[0].decoding->rs_fail = 123456;
    tab.show();
    tab.show_snapshot(s);
    QTableWidget* t = tab.services();
    for (const QSize page : {LAPTOP_PAGE, QSize(1290, 740)}) {
        tab.resize(page);
        // A label's new text reaches the page's layout over one event round per level of nesting.
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        EXPECT_FALSE(t->horizontalScrollBar()->isVisible()) << page.width();
        int columns = 0;
        for (int c = 0; c < t->columnCount(); ++c) columns += t->columnWidth(c);
        EXPECT_EQ(columns, t->viewport()->width()) << page.width();  // the name column takes the rest
        const QFontMetrics fm = t->fontMetrics();
        for (int c = 0; c < t->columnCount(); ++c)
            for (int r = 0; r < t->rowCount(); ++r)
                EXPECT_LE(fm.horizontalAdvance(cell(r, c)) + 6, t->columnWidth(c))
                    << cell(r, c).toStdString();
        for (const auto& [key, value] : tab.values())  // values wrap, never cut
            EXPECT_GE(value->height(), value->heightForWidth(value->width())) << key;
    }
    tab.resize(LAPTOP_PAGE);
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    for (const hx::widgets::Meter* m : tab.findChildren<hx::widgets::Meter*>()) {
        EXPECT_EQ(m->title_for_test().text, m->title());
        const auto labels = m->scale_labels_for_test();
        for (std::size_t i = 0; i < labels.size(); ++i)
            for (std::size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(labels[i].second.intersects(labels[j].second))
                    << m->title().toStdString() << ": " << labels[i].first.toStdString() << " over "
                    << labels[j].first.toStdString();
    }
}

TEST_F(OverviewPageTest, MeterGridOrder) {
    auto* grid = tab.findChild<hx::widgets::MeterGrid*>();
    ASSERT_NE(grid, nullptr);
    const std::vector<hx::widgets::Meter*> expected = {
        tab.level_meter(), tab.mer_meter(), tab.ber_meter(),         tab.cnr_meter(),
        tab.snr_meter(),   tab.fic_meter(), tab.audio_error_meter(), tab.foff_meter()};
    EXPECT_EQ(grid->meters(), expected);
    EXPECT_EQ(tab.foff_meter()->title(), "Frequency offset (vs. receiver, after PPM)");
}

TEST_F(OverviewPageTest, SyncColourRestyledOnlyWhenTheStateChanges) {
    tab.show();  // a hidden label is restyled only once it is shown
    tab.show_snapshot(measured(dsp::SyncState::locked));
    const test::EventCount restyles(tab.values().at("sync"), QEvent::StyleChange);
    tab.show_snapshot(measured(dsp::SyncState::locked));
    EXPECT_EQ(restyles.count, 0);
    tab.show_snapshot(measured(dsp::SyncState::searching));
    EXPECT_GT(restyles.count, 0);
    EXPECT_TRUE(tab.values().at("sync")->styleSheet().contains(palette::WARN));
}

}  // namespace
}  // namespace ombrix::ui
