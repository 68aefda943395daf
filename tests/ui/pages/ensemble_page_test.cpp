// The ensemble page fed with hand-made ensemble summaries and service rows.
#include "ombrix/ui/pages/ensemble_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>

#include "ombrix/ui/dabwidgets.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/table_input.h"

namespace ombrix::ui {
namespace {

// Sets only the identity of a row. All other fields keep their defaults, which the table has to
// show as a dash or a blank.
dsp::ServiceRow service(std::uint32_t sid, std::string label, std::string kind = "DAB+") {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = std::move(label);
    r.kind = std::move(kind);
    return r;
}

// Adds a decoding state to a row taken by value. An empty codec leaves the audio format null,
// which stands for a decoder that has no format yet. The verdict has three states: true, false, or
// none so far.
dsp::ServiceRow decoded(dsp::ServiceRow r, std::string codec, std::optional<bool> ok) {
    auto audio = std::make_shared<dsp::AudioFormat>();
    audio->codec = std::move(codec);
    r.decoding.emplace();
    if (!audio->codec.empty()) r.decoding->audio = audio;
    r.decoding->audio_ok = ok;
    return r;
}

// The reference ensemble of these tests: one complete row, one data service without decoding, one
// failing row and one still undecided. Tests copy it and change single fields, so a new value here
// alters the expected texts in several of them.
dsp::Snapshot ensemble_snapshot() {
    dsp::Snapshot s;
    dsp::EnsembleSummary& e = s.ensemble;
    e.eid = 0x10A;
    e.label = "DAB <i>Nord</i> & Co";
    e.short_label = "Nord";
    e.ecc = 0xE0;
    e.country = "Belgium";
    // The offset counts half hours, so 2 is shown as "+1.0 h" and -9 as "-4.5 h".
    e.lto = 2;
    // The fraction must be dropped: the card shows 22:13:20 and does not round up to the next
    // second.
    e.datetime = 1700000000.9;
    e.cif_count = 4999;
    e.used_cu = 120;
    // Deliberately differs from the two entries in subchannels. The card prints this count of 3,
    // while the capacity map takes the list and holds 2.
    e.n_subch = 3;
    e.al_flag = true;
    e.subchannels = {{1, 0, 60, "EEP 3-A", 80, 0}, {2, 60, 60, "EEP 3-A", 80, 0}};
    // The last flag decides the "Other ensemble" prefix. The second entry has no frequencies, so
    // its line ends right after the colon.
    e.frequencies = {{0x10A, 0, false, false, {{"DAB", 225648000.0}, {"DAB", 229072000.0}}},
                     {0x42, 9, false, true, {}}};

    dsp::ServiceRow pop = decoded(service(0xD210, "Pop"), "HE-AAC v2", true);
    pop.pty = 10;
    pop.subch = 1;
    pop.bitrate = 80;
    pop.prot = "EEP 3-A";
    pop.start = 0;
    pop.size = 60;
    pop.language = 0;
    // 2 has a name and is shown as "SlideShow". 10 has none and falls back to the hexadecimal
    // "0x00a".
    pop.apps = {2, 10};
    // The field is a bit mask: bit 0 gives "Alarm" and bit 10 gives "Finance".
    pop.asu = 1 | (1 << 10);
    dsp::ServiceRow data = service(0xE1C00001, "Data", "data (MOT)");
    // Neither language 200 nor announcement bit 11 has a name in the table, so both cells must
    // stay blank instead of showing a number.
    data.language = 200;
    data.asu = 1 << 11;
    dsp::ServiceRow broken = decoded(service(0xD211, "Broken"), "", false);
    broken.subch = 1;  // shares sub-channel 1 with Pop and comes later
    dsp::ServiceRow waiting = decoded(service(0xD212, "Waiting", "DAB"), "", std::nullopt);
    s.services = {pop, data, broken, waiting};
    return s;
}

// The page is built together with the fixture, so each test starts with an empty one. It is
// declared after the application and the host because it needs both.
class EnsembleTabTest : public ::testing::Test {
protected:
    QString value(const std::string& key) const { return tab.values().at(key)->text(); }
    QString cell(int r, int c) const { return tab.services()->item(r, c)->text(); }
    QColor colour(int r, int c) const { return tab.services()->item(r, c)->foreground().color(); }

