// The service tables' rows: the texts of one service, which services a listing keeps, and the
// SId behind a row.
#include "ombrix/ui/pages/service_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

// A DAB+ service on air, decoded without faults.
dsp::ServiceRow decoded(std::uint32_t sid = 0xD201, std::string label = "Radio One") {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = std::move(label);
    r.kind = "DAB+";
    r.pty = 10;
    r.bitrate = 96;
    r.prot = "EEP 3-A";
    r.subch = 2;
    r.start = 72;
    r.size = 72;
    r.language = 9;
    // Bits 0 and 1 are set, which the row spells out as "Alarm, Road Traffic".
    r.asu = 0b11;
    r.apps = {2, 7};
    // The decoding figures are optional, so they must exist before the lines below write through
    // them. Cases that reset them stand for a service that is listed but not decoded.
    r.decoding = dsp::DecodingFigures{};
    auto format = std::make_shared<dsp::AudioFormat>();
    format->codec = "HE-AAC v2";
    r.decoding->audio = format;
    r.decoding->audio_ok = true;
    r.decoding->ber = 1e-3;
    r.decoding->rs_fail = 4;
    return r;
}

// Pins every text literally. The next test builds its expected rows with row_of itself, so a wrong
// text shared by both sides would only be caught here.
TEST(ServiceTable, TextsOfADecodedService) {
    const ServiceTableRow row = ServiceTable::row_of(decoded());
    EXPECT_EQ(row.sid, 0xD201u);
    EXPECT_EQ(row.label, "Radio One");
    EXPECT_EQ(row.sid_text, "D201");
    EXPECT_EQ(row.pty, "Pop Music");
    EXPECT_EQ(row.kind, "DAB+");
    EXPECT_EQ(row.codec, "HE-AAC v2");
    // The type repeats the codec once it is known and falls back to the kind, such as "DAB+",
    // until then.
    EXPECT_EQ(row.type, "HE-AAC v2");
    EXPECT_EQ(row.bitrate, "96 kbit/s");
    EXPECT_EQ(row.protection, "EEP 3-A");
    EXPECT_EQ(row.subch, "2");
    EXPECT_EQ(row.start_cu, "72");
    EXPECT_EQ(row.size_cu, "72");
    EXPECT_EQ(row.language, "English");
    EXPECT_EQ(row.apps, "SlideShow, SPI");
    EXPECT_EQ(row.announcements, "Alarm, Road Traffic");
    EXPECT_EQ(row.audio_ok, true);
    EXPECT_EQ(row.audio, "OK");
    // The error ratio is shown in decibels: 10 · log10(0.001) = -30.0.
    EXPECT_EQ(row.ber, "-30.0 dB");
    EXPECT_EQ(row.rs_fail, "4");
    EXPECT_TRUE(row.listenable);
}

