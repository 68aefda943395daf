// Ombrix entry point. Until the main window exists, the program tunes its receiver to the
// built-in ensemble simulator for a few seconds of signal and prints what it measured.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "ombrix/dsp/receiver.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"

namespace {

constexpr double DEMO_SECONDS = 8.0;

std::string db(const std::optional<double>& v) {
    if (!v) return "—";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dB", *v);
    return buf;
}

void print_summary(const ombrix::dsp::Snapshot& s) {
    const auto& e = s.ensemble;
    std::printf("\nEnsemble %04X \"%s\" (%s), %s, %d services, %d CU used\n", e.eid.value_or(0),
                e.label.c_str(), e.short_label.c_str(), e.country.value_or("unknown country").c_str(),
                e.n_services, e.used_cu);
    if (s.rf.frame)
        std::printf("Sync %s  CNR %s  MER %s  frequency offset %.1f Hz  FIC errors %.1f %%\n",
                    s.rf.sync.c_str(), db(s.rf.frame->meas.cnr).c_str(), db(s.rf.frame->meas.mer).c_str(),
                    s.rf.frame->freq_offset, s.rf.fic_err.value_or(0.0));
    for (const auto& row : s.services) {
        std::printf("  %04X  %-16s %-8s %3d kbit/s  %-8s", row.sid, row.label.c_str(), row.kind.c_str(),
                    row.bitrate.value_or(0), row.prot.c_str());
        if (row.decoding && row.decoding->audio) std::printf("  %s", row.decoding->audio->codec.c_str());
        if (row.decoding && !row.decoding->dls.empty()) std::printf("  \"%s\"", row.decoding->dls.c_str());
        std::printf("\n");
    }
    for (const auto& t : s.tii)
        std::printf("TII %d/%d  %+.1f dB  delay %.2f us\n", t.main, t.sub, t.level_db,
                    t.delay_us.value_or(0.0));
    if (s.selected && s.selected->meter.lufs_m)
        std::printf("Selected %04X: momentary loudness %.1f LUFS, true peak %.1f dBTP\n", s.selected->sid,
                    *s.selected->meter.lufs_m, s.selected->meter.max_tp);
}

}  // namespace

int main() {
    std::printf("Ombrix %s\n", OMBRIX_VERSION);
    // The FEC library sits in the "native" folder beside the executable and is loaded before any
    // other thread exists; without it the program does not start.
    try {
        ombrix::native::load(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "native");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("No window yet: receiving the built-in simulator for %.0f s of signal.\n", DEMO_SECONDS);
    try {
        ombrix::sim::DabSimulator sim;
        ombrix::dsp::DabReceiver rx;
        rx.select(static_cast<std::uint32_t>(sim.ens.services.front().sid));
        for (double t = 0.0; t < DEMO_SECONDS; t += 0.096) {
            rx.process(sim.next_frame());
            if (static_cast<int>(t / 0.096) % 20 == 19)
                rx.snapshot();  // the error windows advance per snapshot
        }
        print_summary(rx.snapshot());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Receiver stopped: %s\n", e.what());
        return 1;
    }
    return 0;
}
