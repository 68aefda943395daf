#include "ombrix/sources/rtl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hxcommon/rtltcp.h"
#include "ombrix/app/worker.h"
#include "ombrix/base/power.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/sources/u8_samples.h"
#include "support/processes.h"
#include "support/qt_app.h"
#include "support/source_peer.h"

namespace ombrix::sources {
namespace {

namespace fs = std::filesystem;
using test::SourcePeer;
using namespace std::chrono_literals;

// A read of USB_BYTES bytes, all `value` except `zeros` bytes of 0 at the start.
std::vector<std::uint8_t> read_of(std::uint8_t value, std::size_t zeros = 0) {
    std::vector<std::uint8_t> b(RtlSource::USB_BYTES, value);
    std::fill_n(b.begin(), zeros, 0);
    return b;
}

// A source without a device, its gain control on a clock the test sets.
struct Bench {
    std::shared_ptr<RtlSource> s = std::make_shared<RtlSource>();
    double t = 100.0;
    explicit Bench(std::vector<double> gains = {0.0, 10.0, 20.0, 30.0}) {
        SourcePeer::set_clock(*s, [this] { return t; });
        SourcePeer::set_gains(*s, std::move(gains));
        SourcePeer::set_skip(*s, 0);
        s->running = true;
    }
    void feed(const std::vector<std::uint8_t>& read, int times = 1) {
        for (int i = 0; i < times; ++i) SourcePeer::usb_block(*s, read);
    }
};

// The samples of a block, as the DSP thread converts its bytes.
std::vector<cf32> samples_of(const SampleBlock& block) {
    std::vector<cf32> x(block.samples());
    convert_u8_iq(block.u8, x, block.u8_scale.zero, block.u8_scale.full_scale);
    return x;
}

// The block carries the read's bytes as they came, with the dongle's scale, and no floats.
TEST(RtlSource, BytesScaleAndClip) {
    Bench b;
    std::vector<std::uint8_t> read(RtlSource::USB_BYTES, 128);
    read[0] = 0;
    read[1] = 255;
    read[2] = 127;
    b.feed(read);
    const auto block = b.s->q.get(0ms);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->u8, read);
    EXPECT_TRUE(block->iq.empty());
    EXPECT_TRUE(block->raw.empty());
    ASSERT_EQ(block->samples(), 131072u);
    const std::vector<cf32> x = samples_of(*block);
    EXPECT_FLOAT_EQ(x[0].real(), -0.9953125f);
    EXPECT_FLOAT_EQ(x[0].imag(), 0.996875f);
    EXPECT_NEAR(x[1].real(), -0.003125f, 1e-7);
    EXPECT_EQ(b.s->clip.load(), 2.0 / 262144.0);
}

// Reads of any length (short, odd, longer than a block) go into blocks of at least BLOCK samples
// that hold the whole I/Q pairs of every read once, in order (a read's odd byte left out), each
// block with the power of exactly its own samples, to the bit of the worker's own pass over them.
TEST(RtlSource, BlocksOfOddReadsCarryThePowerOfTheirSamples) {
    struct Case {
        std::size_t read_bytes;
        int reads;
    };
    for (const Case c :
         {Case{RtlSource::USB_BYTES, 3}, Case{100001, 7}, Case{196608, 3}, Case{70000, 9}, Case{1, 4}}) {
        Bench b;
        std::vector<cf32> expected;
        std::vector<std::uint8_t> expected_bytes;
        for (int r = 0; r < c.reads; ++r) {
            std::vector<std::uint8_t> read(c.read_bytes);
            for (std::size_t i = 0; i < read.size(); ++i)
                read[i] = static_cast<std::uint8_t>((i * 13 + r * 7) % 256);
            std::vector<cf32> converted(read.size() / 2);
            convert_u8_iq(read, converted, 127.4f, 128.0f);
            expected.insert(expected.end(), converted.begin(), converted.end());
            expected_bytes.insert(expected_bytes.end(), read.begin(),
                                  read.begin() + std::ptrdiff_t(read.size() / 2 * 2));
            b.feed(read);
        }
        std::size_t at = 0;
        while (const auto block = b.s->q.get(0ms)) {
            const std::vector<cf32> x = samples_of(*block);
            ASSERT_GE(x.size(), std::size_t(BLOCK)) << c.read_bytes;
            ASSERT_LE(at + x.size(), expected.size()) << c.read_bytes;
            EXPECT_TRUE(std::equal(block->u8.begin(), block->u8.end(),
                                   expected_bytes.begin() + std::ptrdiff_t(2 * at)))
                << c.read_bytes << " at " << at;
            EXPECT_TRUE(std::equal(x.begin(), x.end(), expected.begin() + std::ptrdiff_t(at)))
                << c.read_bytes << " at " << at;
            ASSERT_TRUE(block->power) << c.read_bytes;
            EXPECT_EQ(*block->power, dsp::mean_power(x)) << c.read_bytes << " at " << at;
            at += x.size();
        }
        EXPECT_LT(expected.size() - at, std::size_t(BLOCK)) << c.read_bytes;  // the rest waits for more
    }
}

// Bytes the DSP thread hands back are written into again: the next block lies in that memory and
// holds only its own bytes, however long the vector was when it came back. A flush after a retune
// keeps the memory but none of the bytes.
TEST(RtlSource, RecycledBytesHoldOnlyTheNewBlock) {
    Bench b;
    b.feed(read_of(150));
    ASSERT_TRUE(b.s->q.get(0ms));
    SampleBlock back;
    back.u8.assign(600000, 9);
    const std::uint8_t* memory = back.u8.data();
    b.s->q.recycle(std::move(back));
    std::vector<std::uint8_t> half(RtlSource::USB_BYTES / 2, 140);
    b.feed(half);
    SourcePeer::request_flush(*b.s);
    b.feed(half);  // dropped by the flush, with the half before it
    SourcePeer::set_skip(*b.s, 0);
    b.feed(read_of(140));
    const auto block = b.s->q.get(0ms);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->u8.data(), memory);
    EXPECT_EQ(block->u8, read_of(140));
    EXPECT_FALSE(b.s->q.get(0ms));
}