// Each case changes a fresh service and, in step, the row expected from it. Whole rows are
// compared, so a change that leaks into an unrelated column fails too.
TEST(ServiceTable, TextsWhereTheServiceLacksAValue) {
    struct Case {
        const char* name;
        std::function<void(dsp::ServiceRow&)> change;
        std::function<void(ServiceTableRow&)> expected;  // applied to the decoded service's row
    };
    const Case cases[] = {
        {"audio in error", [](dsp::ServiceRow& r) { r.decoding->audio_ok = false; },
         [](ServiceTableRow& e) {
             e.audio_ok = false;
             e.audio = "ERROR";
         }},
        {"not yet rated", [](dsp::ServiceRow& r) { r.decoding->audio_ok.reset(); },
         [](ServiceTableRow& e) {
             // Not yet rated differs from false: an empty value shows a dash, while false shows
             // "ERROR".
             e.audio_ok.reset();
             e.audio = "—";
         }},
        {"not decoded", [](dsp::ServiceRow& r) { r.decoding.reset(); },
         [](ServiceTableRow& e) {
             e.codec = "";
             e.type = "DAB+";
             e.audio_ok.reset();
             e.audio = "—";
             e.ber = "—";
             e.rs_fail = "—";
         }},
        {"codec not named yet",
         [](dsp::ServiceRow& r) {
             // The format object exists but its codec is left at the default, which must read the
             // same as having no format at all.
             auto format = std::make_shared<dsp::AudioFormat>();
             r.decoding->audio = format;
         },
         [](ServiceTableRow& e) {
             e.codec = "";
             e.type = "DAB+";
         }},
        {"audio format not known yet", [](dsp::ServiceRow& r) { r.decoding->audio.reset(); },
         [](ServiceTableRow& e) {
             e.codec = "";
             e.type = "DAB+";
         }},
        {"no FIC details",
         [](dsp::ServiceRow& r) {
             r.pty.reset();
             r.bitrate.reset();
             r.subch.reset();
             r.start.reset();
             r.size.reset();
             r.language.reset();
             r.asu = 0;
             r.apps.clear();
             r.decoding->ber.reset();
             r.decoding->rs_fail.reset();
         },
         [](ServiceTableRow& e) {
             e.pty = "";
             // Missing figures show a dash, whereas missing texts such as the programme type and
             // the applications stay blank.
             e.bitrate = e.subch = e.start_cu = e.size_cu = e.ber = e.rs_fail = "—";
             e.language.reset();
             e.apps = e.announcements = "";
         }},
        {"unknown codes",
         [](dsp::ServiceRow& r) {
             r.language = 0x30;  // a reserved code
             // The unknown code comes first to show that the applications keep the order received.
             // It is printed as 0x and three lower-case hex digits, so 0x3A becomes "0x03a".
             r.apps = {0x3A, 2};
             r.asu = 1 << 12;  // no type in use
         },
         [](ServiceTableRow& e) {
             // An unknown language code leaves the value empty, just as a missing code does.
             e.language.reset();
             e.apps = "0x03a, SlideShow";
             e.announcements = "";
         }},
        {"zero bit rate", [](dsp::ServiceRow& r) { r.bitrate = 0; },
         [](ServiceTableRow& e) { e.bitrate = "0 kbit/s"; }},
        {"classic DAB", [](dsp::ServiceRow& r) { r.kind = "DAB"; },
         [](ServiceTableRow& e) { e.kind = "DAB"; }},
    };
    for (const Case& c : cases) {
        dsp::ServiceRow service = decoded();
        c.change(service);
        ServiceTableRow expected = ServiceTable::row_of(decoded());
        c.expected(expected);
        EXPECT_EQ(ServiceTable::row_of(service), expected) << c.name;
    }
}

TEST(ServiceTable, OnlyAudioServicesAreOfferedForListening) {
    struct Case {
        const char* kind;
        bool decoded_audio;
        bool listenable;
    };
    // DAB and DAB+ can be listened to before anything is decoded. The "stream" case shows that a
    // service of another kind qualifies once it has decoded audio.
    const Case cases[] = {
        {"DAB+", false, true},  {"DAB", false, true}, {"packet", false, false},
        {"stream", true, true}, {"", false, false},
    };
    for (const Case& c : cases) {
        dsp::ServiceRow r = decoded();
        r.kind = c.kind;
        if (!c.decoded_audio) r.decoding.reset();
        EXPECT_EQ(ServiceTable::row_of(r).listenable, c.listenable) << c.kind << " " << c.decoded_audio;
    }
}

TEST(ServiceTable, ListingsKeepTheReceiversOrderAndTheSidOfEachRow) {
    dsp::ServiceRow data = decoded(0xE0D00001, "Traffic data");
    data.kind = "packet";
    data.decoding.reset();
    dsp::ServiceRow classic = decoded(0xD203, "Classic");
    classic.kind = "DAB";
    // The SIds are deliberately out of numeric order, so a table that sorted them would fail the
    // checks below.
    const std::vector<dsp::ServiceRow> services = {decoded(0xD202, "Two"), data, classic};

    ServiceTable table;
    EXPECT_EQ(table.size(), 0);
    // Checks for an empty optional, not for an SId of zero.
    EXPECT_FALSE(table.sid_at(0));

    table.set_services(services);
    ASSERT_EQ(table.size(), 3);
    EXPECT_EQ(table.rows()[1].label, "Traffic data");
    // Rows 3 and -1 lie just outside the three valid rows and must give no SId.
    const std::pair<int, std::optional<std::uint32_t>> all[] = {
        {0, 0xD202}, {1, 0xE0D00001}, {2, 0xD203}, {3, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [row, sid] : all) EXPECT_EQ(table.sid_at(row), sid) << row;

    // Filtering drops the packet service, so "Classic" moves from row 2 to row 1. The SId lookup
    // must follow the filtered rows, not the positions in the list passed in.
    table.set_services(services, ServiceListing::audio);
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.sid_at(0), 0xD202u);
    EXPECT_EQ(table.sid_at(1), 0xD203u);
    EXPECT_FALSE(table.sid_at(2));

    // A new list replaces the old rows, so an empty one must also leave no SId behind.
    table.set_services({});
    EXPECT_EQ(table.size(), 0);
    EXPECT_FALSE(table.sid_at(0));
}

}  // namespace
}  // namespace ombrix::ui
