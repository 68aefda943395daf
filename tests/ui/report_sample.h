// A realistic hand-made snapshot for the report page's tests: spectrum, impulse response,
// per-carrier MER, services, transmitters and a selected service with loudness.
#pragma once

#include <cmath>
#include <memory>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/dsp/tables.h"
#include "report/snapshots.h"

namespace ombrix::test {

// Starts from the locked snapshot and overwrites its spectrum, impulse response and per-carrier
// MER, then adds three services, two transmitters and a metered selection. The parts describe one
// reception: the echo near 100 us appears in the impulse response, the peak list and the second
// transmitter. Each call builds a fresh snapshot that the caller may change; just the meter record
// is computed once and copied.
inline dsp::Snapshot report_sample(double cnr = 20.0) {
    dsp::Snapshot s = report::test::locked(cnr, cnr - 2.0, cnr - 8.0);
    auto sp = std::make_shared<dsp::SpectrumResult>();
    std::vector<double> f;
    std::vector<float> db;
    for (int i = 0; i < 64; ++i) {
        f.push_back(-1'024'000.0 + i * 32'000.0);
        // The comparison is strict, so the points at exactly -768 kHz (i = 8) and +768 kHz (i =
        // 56) get -75 dB, leaving 47 points at -30 dB.
        db.push_back(std::abs(f.back()) < 768'000 ? -30.0f : -75.0f);
    }
    sp->f = std::make_shared<const std::vector<double>>(f);
    sp->db = std::make_shared<const std::vector<float>>(db);
    sp->inband_db = -30.0;
    sp->edge = 970'000.0;
    sp->shoulder_l = -42.25;
    sp->shoulder_r = -41.5;
    sp->bw99 = 1'537'400.0;
    s.spectrum = sp;
    std::vector<float> delay, level;
    for (int i = 0; i < 16; ++i) {
        delay.push_back(-50.0f + i * 25.0f);
        // Index 2 falls at -50 + 2 * 25 = 0 us and index 6 at 100 us, the grid point nearest the
        // 99.6 us peak below.
        level.push_back(i == 2 ? 0.0f : (i == 6 ? -12.0f : -40.0f));
    }
    s.cir.delay_us = std::make_shared<const std::vector<float>>(delay);
    s.cir.level_db = std::make_shared<const std::vector<float>>(level);
    std::vector<float> mer(dsp::CARRIERS.size());
    for (std::size_t i = 0; i < mer.size(); ++i) mer[i] = 18.0f + float(i % 7);
    s.rf.frame->meas.mer_carrier = std::make_shared<const std::vector<float>>(mer);
    s.peaks = {dsp::CirPeak{0, 0.0, 1, 0.0, 0}, dsp::CirPeak{204, -12.0, 0.1, 99.6, 29.9}};

    s.ensemble.eid = 0x10AB;
    s.ensemble.label = "<b>&x Mux";
    s.ensemble.short_label = "Mux";
    s.ensemble.ecc = 0xE0;
    s.ensemble.country = "Germany";
    // Matches the service starts 0, 72 and 144 set in the loop: 3 * 72 = 216.
    s.ensemble.used_cu = 216;
    s.ensemble.n_services = 3;
    s.ensemble.n_subch = 3;
    for (int i = 0; i < 3; ++i) {
        dsp::ServiceRow r = report::test::service(0x1001 + i, "Service " + std::to_string(i + 1), true);
        r.start = i * 72;
        r.subch = i;
        r.pty = 10;
        auto fmt = std::make_shared<dsp::AudioFormat>();
        fmt->codec = "HE-AAC v2";
        r.decoding->audio = fmt;
        r.decoding->ber = 1.5e-3;
        r.decoding->ber_errors = 15;
        // Keeps the ratio consistent with the counts: 15 / 10,000 = 1.5e-3.
        r.decoding->ber_bits = 10'000;
        r.decoding->dls = "Now playing: track " + std::to_string(i + 1);
        s.services.push_back(r);
    }
    dsp::TiiEntry t1;
    t1.no = 1;
    t1.main = 12;
    t1.sub = 3;
    t1.delay_us = 0.0;
    t1.km = 0.0;
    t1.name = "North tower";
    dsp::TiiEntry t2 = t1;
    t2.no = 2;
    t2.sub = 5;
    t2.level_db = -6.0;
    t2.delay_us = 99.6;
    t2.km = 29.86;
    t2.name = "South";
    s.tii = {t1, t2};
    s.gps = dsp::Position{48.137, -11.575};
    s.pos_src = "GPS";
    s.selected = dsp::SelectedRecord{};
    // Must equal the id of a service added above; this is the first, 0x1001 + 0.
    s.selected->sid = 0x1001;
    // A meter's own record, with the gating blocks it read its loudness from.
    static const dsp::AudioMeterRecord METER = report::test::tone_meter(10.0, -23.4);
    s.selected->meter = METER;
    s.selected->meter.tp = {-3.0, -2.5};
    s.selected->meter.lufs_i = -23.4;
    s.selected->meter.lra = 6.0;
    return s;
}

}  // namespace ombrix::test
