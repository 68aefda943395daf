// The receiver chain without a window: building a chain from the stored settings, the generations
// that tell a running chain's reports from a stopped one's, the tune floor, and the reconnection
// policy after failures.
#include "ombrix/ui/receiver_chain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "hxcommon/audio.h"
#include "ombrix/app/worker.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "support/qt_app.h"
#include "support/source_peer.h"
#include "support/ui_fakes.h"

namespace ombrix::ui {
namespace {

using test::SnapshotBuilder;
using test::SourcePeer;

class Chain : public ::testing::Test {
protected:
    void SetUp() override { test::qt_app(); }

    ReceiverChain& build(WorkerFactory workers = test::parked_workers()) {
        chain = std::make_unique<ReceiverChain>(
            ChainParts{sources.factory(), std::move(workers), sleep, scheduler, [this] { return dongle; }},
            cfg);
        QObject::connect(chain.get(), &ReceiverChain::snapshot,
                         [this](const dsp::SnapshotPtr& s, const SnapshotOrigin& origin) {
                             received.push_back({s, origin});
                         });
        QObject::connect(chain.get(), &ReceiverChain::failed, [this](const QString& msg, bool reconnecting) {
            failures.emplace_back(msg, reconnecting);
        });
        return *chain;
    }

    // Plays the DSP thread of the running chain and lets the queue run.
    void emit_result(const dsp::SnapshotPtr& s) { emit_from(chain->worker(), s); }
    static void emit_from(DspWorker* worker, const dsp::SnapshotPtr& s) {
        ASSERT_NE(worker, nullptr);
        emit worker->result(s);
        QCoreApplication::processEvents();
    }
    test::FakeSource& source() { return *sources.made.back(); }

    struct Received {
        dsp::SnapshotPtr snapshot;
        SnapshotOrigin origin;
    };

    nlohmann::ordered_json cfg = config::defaults();
    test::FakeSourceFactory sources;
    std::shared_ptr<test::FakeSleepGuard> sleep = std::make_shared<test::FakeSleepGuard>();
    std::shared_ptr<test::ManualScheduler> scheduler = std::make_shared<test::ManualScheduler>();
    std::unique_ptr<ReceiverChain> chain;
    std::vector<Received> received;
    std::vector<std::pair<QString, bool>> failures;
    bool dongle = true;  // an RTL-SDR dongle on the USB bus
};

TEST_F(Chain, StartBuildsTheChainFromTheStoredSettingsAndStopTakesItDown) {
    cfg["freq"] = 225648000.0;
    cfg["gain"] = 29.7;
    cfg["ppm"] = -3.5;
    cfg["service"] = 0xD201;
    ReceiverChain& c = build();
    QSignalSpy stopped(&c, &ReceiverChain::stopped);

    EXPECT_EQ(c.start("Airspy"), std::nullopt);
    ASSERT_EQ(sources.made.size(), 1u);
    EXPECT_DOUBLE_EQ(source().freq.load(), 225648000.0);
    EXPECT_EQ(source().gain, std::optional(29.7));
    EXPECT_DOUBLE_EQ(source().ppm, -3.5);
    ASSERT_TRUE(c.rx());
    EXPECT_EQ(c.rx()->selected(), 0xD201u);
    EXPECT_EQ(c.kind(), "airspy");
    EXPECT_TRUE(c.running());
    EXPECT_NE(c.worker(), nullptr);
    EXPECT_TRUE(sleep->held);

    EXPECT_EQ(c.start("Airspy"), std::nullopt);  // a running chain is left as it is
    EXPECT_EQ(sources.made.size(), 1u);

    const auto rx = c.rx();
    c.stop();
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.worker(), nullptr);
    EXPECT_EQ(c.source(), nullptr);
    EXPECT_EQ(sources.made[0]->stops, 1);
    EXPECT_FALSE(sleep->held);
    EXPECT_EQ(c.rx(), rx);  // kept for the transmitter list
    EXPECT_EQ(stopped.count(), 1);
}

TEST_F(Chain, ASourceThatCannotBeMadeGivesItsReasonAndNoChain) {
    ReceiverChain& c = build();
    sources.fail = "no device";
    EXPECT_EQ(c.start("RTL-SDR"), std::optional<std::string>("no device"));
    EXPECT_FALSE(c.running());
    EXPECT_FALSE(sleep->held);
}

TEST_F(Chain, SnapshotsCarryTheirChainAndAReplacedChainsAreDropped) {
    ReceiverChain& c = build();
    c.start("Simulator");
    const int first = c.generation();
    emit_result(SnapshotBuilder().frames(1).build());
    DspWorker* old_worker = c.worker();
    emit old_worker->result(SnapshotBuilder().frames(2).build());  // queued before the stop
    c.stop();
    QCoreApplication::processEvents();
    c.start("Simulator");
    emit_from(c.worker(), SnapshotBuilder().frames(3).build());

    ASSERT_EQ(received.size(), 3u);
    const struct {
        long frames;
        int generation;
        bool current;
    } expected[] = {{1, first, true}, {2, first, false}, {3, c.generation(), true}};
    for (std::size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].snapshot->frames, expected[i].frames);
        EXPECT_EQ(received[i].origin.generation, expected[i].generation);
        EXPECT_EQ(received[i].origin.kind, "sim");
        EXPECT_EQ(received[i].origin.current, expected[i].current);
    }
}

