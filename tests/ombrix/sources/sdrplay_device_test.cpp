/*
 * Checks how the SDRplay library is looked for and how the SDRplay source drives a device, without
 * any receiver attached. The source gets its device from an opener that SourcePeer swaps in; here
 * it returns a Forward, which writes each start, tune, gain and stop into a FakeDevice owned by
 * the test. Callbacks and opener are set before the source starts, and the record is compared
 * after it has stopped. The last test pins the table of sources offered to the user.
 */
#include "ombrix/sources/sdrplay_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ombrix/sources/registry.h"
#include "ombrix/sources/sdrplay.h"
#include "support/source_peer.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using test::SourcePeer;
using namespace std::chrono_literals;

// Turns the outcome of an open into text, so that error type and message are compared together. A
// successful open gives "no error", which matches none of the expectations.
std::string refusal(const std::vector<std::string>& candidates) {
    try {
        sdrplay::open_device(225648000.0, 2048000.0, candidates);
    } catch (const std::exception& e) {
        return sources::error_text(e);
    }
    return "no error";
}

TEST(Sdrplay, LibrarySearchAndRefusal) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sdrplay-test-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "not-a-library.so") << "text";
    std::string loadable;
    for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"})
        if (fs::exists(p)) loadable = p;
    // The search needs one file that really loads as a library; without it the later cases would
    // prove nothing.
    ASSERT_FALSE(loadable.empty());
    const std::string relative = "relative-sdrplay.so";
    std::ofstream(relative) << "planted";  // in the working folder: must never be tried

    // A missing file and a relative path are both passed over, although the relative one exists,
    // so the result is the same as with no candidate.
    EXPECT_EQ(refusal({(dir / "missing.so").string(), relative}),
              "RuntimeError: SDRplay API 3 is not installed. Download and install it from "
              "https://www.sdrplay.com/api/ "
              "and restart the analyzer.");
    // The first existing absolute path decides: its load error is reported, and the loadable
    // library behind it does not replace that error.
    const std::string bad =
        refusal({(dir / "missing.so").string(), (dir / "not-a-library.so").string(), loadable});
    EXPECT_EQ(bad.rfind("OSError: ", 0), 0u) << bad;
    EXPECT_NE(bad.find("not-a-library.so"), std::string::npos) << bad;
    // The maths library loads, so this gets past the search and the loading and ends at the later
    // refusal.
    EXPECT_EQ(refusal({loadable}), "RuntimeError: SDRplay support is not available in this version yet.");
    EXPECT_EQ(sdrplay::find_api({relative}), std::nullopt);
    fs::remove(relative);
    fs::remove_all(dir);
}

// What the source asked of a device; it outlives the device, which the source destroys.
struct FakeDevice {
    // Guards tuned, gains and fail_tune while the source is running.
    std::mutex m;
    std::vector<double> tuned;
    std::vector<std::optional<double>> gains;
    int started = 0, stopped = 0;
    double gain = 7.0;
    bool fail_tune = false;
    // Points to the device only while it exists; the destructor sets it back to null.
    sdrplay::SdrplayDevice* live = nullptr;
};

struct Forward : sdrplay::SdrplayDevice {
    FakeDevice& d;
    explicit Forward(FakeDevice& fake) : d(fake) { d.live = this; }
    ~Forward() override { d.live = nullptr; }
    double fs() const override { return 2'500'000.0; }
    std::string info() const override { return "RSP test"; }
    void start() override { ++d.started; }
    void set_freq(double hz) override {
        std::lock_guard lock(d.m);
        // Thrown before the push, so tuned lists only the tunes that succeeded.
        if (d.fail_tune) throw std::runtime_error("tune failed");
        d.tuned.push_back(hz);
    }
    void set_gain(std::optional<double> g) override {
        std::lock_guard lock(d.m);
        d.gains.push_back(g);
    }
    // Reports a fixed 7.0 whatever was requested, which shows whether the source publishes the
    // device's reading or its own request.
    double gain_db() const override { return d.gain; }
    void stop() override { ++d.stopped; }
};

