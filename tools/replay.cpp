// ombrix-replay: feeds a recorded I/Q file through the receiver as fast as it can (or in real
// time) and prints one JSON snapshot line per second of signal, then the real-time factor.
// A developer tool for end-to-end checks on recordings and for measuring the receiver's cost.
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ombrix/dsp/receiver.h"
#include "ombrix/dsp/resample.h"
#include "ombrix/native/binding.h"

namespace {

using ombrix::dsp::cf32;

struct Options {
    std::string file;
    std::string format;
    double rate = ombrix::dsp::FS;
    std::optional<std::uint32_t> select;
    bool realtime = false;
    bool full = false;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "%s\nusage: ombrix-replay FILE [--format u8|s16|cf32] [--rate HZ] [--select SID] "
                 "[--realtime] [--full]\n",
                 why.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value for " + a);
            return argv[++i];
        };
        try {
            if (a == "--format") {
                o.format = next();
            } else if (a == "--rate") {
                o.rate = std::stod(next());
            } else if (a == "--select") {
                o.select = static_cast<std::uint32_t>(std::stoul(next(), nullptr, 0));
            } else if (a == "--realtime") {
                o.realtime = true;
            } else if (a == "--full") {
                o.full = true;
            } else if (!a.empty() && a[0] == '-') {
                usage("unknown option " + a);
            } else if (o.file.empty()) {
                o.file = a;
            } else {
                usage("more than one file");
            }
        } catch (const std::logic_error&) {
            usage("bad number for " + a);
        }
    }
    if (o.file.empty()) usage("no file");
    if (o.format.empty()) {
        const auto dot = o.file.rfind('.');
        o.format = dot == std::string::npos ? "" : o.file.substr(dot + 1);
    }
    if (o.format != "u8" && o.format != "s16" && o.format != "cf32")
        usage("unknown format (u8, s16 or cf32)");
    if (!(o.rate >= 1.0)) usage("the rate must be positive");
    return o;
}

// Up to `n` complex samples; fewer at the end of the file.
std::vector<cf32> read_block(std::ifstream& in, const std::string& format, std::size_t n) {
    std::vector<cf32> out;
    if (format == "cf32") {
        out.resize(n);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n * sizeof(cf32)));
        out.resize(static_cast<std::size_t>(in.gcount()) / sizeof(cf32));
    } else if (format == "u8") {
        // rtl_tcp's unsigned 8-bit I/Q; levels are relative, so the exact scale does not matter.
        std::vector<unsigned char> raw(2 * n);
        in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount()) / 2;
        out.resize(got);
        for (std::size_t i = 0; i < got; ++i)
            out[i] = {(raw[2 * i] - 127.5f) / 127.5f, (raw[2 * i + 1] - 127.5f) / 127.5f};
    } else {
        std::vector<std::int16_t> raw(2 * n);
        in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
        const std::size_t got = static_cast<std::size_t>(in.gcount()) / 4;
        out.resize(got);
        for (std::size_t i = 0; i < got; ++i) out[i] = {raw[2 * i] / 32768.0f, raw[2 * i + 1] / 32768.0f};
    }
    return out;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void print_snapshot(ombrix::dsp::DabReceiver& rx, bool full) {
    ombrix::dsp::Snapshot s = rx.snapshot(false);
    s.events = rx.last_events(200);
    std::printf("%s\n", s.to_json(full).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        ombrix::native::load(std::filesystem::canonical("/proc/self/exe").parent_path() / "native");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::ifstream in(o.file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s: %s\n", o.file.c_str(), std::strerror(errno));
        return 1;
    }

    ombrix::dsp::DabReceiver rx;
    if (o.select) rx.select(o.select);
    std::optional<ombrix::dsp::StreamResampler> resampler;
    if (o.rate != ombrix::dsp::FS) resampler.emplace(o.rate);

    // Blocks of about 32 ms, as a device delivers them.
    const auto block_len = static_cast<std::size_t>(o.rate * 0.032);
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    double signal_s = 0.0, next_print = 1.0;
    for (;;) {
        const std::vector<cf32> raw = read_block(in, o.format, block_len);
        if (raw.empty()) break;
        signal_s += static_cast<double>(raw.size()) / o.rate;
        try {
            if (resampler)
                rx.process(resampler->process(raw), std::span<const cf32>(raw), o.rate);
            else
                rx.process(raw);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "DSP error in block: %s\n", e.what());
        }
        if (o.realtime) std::this_thread::sleep_until(wall0 + std::chrono::duration<double>(signal_s));
        if (signal_s >= next_print) {
            next_print += 1.0;
            print_snapshot(rx, o.full);
        }
    }
    const double cpu = cpu_seconds() - cpu0;
    print_snapshot(rx, o.full);
    std::printf("{\"signal_s\":%.3f,\"cpu_s\":%.3f,\"realtime_factor\":%.2f}\n", signal_s, cpu,
                cpu > 0 ? signal_s / cpu : 0.0);
    return 0;
}
