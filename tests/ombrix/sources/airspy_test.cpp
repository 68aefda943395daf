#include "ombrix/sources/airspy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ombrix/codecs/loader.h"
#include "ombrix/dsp/resample.h"
#include "support/source_peer.h"

namespace ombrix::sources {
namespace {

using test::SourcePeer;
using namespace std::chrono_literals;

// A recording stand-in for libairspy: what it was asked, and what it answers.
struct FakeAirspy {
    // Zero is success for these three results, as in libairspy; a test sets a nonzero value to
    // make that one call fail.
    int open_result = 0;
    int start_result = 0;
    int freq_result = 0;
    std::vector<std::uint32_t> rates = {10'000'000, 2'500'000};
    std::vector<std::string> calls;
    // Frequencies are kept apart from `calls`, so tuning does not shift the positions that tests
    // check there.
    std::vector<std::uint32_t> tuned;
    // Stays -1 until set_linearity_gain is called; real steps start at 0, so the two cannot be
    // confused.
    int step = -1;
    // start_rx stores both pointers, which lets a test play the library's side and call back with
    // the context that the source supplied.
    airspy_sample_block_cb_fn callback = nullptr;
    void* ctx = nullptr;
};
FakeAirspy fake;
// Any non-null address will do: the fakes ignore their device argument and nothing here
// dereferences it.
airspy_device* const DEVICE = reinterpret_cast<airspy_device*>(0x1234);

// Fills the table with lambdas that convert to plain function pointers. Several use the comma
// operator to record and return 0 in one expression, because push_back returns void. Tuning, gain
// steps, bias and the two read functions leave no entry in `calls`.
AirspyApi fake_api() {
    AirspyApi a{};
    a.open = [](airspy_device** d) {
        fake.calls.push_back("open");
        *d = fake.open_result == 0 ? DEVICE : nullptr;
        return fake.open_result;
    };
    a.close = [](airspy_device*) { return fake.calls.push_back("close"), 0; };
    a.set_samplerate = [](airspy_device*, std::uint32_t r) {
        return fake.calls.push_back("samplerate " + std::to_string(r)), 0;
    };
    a.set_sample_type = [](airspy_device*, airspy_sample_type t) {
        return fake.calls.push_back("sample_type " + std::to_string(int(t))), 0;
    };
    a.set_freq = [](airspy_device*, std::uint32_t f) {
        fake.tuned.push_back(f);
        return fake.freq_result;
    };
    a.set_linearity_gain = [](airspy_device*, std::uint8_t s) { return fake.step = s, 0; };
    a.set_lna_agc = [](airspy_device*, std::uint8_t on) {
        return fake.calls.push_back("lna_agc " + std::to_string(on)), 0;
    };
    a.set_mixer_agc = [](airspy_device*, std::uint8_t on) {
        return fake.calls.push_back("mixer_agc " + std::to_string(on)), 0;
    };
    a.set_rf_bias = [](airspy_device*, std::uint8_t) { return 0; };
    a.start_rx = [](airspy_device*, airspy_sample_block_cb_fn cb, void* ctx) {
        fake.calls.push_back("start_rx");
        fake.callback = cb;
        fake.ctx = ctx;
        return fake.start_result;
    };
    a.stop_rx = [](airspy_device*) { return fake.calls.push_back("stop_rx"), 0; };
    // A query in two steps, as in libairspy: with len 0, buf receives the number of rates;
    // otherwise it receives the rates, at most len of them and no more than the fake has.
    a.get_samplerates = [](airspy_device*, std::uint32_t* buf, std::uint32_t len) {
        if (len == 0) {
            *buf = static_cast<std::uint32_t>(fake.rates.size());
        } else {
            for (std::uint32_t i = 0; i < len && i < fake.rates.size(); ++i) buf[i] = fake.rates[i];
        }
        return 0;
    };
    a.board_id_read = [](airspy_device*, std::uint8_t*) { return 0; };
    return a;
}

const AirspyApi API = fake_api();

class AirspyFake : public ::testing::Test {
protected:
    // `fake` is global and outlives a test, so without this a failure arranged by one test would
    // leak into the next. Tests that loop over cases repeat the reset themselves.
    void SetUp() override { fake = FakeAirspy{}; }
    // Opens the source without start(), so what follows runs on the test's own thread and needs no
    // locking.
    std::shared_ptr<AirspySource> opened() {
        auto s = std::make_shared<AirspySource>();
        s->open(API);
        return s;
    }
    // A transfer of `n` samples of amplitude `a` at the library's side.
    static int deliver(AirspySource& s, int n, float a = 0.5f, std::uint64_t dropped = 0) {
        std::vector<float> data(2 * std::size_t(std::max(n, 0)), a);
        airspy_transfer t{};
        t.device = DEVICE;
        t.ctx = &s;
        t.samples = data.data();
        t.sample_count = n;
        t.dropped_samples = dropped;
        return SourcePeer::transfer(s, t);
    }
};

// In each case the lowest reported rate is expected, whatever its place in the list. The
// resampler's reduced ratio brings every one of them to 2.048 MS/s: 2,500,000 * 512 / 625,
// 3,000,000 * 256 / 375 and 2,000,000 * 128 / 125 all give 2,048,000.
TEST_F(AirspyFake, RateChoice) {
    struct Case {
        std::vector<std::uint32_t> rates;
        std::uint32_t rate;
        const char* info;
        int up, down;
    };
    const Case cases[] = {
        {{10'000'000, 2'500'000}, 2'500'000, "Airspy, 2.5 MS/s", 512, 625},
        {{6'000'000, 3'000'000}, 3'000'000, "Airspy, 3.0 MS/s", 256, 375},
        {{3'000'000, 2'500'000}, 2'500'000, "Airspy, 2.5 MS/s", 512, 625},
        {{2'000'000}, 2'000'000, "Airspy, 2.0 MS/s", 128, 125},
    };
    for (const Case& c : cases) {
        fake = FakeAirspy{};
        fake.rates = c.rates;
        auto s = opened();
        EXPECT_EQ(s->fs_raw.load(), double(c.rate));
        EXPECT_EQ(s->info(), c.info);
        EXPECT_EQ(SourcePeer::resampler(*s)->up(), c.up);
        EXPECT_EQ(SourcePeer::resampler(*s)->down(), c.down);
        // Index 0 is "open"; the sample type has to be set before the rate. The seq of 1 below
        // comes from the tuning that open() itself does.
        EXPECT_EQ(fake.calls[1], "sample_type 0");
        EXPECT_EQ(fake.calls[2], "samplerate " + std::to_string(c.rate));
        EXPECT_EQ(s->seq.load(), 1);
    }
}

// The correction scales the requested frequency and the result is rounded to the nearest hertz. At
// -1.5 ppm, 225,648,000 loses 338.472 Hz and becomes 225,647,661.528, so 225,647,662 is tuned;
// truncation would give a hertz less.
TEST_F(AirspyFake, TuningWithCrystalCorrection) {
    struct Case {
        double ppm;
        std::uint32_t hz;
    };
    for (const Case c : {Case{0, 225'648'000}, Case{10, 225'650'256}, Case{-1.5, 225'647'662}}) {
        fake = FakeAirspy{};
        auto s = std::make_shared<AirspySource>();
        // Set before open(), so that the first tuning already carries the correction and `tuned`
        // holds a single entry.
        s->ppm = c.ppm;
        s->open(API);
        EXPECT_EQ(fake.tuned, std::vector<std::uint32_t>{c.hz}) << c.ppm;
    }
    // Frequency and correction together tune twice: the old correction, then the new one.
    fake = FakeAirspy{};
    auto s = opened();
    SourcePeer::apply(*s, Pending{.freq = 174'928'000.0, .ppm = 10.0});
    // The first entry is from open(). Then 174,928,000 goes out uncorrected, and 10 ppm of it,
    // 1749.28 Hz, makes the third entry. Each accepted tuning raises seq by one, hence 3.
    EXPECT_EQ(fake.tuned, (std::vector<std::uint32_t>{225'648'000, 174'928'000, 174'929'749}));
    EXPECT_EQ(s->seq.load(), 3);
    SourcePeer::apply(*s, Pending{.ppm = 0.0});
    EXPECT_EQ(fake.tuned.back(), 174'928'000u);
    EXPECT_EQ(s->seq.load(), 4);
    // 5e9 Hz does not fit the 32-bit frequency of the library's call, and NAN has no integer
    // value. Both must be refused with seq unchanged.
    EXPECT_THROW(SourcePeer::apply(*s, Pending{.freq = 5e9}), std::runtime_error);
    EXPECT_THROW(SourcePeer::apply(*s, Pending{.freq = NAN}), std::runtime_error);
    EXPECT_EQ(s->seq.load(), 4);
}

TEST_F(AirspyFake, RefusedRetuneKeepsTheNumbering) {
    auto s = opened();
    // Set only after opened(), because open() tunes as well and would already fail.
    fake.freq_result = -1;
    EXPECT_THROW(SourcePeer::apply(*s, Pending{.freq = 174'928'000.0}), std::runtime_error);
    EXPECT_EQ(s->seq.load(), 1);
    EXPECT_EQ(s->freq.load(), 225'648'000.0);
}

// The requested gain is a step from 0 to 21, clamped at both ends, and the reported gain is 2 dB a
// step: 14.0 gives step 14 and 28 dB, 49.6 gives step 21 and 42 dB. No gain at all turns on both
// AGCs and reports NaN. Unlike a retune, a gain change leaves seq alone.
TEST_F(AirspyFake, Gains) {
    struct Case {
        std::optional<double> gain;
        int step;  // -1: the AGCs
        double gain_db;
    };
    const Case cases[] = {
        {std::nullopt, -1, NAN}, {14.0, 14, 28.0}, {0.0, 0, 0.0}, {49.6, 21, 42.0}, {-1.0, 0, 0.0}};
    for (const Case& c : cases) {
        fake = FakeAirspy{};
        auto s = opened();
        const long seq = s->seq;
        // Drops what open() recorded, so that the counts below cover the AGC calls of this apply
        // alone.
        fake.calls.clear();
        SourcePeer::apply(*s, Pending{.gain = c.gain});
        EXPECT_EQ(fake.step, c.step);
        if (c.step < 0) {
            EXPECT_TRUE(std::isnan(s->gain_db.load()));
            EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "lna_agc 1"), 1);
            EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "mixer_agc 1"), 1);
        } else {
            EXPECT_EQ(s->gain_db.load(), c.gain_db);
        }
        EXPECT_EQ(s->seq.load(), seq);
    }
    // The 22 entries match steps 0 to 21, and they are available without opening a device.
    EXPECT_EQ(AirspySource().gains().size(), 22u);
}