// Thresholds of the gain control, three equal blocks each; the control starts at 20 dB.
TEST(RtlSource, GainControlThresholds) {
    struct Case {
        const char* what;
        std::uint8_t value;  // 150: -12 dBFS, 163: -8.1, 165: -7.6, 140: -17.1
        std::size_t zeros;
        double expected;
    };
    const Case cases[] = {
        {"524 clipped bytes are not overdriven", 150, 524, 20.0},
        {"525 clipped bytes are", 150, 525, 10.0},
        {"just below -8 dBFS", 163, 0, 20.0},
        {"above -8 dBFS", 165, 0, 10.0},
        {"weak with 26 clipped bytes steps up", 140, 26, 30.0},
        {"weak with 27 clipped bytes holds", 140, 27, 20.0},
        {"in between holds", 150, 0, 20.0},
    };
    for (const Case& c : cases) {
        Bench b;
        SourcePeer::set_agc_gain(*b.s, 20.0);
        b.feed(read_of(c.value, c.zeros), 3);
        EXPECT_EQ(SourcePeer::agc_gain(*b.s), c.expected) << c.what;
        const Pending p = SourcePeer::take_pending(*b.s);
        EXPECT_EQ(p.gain.has_value(), c.expected != 20.0) << c.what;
        if (p.gain) {
            EXPECT_FALSE(*p.gain) << c.what;  // the control asks for "automatic"
        }
        EXPECT_EQ(b.s->q.size(), 3u) << c.what;
    }
}

