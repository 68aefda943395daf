// ombrix-replay: feeds a recorded I/Q file, or the built-in ensemble simulator, through the
// receiver as fast as it can (or in real time) and prints one JSON snapshot line per second of
// signal, then the real-time factor and the peak resident memory. It can also write the simulator's signal to
// a file, so that outside DAB receivers can check it. A developer tool, not part of the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hxcommon/error_text.h"
#include "hxcommon/numfmt.h"
#include "hxcommon/numtext.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/dsp/resample.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/sources/u8_samples.h"

namespace {

using ombrix::dsp::cf32;
using Written = ombrix::dsp::DabReceiver::Written;

struct Options {
    std::string file;
    std::string format;
    double rate = ombrix::dsp::FS;
    std::optional<std::uint32_t> select;
    bool realtime = false;
    bool full = false;
    int repeat = 1;                  // times the file is played, one after the other
    std::optional<double> simulate;  // seconds of simulated signal instead of a file
    std::string write_iq;            // where to write the simulated signal (.u8 or .cf32)
    std::string slides;              // folder for the selected service's slideshow objects
};

// Seconds of input per block read from a file.
constexpr double BLOCK_S = 0.032;

// Input the tool cannot work with: a clear message and exit status 1.
class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* USAGE =
    "usage: ombrix-replay FILE [--format u8|s16|cf32] [--rate HZ] [--select SID] "
    "[--repeat N] [--realtime] [--full] [--slides DIR]\n"
    "       ombrix-replay --simulate SECONDS [--write-iq FILE.u8|FILE.cf32] [--select SID] "
    "[--realtime] [--full]\n"
    "       ombrix-replay --help\n";

// A command line the tool cannot read: the reason and the usage on stderr, exit status 2.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "%s\n%s", why.c_str(), USAGE);
    std::exit(2);
}