// Transfers are gathered into blocks of 131072 samples, so four of 65536 make two blocks. The
// resampled size corresponds to whole groups of 625 input samples: 131072 holds 209 of them, and
// 209 * 512 is 107008.
TEST_F(AirspyFake, TransfersBecomeResampledBlocks) {
    auto s = opened();
    s->running = true;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(deliver(*s, 65536), 0);
    ASSERT_EQ(s->q.size(), 2u);
    const auto first = s->q.get(0ms);
    EXPECT_EQ(first->raw.size(), 131072u);
    EXPECT_EQ(first->iq.size(), 107008u);
    EXPECT_EQ(first->fs_raw, 2'500'000.0);
    EXPECT_EQ(first->seq, 1);
    EXPECT_EQ(s->clip.load(), 0.0);
    // A retune empties what was gathered: the next block holds only samples after it.
    deliver(*s, 65536);
    SourcePeer::apply(*s, Pending{.freq = 174'928'000.0});
    deliver(*s, 65536);
    // Still only the second block from before. Had the half block gathered ahead of the retune
    // survived, this transfer would have completed a block mixing two frequencies.
    EXPECT_EQ(s->q.size(), 1u);
    deliver(*s, 65536, 0.99f);
    ASSERT_EQ(s->q.size(), 2u);
    // Discards that older block, so that the next one is the block gathered after the retune.
    s->q.get(0ms);
    const auto after = s->q.get(0ms);
    EXPECT_EQ(after->seq, 2);
    EXPECT_EQ(after->raw.size(), 131072u);
    EXPECT_EQ(s->clip.load(), 0.5);  // |0.99 + 0.99j| > 0.98 in the second half
}

