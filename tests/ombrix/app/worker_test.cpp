#include "ombrix/app/worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "hxcommon/diaglog.h"
#include "ombrix/base/power.h"
#include "ombrix/sources/rtl.h"
#include "ombrix/sources/u8_samples.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/source_peer.h"
#include "support/time_stamps.h"

namespace ombrix {
namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "worker_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Collects the snapshots on the DSP thread itself, so no event loop is needed.
struct Collector {
    std::mutex mutex;
    std::vector<dsp::SnapshotPtr> snaps;
    void attach(DspWorker& w) {
        QObject::connect(
            &w, &DspWorker::result, &w,
            [this](dsp::SnapshotPtr s) {
                std::lock_guard lock(mutex);
                snaps.push_back(std::move(s));
            },
            Qt::DirectConnection);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return snaps.size();
    }
    dsp::SnapshotPtr last() {
        std::lock_guard lock(mutex);
        return snaps.empty() ? nullptr : snaps.back();
    }
};

template <typename Pred>
bool wait_for(Pred pred, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (pred()) return true;
        QThread::msleep(10);
    }
    return pred();
}

// The running error counts of the "DSP error in block (error #N)" lines, in order.
std::vector<long> worker_errors_seen(const std::vector<std::string>& lines) {
    std::vector<long> counts;
    const std::string tag = "DSP error in block (error #";
    for (const auto& line : lines)
        if (line.starts_with(tag)) counts.push_back(std::stol(line.substr(tag.size())));
    return counts;
}

SampleBlock zeros(long seq, std::size_t n = 65536) {
    SampleBlock b;
    b.seq = seq;
    b.iq.assign(n, cf32());
    return b;
}

// A block of n samples as a dongle's bytes, each `value`.
SampleBlock bytes_of(long seq, std::size_t n, std::uint8_t value = 128) {
    SampleBlock b;
    b.seq = seq;
    b.u8.assign(2 * n, value);
    b.u8_scale = {127.5f, 127.5f};
    return b;
}

// What a receiver made of a run of blocks: its audio, a snapshot a second and one at the end.
struct Reception {
    std::vector<float> pcm;
    std::vector<std::string> snapshots;
    long frames = 0;
    long long nonfinite = 0;
};

Reception receive(const std::vector<SampleBlock>& blocks) {
    dsp::DabReceiver rx;
    rx.set_serial(true);
    rx.select(0x4A01);
    Reception out;
    double next_snapshot = 1.0;
    for (const SampleBlock& b : blocks) {
        for (const dsp::PcmBlock& pcm : DspWorker::feed(rx, b))
            out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.end());
        if (rx.signal_seconds() >= next_snapshot) {
            next_snapshot += 1.0;
            out.snapshots.push_back(test::without_time_stamps(rx.snapshot(true).to_json(true)));
        }
    }
    out.snapshots.push_back(test::without_time_stamps(rx.snapshot(true).to_json(true)));
    out.frames = rx.frames();
    out.nonfinite = rx.nonfinite_samples();
    return out;
}