TEST(RtlSource, GainControlSequence) {
    Bench b({0.0, 10.0, 20.0});
    const auto over = read_of(165), normal = read_of(150), weak = read_of(140);
    b.feed(over, 2);
    b.feed(normal);
    b.feed(over, 2);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 20.0);  // the count started again
    b.feed(over);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 10.0);
    b.t += 1.4;  // the hold: nothing is evaluated or counted
    b.feed(over, 3);
    b.feed(weak);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 10.0);
    EXPECT_EQ(SourcePeer::agc_over(*b.s), 0);
    b.t += 0.2;
    b.feed(weak);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 20.0);
    b.t += 2.0;
    b.feed(weak);  // at the top
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 20.0);
    // At the bottom the third overdriven block only resets the count; no hold starts.
    SourcePeer::set_agc_gain(*b.s, 0.0);
    b.feed(over, 3);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 0.0);
    EXPECT_EQ(SourcePeer::agc_over(*b.s), 0);
    b.feed(weak);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 10.0);
}

TEST(RtlSource, ManualGainWinsOverTheControl) {
    Bench b;
    b.s->set_gain(25.0);
    b.feed(read_of(165), 3);
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 20.0);  // the control stepped
    EXPECT_EQ(SourcePeer::take_pending(*b.s).gain, std::optional<std::optional<double>>(25.0));
}

TEST(RtlSource, SingleGainLeavesTheControlNothing) {
    Bench b({0.0});
    b.feed(read_of(165), 3);
    b.feed(read_of(140));
    EXPECT_EQ(SourcePeer::agc_gain(*b.s), 0.0);
    EXPECT_TRUE(SourcePeer::take_pending(*b.s).empty());
}

TEST(RtlSource, ReadsDroppedAtStartAndAfterRetune) {
    Bench b;
    SourcePeer::set_skip(*b.s, RtlSource::SKIP_AFTER_RETUNE);
    b.s->seq = 1;
    const auto read = read_of(150);
    b.feed(read, 4);
    EXPECT_EQ(b.s->q.size(), 0u);
    b.feed(read);
    ASSERT_EQ(b.s->q.size(), 1u);
    EXPECT_EQ(b.s->q.get(0ms)->seq, 1);
    b.s->seq = 2;
    SourcePeer::request_flush(*b.s);
    b.feed(read, 5);
    EXPECT_EQ(b.s->q.size(), 0u);
    b.feed(read);
    ASSERT_EQ(b.s->q.size(), 1u);
    EXPECT_EQ(b.s->q.get(0ms)->seq, 2);
    // A retune seen in the first read of a burst: the three received with it are as stale.
    b.s->seq = 3;
    SourcePeer::request_flush(*b.s);
    SourcePeer::usb_block(*b.s, read, 3);
    for (std::size_t behind : {2, 1, 0}) SourcePeer::usb_block(*b.s, read, behind);
    b.feed(read, 4);
    EXPECT_EQ(b.s->q.size(), 0u);
    b.feed(read);
    ASSERT_EQ(b.s->q.size(), 1u);
    EXPECT_EQ(b.s->q.get(0ms)->seq, 3);
    b.s->running = false;
    b.feed(read);
    EXPECT_EQ(b.s->q.size(), 0u);
}

// Reads come in bursts only while the receiver holds a lock on the current tuning.
TEST(RtlSource, BurstsOnlyWhileLockedOnTheCurrentTuning) {
    struct Case {
        long locked_seq;
        long seq;
        std::size_t burst;
    };
    for (const Case c : {Case{-1, 0, 1}, Case{0, 0, RtlSource::BURST_BLOCKS}, Case{1, 2, 1},
                         Case{2, 2, RtlSource::BURST_BLOCKS}}) {
        RtlSource s;
        s.locked_seq = c.locked_seq;
        s.seq = c.seq;
        EXPECT_EQ(SourcePeer::burst_wanted(s), c.burst) << c.locked_seq << " " << c.seq;
    }
    EXPECT_EQ(RtlSource().burst_blocks, RtlSource::BURST_BLOCKS);
}