// An overrun is counted once per transfer that reports a loss, not per lost sample: 5 dropped
// samples add 1. Counts of zero or below add nothing to the queue.
TEST_F(AirspyFake, DroppedSamplesAndStoppedStream) {
    auto s = opened();
    s->running = true;
    deliver(*s, 1000, 0.1f, 5);
    EXPECT_EQ(s->q.overruns(), 1);
    deliver(*s, 0);
    deliver(*s, -7);
    s->running = false;
    // 200000 samples would fill a block if they were accepted. With `running` false the transfer
    // is ignored, its drop count included, and the nonzero return tells libairspy to stop
    // streaming.
    EXPECT_EQ(deliver(*s, 200000, 0.1f, 9), -1);
    EXPECT_EQ(s->q.overruns(), 1);
    EXPECT_EQ(s->q.size(), 0u);
}

// The thread: the device is stopped and closed on every way out.
TEST_F(AirspyFake, RunClosesTheDeviceOnEveryPath) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> tail;  // the last calls
        std::string error;
    };
    // A failed open leaves no handle, so no close may follow it. Once open has succeeded, close
    // must come last, and a refused start_rx is not followed by stop_rx.
    const Case cases[] = {
        {"no receiver",
         [] { fake.open_result = -5; },
         {"open"},
         "RuntimeError: No Airspy found (or no permission for its USB device)."},
        {"no rate",
         [] { fake.rates.clear(); },
         {"open", "close"},
         "RuntimeError: Airspy reports no sample rate."},
        {"start refused",
         [] { fake.start_result = -1; },
         {"start_rx", "close"},
         "RuntimeError: Airspy: start_rx failed"},
    };
    for (const Case& c : cases) {
        fake = FakeAirspy{};
        // Has to come after the reset, which would otherwise wipe the arranged failure.
        c.arrange();
        auto s = std::make_shared<AirspySource>();
        // The null library handle means that no shared object is involved; the table alone is what
        // the source uses.
        SourcePeer::set_loader(*s, [] { return AirspyLib{nullptr, API}; });
        std::vector<std::string> errors;
        s->on_error = [&](const std::string& t) { errors.push_back(t); };
        s->running = true;
        // Called directly instead of through start(), so `errors` and `fake.calls` can be read
        // without a lock as soon as it returns.
        SourcePeer::run_safe(*s);
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.what;
        ASSERT_GE(fake.calls.size(), c.tail.size()) << c.what;
        EXPECT_EQ(
            std::vector<std::string>(fake.calls.end() - std::ptrdiff_t(c.tail.size()), fake.calls.end()),
            c.tail)
            << c.what;
    }
}

