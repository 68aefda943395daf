/*
 * Runs the DSP worker on its own thread with hand-made silent blocks and watches the snapshots it
 * emits. Commands and blocks are queued before the worker starts, so the first snapshot already
 * reflects them; later blocks with a new sequence number play a retune. The block queue is also
 * tested alone for what it drops when full.
 */
#include "ombrix/worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <mutex>

namespace ombrix {
namespace {

QCoreApplication& app() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as the static
    // instance.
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
    // The connection captures this, so the collector must outlive the worker's last signal.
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

// Polls every 10 ms, 500 times by default, and checks once more after the last sleep.
template <typename Pred>
bool wait_for(Pred pred, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (pred()) return true;
        QThread::msleep(10);
    }
    return pred();
}

SampleBlock zeros(long seq, std::size_t n = 65536) { return SampleBlock{seq, std::vector<cf32>(n), {}, {}}; }

TEST(DspWorker, RetuneCommandsAndSnapshots) {
    app();
    auto source = std::make_shared<SampleSource>();
    auto rx = std::make_shared<dsp::DabReceiver>();
    auto* worker = new DspWorker(source, rx);
    Collector got;
    got.attach(*worker);

    std::vector<int> order;
    worker->command([&](dsp::DabReceiver&) { order.push_back(1); });
    // Throws between two good commands, so the order below must read 1, 3.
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
    // Three blocks share the new number, yet only one further Tune event may follow.
    for (int i = 0; i < 3; ++i) source->q.put(zeros(1));
    ASSERT_TRUE(wait_for([&] {
        auto s = got.last();
        return s && s->freq == 174928000.0 && s->backlog == 0;
    }));
    // Idle snapshots keep coming while the queue stays empty.
    const std::size_t before = got.count();
    ASSERT_TRUE(wait_for([&] { return got.count() >= before + 2; }, 3000));
    // Disposed of before the results are read, as rx is checked without a lock and the collector
    // is a local.
    DspWorker::dispose(worker);

    const auto s = got.last();
    std::vector<std::string> tunes;
    for (const auto& e : s->events)
        if (e.kind == "Tune") tunes.push_back(e.text);
    EXPECT_EQ(tunes, (std::vector<std::string>{"225.648 MHz", "174.928 MHz"}));
    EXPECT_EQ(rx->channel, "5A");
    // The selection made before the start survives the retune.
    EXPECT_EQ(rx->selected(), 0x8F01u);
    EXPECT_FALSE(s->dbfs);  // every block since the retune was silent
    EXPECT_EQ(s->overruns, 0);
}

TEST(BlockQueue, DropsTheOldestWhenFull) {
    BlockQueue q(2);
    q.put(zeros(1, 1));
    q.put(zeros(2, 1));
    q.put(zeros(3, 1));
    // Three blocks into two places lose one, the block numbered 1.
    EXPECT_EQ(q.overruns(), 1);
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.get(std::chrono::milliseconds(0))->seq, 2);
    EXPECT_EQ(q.get(std::chrono::milliseconds(0))->seq, 3);
    // An empty queue gives no block once the wait runs out.
    EXPECT_FALSE(q.get(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace ombrix