    QApplication& app_ = test::qt_app();
    test::RecordingHost host;
    EnsemblePage tab{host};
};

TEST_F(EnsembleTabTest, StartsEmpty) {
    EXPECT_EQ(tab.ensemble_label()->text(), "—");
    EXPECT_EQ(tab.short_label()->text(), "");
    for (const auto& [key, label] : tab.values()) EXPECT_EQ(label->text(), "—") << key;
    EXPECT_EQ(tab.values().size(), 7u);
    EXPECT_EQ(tab.services()->rowCount(), 0);
    EXPECT_EQ(tab.services()->columnCount(), 13);
    // Before the first snapshot the text is empty. The dash appears only once a snapshot with an
    // empty frequency list has been shown.
    EXPECT_EQ(tab.frequencies()->toPlainText(), "");
}

TEST_F(EnsembleTabTest, EnsembleCardShowsTheSummary) {
    tab.show_snapshot(ensemble_snapshot());
    EXPECT_EQ(tab.ensemble_label()->text(), "DAB <i>Nord</i> & Co");
    EXPECT_EQ(tab.ensemble_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(tab.short_label()->text(), "Short label: Nord");
    EXPECT_EQ(tab.short_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(value("eid"), "010A");
    EXPECT_EQ(value("ecc"), "E0 · Belgium");
    EXPECT_EQ(value("lto"), "+1.0 h");
    EXPECT_EQ(value("time"), "2023-11-14 22:13:20 UTC");
    EXPECT_EQ(value("cif"), "4999");
    EXPECT_EQ(value("cu"), "120 / 864 CU  ·  3 sub-channels");
    EXPECT_EQ(value("al"), "yes");
}

TEST_F(EnsembleTabTest, SummaryEdgeCases) {
    // One change to the summary, and the text that a single card value must then have.
    struct Case {
        const char* name;
        std::function<void(dsp::EnsembleSummary&)> change;
        std::string key;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"lto -1", [](auto& e) { e.lto = -1; }, "lto", "-0.5 h"},
        {"lto 0", [](auto& e) { e.lto = 0; }, "lto", "+0.0 h"},
        {"lto -9", [](auto& e) { e.lto = -9; }, "lto", "-4.5 h"},
        {"no lto", [](auto& e) { e.lto.reset(); }, "lto", "—"},
        {"no ecc", [](auto& e) { e.ecc.reset(); }, "ecc", "—"},
        {"small eid", [](auto& e) { e.eid = 0xA1; }, "eid", "00A1"},
        {"no cif", [](auto& e) { e.cif_count.reset(); }, "cif", "—"},
        {"no alarm", [](auto& e) { e.al_flag = false; }, "al", "no"},
        {"no datetime keeps the time", [](auto& e) { e.datetime.reset(); }, "time",
         "2023-11-14 22:13:20 UTC"},
        {"zero datetime keeps the time", [](auto& e) { e.datetime = 0.0; }, "time",
         "2023-11-14 22:13:20 UTC"},
        {"no datetime keeps the time", [](auto& e) { e.datetime.reset(); }, "time",
         "2023-11-14 22:13:20 UTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full snapshot goes first so that the page already holds a time. Only then can the
        // cases with a missing or zero datetime show that the earlier time is kept, while a
        // missing lto, ecc or cif count falls back to the dash.
        tab.show_snapshot(ensemble_snapshot());
        dsp::Snapshot s = ensemble_snapshot();
        c.change(s.ensemble);
        tab.show_snapshot(s);
        EXPECT_EQ(value(c.key), c.expected);
    }
    // An empty label shows the dash, an empty short label no prefix.
    dsp::Snapshot s = ensemble_snapshot();
    s.ensemble.label.clear();
    s.ensemble.short_label.clear();
    tab.show_snapshot(s);
    EXPECT_EQ(tab.ensemble_label()->text(), "—");
    EXPECT_EQ(tab.short_label()->text(), "");
}

// The counterpart of the cases that keep the time: this page has never received one, so there is
// nothing to keep.
TEST_F(EnsembleTabTest, DateTimeBeforeAnyIsTheDash) {
    dsp::Snapshot s = ensemble_snapshot();
    s.ensemble.datetime.reset();
    tab.show_snapshot(s);
    EXPECT_EQ(value("time"), "—");
}

TEST_F(EnsembleTabTest, ServiceTableRows) {
    tab.show_snapshot(ensemble_snapshot());
    ASSERT_EQ(tab.services()->rowCount(), 4);
    // The texts are in column order. Sub-channel, start and size are separate cells, here "1", "0"
    // and "60", and the last cell is the decoding state.
    const QStringList pop = {"Pop", "D210", "Pop Music", "HE-AAC v2",        "80 kbit/s",      "EEP 3-A", "1",
                             "0",   "60",   "Unknown",   "SlideShow, 0x00a", "Alarm, Finance", "OK"};
    for (int c = 0; c < 13; ++c) EXPECT_EQ(cell(0, c), pop[c]) << c;
    EXPECT_EQ(colour(0, 12), QColor("#3ec46d"));

    // A service without a sub-channel gets the dash in its numeric cells but a blank in the text
    // cells for protection, language, applications and announcements.
    const QStringList data = {"Data", "E1C00001", "", "data (MOT)", "—", "", "—", "—", "—", "", "", "", "—"};
    for (int c = 0; c < 13; ++c) EXPECT_EQ(cell(1, c), data[c]) << c;
    EXPECT_EQ(colour(1, 12), QColor("#8fa3bf"));

    // With no format to name, the cell falls back to the kind given by the row.
    EXPECT_EQ(cell(2, 3), "DAB+");  // decoded, but no audio format yet
    EXPECT_EQ(cell(2, 12), "ERROR");
    EXPECT_EQ(colour(2, 12), QColor("#ef4444"));
    EXPECT_EQ(cell(3, 12), "—");
    EXPECT_EQ(colour(3, 12), QColor("#8fa3bf"));

    // The capacity map names a shared sub-channel after the later row.
    EXPECT_EQ(tab.cu_map()->names().at(1), "Broken");
    EXPECT_EQ(tab.cu_map()->subchannels().size(), 2u);
}

TEST_F(EnsembleTabTest, FrequencyInformationLines) {
    tab.show_snapshot(ensemble_snapshot());
    EXPECT_EQ(tab.frequencies()->toPlainText(),
              "DAB ensemble 010A: 225.648 MHz, 229.072 MHz\nOther ensemble R&M 9 0042: ");
    // Ids are padded to four hexadecimal digits, so 0x5 reads "0005". Frequencies are given in Hz
    // and printed in MHz with three decimals: 87600000 becomes "87.600".
    const std::vector<dsp::FrequencyInfo> kinds = {{0x1234, 8, false, false, {{"FM", 87600000.0}}},
                                                   {0x5, 6, false, true, {{"DRM", 1e6}}},
                                                   {0x6, 14, false, false, {}}};
    EXPECT_EQ(EnsemblePage::frequency_text(kinds),
              "FM (RDS PI) 1234: 87.600 MHz\nOther ensemble DRM 0005: 1.000 MHz\nAMSS 0006: ");
    EXPECT_EQ(EnsemblePage::frequency_text({}), "—");
}

TEST_F(EnsembleTabTest, UnchangedFrequencyTextIsNotRewritten) {
    // Counts the changes to the text. The first snapshot writes once, an equal one must add
    // nothing, and clearing the list writes the dash as the second change.
    int writes = 0;
    QObject::connect(tab.frequencies(), &QPlainTextEdit::textChanged, [&] { ++writes; });
    tab.show_snapshot(ensemble_snapshot());
    EXPECT_EQ(writes, 1);
    tab.show_snapshot(ensemble_snapshot());
    EXPECT_EQ(writes, 1);
    dsp::Snapshot s = ensemble_snapshot();
    s.ensemble.frequencies.clear();
    tab.show_snapshot(s);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(tab.frequencies()->toPlainText(), "—");
}

TEST_F(EnsembleTabTest, WithoutEnsembleIdOnlyTheLabelChanges) {
    tab.show_snapshot(ensemble_snapshot());
    // This snapshot has no ensemble id. Its label and its service must both be ignored: the title
    // turns into the dash, and the table, the card values and the capacity map stay as they were.
    dsp::Snapshot empty;
    empty.services = {service(0x1, "Other")};
    empty.ensemble.label = "Other";
    tab.show_snapshot(empty);
    EXPECT_EQ(tab.ensemble_label()->text(), "—");
    EXPECT_EQ(tab.short_label()->text(), "Short label: Nord");
    EXPECT_EQ(value("eid"), "010A");
    EXPECT_EQ(tab.services()->rowCount(), 4);
    EXPECT_EQ(cell(0, 0), "Pop");
    EXPECT_EQ(tab.cu_map()->names().at(1), "Broken");
    // The earlier ensemble's rows still select their services.
    tab.show();
    test::double_click_row(tab.services(), 0);
    ASSERT_EQ(host.selected.size(), 1u);
    EXPECT_EQ(host.selected[0], std::make_pair(0xD210L, true));
}

TEST_F(EnsembleTabTest, DoubleClickSelectsOnlyListedRows) {
    tab.show();
    tab.show_snapshot(ensemble_snapshot());
    test::double_click_row(tab.services(), 1);
    ASSERT_EQ(host.selected.size(), 1u);
    EXPECT_EQ(host.selected[0], std::make_pair(0xE1C00001L, true));
    // The table has rows 0 to 3, so index(4, 0) is already invalid, as is the default index below.
    // Emitting the signal directly reaches the handler without a click, and it must select
    // nothing.
    emit tab.services()->activated(tab.services()->model()->index(4, 0));
    emit tab.services()->activated(QModelIndex());
    EXPECT_EQ(host.selected.size(), 1u);
}

// Return and Enter on the current row do what a double click does.
TEST_F(EnsembleTabTest, ReturnAndEnterSelectTheCurrentRowsService) {
    tab.show();
    tab.show_snapshot(ensemble_snapshot());
    // Row 1 is chosen before row 0, so the expected list proves that each key acts on its own row
    // and in the order pressed.
    const std::pair<Qt::Key, int> presses[] = {{Qt::Key_Return, 1}, {Qt::Key_Enter, 0}};
    for (const auto& [key, row] : presses) test::key_on_row(tab.services(), row, key);
    EXPECT_EQ(host.selected, (std::vector<std::pair<long, bool>>{{0xE1C00001L, true}, {0xD210L, true}}));
}

}  // namespace
}  // namespace ombrix::ui
