// The header's texts and lamps from snapshot variants, and the GPS status line.
#include "ombrix/ui/header_faces.h"

#include <gtest/gtest.h>

namespace ombrix::ui {
namespace {

// A locked ensemble 0x10AB "Test DAB" in DE with one DAB+ service 0xD001 decoding cleanly.
dsp::Snapshot base() {
    dsp::Snapshot s;
    s.rf.sync = dsp::SyncState::locked;
    s.rf.fic_err = 0.0;
    s.rf.frame = dsp::FrameRf{};
    s.rf.frame->meas.cnr = 21.34;
    s.rf.frame->meas.mer = 18.24;
    s.level_dbm = -62.44;
    s.level_cal = true;
    s.ensemble.eid = 0x10AB;
    s.ensemble.label = "Test DAB";
    s.ensemble.country = "DE";
    dsp::ServiceRow row;
    row.sid = 0xD001;
    row.label = "Radio Eins";
    row.kind = "DAB+";
    row.decoding = dsp::DecodingFigures{};
    row.decoding->audio_ok = true;
    s.services.push_back(row);
    return s;
}

struct Case {
    const char* name;
    std::function<void(dsp::Snapshot&)> change;
    std::optional<std::uint32_t> service = 0xD001;
    config::LevelUnit unit = config::LevelUnit::dbm;
    const char* ens;
    const char* ens_sub;
    const char* level;
    const char* level_sub;
    // SYNC FIC AUDIO DAB+ TII GPS ERRORS CLIP
    const char* lamps;
    const char* dabp_text = "DAB+";
    bool receiving = true;
};

TEST(HeaderFaces, TableOfSnapshots) {
    const std::vector<Case> cases = {
        {"all well", [](auto&) {}, 0xD001, config::LevelUnit::dbm, "Test DAB",
         "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB", "11110000"},
        {"dBuV unit", [](auto& s) { s.level_dbm = -60.0; }, 0xD001, config::LevelUnit::dbuv, "Test DAB",
         "EId 10AB  ·  DE  ·  ▶ Radio Eins", "47.0 dBµV", "CNR 21.3 dB · MER 18.2 dB", "11110000"},
        {"small eid with leading zeros, no country",
         [](auto& s) {
             s.ensemble.eid = 0x0ABC;
             s.ensemble.country.reset();
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 0ABC  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR 21.3 dB · MER 18.2 dB", "11110000"},
        {"empty country left out", [](auto& s) { s.ensemble.country = ""; }, 0xD001, config::LevelUnit::dbm,
         "Test DAB", "EId 10AB  ·  ▶ Radio Eins", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB", "11110000"},
        {"searching, no ensemble yet",
         [](auto& s) {
             s.rf.sync = dsp::SyncState::searching;
             s.ensemble.eid.reset();
             s.rf.fic_err = 5.0;
         },
         0xD001, config::LevelUnit::dbm, "searching…", "▶ Radio Eins", "-62.4 dBm", " ", "00110000"},
        {"locked, eid with empty label",
         [](auto& s) {
             s.ensemble.label.clear();
             s.services.clear();
         },
         0xD001, config::LevelUnit::dbm, "—", "EId 10AB  ·  DE", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB",
         "11000000"},
        {"no level, uncalibrated",
         [](auto& s) {
             s.level_dbm.reset();
             s.level_cal = false;
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "—",
         "CNR 21.3 dB · MER 18.2 dB  (uncalibrated)", "11110000"},
        {"a calibration out of range",
         [](auto& s) {
             s.level_dbm.reset();
             s.level_out_of_range = true;
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "—",
         "Calibration out of range  ·  CNR 21.3 dB · MER 18.2 dB", "11110000"},
        {"a calibration out of range while searching",
         [](auto& s) {
             s.rf.sync = dsp::SyncState::searching;
             s.level_dbm.reset();
             s.level_out_of_range = true;
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "—",
         "Calibration out of range", "00110000"},
        {"MER 0 keeps a space", [](auto& s) { s.rf.frame->meas.mer = 0.0; }, 0xD001, config::LevelUnit::dbm,
         "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm", " ", "11110000"},
        {"FIC errors while locked", [](auto& s) { s.rf.fic_err = 1.0; }, 0xD001, config::LevelUnit::dbm,
         "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB",
         "10110010"},
        {"audio errors light ERRORS", [](auto& s) { s.services[0].decoding->audio_ok = false; }, 0xD001,
         config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR 21.3 dB · MER 18.2 dB", "11010010"},
        {"audio_ok unknown", [](auto& s) { s.services[0].decoding->audio_ok.reset(); }, 0xD001,
         config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR 21.3 dB · MER 18.2 dB", "11010000"},
        {"saved service not in this ensemble", [](auto&) {}, 0xD999, config::LevelUnit::dbm, "Test DAB",
         "EId 10AB  ·  DE", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB", "11000000"},
        {"classic DAB service", [](auto& s) { s.services[0].kind = "DAB"; }, 0xD001, config::LevelUnit::dbm,
         "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB", "11100000",
         "DAB"},
        {"clip at the threshold stays dark", [](auto& s) { s.clip = 0.0001; }, 0xD001, config::LevelUnit::dbm,
         "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB",
         "11110000"},
        {"clip above lights", [](auto& s) { s.clip = 0.00011; }, 0xD001, config::LevelUnit::dbm, "Test DAB",
         "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm", "CNR 21.3 dB · MER 18.2 dB", "11110001"},
        {"TII and GPS position",
         [](auto& s) {
             s.tii.emplace_back();
             s.pos_src = "GPS";
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR 21.3 dB · MER 18.2 dB", "11111100"},
        {"manual position leaves GPS dark", [](auto& s) { s.pos_src = "manual"; }, 0xD001,
         config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR 21.3 dB · MER 18.2 dB", "11110000"},
        {"CNR at the ceiling is a lower bound", [](auto& s) { s.rf.frame->meas.cnr = dsp::CNR_CEILING_DB; },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR > 60 dB · MER 18.2 dB", "11110000"},
        {"stopped: the last values, the lamps of reception dark",
         [](auto& s) {
             s.tii.emplace_back();
             s.pos_src = "GPS";
             s.clip = 0.01;
             s.rf.fic_err = 1.0;
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "Last values: CNR 21.3 dB · MER 18.2 dB", "00010100", "DAB+", false},
        {"stopped while searching: nothing searches",
         [](auto& s) {
             s.rf.sync = dsp::SyncState::searching;
             s.ensemble.eid.reset();
             s.level_cal = false;
         },
         0xD001, config::LevelUnit::dbm, "—", "▶ Radio Eins", "-62.4 dBm", "Last values", "00010000", "DAB+",
         false},
        {"stopped: the calibration note gives way", [](auto& s) { s.level_cal = false; }, 0xD001,
         config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "Last values: CNR 21.3 dB · MER 18.2 dB", "00010000", "DAB+", false},
        {"no samples: the figures of before are not shown, the lamps of reception dark",
         [](auto& s) {
             s.no_samples_s = 4.0;
             s.tii.emplace_back();
             s.clip = 0.01;
         },
         0xD001, config::LevelUnit::dbm, "Test DAB", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "No samples from the receiver", "00010000"},
        {"no samples before the first lock: nothing searches",
         [](auto& s) {
             s.no_samples_s = 1.2;
             s.rf.sync = dsp::SyncState::searching;
             s.ensemble.eid.reset();
         },
         0xD001, config::LevelUnit::dbm, "—", "▶ Radio Eins", "-62.4 dBm", "No samples from the receiver",
         "00010000"},
        {"markup-looking label kept as text", [](auto& s) { s.ensemble.label = "<img src=x>"; }, 0xD001,
         config::LevelUnit::dbm, "<img src=x>", "EId 10AB  ·  DE  ·  ▶ Radio Eins", "-62.4 dBm",
         "CNR 21.3 dB · MER 18.2 dB", "11110000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dsp::Snapshot s = base();
        c.change(s);
        const HeaderFaces f = header_faces(s, c.service, c.unit, c.receiving);
        EXPECT_EQ(f.ens, QString(c.ens));
        EXPECT_EQ(f.ens_sub, QString(c.ens_sub));
        EXPECT_EQ(f.level, QString(c.level));
        EXPECT_EQ(f.level_sub, QString(c.level_sub));
        const std::string lamps = {f.sync ? '1' : '0', f.fic ? '1' : '0', f.audio ? '1' : '0',
                                   f.dabp ? '1' : '0', f.tii ? '1' : '0', f.gps ? '1' : '0',
                                   f.err ? '1' : '0',  f.clip ? '1' : '0'};
        EXPECT_EQ(lamps, c.lamps);
        EXPECT_EQ(f.dabp_text, QString(c.dabp_text));
    }
}

TEST(HeaderFaces, NoSavedServiceShowsNoServicePart) {
    const HeaderFaces f = header_faces(base(), std::nullopt, config::LevelUnit::dbm);
    EXPECT_EQ(f.ens_sub, "EId 10AB  ·  DE");
    EXPECT_FALSE(f.audio);
    EXPECT_EQ(f.dabp_text, "DAB+");
}

// In a tunnel the level is the receiver's own noise: only an ensemble being received shows live.
TEST(HeaderFaces, TheLevelIsLiveOnlyWhileAnEnsembleIsReceived) {
    const struct {
        const char* what;
        std::function<void(dsp::Snapshot&)> change;
        bool receiving;
        bool live;
    } cases[] = {
        {"locked", [](auto&) {}, true, true},
        {"in a tunnel", [](auto& s) { s.rf.sync = dsp::SyncState::searching; }, true, false},
        {"without samples", [](auto& s) { s.no_samples_s = 3.0; }, true, false},
        {"stopped", [](auto&) {}, false, false},
    };
    for (const auto& c : cases) {
        dsp::Snapshot s = base();
        c.change(s);
        EXPECT_EQ(header_faces(s, 0xD001, config::LevelUnit::dbm, c.receiving).level_live, c.live) << c.what;
    }
}

TEST(GpsLine, Table) {
    const std::pair<double, double> pos{48.512345678, -9.045612345};
    EXPECT_EQ(gps_line(std::string("Permission denied"), pos, 7), "Permission denied");
    EXPECT_EQ(gps_line(std::string(), pos, 7), "fix 48.51235, -9.04561 (7 sats)");
    EXPECT_EQ(gps_line(std::nullopt, pos, 0), "fix 48.51235, -9.04561 (? sats)");
    EXPECT_EQ(gps_line(std::nullopt, pos, std::nullopt), "fix 48.51235, -9.04561 (? sats)");
    EXPECT_EQ(gps_line(std::nullopt, std::nullopt, 5), "no fix");
    EXPECT_EQ(gps_line(std::nullopt, std::nullopt, 5, 1), "no fix  ·  1 sentence dropped");
    EXPECT_EQ(gps_line(std::nullopt, pos, 7, 12), "fix 48.51235, -9.04561 (7 sats)  ·  12 sentences dropped");
    EXPECT_EQ(gps_line(std::string("Permission denied"), pos, 7, 12), "Permission denied");
}

}  // namespace
}  // namespace ombrix::ui
