/*
 * Checks how a receiver snapshot turns into JSON and how its reading helpers answer, using records
 * built by hand instead of a running receiver. Small builders make one DAB+ row and one MP2 row,
 * and full_snapshot() joins them with filled-in radio, ensemble and position data. The JSON tests
 * write such a snapshot out and either parse it back, to compare keys, order and values, or search
 * the raw text. Later tests skip JSON and ask the snapshot itself for gated figures, services and
 * audio kinds. The last one compares pointers between a snapshot and its copy.
 */
#include "ombrix/dsp/receiver/snapshot.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::dsp {
namespace {

using Keys = std::vector<std::string>;
using ordered_json = nlohmann::ordered_json;

std::shared_ptr<const AudioFormat> audio_format(bool dab_plus) {
    AudioFormat a;
    a.codec = dab_plus ? "HE-AAC" : "MPEG-1 Layer II";
    a.sample_rate = 48000;
    a.channels = "Stereo";
    // These two fields stay unset for MP2, and the key test expects its audio record to leave out
    // num_aus and mps altogether. For DAB+ the 0 in mps still counts as set, so its key must
    // appear.
    if (dab_plus) {
        a.num_aus = 3;
        a.mps = 0;
    }
    return std::make_shared<const AudioFormat>(a);
}

// The two sids are relied on by ServiceFoundBySid, which looks up 0x8F01 and 0x8F02 and expects no
// service at 0x8F03. Tests that use both rows put the DAB+ row at index 0 and the MP2 row at index
// 1.
ServiceRow service_row(bool dab_plus) {
    ServiceRow r;
    r.sid = dab_plus ? 0x8F01 : 0x8F02;
    r.kind = dab_plus ? "DAB+" : "DAB";
    DecodingFigures d;
    d.audio = audio_format(dab_plus);
    if (dab_plus) {
        // A zero here is a known count, while a field left alone is written as null. The MP2
        // branch leaves these unset, which is why its rs_corr is expected to be null, and this
        // branch leaves the frame counts unset in turn.
        d.rs_corr = d.rs_fail = d.rs_packets = d.au_err = d.au_total = d.sf_ok = d.fire_err = 0;
    } else {
        d.frames_total = 40;
        d.frames_ok = 38;
    }
    r.decoding = d;
    return r;
}

// Every key filled in, so that optional keys show up wherever they can.
Snapshot full_snapshot() {
    Snapshot s;
    RfMeasurement m;
    m.cnr = m.mer = m.snr = 20.0;
    m.mer_carrier = std::make_shared<const std::vector<float>>(3, 1.0f);
    m.phase_err_carrier = std::make_shared<const std::vector<float>>(3, 1.0f);
    m.constellation = std::make_shared<const std::vector<cf32>>(2, cf32(1, 1));
    s.rf.frame = FrameRf{m, 12.0, 0.5};
    s.rf.freq_offset_tx = 12.0;
    // One flag differs from the other two, so a writer that gave the three the same value would
    // fail the comparison in the key test.
    s.rf.held = {.cnr = false, .mer = true, .snr = true};
    s.no_samples_s = 2.5;

    // One default row is enough: the key test reads figs[0] for its keys, not its values. The same
    // goes for the default sub-channel added below.
    s.ensemble.figs = std::make_shared<const std::vector<FigStatsRow>>(std::vector<FigStatsRow>(1));
    s.ensemble.frequencies.push_back(FrequencyInfo{1, 0, true, false, {{"DAB", 225648000.0}}});
    // The leading 1 is the cluster's number, and it becomes the key "1" of a JSON object. Clusters
    // are therefore looked up by that string and not by position.
    s.ensemble.clusters.emplace_back(1, AnnouncementCluster{2, true, 3, 4.0, {"Traffic"}});
    s.ensemble.subchannels.emplace_back();

    s.services = {service_row(true), service_row(false)};
    // The selected record has to be present, because later tests write straight through
    // s.selected-> without checking it first.
    SelectedRecord sel;
    sel.audio = audio_format(true);
    s.selected = sel;
    s.seq = 3;
    s.events = std::make_shared<const std::vector<Event>>(std::vector<Event>{{1.0, "Tune", "225.648 MHz"}});
    s.level_dbm = -60.0;
    s.level_cal = true;
    s.gps = Position{48.1, 11.5};
    s.pos_src = "GPS";
    return s;
}

// Gives the keys in the order they were written. That works because ordered_json keeps insertion
// order; plain nlohmann::json would sort them by name and hide a moved key.
Keys keys_of(const ordered_json& object) {
    Keys keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

const Keys SERVICE_BASE = {"sid",  "label", "short", "pty",      "kind", "subch", "bitrate",
                           "prot", "start", "size",  "language", "asu",  "apps",  "ca"};
// Both kinds of row carry this whole list after the base keys. Figures that don't apply to a row's
// coding keep their key and hold null.
const Keys SERVICE_DECODING = {"audio",      "audio_ok",     "audio_errors", "ber",      "dls",
                               "dlplus",     "slides",       "mot_dropped",  "rs_corr",  "rs_fail",
                               "rs_packets", "au_err",       "au_total",     "sf_total", "sf_ok",
                               "fire_err",   "frames_total", "frames_ok"};

Keys concat(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The record layout that the window, the pages, the history and the reports read. A key that
// moves or disappears here breaks one of them.
TEST(SnapshotJson, KeysAndTheirOrder) {
    // The large arrays need the true here; with false, keys such as cir and const are missing and
    // the lists below would not match. Parsing also proves the text is valid JSON, since parse
    // throws on anything else.
    const ordered_json j = ordered_json::parse(full_snapshot().to_json(true));
    struct Case {
        const char* record;
        ordered_json value;
        Keys keys;
    };
    // j is const, and nlohmann leaves reading a missing key through a const object undefined. Each
    // nested lookup in this table therefore depends on the snapshot having filled that record, so
    // a new case may need a new entry in full_snapshot().
    const Case cases[] = {
        {"top level", j, {"rf",           "ensemble", "services",   "selected",  "cir",
                          "peaks",        "tii",      "spectrum",   "frames",    "fib_ok",
                          "fib_err",      "dbfs",     "clip",       "gain_db",   "overruns",
                          "backlog",      "load",     "input_rate", "freq",      "seq",
                          "no_samples_s", "events",   "level_dbm",  "level_cal", "level_out_of_range",
                          "gps",          "pos_src"}},
        {"rf",
         j["rf"],
         {"cnr", "mer", "snr", "mer_carrier", "phase_err_carrier", "const", "freq_offset", "power", "fic_err",
          "fic_ber", "ber", "ber_src", "au_err", "sync", "sync_events", "freq_offset_tx", "held"}},
        {"held", j["rf"]["held"], {"cnr", "mer", "snr"}},
        {"selected",
         j["selected"],
         {"sid", "slide", "slide_progress", "dls", "dlplus", "dls_count", "audio", "meter"}},
        {"DAB+ row", j["services"][0], concat(SERVICE_BASE, SERVICE_DECODING)},
        {"DAB+ audio",
         j["services"][0]["audio"],
         {"codec", "sample_rate", "channels", "sbr", "ps", "num_aus", "mps"}},
        {"MP2 row", j["services"][1], concat(SERVICE_BASE, SERVICE_DECODING)},
        {"MP2 audio", j["services"][1]["audio"], {"codec", "sample_rate", "channels", "sbr", "ps"}},
        {"ensemble",
         j["ensemble"],
         {"eid", "label", "short", "ecc", "country", "lto", "inter_table", "cif_count", "datetime", "used_cu",
          "n_services", "n_subch", "al_flag", "figs", "frequencies", "clusters", "subchannels"}},
        {"sub-channel", j["ensemble"]["subchannels"][0], {"id", "start", "size", "prot", "bitrate", "fec"}},
        {"FIG", j["ensemble"]["figs"][0], {"type", "ext", "name", "count", "rate", "raw", "lines"}},
        {"frequency", j["ensemble"]["frequencies"][0], {"id", "rm", "continuity", "oe", "freqs"}},
        {"cluster", j["ensemble"]["clusters"]["1"], {"asw", "new", "subch", "time", "types"}},
    };
    // Comparing vectors checks names, order and length at once. EXPECT lets the loop go on after a
    // mismatch, so one run reports each record that changed.
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.value), c.keys) << c.record;

    EXPECT_EQ(j["seq"], 3);
    EXPECT_EQ(j["no_samples_s"], 2.5);
    EXPECT_EQ(j["rf"]["held"], ordered_json::parse(R"({"cnr": false, "mer": true, "snr": true})"));
    // The position is written as a plain pair in the order of its fields, not as an object with
    // named keys.
    EXPECT_EQ(j["gps"], ordered_json::parse("[48.1, 11.5]"));
    EXPECT_EQ(j["pos_src"], "GPS");
    EXPECT_EQ(j["services"][1]["rs_corr"], nullptr);  // an MP2 row keeps the superframe keys, empty
    EXPECT_EQ(j["services"][1]["frames_ok"], 38);
    EXPECT_EQ(j["services"][0]["frames_total"], nullptr);  // and a DAB+ row the frame keys
}

// A fade's momentary loudness falls to thousands of LUFS below anything audible: the record shows
// the loudness as the window does, none at or below the absolute gate, for silence or before
// there was audio enough.
TEST(SnapshotJson, LoudnessShownAsTheWindowShowsIt) {
    struct Case {
        std::optional<double> lufs;
        bool shown;
    };
    // The limit itself is hidden: -69.9 is shown and -70.0 is not. 0.0 is hidden too, although it
    // lies above the gate. Minus infinity has to become null in any case, as JSON has no number
    // for it.
    for (const Case c : {Case{-23.0, true}, Case{-69.9, true}, Case{-70.0, false}, Case{-2785.0, false},
                         Case{-std::numeric_limits<double>::infinity(), false}, Case{0.0, false},
                         Case{std::nullopt, false}}) {
        Snapshot s = full_snapshot();
        s.selected->meter.lufs_m = s.selected->meter.lufs_s = c.lufs;
        const ordered_json meter = ordered_json::parse(s.to_json(false))["selected"]["meter"];
        for (const char* key : {"lufs_m", "lufs_s"}) {
            // In the failure message 1.0 stands for a missing loudness; no case uses that value,
            // so it can't be mistaken for a real one.
            EXPECT_EQ(meter[key].is_null(), !c.shown) << key << " " << c.lufs.value_or(1.0);
            // The guard keeps *c.lufs from being read when the optional is empty, since the
            // nullopt case has shown set to false. Where a value is shown, it must come back
            // exactly, without rounding.
            if (c.shown) {
                EXPECT_EQ(meter[key], *c.lufs);
            }
        }
    }
}

// full_snapshot() does fill const and mer_carrier, so their absence comes from the flag and not
// from missing data. The cnr check at the end makes sure the rf record itself is still written.
TEST(SnapshotJson, WithoutFullTheLargeArraysStayOut) {
    const ordered_json j = ordered_json::parse(full_snapshot().to_json(false));
    EXPECT_FALSE(j.contains("cir"));
    EXPECT_FALSE(j.contains("spectrum"));
    EXPECT_FALSE(j["rf"].contains("const"));
    EXPECT_FALSE(j["rf"].contains("mer_carrier"));
    EXPECT_TRUE(j["rf"].contains("cnr"));
}

TEST(SnapshotJson, DlPlusItemsAnObjectInTheOrderOfTheTags) {
    // The title comes before the artist on purpose: a container sorted by tag would swap them and
    // fail the text search.
    const DlPlusItems items = {{"ITEM.TITLE", "Song"}, {"ITEM.ARTIST", "Singer"}};
    Snapshot s = full_snapshot();
    s.services[0].decoding->dlplus = items;
    s.selected->dlplus = items;
    const std::string json = s.to_json(false);
    const std::string expected = R"("dlplus":{"ITEM.TITLE":"Song","ITEM.ARTIST":"Singer"})";
    const std::size_t in_row = json.find(expected);
    // This must stop the test, because npos + 1 wraps round to 0 and the next search would start
    // again from the beginning.
    ASSERT_NE(in_row, std::string::npos);
    EXPECT_NE(json.find(expected, in_row + 1), std::string::npos);  // and in the selected record
}

// The measurement records as the snapshot's lists carry them, byte for byte.
TEST(SnapshotJson, MeasurementRecords) {
    // The type of the record picks the to_json overload, and each call starts a fresh writer, so
    // no text carries over between records.
    const auto json_of = [](const auto& record) {
        hx::JsonWriter w;
        to_json(w, record);
        return w.str();
    };
    // Peak 0 is a valid index and must not be taken for no peak. With a peak the record gains
    // peak_delay_us and peak_level_db, the latter null here because it was not set; without one,
    // both keys are absent and peak is null.
    TiiEntry with_peak{.main = 1, .sub = 2, .power = 3, .no = 1, .peak = 0, .peak_delay_us = 1.5};
    const CirCurve curve{.delay_us = std::make_shared<const std::vector<float>>(1, 0.5f)};
    const SpectrumResult spectrum{.f = std::make_shared<const std::vector<double>>(1, -512000.0),
                                  .db = std::make_shared<const std::vector<float>>(1, -300.0f),
                                  .inband_db = -300.0,
                                  .shoulder_r = 40.0};
    struct Case {
        const char* record;
        std::string json, expected;
    };
    // The expected texts also fix the number format: a floating-point 3 is written as 3.0, an
    // integer 1 as 1. Unset carrier arrays become null, but an unset constellation becomes an
    // empty list.
    const Case cases[] = {
        {"empty RF measurement", json_of(RfMeasurement{}),
         R"({"cnr":null,"mer":null,"snr":null,"mer_carrier":null,"phase_err_carrier":null,"const":[]})"},
        {"echo peak", json_of(CirPeak{.lag = 1.5, .level_db = -3, .power = 0.5, .delay_us = 2, .km = 0.5}),
         R"({"lag":1.5,"level_db":-3.0,"power":0.5,"delay_us":2.0,"km":0.5})"},
        {"impulse response without levels", json_of(curve), R"([[0.5],null])"},
        {"TII code without a peak", json_of(TiiEntry{.main = 1, .sub = 2, .power = 3, .no = 1}),
         R"({"main":1,"sub":2,"power":3.0,"ambiguous":false,"delay_us":null,"level_db":0.0,"name":"",)"
         R"("lat":null,"lon":null,"km":null,"no":1,"peak":null,"dist_km":null,"expected_us":null,)"
         R"("timing_err_us":null})"},
        {"TII code with a peak", json_of(with_peak),
         R"({"main":1,"sub":2,"power":3.0,"ambiguous":false,"delay_us":null,"level_db":0.0,"name":"",)"
         R"("lat":null,"lon":null,"km":null,"no":1,"peak":0,"peak_delay_us":1.5,"peak_level_db":null,)"
         R"("dist_km":null,"expected_us":null,"timing_err_us":null})"},
        {"spectrum", json_of(spectrum),
         R"({"f":[-512000.0],"db":[-300.0],"inband_db":-300.0,"shoulder_l":null,"shoulder_r":40.0,)"
         R"("edge":0.0,"lo":0.0,"bw99":0.0})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.json, c.expected) << c.record;
}

TEST(SnapshotJson, SyncStateWrittenAsItsText) {
    for (const SyncState state : {SyncState::searching, SyncState::locked}) {
        Snapshot s;
        s.rf.sync = state;
        EXPECT_EQ(ordered_json::parse(s.to_json())["rf"]["sync"], sync_text(state));
    }
    // The loop above only shows that the JSON agrees with sync_text(); these two lines fix the
    // words themselves.
    EXPECT_EQ(sync_text(SyncState::searching), "searching");
    EXPECT_EQ(sync_text(SyncState::locked), "locked");
    EXPECT_EQ(Snapshot().rf.sync, SyncState::searching);
}

// CNR, MER and SNR are shown only while locked; the frame's own record keeps them regardless.
TEST(SnapshotReadings, RfFiguresGatedOnSync) {
    RfMeasurement measured;
    measured.cnr = 21.0;
    measured.mer = 18.5;
    measured.snr = 14.0;
    struct Case {
        const char* name;
        SyncState sync;
        std::optional<FrameRf> frame;
        bool locked;
        std::optional<double> cnr, mer, snr;
    };
    const std::optional<double> none;
    // Sync and frame are varied separately. Being locked doesn't promise figures: without a frame,
    // or with an empty one, locked() is true and the three values are still empty.
    const Case cases[] = {
        {"locked with a frame", SyncState::locked, FrameRf{measured, 0.0, 0.0}, true, 21.0, 18.5, 14.0},
        {"searching with a frame", SyncState::searching, FrameRf{measured, 0.0, 0.0}, false, none, none,
         none},
        {"locked before the first frame", SyncState::locked, std::nullopt, true, none, none, none},
        {"locked, frame without figures", SyncState::locked, FrameRf{}, true, none, none, none},
    };
    for (const Case& c : cases) {
        Snapshot s;
        s.rf.sync = c.sync;
        s.rf.frame = c.frame;
        const GatedRf rf = s.gated_rf();
        EXPECT_EQ(s.locked(), c.locked) << c.name;
        EXPECT_EQ(rf.cnr, c.cnr) << c.name;
        EXPECT_EQ(rf.mer, c.mer) << c.name;
        EXPECT_EQ(rf.snr, c.snr) << c.name;
    }
}

TEST(SnapshotReadings, ServiceFoundBySid) {
    Snapshot s;
    s.services = {service_row(true), service_row(false)};
    struct Case {
        // Signed and 64 bits wide so that out-of-range numbers can be tried. Cut to 32 bits,
        // 0x1'0000'8F01 would become 0x8F01 and wrongly match the first row.
        std::int64_t sid;
        const ServiceRow* row;
    };
    // The cases hold addresses of elements in s.services, so that list must not grow or be
    // reassigned after this point.
    const Case cases[] = {
        {0x8F01, &s.services[0]},
        {0x8F02, &s.services[1]},
        {0x8F03, nullptr},
        {0x1'0000'8F01, nullptr},  // a stored number beyond 32 bits names no service
        {-1, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(s.service(c.sid), c.row) << c.sid;
    EXPECT_EQ(Snapshot().service(0x8F01), nullptr);
}

TEST(SnapshotReadings, AudioCodingOfAServiceRow) {
    struct Case {
        const char* kind;
        bool dab_plus, classic_dab;
    };
    // The kind has to match exactly, including case: "dab" is neither coding, and "audio 5" is not
    // DAB audio.
    const Case cases[] = {
        {"DAB+", true, false},        {"DAB", false, true}, {"audio 5", false, false},
        {"data (MOT)", false, false}, {"", false, false},   {"dab", false, false},
    };
    for (const Case& c : cases) {
        ServiceRow row;
        row.kind = c.kind;
        EXPECT_EQ(row.dab_plus(), c.dab_plus) << c.kind;
        EXPECT_EQ(row.classic_dab(), c.classic_dab) << c.kind;
        EXPECT_EQ(row.dab_audio(), c.dab_plus || c.classic_dab) << c.kind;
    }
}

// The window copies every snapshot to add its keys: the large parts must be shared, not copied.
TEST(Snapshot, CopySharesTheLargeArrays) {
    // A full snapshot is needed here, since two null pointers would also compare equal and prove
    // nothing about sharing.
    const Snapshot s = full_snapshot();
    const Snapshot copy = s;
    EXPECT_EQ(copy.events.get(), s.events.get());
    EXPECT_EQ(copy.ensemble.figs.get(), s.ensemble.figs.get());
    EXPECT_EQ(copy.rf.frame->meas.constellation.get(), s.rf.frame->meas.constellation.get());
    EXPECT_EQ(copy.services[0].decoding->audio.get(), s.services[0].decoding->audio.get());
    // A fresh snapshot has empty lists, never null ones.
    const Snapshot fresh;
    // An ASSERT, because the next line dereferences events.
    ASSERT_TRUE(fresh.events && fresh.ensemble.figs);
    EXPECT_TRUE(fresh.events->empty());
}

}  // namespace
}  // namespace ombrix::dsp