TEST_F(Chain, AfterARetuneSnapshotsOfTheOldTuningAreDroppedForTwoSeconds) {
    const struct {
        long seq;
        double after_s;
        bool passed;
    } cases[] = {
        {4, 0.0, false},
        {4, 1.9, false},
        {4, ReceiverChain::TUNE_FLOOR_S, true},
        {5, 0.0, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.after_s);
        received.clear();
        ReceiverChain& c = build();
        c.start("Simulator");
        source().seq = 4;
        c.retune(174928000.0);
        EXPECT_EQ(SourcePeer::take_pending(source()).freq, 174928000.0);
        scheduler->mono += t.after_s;
        emit_result(SnapshotBuilder().seq(t.seq).build());
        EXPECT_EQ(received.size(), t.passed ? 1u : 0u);
    }
}

TEST_F(Chain, FailuresRestartUpToThreeTimesAMinute) {
    ReceiverChain& c = build();
    QSignalSpy due(&c, &ReceiverChain::startDue);
    QObject::connect(&c, &ReceiverChain::startDue, [&c] { c.start("Simulator"); });
    c.start("Simulator");
    const bool restarts[] = {true, true, true, false};
    for (std::size_t i = 0; i < std::size(restarts); ++i) {
        SCOPED_TRACE(i);
        scheduler->mono += 1.0;
        source().on_error("RuntimeError: lost");
        QCoreApplication::processEvents();
        EXPECT_FALSE(c.running());
        ASSERT_EQ(failures.size(), i + 1);
        EXPECT_EQ(failures.back(), std::make_pair(QString("RuntimeError: lost"), restarts[i]));
        if (!restarts[i]) {
            EXPECT_TRUE(scheduler->timers.empty());
            continue;
        }
        // Each chain failed 1 s after its start: the next try is due when the pace is up.
        EXPECT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::RECONNECT_DELAY_MS - 1000});
        scheduler->fire_all();
        EXPECT_EQ(due.count(), static_cast<int>(i + 1));
        EXPECT_TRUE(c.running());
    }
}

