/*
 * These tests check how a source hands settings to its device thread, queues blocks, reports
 * failures and ends. TestSource runs whatever body a test gives it, so no device is needed.
 * SourcePeer reaches the inner steps, such as taking the pending settings, putting a block or
 * running the body with its error handling, so that a test can call them directly. Only the tests
 * of the thread name and of the stuck thread call start(); elsewhere the steps run without the
 * source's own thread.
 */
#include "ombrix/sources/base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "hxcommon/diaglog.h"
#include "hxcommon/rtltcp.h"
#include "support/log_capture.h"
#include "support/source_peer.h"

namespace ombrix::sources {
namespace {

using test::SourcePeer;

// A source whose device work is scripted by the test.
class TestSource : public BaseSource {
public:
    std::string_view name() const override { return "Test"; }
    // The body gets the source as an argument. A body that captured its own shared_ptr would form
    // a cycle, and the source would never be freed.
    std::function<void(TestSource&)> body = [](TestSource&) {};
    void run() override { body(*this); }
};

TEST(BaseSource, NewSourceStartsFromTheInitialValues) {
    auto s = std::make_shared<TestSource>();
    EXPECT_EQ(s->q.size(), 0u);
    EXPECT_EQ(s->freq.load(), 225648000.0);
    EXPECT_FALSE(s->gain);
    EXPECT_EQ(s->ppm, 0.0);
    EXPECT_EQ(s->seq.load(), 0);
    EXPECT_EQ(s->q.overruns(), 0);
    EXPECT_FALSE(s->running.load());
    EXPECT_FALSE(s->on_open);
    EXPECT_FALSE(s->on_error);
    EXPECT_TRUE(SourcePeer::take_pending(*s).empty());
    // NaN equals nothing, not even itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(s->gain_db.load()));
    EXPECT_EQ(s->fs_raw.load(), 2048000.0);
    EXPECT_EQ(s->clip.load(), 0.0);
    EXPECT_EQ(s->info(), "");
    EXPECT_TRUE(s->gains().empty());
    EXPECT_EQ(BaseSource::NAME, "source");
    EXPECT_EQ(BaseSource::KIND, "base");
}

// A settings thread waits until a change comes or the source stops, not in steps: it wakes for
// nothing else.
TEST(BaseSource, TheWaitForSettingsEndsWithAChangeOrTheStop) {
    struct Case {
        const char* what;
        std::function<void(TestSource&)> end;
        // The gain is an optional within an optional: the outer one says whether a change was
        // asked for, and an empty inner one asks for automatic gain.
        Pending expected;
    };
    const Case cases[] = {
        {"a frequency", [](TestSource& s) { s.set_freq(174928000.0); }, {.freq = 174928000.0}},
        {"a gain", [](TestSource& s) { s.set_gain(20.0); }, {.gain = std::optional<double>(20.0)}},
        {"a correction", [](TestSource& s) { s.set_ppm(-3.0); }, {.ppm = -3.0}},
        {"the stop", [](TestSource& s) { s.stop(); }, {}},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<TestSource>();
        // start() is not called here, so the test raises the flag itself; the last case needs a
        // running source to stop.
        s->running = true;
        std::atomic<bool> returned{false};
        Pending got;
        std::thread waiter([&] {
            got = SourcePeer::wait_pending(*s);
            returned = true;
        });
        // This gives the waiter time to reach its wait. If the thread starts late, the check below
        // still passes, so a slow machine causes no false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned) << c.what;
        c.end(*s);
        // The join makes the waiter's write to got visible here without a lock. A wait that missed
        // its wake-up would hang the test at this line.
        waiter.join();
        EXPECT_EQ(got.freq, c.expected.freq) << c.what;
        EXPECT_EQ(got.gain, c.expected.gain) << c.what;
        EXPECT_EQ(got.ppm, c.expected.ppm) << c.what;
    }
}

TEST(BaseSource, PendingSettingsMergeUntilTaken) {
    struct Case {
        const char* what;
        std::function<void(BaseSource&)> set;
        Pending expected;
    };
    const Case cases[] = {
        {"two frequencies keep the last",
         [](BaseSource& s) {
             s.set_freq(174928000);
             s.set_freq(178352000.0);
         },
         {.freq = 178352000.0}},
        {"automatic gain is a change",
         [](BaseSource& s) { s.set_gain(std::nullopt); },
         {.gain = std::optional<double>()}},
        {"a manual gain", [](BaseSource& s) { s.set_gain(29.7); }, {.gain = 29.7}},
        {"ppm as a number", [](BaseSource& s) { s.set_ppm(3); }, {.ppm = 3.0}},
        {"all three",
         [](BaseSource& s) {
             // The order of the calls does not matter, since each setting has its own field. A
             // gain of 0.0 is a manual value and must not be taken for "no change".
             s.set_ppm(-1.5);
             s.set_gain(0.0);
             s.set_freq(1e8);
         },
         {.freq = 1e8, .gain = 0.0, .ppm = -1.5}},
        {"nothing set", [](BaseSource&) {}, {}},
    };
    for (const Case& c : cases) {
        TestSource s;
        c.set(s);
        const Pending p = SourcePeer::take_pending(s);
        EXPECT_EQ(p.freq, c.expected.freq) << c.what;
        EXPECT_EQ(p.gain, c.expected.gain) << c.what;
        EXPECT_EQ(p.ppm, c.expected.ppm) << c.what;
        EXPECT_TRUE(SourcePeer::take_pending(s).empty()) << c.what;
        // Setting a frequency only records the request: freq keeps its initial value even after
        // the request has been taken.
        EXPECT_EQ(s.freq.load(), 225648000.0) << c.what;
    }
    // "Automatic" and "no change" stay apart.
    EXPECT_NE(Pending{.gain = std::optional<double>()}.gain, Pending{}.gain);
}

// With no reader, 33 blocks cause one overrun, so the queue holds 32: block 1 is lost and blocks 2
// to 33 come out in order.
TEST(BaseSource, FullQueueDropsTheOldestBlock) {
    TestSource s;
    s.fs_raw = 2500000.0;
    for (int i = 1; i <= 33; ++i) {
        // Each block keeps the seq that was current when it was put, so block 2 still says 2 after
        // the source has moved on to 33.
        s.seq = i;
        SourcePeer::put(s, std::vector<cf32>(1, cf32(float(i), 0)));
    }
    EXPECT_EQ(s.q.overruns(), 1);
    for (int i = 2; i <= 33; ++i) {
        const auto b = s.q.get(std::chrono::milliseconds(0));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->seq, i);
        EXPECT_EQ(b->iq[0].real(), float(i));
        EXPECT_TRUE(b->raw.empty());
        EXPECT_EQ(b->fs_raw, 2500000.0);
    }
    EXPECT_EQ(s.q.size(), 0u);
}

TEST(BaseSource, FailureIsLoggedAndReportedOnce) {
    struct Case {
        std::function<void()> fail;
        std::optional<std::string> report;  // none: no failure
    };
    const Case cases[] = {
        {[] {}, std::nullopt},
        {[] { throw std::runtime_error("boom"); }, "RuntimeError: boom"},
        {[] { throw std::runtime_error(""); }, "RuntimeError: "},
        {[] { throw std::system_error(ENOENT, std::generic_category(), "open"); },
         "OSError: open: No such file or directory"},
    };
    for (const Case& c : cases) {
        const test::LogCapture log(std::nullopt, true);
        auto s = std::make_shared<TestSource>();
        s->body = [&](TestSource&) { c.fail(); };
        std::vector<std::string> reports;
        s->on_error = [&](const std::string& text) { reports.push_back(text); };
        s->running = true;
        // The body runs on the calling thread, so the reports and the log are complete on return
        // and need no lock.
        SourcePeer::run_safe(*s);
        if (c.report) {
            EXPECT_EQ(reports, std::vector<std::string>{*c.report});
            ASSERT_EQ(log.lines().size(), 1u);
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test; the rest of the line is left open.
            EXPECT_EQ(log.lines()[0].rfind("ombx Source Test failed", 0), 0u) << log.lines()[0];
            EXPECT_FALSE(s->running.load());
        } else {
            EXPECT_TRUE(reports.empty());
            EXPECT_TRUE(log.lines().empty());
            // A body that returns normally leaves the flag up; only the failure path clears it.
            EXPECT_TRUE(s->running.load());
        }
    }
    // Without a callback only the line is written.
    const test::LogCapture log(std::nullopt, true);
    // on_error is empty here, and calling an empty std::function throws, so run_safe has to check
    // it first.
    TestSource s;
    s.body = [](TestSource&) { throw std::runtime_error("x"); };
    SourcePeer::run_safe(s);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(BaseSource, StopOfANeverStartedSourceReturns) {
    TestSource s;
    s.stop();
    EXPECT_FALSE(s.running.load());
}

TEST(BaseSource, ThreadRunsUnderTheSourceName) {
    auto s = std::make_shared<TestSource>();
    std::string seen;
    s->body = [&](TestSource& self) {
        seen = hx::thread_name();
        while (self.running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    s->start();
    // Even when the stop follows the start at once, the body must have been entered, or seen would
    // stay empty. stop() waits for the thread, which makes seen readable without a lock.
    s->stop();
    EXPECT_EQ(seen, "Test");
}

// A device that ignores the stop flag: stop gives up after its wait, and the thread keeps the
// source alive until it ends on its own.
TEST(BaseSource, StopLetsAStuckThreadGo) {
    // The stuck thread uses these locals by reference after stop() has returned, so the test may
    // not end before that thread is done with them.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, ended = false;
    auto s = std::make_shared<TestSource>();
    s->stop_wait = std::chrono::milliseconds(20);
    s->body = [&](TestSource&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        ended = true;
        cv.notify_all();
    };
    // A weak pointer shows whether the source still exists without keeping it alive itself.
    std::weak_ptr<TestSource> alive = s;
    s->start();
    s->stop();
    s.reset();
    EXPECT_FALSE(alive.expired());
    {
        std::unique_lock lock(m);
        release = true;
        cv.notify_all();
        // Waiting gives up the mutex, which the body needs to wake and set ended. The source
        // itself goes a little later, when the thread drops its reference, hence the polling
        // afterwards.
        cv.wait(lock, [&] { return ended; });
    }
    while (!alive.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(BaseSource, ErrorKinds) {
    EXPECT_EQ(error_kind(std::runtime_error("x")), "RuntimeError");
    // The kind is not the C++ type name: a logic_error, which is no runtime_error, is reported
    // under the same general name.
    EXPECT_EQ(error_kind(std::logic_error("x")), "RuntimeError");
    // system_error derives from runtime_error, so it has to be recognised before the general case.
    EXPECT_EQ(error_kind(std::system_error(EACCES, std::system_category())), "OSError");
    EXPECT_EQ(error_text(hx::rtltcp::RtlTcpError("x")), "RtlTcpError: x");
}

}  // namespace
}  // namespace ombrix::sources