// A recording's bytes through the RTL-SDR reader, then into a receiver as bytes, give what the
// same reads converted into floats by the reader gave: the same audio, snapshots and frames, and
// the same block power (the reader's, and the worker's own where a block has none) to the bit.
TEST(DspWorker, BytesGiveTheReceiverWhatTheFloatsOfTheReaderGave) {
    std::ifstream in(test::testsignal("verif_A.u8"), std::ios::binary);
    std::vector<std::uint8_t> recording(2 * 18 * std::size_t(dsp::FRAME));
    in.read(reinterpret_cast<char*>(recording.data()), std::streamsize(recording.size()));
    ASSERT_TRUE(in);

    auto rtl = std::make_shared<sources::RtlSource>();
    test::SourcePeer::set_skip(*rtl, 0);
    rtl->running = true;
    std::vector<SampleBlock> as_bytes, as_floats;
    for (std::size_t at = 0; at < recording.size(); at += sources::RtlSource::USB_BYTES) {
        const auto read =
            std::span(recording).subspan(at, std::min(sources::RtlSource::USB_BYTES, recording.size() - at));
        test::SourcePeer::usb_block(*rtl, read);
        EXPECT_EQ(rtl->clip.load(), double(std::count_if(read.begin(), read.end(),
                                                         [](std::uint8_t b) { return b == 0 || b == 255; })) /
                                        double(read.size()));
        while (auto b = rtl->q.get(std::chrono::milliseconds(0))) {
            SampleBlock floats = zeros(b->seq, b->samples());
            sources::convert_u8_iq(b->u8, floats.iq, 127.4f, 128.0f);
            ASSERT_TRUE(b->power);
            EXPECT_EQ(*b->power, dsp::mean_power(floats.iq));
            SampleBlock unmeasured = *b;
            unmeasured.power.reset();
            EXPECT_EQ(DspWorker::block_power(unmeasured), DspWorker::block_power(floats));
            as_bytes.push_back(std::move(*b));
            as_floats.push_back(std::move(floats));
        }
    }
    ASSERT_GE(as_bytes.size(), 20u);

    const Reception from_bytes = receive(as_bytes);
    const Reception from_floats = receive(as_floats);
    EXPECT_GT(from_floats.frames, 10);
    EXPECT_EQ(from_bytes.frames, from_floats.frames);
    EXPECT_EQ(from_bytes.nonfinite, 0);
    ASSERT_EQ(from_bytes.snapshots.size(), from_floats.snapshots.size());
    for (std::size_t i = 0; i < from_bytes.snapshots.size(); ++i)
        EXPECT_EQ(from_bytes.snapshots[i], from_floats.snapshots[i]) << i;
    EXPECT_EQ(from_bytes.pcm, from_floats.pcm);
    EXPECT_NE(from_bytes.snapshots.back().find("\"Alpha One\""), std::string::npos);
}

TEST(DspWorker, RetuneCommandsAndSnapshots) {
    app();
    auto source = std::make_shared<SampleSource>();
    auto rx = std::make_shared<dsp::DabReceiver>();
    auto* worker = new DspWorker(source, rx);
    Collector got;
    got.attach(*worker);

    std::vector<int> order;
    worker->command([&](dsp::DabReceiver&) { order.push_back(1); });
    worker->command([&](dsp::DabReceiver&) { throw std::runtime_error("refused"); });
    worker->command([&](dsp::DabReceiver& r) {
        order.push_back(3);
        r.select(0x8F01);
    });
    source->q.put(zeros(0));
    source->q.put(zeros(0));
    worker->start();
    ASSERT_TRUE(wait_for([&] { return got.count() >= 1; }));
    EXPECT_EQ(order, (std::vector<int>{1, 3}));  // a failing command does not stop the others

    // A retune: the source sets the new frequency, then numbers its blocks anew.
    source->freq = 174928000.0;
    for (int i = 0; i < 3; ++i) source->q.put(zeros(1));
    ASSERT_TRUE(wait_for([&] {
        auto s = got.last();
        return s && s->freq == 174928000.0 && s->backlog == 0;
    }));
    // Idle snapshots keep coming while the queue stays empty.
    const std::size_t before = got.count();
    ASSERT_TRUE(wait_for([&] { return got.count() >= before + 2; }, 3000));
    DspWorker::dispose(worker);

    const auto s = got.last();
    std::vector<std::string> tunes;
    for (const auto& e : *s->events)
        if (e.kind == "Tune") tunes.push_back(e.text);
    EXPECT_EQ(tunes, (std::vector<std::string>{"225.648 MHz", "174.928 MHz"}));
    EXPECT_EQ(rx->channel, "5A");
    EXPECT_EQ(rx->selected(), 0x8F01u);
    EXPECT_FALSE(s->dbfs);  // every block since the retune was silent
    EXPECT_EQ(s->overruns, 0);
}

