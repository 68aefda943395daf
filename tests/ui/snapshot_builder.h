// Small receiver snapshots for page tests: only what a test sets is there, everything else as a
// fresh receiver reports it.
#pragma once

#include <QString>
#include <QStringList>
#include <complex>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join("|").toStdString() << ']';
}

namespace ombrix::test {

template <typename T>
dsp::SharedArray<T> shared(std::vector<T> values) {
    return std::make_shared<const std::vector<T>>(std::move(values));
}

// A spectrum of `points` bins over fs with a flat in-band level and the measured figures given.
inline std::shared_ptr<const dsp::SpectrumResult> spectrum(int points = 64, double fs = 2.048e6,
                                                           double level_db = -40.0,
                                                           double inband_db = -40.0) {
    auto r = std::make_shared<dsp::SpectrumResult>();
    std::vector<double> f(static_cast<std::size_t>(points));
    std::vector<float> db(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        f[static_cast<std::size_t>(i)] = -fs / 2 + fs / points * i;
        db[static_cast<std::size_t>(i)] = static_cast<float>(level_db - (i % 7) * 0.5);
    }
    r->f = shared(std::move(f));
    r->db = shared(std::move(db));
    r->inband_db = inband_db;
    r->edge = std::min(970000.0, 0.47 * fs);
    r->lo = std::min(800000.0, r->edge - 60000.0);
    r->shoulder_l = 41.25;
    r->shoulder_r = 38.0;
    r->bw99 = 1536500.0;
    return r;
}

inline dsp::FrameRf frame(std::optional<double> cnr = 20.0, std::optional<double> mer = 18.0,
                          std::optional<double> snr = 15.0) {
    dsp::FrameRf f;
    f.meas.cnr = cnr;
    f.meas.mer = mer;
    f.meas.snr = snr;
    return f;
}

inline dsp::Snapshot locked(dsp::FrameRf f = frame()) {
    dsp::Snapshot s;
    s.rf.sync = dsp::SyncState::locked;
    s.rf.frame = std::move(f);
    return s;
}

}  // namespace ombrix::test