// The source with the fake rtl_tcp server, one scenario per test process.
class RtlWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rtlsource-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
        hx::rtltcp::SEARCH_DIRS = {OMBRIX_FAKE_RTLTCP_DIR};
        ::setenv("FAKE_RTLTCP_LOG", (dir / "commands").c_str(), 1);
        fds_before = test::open_fds();
        s->on_open = [this] {
            std::lock_guard lock(m);
            ++opened;
            cv.notify_all();
        };
        s->on_error = [this](const std::string& text) {
            std::lock_guard lock(m);
            errors.push_back(text);
            cv.notify_all();
        };
    }
    void TearDown() override {
        s->stop();
        EXPECT_TRUE(test::no_children());
        s.reset();
        EXPECT_EQ(test::open_fds(), fds_before);
        hx::rtltcp::SEARCH_DIRS.clear();
        ::unsetenv("FAKE_RTLTCP");
        ::unsetenv("FAKE_RTLTCP_TUNER");
        fs::remove_all(dir);
    }
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 20s, [&] { return pred(); });
    }
    template <class Pred>
    bool poll(Pred pred) {
        for (int i = 0; i < 2000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<std::string> commands() const {
        std::ifstream in(dir / "commands");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path dir;
    int fds_before = 0;
    std::shared_ptr<RtlSource> s = std::make_shared<RtlSource>();
    std::mutex m;
    std::condition_variable cv;
    int opened = 0;
    std::vector<std::string> errors;
};

TEST_F(RtlWithServer, OpensStreamsRetunesAndStops) {
    s->start();
    ASSERT_TRUE(wait([&] { return opened == 1 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(s->info(), "RTL2832U, tuner R820T");
    EXPECT_EQ(s->gains().size(), 29u);
    EXPECT_EQ(s->gains().back(), 49.6);
    // At the start: rate, correction, the control's top gain, frequency.
    EXPECT_TRUE(poll([&] { return commands().size() >= 5; }));
    const std::vector<std::string> all = commands();
    const std::vector<std::string> start(all.begin(), all.begin() + 5);
    EXPECT_EQ(start, (std::vector<std::string>{"02001F4000", "0500000000", "0300000001", "04000001F0",
                                               "010D731D80"}));
    std::optional<SampleBlock> block;
    ASSERT_TRUE(poll([&] { return (block = s->q.get(0ms)).has_value(); }));
    EXPECT_EQ(block->seq, 1);
    EXPECT_EQ(block->samples(), 131072u);
    EXPECT_EQ(s->clip.load(), 0.0);

    // The gain first: the control thread may take the two settings in separate wakes, and the
    // blocks of the new tuning may arrive before a gain taken after the retune is applied.
    s->set_gain(20.0);
    s->set_freq(174928000.0);
    ASSERT_TRUE(poll([&] {
        const auto b = s->q.get(0ms);
        return b && b->seq == 2;
    }));
    EXPECT_EQ(s->freq.load(), 174928000.0);
    EXPECT_EQ(s->gain_db.load(), 19.7);  // the tuner's step, not the request
    // A frequency that is no number is reported, and the source streams on.
    s->set_freq(NAN);
    ASSERT_TRUE(wait([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"RuntimeError: invalid frequency"});
    EXPECT_TRUE(s->running.load());
    s->stop();
    EXPECT_TRUE(test::no_children());
}

// A tuner without a gain table gets the client's single manual 0 dB, never the tuner's own
// automatic gain.
TEST_F(RtlWithServer, UnknownTunerRunsAtItsOneManualGain) {
    ::setenv("FAKE_RTLTCP_TUNER", "7", 1);
    s->start();
    ASSERT_TRUE(wait([&] { return opened == 1 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(s->info(), "RTL2832U, tuner ?");
    EXPECT_EQ(s->gains(), std::vector<double>{0.0});
    ASSERT_TRUE(poll([&] { return commands().size() >= 5; }));
    const std::vector<std::string> all = commands();
    EXPECT_EQ(
        std::vector<std::string>(all.begin(), all.begin() + 5),
        (std::vector<std::string>{"02001F4000", "0500000000", "0300000001", "0400000000", "010D731D80"}));
    EXPECT_EQ(s->gain_db.load(), 0.0);
}

TEST_F(RtlWithServer, FailuresEndWithOneReportAndNoServerLeft) {
    struct Case {
        const char* scenario;
        std::vector<std::string> beginnings;  // the report begins with one of them
    };
    const Case cases[] = {
        {"nodevice", {"RtlTcpError: No RTL-SDR dongle found. [rtl_tcp: No supported devices found.]"}},
        // The server ends at the crystal correction (whose failure is ignored); whichever later
        // command or read meets the ended connection first reports it.
        {"closeoncmd",
         {"OSError: rtl_tcp command: Broken pipe", "OSError: rtl_tcp command: Connection reset by peer",
          "OSError: rtl_tcp stream: Connection reset by peer",
          "RtlTcpError: Connection to the dongle lost (unplugged?). [rtl_tcp: ",
          "RtlTcpError: rtl_tcp stopped. [rtl_tcp: "}},
        {"exitmid", {"RtlTcpError: Connection to the dongle lost (unplugged?)"}},
    };
    for (const Case& c : cases) {
        ::setenv("FAKE_RTLTCP", c.scenario, 1);
        auto source = std::make_shared<RtlSource>();
        std::mutex em;
        std::vector<std::string> got;
        source->on_error = [&](const std::string& t) {
            std::lock_guard lock(em);
            got.push_back(t);
        };
        source->start();
        EXPECT_TRUE(poll([&] { return !source->running.load(); })) << c.scenario;
        source->stop();
        std::lock_guard lock(em);
        ASSERT_EQ(got.size(), 1u) << c.scenario;
        EXPECT_TRUE(std::any_of(c.beginnings.begin(), c.beginnings.end(),
                                [&](const std::string& b) { return got[0].rfind(b, 0) == 0; }))
            << c.scenario << ": " << got[0];
        EXPECT_TRUE(test::no_children()) << c.scenario;
    }
}

// The simulated ensemble as a dongle would deliver it, through the server, the source and the DSP
// worker: the ensemble's label arrives.
TEST_F(RtlWithServer, SimulatedEnsembleThroughTheWholeChain) {
    test::qt_app();
    fds_before = test::open_fds();  // the application's own descriptors stay
    {
        sim::DabSimulator sim;
        std::ofstream out(dir / "iq.u8", std::ios::binary);
        for (int f = 0; f < 12; ++f) {
            for (cf32 x : sim.next_frame()) {
                for (float v : {x.real(), x.imag()})
                    out.put(static_cast<char>(std::clamp(std::lround(v * 128.0f + 127.4f), 0L, 255L)));
            }
        }
    }
    ::setenv("FAKE_RTLTCP", "file", 1);
    ::setenv("FAKE_RTLTCP_IQ", (dir / "iq.u8").c_str(), 1);
    auto rx = std::make_shared<dsp::DabReceiver>();
    auto* worker = new DspWorker(s, rx);
    std::mutex snap_mutex;
    std::string label;
    QObject::connect(
        worker, &DspWorker::result, worker,
        [&](dsp::SnapshotPtr snap) {
            std::lock_guard lock(snap_mutex);
            label = snap->ensemble.label;
        },
        Qt::DirectConnection);
    s->start();
    worker->start();
    EXPECT_TRUE(poll([&] {
        std::lock_guard lock(snap_mutex);
        return label == "HX Test DAB+";
    }));
    // The worker tells the source of its lock, which lets the reads come in bursts.
    EXPECT_TRUE(poll([&] { return s->locked_seq == s->seq; }));
    s->stop();
    DspWorker::dispose(worker);
    EXPECT_TRUE(errors.empty());
    ::unsetenv("FAKE_RTLTCP_IQ");
}

// A server that is alive but sends nothing must not hold up the stop.
TEST_F(RtlWithServer, StopEndsAStalledSource) {
    ::setenv("FAKE_RTLTCP", "silent", 1);
    s->start();
    ASSERT_TRUE(wait([&] { return opened == 1; }));
    s->stop();
    EXPECT_TRUE(test::no_children());
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace ombrix::sources