// A loose plug, a dongle moved to another port, a cable pulled for a while: while the dongle is off
// the bus the chain looks for it every second, and starts again once it is back. None of that
// costs the budget of silent restarts, which is for failures of a dongle that is there.
TEST_F(Chain, ADongleAwayIsWaitedForAndCostsNoneOfTheBudget) {
    const struct {
        const char* what;
        std::vector<double> pulls_s;  // one pull after the other, within a minute
    } cases[] = {
        {"moved to another port", {9.0}},
        {"a cable pulled for 20 s", {20.0}},
        {"two pulls of 3.6 s", {3.6, 3.6}},
        {"four pulls of 1 s", {1.0, 1.0, 1.0, 1.0}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        failures.clear();
        ReceiverChain& c = build();
        QSignalSpy away(&c, &ReceiverChain::dongleAway);
        QObject::connect(&c, &ReceiverChain::startDue, [&c] { c.start("RTL-SDR"); });
        c.start("RTL-SDR");
        for (const double pull_s : t.pulls_s) {
            dongle = false;
            source().on_error("RuntimeError: Connection to the dongle lost (unplugged?)");
            QCoreApplication::processEvents();
            EXPECT_FALSE(c.running());
            EXPECT_TRUE(c.reconnecting());
            EXPECT_TRUE(c.waiting_for_dongle());
            double waited_s = 0.0;
            for (int look = 0; look < 100 && !c.running(); ++look) {
                ASSERT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::DONGLE_POLL_MS});
                waited_s += ReceiverChain::DONGLE_POLL_MS / 1000.0;
                scheduler->mono += ReceiverChain::DONGLE_POLL_MS / 1000.0;
                dongle = waited_s >= pull_s;
                scheduler->fire_all();
            }
            EXPECT_TRUE(c.running());
            EXPECT_TRUE(c.reconnected());
            EXPECT_FALSE(c.waiting_for_dongle());
            EXPECT_LE(waited_s - pull_s, 2.0);  // running again within 2 s of its return
            scheduler->mono += 1.0;
        }
        EXPECT_EQ(away.count(), static_cast<int>(t.pulls_s.size()));
        EXPECT_TRUE(failures.empty());
        scheduler->mono += 60.0;
    }
}

// A dongle that is there and fails (a crashing server, a refused connection) costs the budget;
// one that has gone by the time its restart is due is waited for, at no further cost.
TEST_F(Chain, ARestartThatFindsTheDongleGoneWaitsForIt) {
    ReceiverChain& c = build();
    QSignalSpy away(&c, &ReceiverChain::dongleAway);
    QObject::connect(&c, &ReceiverChain::startDue, [&c] { c.start("RTL-SDR"); });
    c.start("RTL-SDR");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        scheduler->mono += 1.0;
        source().on_error("RuntimeError: refused");
        QCoreApplication::processEvents();
        ASSERT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::RECONNECT_DELAY_MS - 1000});
        dongle = false;
        scheduler->fire_all();
        EXPECT_FALSE(c.running());
        EXPECT_EQ(away.count(), i + 1);
        for (int look = 0; look < 5; ++look) scheduler->fire_all();
        EXPECT_EQ(away.count(), i + 1);  // said once for the whole wait
        ASSERT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::DONGLE_POLL_MS});
        dongle = true;
        scheduler->fire_all();
        EXPECT_TRUE(c.running());
    }
    ASSERT_EQ(failures.size(), 3u);
    for (const auto& failure : failures) EXPECT_TRUE(failure.second);
    // The fourth failure of a present dongle within the minute spends the budget: its server is
    // tried on as one that is away, without a box.
    scheduler->mono += 1.0;
    source().on_error("RuntimeError: refused");
    QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 3u);
    EXPECT_EQ(c.away(), ReceiverChain::Away::server);
    EXPECT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::RECONNECT_DELAY_MS - 1000});
}