// Blocks of the previous tuning still queued when the source has moved on are reported with the
// tuning they belong to: a band scan must not book one channel's ensemble on the next.
TEST(DspWorker, SnapshotsCarryTheTuningOfTheBlocksProcessed) {
    app();
    constexpr double OLD_HZ = 225648000.0, NEW_HZ = 174928000.0;
    auto source = std::make_shared<SampleSource>();
    source->freq = OLD_HZ;
    auto* worker = new DspWorker(source, std::make_shared<dsp::DabReceiver>());
    Collector got;
    got.attach(*worker);
    source->q.put(zeros(0));
    worker->start();
    ASSERT_TRUE(wait_for([&] { return got.count() >= 1; }));

    // Runs on the DSP thread between two blocks, so the order below is exactly what the worker
    // sees: an old block still queued, then the retune, then the first new block.
    std::atomic<std::size_t> before{0};
    std::atomic<bool> done{false};
    worker->command([&](dsp::DabReceiver&) {
        source->q.put(zeros(0));
        source->freq = NEW_HZ;
        source->q.put(zeros(1));
        // Long enough that a snapshot is due after the next block.
        QThread::msleep(static_cast<unsigned long>(DspWorker::SNAP_INTERVAL * 1000) + 50);
        before = got.count();
        done = true;
    });
    ASSERT_TRUE(wait_for([&] { return done && got.count() > before; }));
    ASSERT_TRUE(wait_for([&] {
        auto s = got.last();
        return s && s->seq == 1;
    }));
    DspWorker::dispose(worker);

    std::lock_guard lock(got.mutex);
    const auto& after_old_block = got.snaps[before];
    EXPECT_EQ(after_old_block->seq, 0);
    EXPECT_EQ(after_old_block->freq, OLD_HZ);
    for (const auto& s : got.snaps) EXPECT_EQ(s->freq, s->seq == 1 ? NEW_HZ : OLD_HZ) << "seq " << *s->seq;
}

// A receiver whose processing fails on chosen blocks, counted from 1.
class FailingReceiver : public dsp::DabReceiver {
public:
    explicit FailingReceiver(std::function<bool(long)> fails) : fails_(std::move(fails)) {}
    std::span<const dsp::PcmBlock> process(std::span<const cf32> x, std::optional<std::span<const cf32>> raw,
                                           std::optional<double> raw_fs) override {
        const long n = ++calls;
        if (on_call) on_call(n);
        if (fails_(n)) throw std::out_of_range("block " + std::to_string(n));
        return DabReceiver::process(x, raw, raw_fs);
    }
    std::atomic<long> calls{0};
    std::function<void(long)> on_call;

private:
    std::function<bool(long)> fails_;
};

// A receiver that notes, per block, whether it was asked to decode on the DSP thread alone.
class ThreadingReceiver : public dsp::DabReceiver {
public:
    std::span<const dsp::PcmBlock> process(std::span<const cf32> x, std::optional<std::span<const cf32>> raw,
                                           std::optional<double> raw_fs) override {
        {
            std::lock_guard lock(mutex);
            serial_per_block.push_back(serial());
        }
        return DabReceiver::process(x, raw, raw_fs);
    }
    std::vector<bool> seen() {
        std::lock_guard lock(mutex);
        return serial_per_block;
    }

private:
    std::mutex mutex;
    std::vector<bool> serial_per_block;
};

// The sub-channels go to the pool only while more than a frame of blocks waits behind the one in
// hand; a worker that keeps up decodes them on its own thread.
TEST(DspWorker, ThePoolHelpsOnlyWithABacklog) {
    app();
    auto source = std::make_shared<SampleSource>();
    auto rx = std::make_shared<ThreadingReceiver>();
    for (int i = 0; i < 5; ++i) source->q.put(zeros(0));
    auto* worker = new DspWorker(source, rx);
    worker->start();
    ASSERT_TRUE(wait_for([&] { return rx->seen().size() == 5; }));
    source->q.put(zeros(0));
    ASSERT_TRUE(wait_for([&] { return rx->seen().size() == 6; }));
    DspWorker::dispose(worker);
    EXPECT_EQ(rx->seen(), (std::vector<bool>{false, false, true, true, true, true}));
}

// With a source that puts bursts of four blocks, the three waiting behind the first are no
// backlog: the pool comes in only when a frame more waits.
TEST(DspWorker, ThePoolLeavesANormalBurstToTheThread) {
    app();
    auto source = std::make_shared<SampleSource>();
    source->burst_blocks = 4;
    auto rx = std::make_shared<ThreadingReceiver>();
    for (int i = 0; i < 8; ++i) source->q.put(zeros(0));
    auto* worker = new DspWorker(source, rx);
    worker->start();
    ASSERT_TRUE(wait_for([&] { return rx->seen().size() == 8; }));
    for (int i = 0; i < 4; ++i) source->q.put(zeros(0));
    ASSERT_TRUE(wait_for([&] { return rx->seen().size() == 12; }));
    DspWorker::dispose(worker);
    const std::vector<bool> seen = rx->seen();
    // 7 and 6 waiting are a backlog, 5 and fewer are not.
    EXPECT_EQ(std::vector<bool>(seen.begin(), seen.begin() + 8),
              (std::vector<bool>{false, false, true, true, true, true, true, true}));
    EXPECT_EQ(std::vector<bool>(seen.begin() + 8, seen.end()), std::vector<bool>(4, true));
}