// Streaming through the callback that the library was given, and a normal stop.
TEST_F(AirspyFake, StreamsAndStops) {
    auto s = std::make_shared<AirspySource>();
    SourcePeer::set_loader(*s, [] { return AirspyLib{nullptr, API}; });
    // Guards `opened` and `errors`, which the source's callbacks may write from its own thread
    // while the test polls.
    std::mutex m;
    std::vector<std::string> errors;
    bool opened = false;
    s->on_open = [&] {
        std::lock_guard lock(m);
        opened = true;
    };
    s->on_error = [&](const std::string& t) {
        std::lock_guard lock(m);
        errors.push_back(t);
    };
    s->start();
    for (int i = 0; i < 2000; ++i) {
        std::lock_guard lock(m);
        if (opened) break;
        std::this_thread::sleep_for(1ms);
    }
    // By the time on_open has been seen, start_rx is expected to have stored the callback.
    ASSERT_TRUE(fake.callback);
    std::vector<float> data(2 * 1000, 0.1f);
    airspy_transfer t{};
    // The context must be the one given to start_rx, as it is the callback's only way back to the
    // source.
    t.ctx = fake.ctx;
    t.samples = data.data();
    t.sample_count = 1000;
    EXPECT_EQ(fake.callback(&t), 0);
    // sample_count still says 1000, so the pointer itself has to be checked before any sample is
    // read. The return of 0 keeps the stream going.
    t.samples = nullptr;  // a transfer without samples is skipped
    EXPECT_EQ(fake.callback(&t), 0);
    s->stop();
    // Reception is stopped before the device is closed, and nothing is called on the device after
    // that.
    EXPECT_EQ(fake.calls.back(), "close");
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "stop_rx");
    EXPECT_TRUE(errors.empty());
}