// The time a failure takes to show (a server that greets and sends nothing is given up after its
// first-samples window) was time without samples already: a chain that ran past the pace is tried
// again at once, one that failed sooner when the pace is up since its start. Alike for the silent
// restarts and for a server tried past them.
TEST_F(Chain, ATryIsPacedFromTheFailedChainsStart) {
    const struct {
        const char* what;
        double ran_s;
        int delay_ms;
    } cases[] = {
        {"failed as it started", 0.0, ReceiverChain::RECONNECT_DELAY_MS},
        {"failed after 0.5 s", 0.5, 1500},
        {"given up after a 2 s first-samples window", 2.0, 0},
        {"ran for half a minute", 30.0, 0},
    };
    for (const bool past_budget : {false, true}) {
        for (const auto& t : cases) {
            SCOPED_TRACE(std::string(t.what) + (past_budget ? ", past the budget" : ""));
            ReceiverChain& c = build();
            QObject::connect(&c, &ReceiverChain::startDue, [&c] { c.start("RTL-SDR"); });
            c.start("RTL-SDR");
            for (std::size_t spent = 0; past_budget && spent < ReceiverChain::SILENT_RECONNECTS; ++spent) {
                source().on_error("RuntimeError: refused");
                QCoreApplication::processEvents();
                scheduler->mono += ReceiverChain::RECONNECT_DELAY_MS / 1000.0;
                scheduler->fire_all();
                ASSERT_TRUE(c.running());
            }
            scheduler->mono += t.ran_s;
            source().on_error("RuntimeError: rtl_tcp sends no samples after its greeting");
            QCoreApplication::processEvents();
            EXPECT_EQ(c.away(), past_budget ? ReceiverChain::Away::server : ReceiverChain::Away::restart);
            EXPECT_EQ(scheduler->delays(), std::vector<int>{t.delay_ms});
            scheduler->fire_all();
            EXPECT_TRUE(c.running());
            scheduler->mono += ReceiverChain::RECONNECT_WINDOW_S;
        }
    }
}

// rtl_tcp that closes every connection at once and answers again after 10 s (restarted, or a
// server on another machine rebooting): past the three silent restarts it is tried every
// RECONNECT_DELAY_MS without a box, told once, and runs on once it answers. Another source whose
// failures spent the budget stops with the box.
TEST_F(Chain, AServerThatKeepsFailingIsTriedUntilItAnswers) {
    ReceiverChain& c = build();
    std::vector<std::pair<QString, bool>> away;
    QObject::connect(&c, &ReceiverChain::serverAway,
                     [&](const QString& msg, bool first) { away.emplace_back(msg, first); });
    QObject::connect(&c, &ReceiverChain::startDue, [&c] { c.start("RTL-SDR"); });
    c.start("RTL-SDR");
    const QString closed = "RuntimeError: rtl_tcp closed the connection";
    for (double t = 0.0; t < 10.0; t += ReceiverChain::RECONNECT_DELAY_MS / 1000.0) {
        SCOPED_TRACE(t);
        source().on_error(closed.toStdString());
        QCoreApplication::processEvents();
        EXPECT_FALSE(c.running());
        EXPECT_TRUE(c.reconnecting());
        ASSERT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::RECONNECT_DELAY_MS});
        scheduler->mono += ReceiverChain::RECONNECT_DELAY_MS / 1000.0;
        scheduler->fire_all();
        EXPECT_TRUE(c.running());
    }
    ASSERT_EQ(failures.size(), ReceiverChain::SILENT_RECONNECTS);
    for (const auto& failure : failures) EXPECT_EQ(failure, std::make_pair(closed, true));
    EXPECT_EQ(away, (std::vector<std::pair<QString, bool>>{{closed, true}, {closed, false}}));
    // It answers: the chain runs on as a reconnection's, and a new failure is told anew.
    source().on_open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.running());
    EXPECT_TRUE(c.reconnected());
    EXPECT_EQ(c.away(), ReceiverChain::Away::none);
    source().on_error(closed.toStdString());
    QCoreApplication::processEvents();
    ASSERT_EQ(away.size(), 3u);
    EXPECT_TRUE(away.back().second);
    // The user's stop ends the trying.
    c.cancel_pending_starts();
    EXPECT_FALSE(c.reconnecting());
    EXPECT_TRUE(scheduler->timers.empty());
}

// Another source chosen while waiting needs no dongle: the next look starts it.
TEST_F(Chain, WaitingEndsForASourceThatNeedsNoDongleAndForTheUsersStop) {
    for (const bool users_stop : {false, true}) {
        SCOPED_TRACE(users_stop);
        ReceiverChain& c = build();
        QSignalSpy due(&c, &ReceiverChain::startDue);
        c.start("RTL-SDR");
        dongle = false;
        source().on_error("RuntimeError: lost");
        QCoreApplication::processEvents();
        scheduler->fire_all();
        EXPECT_EQ(due.count(), 0);
        if (users_stop) {
            c.cancel_pending_starts();
            EXPECT_FALSE(c.reconnecting());
            EXPECT_FALSE(c.waiting_for_dongle());
            EXPECT_TRUE(scheduler->timers.empty());
        } else {
            cfg["source"] = "Simulator";
            scheduler->fire_all();
            EXPECT_EQ(due.count(), 1);
            cfg["source"] = "RTL-SDR";
        }
        dongle = true;
    }
}