// A due snapshot waits for the rest of a burst, unless a further burst waits behind it or it is
// overdue by another interval.
TEST(DspWorker, ASnapshotWaitsForTheRestOfABurst) {
    struct Case {
        double since_last_s;
        std::size_t waiting;
        std::size_t burst;
        bool due;
    };
    const Case cases[] = {
        {0.19, 0, 4, false}, {0.2, 0, 4, true},  {0.2, 1, 4, false}, {0.3, 3, 4, false},
        {0.3, 4, 4, true},   {0.3, 9, 4, true},  {0.4, 2, 4, true},  {0.2, 1, 1, true},
        {0.2, 5, 1, true},   {0.1, 5, 1, false}, {0.2, 1, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DspWorker::snapshot_due(c.since_last_s, c.waiting, c.burst), c.due)
            << c.since_last_s << " s, " << c.waiting << " waiting, burst " << c.burst;
}

// Whole, a burst gives one snapshot after its last block, with nothing waiting; a burst and more
// queued at once is a backlog, and the snapshot after the first block says so.
TEST(DspWorker, ABurstReadsAsNoBacklog) {
    app();
    struct Case {
        int blocks;
        int backlog;
    };
    for (const Case c : {Case{4, 0}, Case{9, 8}}) {
        auto source = std::make_shared<SampleSource>();
        source->burst_blocks = 4;
        auto rx = std::make_shared<ThreadingReceiver>();
        for (int i = 0; i < c.blocks; ++i) source->q.put(zeros(0));
        auto* worker = new DspWorker(source, rx);
        // One moment for the whole run: one snapshot is due, and only one.
        worker->snapshot_clock = [] { return 100.0; };
        Collector got;
        got.attach(*worker);
        worker->start();
        ASSERT_TRUE(wait_for([&] { return rx->seen().size() == std::size_t(c.blocks); })) << c.blocks;
        DspWorker::dispose(worker);
        ASSERT_EQ(got.count(), 1u) << c.blocks;
        EXPECT_EQ(got.last()->backlog, c.backlog) << c.blocks;
    }
}

TEST(DspWorker, FailingBlocksAreCountedLoggedSparselyAndSnapshotsGoOn) {
    app();
    const test::LogCapture log(hx::log::Level::Error);
    auto source = std::make_shared<SampleSource>();
    auto rx = std::make_shared<FailingReceiver>([](long n) { return n <= 25 || n == 100 || n == 200; });
    auto* worker = new DspWorker(source, rx);
    Collector got;
    got.attach(*worker);
    constexpr long BLOCKS = 230;
    std::atomic<std::size_t> snaps_while_failing{0};
    // Each block queues the next, so the queue never overflows.
    rx->on_call = [&](long n) {
        if (n == 25) snaps_while_failing = got.count();
        if (n < BLOCKS) source->q.put(zeros(0, 2048));
    };
    source->q.put(zeros(0, 2048));
    worker->command([](dsp::DabReceiver&) { throw std::logic_error("refused"); });
    worker->start();
    ASSERT_TRUE(wait_for([&] { return rx->calls == BLOCKS; }, 60000));
    worker->stop();
    EXPECT_EQ(worker->errors(), 27);
    DspWorker::dispose(worker);

    // Errors 1 to 20 are logged, then only every hundredth: blocks 100 and 200 are errors 26 and 27.
    std::vector<long> first_twenty(20);
    std::iota(first_twenty.begin(), first_twenty.end(), 1L);
    EXPECT_EQ(worker_errors_seen(log.lines()), first_twenty);
    // The error's type goes with its text.
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_NE(lines[0].find("std::logic_error: refused"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("std::out_of_range: block 1"), std::string::npos) << lines[1];
    // The first block was due for a snapshot although it failed.
    EXPECT_GE(snaps_while_failing.load(), 1u);
}

// A source that stops delivering: no snapshot of its own before the pause is over
// dsp::NO_SAMPLES_S old, and then snapshots that say how long no samples came; the next block's
// snapshot says nothing of it. The clock that spaces the snapshots is the test's.
TEST(DspWorker, SnapshotsSayWhenNoSamplesCame) {
    app();
    auto source = std::make_shared<SampleSource>();
    auto* worker = new DspWorker(source, std::make_shared<dsp::DabReceiver>());
    std::atomic<double> now{100.0};
    worker->snapshot_clock = [&now] { return now.load(); };
    Collector got;
    got.attach(*worker);
    source->q.put(zeros(0));
    worker->start();
    ASSERT_TRUE(wait_for([&] { return got.count() == 1; }));
    EXPECT_FALSE(got.last()->no_samples_s);
    now = 100.9;  // a pause of the source's rhythm
    QThread::msleep(3 * DspWorker::BLOCK_WAIT_MS);
    EXPECT_EQ(got.count(), 1u);
    now = 101.5;
    ASSERT_TRUE(wait_for([&] { return got.count() == 2; }));
    EXPECT_EQ(got.last()->no_samples_s, std::optional(1.5));
    now = 104.0;
    ASSERT_TRUE(wait_for([&] { return got.count() == 3; }));
    EXPECT_EQ(got.last()->no_samples_s, std::optional(4.0));
    now = 104.3;
    source->q.put(zeros(0));
    ASSERT_TRUE(wait_for([&] { return got.count() == 4; }));
    EXPECT_FALSE(got.last()->no_samples_s);
    DspWorker::dispose(worker);
}

// A chain that carries on after a reconnection is no tune: its first block logs none, a retune
// after it does.
TEST(DspWorker, TheFirstTuningIsLoggedUnlessTheChainCarriesOn) {
    app();
    for (const bool log_first : {true, false}) {
        SCOPED_TRACE(log_first);
        auto source = std::make_shared<SampleSource>();
        auto* worker = new DspWorker(source, std::make_shared<dsp::DabReceiver>());
        worker->log_first_tune = log_first;
        Collector got;
        got.attach(*worker);
        source->q.put(zeros(0));
        worker->start();
        ASSERT_TRUE(wait_for([&] { return got.count() >= 1; }));
        source->freq = 174928000.0;
        source->q.put(zeros(1));
        ASSERT_TRUE(wait_for([&] { return got.last()->freq == 174928000.0; }));
        DspWorker::dispose(worker);
        std::vector<std::string> tunes;
        for (const auto& e : *got.last()->events)
            if (e.kind == "Tune") tunes.push_back(e.text);
        const std::vector<std::string> expected = log_first
                                                      ? std::vector<std::string>{"225.648 MHz", "174.928 MHz"}
                                                      : std::vector<std::string>{"174.928 MHz"};
        EXPECT_EQ(tunes, expected);
    }
}

// The level is the mean of the blocks' powers: the one a source took while it handled the
// samples, else the worker's own over them, for floats and for bytes alike; the receiver and the
// load count every block's samples.
TEST(DspWorker, TheLevelTakesTheSourcesPowerWhereItGivesOne) {
    app();
    SampleBlock floats = zeros(0);
    std::fill(floats.iq.begin(), floats.iq.end(), cf32(0.06f, 0.08f));  // |x|^2 = 0.01
    // Parts of 0.5 and 0: |x|^2 = 0.25.
    SampleBlock bytes = bytes_of(0, 65536);
    for (std::size_t i = 0; i < bytes.u8.size(); i += 2) bytes.u8[i] = 192;
    bytes.u8_scale = {128.0f, 128.0f};
    struct Case {
        const char* what;
        const SampleBlock& block;
        std::optional<double> power;
        double dbfs;
    };
    const Case cases[] = {{"floats, the source's power", floats, 0.1, -10.0},
                          {"floats, the block's own", floats, std::nullopt, -20.0},
                          {"bytes, the source's power", bytes, 0.1, -10.0},
                          {"bytes, the block's own", bytes, std::nullopt, 10.0 * std::log10(0.25)}};
    for (const Case& c : cases) {
        auto source = std::make_shared<SampleSource>();
        auto rx = std::make_shared<dsp::DabReceiver>();
        SampleBlock block = c.block;
        block.power = c.power;
        source->q.put(std::move(block));
        auto* worker = new DspWorker(source, rx);
        Collector got;
        got.attach(*worker);
        worker->start();
        ASSERT_TRUE(wait_for([&] { return got.count() >= 1; })) << c.what;
        DspWorker::dispose(worker);
        ASSERT_TRUE(got.snaps.front()->dbfs) << c.what;
        EXPECT_NEAR(*got.snaps.front()->dbfs, c.dbfs, 1e-6) << c.what;
        EXPECT_EQ(rx->signal_seconds(), 65536.0 / dsp::FS) << c.what;
        EXPECT_TRUE(got.snaps.front()->load) << c.what;  // the block's signal time counts
    }
}

// The worker hands a block's bytes back to the source for the next block once the receiver has
// converted them.
TEST(DspWorker, HandsBytesBackOnceTheReceiverIsDone) {
    app();
    auto source = std::make_shared<SampleSource>();
    EXPECT_TRUE(source->q.spare_bytes().empty());  // a source of bytes asks for them
    std::vector<const std::uint8_t*> put;
    for (int i = 0; i < 3; ++i) {
        SampleBlock b = bytes_of(0, 65536);
        put.push_back(b.u8.data());
        source->q.put(std::move(b));
    }
    auto rx = std::make_shared<dsp::DabReceiver>();
    auto* worker = new DspWorker(source, rx);
    worker->start();
    ASSERT_TRUE(wait_for([&] { return source->q.size() == 0; }));
    DspWorker::dispose(worker);
    const std::vector<std::uint8_t> spare = source->q.spare_bytes();
    ASSERT_FALSE(spare.empty());
    EXPECT_NE(std::find(put.begin(), put.end(), spare.data()), put.end());
}

// Blocks of samples and of bytes alike: a full queue drops the oldest and counts it, and every
// block counts its samples (two bytes each) among those the source delivered.
TEST(BlockQueue, DropsTheOldestWhenFull) {
    for (const bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "bytes" : "samples");
        const auto block = [&](long seq) { return bytes ? bytes_of(seq, 3) : zeros(seq, 3); };
        BlockQueue q(2);
        q.put(block(1));
        q.put(block(2));
        q.put(block(3));
        EXPECT_EQ(q.overruns(), 1);
        // The source delivered the dropped block's samples too: they count in its rate.
        EXPECT_EQ(q.samples_in(), 9u);
        EXPECT_EQ(q.size(), 2u);
        EXPECT_EQ(q.get(std::chrono::milliseconds(0))->seq, 2);
        EXPECT_EQ(q.get(std::chrono::milliseconds(0))->seq, 3);
        EXPECT_FALSE(q.get(std::chrono::milliseconds(10)));
    }
}

// Spares are kept only once a source has asked for one, at most SPARES_KEPT of them, never an
// empty vector, and a block dropped from a full queue gives its bytes too; the samples of a block
// of floats are not kept.
TEST(BlockQueue, KeepsBytesOnlyForASourceThatTakesThem) {
    BlockQueue q(1);
    q.recycle(bytes_of(0, 4));
    EXPECT_TRUE(q.spare_bytes().empty());  // nobody had asked: nothing was kept
    for (std::size_t i = 0; i <= BlockQueue::SPARES_KEPT; ++i) q.recycle(bytes_of(0, 4));
    q.recycle({});
    q.recycle(zeros(0, 8));
    for (std::size_t i = 0; i < BlockQueue::SPARES_KEPT; ++i) EXPECT_EQ(q.spare_bytes().size(), 8u) << i;
    EXPECT_TRUE(q.spare_bytes().empty());

    q.put(bytes_of(1, 16));
    q.put(bytes_of(2, 16));
    EXPECT_EQ(q.spare_bytes().size(), 32u);  // the bytes of block 1, which block 2 pushed out
    EXPECT_TRUE(q.spare_bytes().empty());
    EXPECT_EQ(q.get(std::chrono::milliseconds(0))->seq, 2);
}

}  // namespace
}  // namespace ombrix