// Stand-in libraries through the program's loader: a complete one loads and its open fails like a
// bus without a receiver; one that lacks a function does not load.
TEST(AirspyLibrary, StandInsThroughTheLoader) {
    const auto run = [](const char* folder) {
        auto s = std::make_shared<AirspySource>();
        const std::string dir = std::string(OMBRIX_FAKE_AIRSPY_DIR) + "/" + folder;
        // `dir` is captured by value because `s`, declared before it, is destroyed after it and
        // keeps the loader.
        SourcePeer::set_loader(*s, [dir] {
            return AirspySource::load_library(codecs::SearchDirs{dir, std::nullopt});
        });
        std::string error;
        s->on_error = [&](const std::string& t) { error = t; };
        s->running = true;
        SourcePeer::run_safe(*s);
        return error;
    };
    EXPECT_EQ(run("airspy"), "RuntimeError: No Airspy found (or no permission for its USB device).");
    const std::string missing = run("airspy_incomplete");
    // rfind with position 0 matches only at the start, which makes this a prefix test; the rest of
    // the message depends on where the library was found.
    EXPECT_EQ(missing.rfind("RuntimeError: Function airspy_board_id_read not found in ", 0), 0u) << missing;
}

// On Linux the soname is tried before any other system's name: a folder that holds both a
// stand-in named airspy.dll (one that would not bind) and a complete libairspy.so.0 gives the latter.
TEST(AirspyLibrary, LinuxNameFirst) {
    char tmpl[] = "/tmp/airspy-names-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::filesystem::path fake_dir = OMBRIX_FAKE_AIRSPY_DIR;
    // Were this name tried first, binding would fail and `loaded` would hold an error text instead
    // of a path.
    std::filesystem::copy_file(fake_dir / "airspy_incomplete" / "libairspy.so.0", dir / "airspy.dll");
    std::filesystem::copy_file(fake_dir / "airspy" / "libairspy.so.0", dir / "libairspy.so.0");
    std::string loaded;
    try {
        loaded = AirspySource::load_library(codecs::SearchDirs{dir.string(), std::nullopt}).lib->path();
    } catch (const std::exception& e) {
        // Keeping the message lets the comparison below show why loading failed, and catching here
        // makes sure the folder is still removed.
        loaded = e.what();
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(loaded, (dir / "libairspy.so.0").string());
}

// A library that is missing is named together with the package that brings it.
TEST(AirspyLibrary, MissingLibraryNamesItsPackage) {
    // This list replaces the default library names, so the result does not depend on whether
    // libairspy is installed.
    constexpr std::string_view absent[] = {"libairspy-absent.so.0"};
    std::string message;
    try {
        AirspySource::load_library(codecs::SearchDirs{}, absent);
    } catch (const codecs::LoadError& e) {
        message = e.what();
    }
    // The name appears twice because the dynamic linker's own message repeats it. The package
    // named is libairspy0 even though a different file was asked for.
    EXPECT_EQ(
        message,
        "Could not load libairspy-absent.so.0: libairspy-absent.so.0: cannot open shared object file: No "
        "such file or directory (install the Debian package libairspy0)");
}

// The real library, when installed, loads with all thirteen functions (no device is touched).
TEST(AirspyLibrary, LoadsAndBindsEverything) {
    // Declared outside the try block so that the library handle lives on while the pointers are
    // checked.
    AirspyLib lib;
    try {
        lib = AirspySource::load_library();
    } catch (const codecs::LoadError& e) {
        GTEST_SKIP() << e.what();
    }
    const AirspyApi& a = lib.api;
    for (const void* fn :
         {(const void*)a.open, (const void*)a.close, (const void*)a.set_samplerate,
          (const void*)a.set_sample_type, (const void*)a.set_freq, (const void*)a.set_linearity_gain,
          (const void*)a.set_lna_agc, (const void*)a.set_mixer_agc, (const void*)a.set_rf_bias,
          (const void*)a.start_rx, (const void*)a.stop_rx, (const void*)a.get_samplerates,
          (const void*)a.board_id_read})
        EXPECT_NE(fn, nullptr);
}

}  // namespace
}  // namespace ombrix::sources