TEST(SdrplaySource, SettingsLoop) {
    struct Case {
        const char* what;
        std::function<void(sources::BaseSource&)> set;
        std::vector<double> tuned;
        long seq;
        std::size_t gain_calls;
    };
    // A correction scales the tuned frequency: 10 ppm on 225648000 Hz gives 225650256.48 Hz. Each
    // tune raises seq by one, so a frequency followed by a correction ends at 2, while a gain
    // change leaves it at 0.
    const Case cases[] = {
        {"ppm only", [](auto& s) { s.set_ppm(10.0); }, {225648000.0 * (1 + 10e-6)}, 1, 0},
        {"freq and ppm",
         [](auto& s) {
             s.set_freq(174928000.0);
             s.set_ppm(-2.0);
         },
         {174928000.0, 174928000.0 * (1 - 2e-6)},
         2,
         0},
        {"gain only", [](auto& s) { s.set_gain(20.0); }, {}, 0, 1},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<sources::SdrplaySource>();
        FakeDevice fake;
        FakeDevice* dev = &fake;
        SourcePeer::set_device_opener(
            *s, [&](double, double) { return std::unique_ptr<sdrplay::SdrplayDevice>(new Forward(fake)); });
        std::atomic<bool> opened{false};
        s->on_open = [&] { opened = true; };
        s->start();
        while (!opened) std::this_thread::sleep_for(1ms);
        c.set(*s);
        // Tunes and gain calls arrive some time after the setters return, so the test polls for
        // all the expected effects, including the gain read back from the device.
        const auto done = [&] {
            std::lock_guard lock(dev->m);
            return s->seq.load() >= c.seq && dev->gains.size() >= c.gain_calls && s->gain_db.load() == 7.0;
        };
        // Gives up after 5000 waits of at least 1 ms; the expectations below then name the case
        // that fell short.
        for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
        // The record is read without its mutex from here on, so the source must be finished with
        // the device first.
        s->stop();
        EXPECT_EQ(dev->tuned, c.tuned) << c.what;
        EXPECT_EQ(s->seq.load(), c.seq) << c.what;
        EXPECT_EQ(dev->gains.size(), c.gain_calls) << c.what;
        EXPECT_EQ(s->gain_db.load(), 7.0) << c.what;
        EXPECT_EQ(dev->started, 1);
        EXPECT_EQ(dev->stopped, 1);
        EXPECT_EQ(s->info(), "RSP test");
        EXPECT_EQ(s->fs_raw.load(), 2'500'000.0);
    }
}

TEST(SdrplaySource, SamplesAreResampledAndAFailedTuneStopsTheDeviceOnce) {
    auto s = std::make_shared<sources::SdrplaySource>();
    FakeDevice fake;
    FakeDevice* dev = &fake;
    SourcePeer::set_device_opener(
        *s, [&](double, double) { return std::unique_ptr<sdrplay::SdrplayDevice>(new Forward(fake)); });
    std::mutex m;
    std::vector<std::string> errors;
    std::atomic<bool> opened{false};
    s->on_open = [&] {
        // Delivers samples as the device would, before the failing tune ends the run.
        dev->live->on_samples(std::vector<cf32>(1250, cf32(0.1f, 0)));
        opened = true;
    };
    s->on_error = [&](const std::string& t) {
        std::lock_guard lock(m);
        errors.push_back(t);
    };
    // Both are set before the start, so the pending frequency meets a device that refuses to tune.
    dev->fail_tune = true;
    s->set_freq(174928000.0);
    s->start();
    while (s->running) std::this_thread::sleep_for(1ms);
    // The failure has already stopped the device; this further stop must not reach it again, hence
    // the count of 1 below.
    s->stop();
    EXPECT_TRUE(opened);
    EXPECT_EQ(errors, std::vector<std::string>{"RuntimeError: tune failed"});
    EXPECT_EQ(dev->stopped, 1);
    // The block queued before the failure can still be fetched.
    const auto b = s->q.get(0ms);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->raw.size(), 1250u);
    EXPECT_EQ(b->iq.size(), 1024u);  // 1250 at 2.5 MS/s are 1024 at 2.048 MS/s
    EXPECT_EQ(b->fs_raw, 2'500'000.0);
}

TEST(SdrplaySource, EveryStartIsRefusedWithoutTheApi) {
    auto s = std::make_shared<sources::SdrplaySource>();
    SourcePeer::set_device_opener(*s, [](double f, double fs) { return sdrplay::open_device(f, fs, {}); });
    std::string error;
    s->on_error = [&](const std::string& t) { error = t; };
    // run_safe is called directly on the test's thread instead of through start(), so the flag is
    // set by hand and error needs no lock.
    s->running = true;
    SourcePeer::run_safe(*s);
    EXPECT_EQ(error.rfind("RuntimeError: SDRplay API 3 is not installed.", 0), 0u) << error;
    EXPECT_EQ(s->q.size(), 0u);
    EXPECT_EQ(s->info(), "");
    EXPECT_TRUE(s->gains().empty());
}

TEST(Sources, TableInOfferOrder) {
    std::vector<std::string> names, kinds;
    for (const sources::SourceType& t : sources::SOURCES) {
        names.emplace_back(t.name);
        kinds.emplace_back(t.kind);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"RTL-SDR", "Airspy", "SDRplay", "Simulator"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"rtl", "airspy", "sdrplay", "sim"}));
    // The lookup goes by the displayed name, "Airspy", not by the kind, "airspy"; an unknown name
    // gives null.
    EXPECT_EQ(sources::find_source("Airspy")->create()->kind(), "airspy");
    EXPECT_EQ(sources::find_source("Nope"), nullptr);
}

}  // namespace
}  // namespace ombrix