// The options that go together, and a file the tool can read.
Options checked(Options o) {
    // The pictures belong to one service; without one there would be nothing to write.
    if (!o.slides.empty() && !o.select)
        usage("--slides needs --select SID (the service whose pictures are written)");
    if (o.simulate) {
        if (!o.file.empty()) usage("--simulate takes no file");
        if (!(*o.simulate > 0.0)) usage("--simulate needs a positive number of seconds");
        if (o.repeat != 1) usage("--repeat goes with a file");
        const bool u8 = o.write_iq.ends_with(".u8"), cf32 = o.write_iq.ends_with(".cf32");
        if (!o.write_iq.empty() && !u8 && !cf32) usage("--write-iq needs a file ending in .u8 or .cf32");
        return o;
    }
    if (!o.write_iq.empty()) usage("--write-iq goes with --simulate");
    if (o.file.empty()) usage("no file");
    // A folder opens as an empty stream and would pass for an empty recording.
    if (std::filesystem::is_directory(o.file)) throw BadInput(o.file + " is a folder, not a recording");
    if (o.format.empty()) {
        const auto dot = o.file.rfind('.');
        o.format = dot == std::string::npos ? "" : o.file.substr(dot + 1);
    }
    if (o.format != "u8" && o.format != "s16" && o.format != "cf32")
        usage("unknown format (u8, s16 or cf32)");
    if (!(o.rate >= 1.0)) usage("the rate must be positive");
    if (static_cast<std::size_t>(o.rate * BLOCK_S) == 0)
        throw BadInput("--rate " + hx::shortest(o.rate) + " is too low: a block of " +
                       hx::shortest(BLOCK_S * 1000) + " ms would hold no sample");
    return o;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value for " + a);
            return argv[++i];
        };
        auto number = [&]() {
            const auto v = hx::parse_double(next());
            if (!v) usage("bad number for " + a);
            return *v;
        };
        try {
            if (a == "--help" || a == "-h") {
                std::fputs(USAGE, stdout);
                std::exit(0);
            } else if (a == "--format") {
                o.format = next();
            } else if (a == "--rate") {
                o.rate = number();
            } else if (a == "--select") {
                const std::string text = next();
                std::size_t used = 0;
                const unsigned long long sid = std::stoull(text, &used, 0);
                // An SId has 32 bits at most; a larger number is a mistake, not a service.
                if (used != text.size() || text.starts_with('-') || sid > 0xFFFFFFFFull)
                    throw BadInput("--select " + text + " is not a service identifier (0 to 0xFFFFFFFF)");
                o.select = static_cast<std::uint32_t>(sid);
            } else if (a == "--repeat") {
                const double n = number();
                if (!(n >= 1.0 && n <= 1e6) || n != std::floor(n))
                    throw BadInput("--repeat needs a whole number of plays from 1 to 1000000");
                o.repeat = static_cast<int>(n);
            } else if (a == "--realtime") {
                o.realtime = true;
            } else if (a == "--full") {
                o.full = true;
            } else if (a == "--simulate") {
                o.simulate = number();
            } else if (a == "--write-iq") {
                o.write_iq = next();
            } else if (a == "--slides") {
                o.slides = next();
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
    return checked(std::move(o));
}

// Why the program stops when the mapped recording is cut short under it: reading a page beyond
// the new end raises SIGBUS. Filled before the handler is installed; the handler only writes it.
char truncated_message[512];
std::size_t truncated_message_length = 0;

extern "C" void on_recording_truncated(int) {
    const ssize_t written = ::write(STDERR_FILENO, truncated_message, truncated_message_length);
    (void)written;
    std::_Exit(1);
}

// A recording mapped into memory, read block by block straight from the page cache, and played
// again from the start as often as asked, as one continuous stream. The file must not change while
// it is read: a changed size or modification time ends the run with a message.
class RecordingReader {
public:
    RecordingReader(const std::string& file, std::string format, int plays, std::size_t block_samples)
        : file_(file), format_(std::move(format)), plays_left_(plays - 1) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
        if (::fstat(fd_, &opened_) != 0) fail("cannot read " + file + ": " + std::strerror(errno));
        if (!S_ISREG(opened_.st_mode)) fail(file + " is not a regular file, which a recording must be");
        const std::size_t bytes = static_cast<std::size_t>(opened_.st_size);
        const std::size_t block_bytes = block_samples * sample_bytes();
        if (bytes < block_bytes)
            fail(file + " holds " + std::to_string(bytes) + " bytes, less than one block of " +
                 hx::shortest(BLOCK_S * 1000) + " ms (" + std::to_string(block_bytes) + " bytes)");
        void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) fail("cannot map " + file + ": " + std::strerror(errno));
        ::madvise(map, bytes, MADV_SEQUENTIAL);
        map_ = std::span(static_cast<const unsigned char*>(map), bytes);
        // Whole samples only: a play's trailing part of a sample is dropped.
        play_ = map_.first(bytes - bytes % sample_bytes());
        const int length = std::snprintf(truncated_message, sizeof truncated_message,
                                         "%s was shortened while being read\n", file.c_str());
        truncated_message_length =
            std::min(static_cast<std::size_t>(std::max(length, 0)), sizeof truncated_message - 1);
        struct sigaction action {};
        action.sa_handler = on_recording_truncated;
        ::sigaction(SIGBUS, &action, nullptr);
    }
    ~RecordingReader() {
        if (!map_.empty()) ::munmap(const_cast<unsigned char*>(map_.data()), map_.size());
        ::close(fd_);
    }
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Takes the next block of up to `n` complex samples; fewer at the end of the last play.
    // Returns the number taken.
    std::size_t read(std::size_t n) {
        check_unchanged();
        const std::size_t want = n * sample_bytes();
        const std::size_t left = play_.size() - offset_;
        if (want <= left || plays_left_ == 0) {
            block_ = play_.subspan(offset_, std::min(want, left));
            offset_ += block_.size();
        } else {
            // A block across the seam of two plays is put together in a buffer of its own.
            seam_.assign(play_.begin() + static_cast<std::ptrdiff_t>(offset_), play_.end());
            while (seam_.size() < want && plays_left_ > 0) {
                --plays_left_;
                offset_ = std::min(want - seam_.size(), play_.size());
                seam_.insert(seam_.end(), play_.begin(),
                             play_.begin() + static_cast<std::ptrdiff_t>(offset_));
            }
            block_ = seam_;
        }
        return block_.size() / sample_bytes();
    }

    // The block taken last, converted into `out` (as many samples as were taken). Samples
    // converted from integers are finite; floats from a file may be anything.
    Written convert(std::span<cf32> out) const {
        const std::size_t count = block_.size() / sample_bytes();
        if (format_ == "cf32") {
            std::memcpy(out.data(), block_.data(), count * sizeof(cf32));
            return Written::unchecked;
        }
        if (format_ == "u8") {
            // Levels are relative, so the exact scale does not matter.
            ombrix::sources::convert_u8_iq(block_, out.first(count), 127.5f, 127.5f);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t re, im;
                std::memcpy(&re, &block_[4 * i], 2);
                std::memcpy(&im, &block_[4 * i + 2], 2);
                out[i] = {re / 32768.0f, im / 32768.0f};
            }
        }
        return Written::finite;
    }

    // The same in the reader's own buffer, valid until the next read.
    std::span<const cf32> samples() {
        samples_.resize(block_.size() / sample_bytes());
        convert(samples_);
        return samples_;
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        ::close(fd_);
        throw BadInput(why);
    }

    // A file written to or cut while mapped would hand over a mix of two recordings.
    void check_unchanged() const {
        struct stat now {};
        if (::fstat(fd_, &now) != 0 || now.st_size != opened_.st_size ||
            now.st_mtim.tv_sec != opened_.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
            throw BadInput(file_ + " changed while being read");
    }

    std::size_t sample_bytes() const { return format_ == "cf32" ? sizeof(cf32) : format_ == "u8" ? 2 : 4; }

    std::string file_;
    std::string format_;
    int plays_left_;
    int fd_ = -1;
    struct stat opened_ {};
    std::span<const unsigned char> map_;    // the whole file
    std::span<const unsigned char> play_;   // its whole samples
    std::size_t offset_ = 0;                // in play_, of the next block
    std::span<const unsigned char> block_;  // the block taken last: in the map or in seam_
    std::vector<unsigned char> seam_;
    std::vector<cf32> samples_;
};

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Only letters, digits, '.', '-' and '_' of a name that came off the air, without leading dots
// and at most 100 characters, so that it can never name a place outside the folder.
std::string safe_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (keep && !(c == '.' && out.empty())) out += c;
        if (out.size() == 100) break;
    }
    return out;
}