// What the stop of a failed chain shows knows whether a restart is on its way.
TEST_F(Chain, AFailedChainStopsWithItsRestartAlreadyScheduled) {
    ReceiverChain& c = build();
    QObject::connect(&c, &ReceiverChain::startDue, [&c] { c.start("Simulator"); });
    std::vector<bool> pending_at_stop;
    QObject::connect(&c, &ReceiverChain::stopped, [&] { pending_at_stop.push_back(c.start_pending()); });
    c.start("Simulator");
    for (int i = 0; i < 4; ++i) {
        scheduler->mono += 1.0;
        source().on_error("RuntimeError: lost");
        QCoreApplication::processEvents();
        scheduler->fire_all();
    }
    EXPECT_EQ(pending_at_stop, (std::vector<bool>{true, true, true, false}));
    // So does the stop of a chain whose dongle has gone.
    pending_at_stop.clear();
    scheduler->mono += 60.0;
    c.start("RTL-SDR");
    dongle = false;
    source().on_error("RuntimeError: lost");
    QCoreApplication::processEvents();
    EXPECT_EQ(pending_at_stop, std::vector<bool>{true});
    EXPECT_TRUE(c.reconnecting());
}

TEST_F(Chain, ReportsOfAStoppedChainAreDropped) {
    ReceiverChain& c = build();
    QSignalSpy opened(&c, &ReceiverChain::opened);
    c.start("Simulator");
    test::FakeSource& src = source();
    src.on_open();
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.count(), 1);
    c.stop();
    src.on_open();
    src.on_error("RuntimeError: late");
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(scheduler->timers.empty());
}

TEST_F(Chain, AScheduledStartIsDueOnlyWhenNothingRunsAndNotCancelled) {
    const struct {
        bool running;
        bool cancelled;
        int due;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const auto& t : cases) {
        ReceiverChain& c = build();
        QSignalSpy due(&c, &ReceiverChain::startDue);
        if (t.running) c.start("Simulator");
        c.schedule_start(ReceiverChain::AUTOSTART_DELAY_MS);
        EXPECT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::AUTOSTART_DELAY_MS});
        if (t.cancelled) c.cancel_pending_starts();
        scheduler->fire_all();
        EXPECT_EQ(due.count(), t.due);
    }
}

TEST_F(Chain, TheAudioMeterResetRunsOnTheDspThread) {
    std::shared_ptr<dsp::DabReceiver> receiver;
    ReceiverChain& c =
        build([&receiver](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
                          std::shared_ptr<hx::AudioSink> audio) {
            // Filled before the thread exists, read after it has ended.
            const std::vector<float> tone(2 * dsp::AudioMeter::BLOCK * 5, 0.5f);
            rx->audio_meter().add(tone);
            receiver = rx;
            return new DspWorker(std::move(src), std::move(rx), std::move(audio));
        });
    c.reset_audio_meter();  // no chain: dropped
    c.start("Simulator");
    ASSERT_GT(receiver->audio_meter().snapshot().max_tp, -10.0);
    c.reset_audio_meter();
    // The worker runs its commands before each wait for a block and sends a snapshot at the
    // latest every half second while none comes: the second snapshot after the reset was made
    // after a pass that ran it.
    QElapsedTimer waited;
    waited.start();
    while (received.size() < 2 && waited.elapsed() < 10'000) QCoreApplication::processEvents();
    ASSERT_GE(received.size(), 2u);
    c.stop();
    EXPECT_EQ(receiver->audio_meter().snapshot().max_tp, -120.0);
}

}  // namespace
}  // namespace ombrix::ui