// Writes each slideshow object of the selected service once, as <transport id>-<content name>.
class SlideWriter {
public:
    explicit SlideWriter(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
    }
    void poll(const ombrix::dsp::DabReceiver& rx) {
        const ombrix::dsp::PadDecoder* pad = rx.selected_pad();
        if (!pad || !pad->slide || pad->slide == last_) return;
        last_ = pad->slide;
        const std::filesystem::path path =
            dir_ / (std::to_string(last_->transport_id) + "-" + safe_name(last_->name));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(last_->body.data()),
                  static_cast<std::streamsize>(last_->body.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }

private:
    std::filesystem::path dir_;
    std::shared_ptr<const ombrix::dsp::MotObject> last_;
};

void print_snapshot(ombrix::dsp::DabReceiver& rx, bool full) {
    ombrix::dsp::Snapshot s = rx.snapshot(full);
    s.events = std::make_shared<const std::vector<ombrix::dsp::Event>>(rx.last_events(200));
    std::printf("%s\n", s.to_json(full).c_str());
}

}  // namespace

// Where the samples come from: a file of any supported format and rate, or the simulator.
class Input {
public:
    explicit Input(const Options& o) : o_(o) {
        if (o.simulate) {
            sim_.emplace();
            if (!o.write_iq.empty()) {
                out_.open(o.write_iq, std::ios::binary);
                if (!out_)
                    throw std::runtime_error("cannot write " + o.write_iq + ": " + std::strerror(errno));
            }
            return;
        }
        file_.emplace(o.file, o.format, o.repeat, block_samples());
    }

    double rate() const { return sim_ ? ombrix::dsp::FS : o_.rate; }
    std::optional<double> tuned_hz() const { return sim_ ? std::optional<double>(sim_->freq) : std::nullopt; }

    // Takes the next block of about 32 ms; returns its number of samples, 0 at the end.
    std::size_t next(double signal_s) {
        if (file_) return file_->read(block_samples());
        if (signal_s >= *o_.simulate) return 0;
        frame_ = sim_->next_frame();
        if (out_.is_open()) write(frame_);
        return frame_.size();
    }
    // The block's samples written into `out`, or in a buffer of the input's own (valid until the
    // next block).
    Written convert(std::span<cf32> out) const {
        if (file_) return file_->convert(out);
        std::copy(frame_.begin(), frame_.end(), out.begin());
        return Written::unchecked;
    }
    std::span<const cf32> samples() { return file_ ? file_->samples() : std::span<const cf32>(frame_); }

private:
    // u8 as rtl_tcp delivers it, the inverse of the reader's (v - 127.5) / 127.5.
    void write(const std::vector<cf32>& x) {
        if (o_.write_iq.ends_with(".cf32")) {
            out_.write(reinterpret_cast<const char*>(x.data()),
                       static_cast<std::streamsize>(x.size() * sizeof(cf32)));
        } else {
            std::vector<unsigned char> u8(2 * x.size());
            auto quantise = [](float v) {
                return static_cast<unsigned char>(std::clamp(std::lround(127.5f + 127.5f * v), 0L, 255L));
            };
            for (std::size_t i = 0; i < x.size(); ++i) {
                u8[2 * i] = quantise(x[i].real());
                u8[2 * i + 1] = quantise(x[i].imag());
            }
            out_.write(reinterpret_cast<const char*>(u8.data()), static_cast<std::streamsize>(u8.size()));
        }
        if (!out_) throw std::runtime_error("cannot write " + o_.write_iq);
    }

    std::size_t block_samples() const { return static_cast<std::size_t>(o_.rate * BLOCK_S); }

    const Options& o_;
    std::optional<RecordingReader> file_;
    std::ofstream out_;
    std::optional<ombrix::sim::DabSimulator> sim_;
    std::vector<cf32> frame_;
};

int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const BadInput& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        ombrix::native::load(std::filesystem::canonical("/proc/self/exe").parent_path() / "native");
        Input input(o);
        ombrix::dsp::DabReceiver rx;
        if (const auto hz = input.tuned_hz()) {
            rx.event("Tune", hx::fmt(*hz / 1e6, "{:.3f} MHz"));
            if (const auto channel = ombrix::dsp::channel_of(*hz)) rx.channel = std::string(*channel);
        }
        if (o.select) rx.select(o.select);
        std::optional<SlideWriter> slides;
        if (!o.slides.empty()) slides.emplace(o.slides);
        std::optional<ombrix::dsp::StreamResampler> resampler;
        if (input.rate() != ombrix::dsp::FS) resampler.emplace(input.rate());

        const double cpu0 = cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        double signal_s = 0.0, next_print = 1.0;
        for (;;) {
            const std::size_t n = input.next(signal_s);
            if (n == 0) break;
            signal_s += static_cast<double>(n) / input.rate();
            try {
                if (resampler) {
                    const std::span<const cf32> raw = input.samples();
                    rx.process(resampler->process(raw), raw, input.rate());
                } else {
                    // At the receiver's rate the samples go straight into its stream window.
                    rx.process_in_place(n, [&](std::span<cf32> window) { return input.convert(window); });
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "DSP error in block: %s\n", hx::error_text(e).c_str());
            }
            if (slides) slides->poll(rx);
            if (o.realtime) std::this_thread::sleep_until(wall0 + std::chrono::duration<double>(signal_s));
            if (signal_s >= next_print) {
                next_print += 1.0;
                print_snapshot(rx, o.full);
            }
        }
        const double cpu = cpu_seconds() - cpu0;
        print_snapshot(rx, o.full);
        // Peak resident memory of the whole run, so long runs show whether memory stays flat.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("{\"signal_s\":%s,\"cpu_s\":%s,\"realtime_factor\":%s,\"max_rss_kb\":%ld}\n",
                    hx::fmt(signal_s, "{:.3f}").c_str(), hx::fmt(cpu, "{:.3f}").c_str(),
                    hx::fmt(cpu > 0 ? signal_s / cpu : 0.0, "{:.2f}").c_str(), usage.ru_maxrss);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
