// The sub-channel pool: every task runs once, errors come back in input order, and work stays on
// the caller's thread wherever handing it over would gain nothing.
#include "ombrix/dsp/receiver/taskpool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::dsp {
namespace {

TEST(TaskPool, SizeLeavesTheCallerItsProcessorAndNoThreadsOnOneProcessor) {
    struct Case {
        unsigned processors;
        int threads;
    } const cases[] = {{0, 1}, {1, 0}, {2, 1}, {3, 2}, {5, 4}, {64, 4}};
    for (const Case& c : cases) EXPECT_EQ(TaskPool::default_size(c.processors), c.threads) << c.processors;
}

TEST(TaskPool, AvailableProcessorsFollowTheAffinityMask) {
    unsigned seen = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        seen = TaskPool::available_processors();
    });
    pinned.join();
    EXPECT_EQ(seen, 1u);
    EXPECT_GE(TaskPool::available_processors(), 1u);
}

// The threads each task ran on, by index.
std::vector<std::thread::id> run_threads(TaskPool& pool, std::size_t count) {
    std::vector<std::thread::id> ran(count);
    pool.run(count, [&](std::size_t i) { ran[i] = std::this_thread::get_id(); });
    return ran;
}

TEST(TaskPool, WorkStaysOnTheCallersThreadWithoutThreadsOrForOneTask) {
    struct Case {
        const char* name;
        int threads;
        std::size_t tasks;
    } const cases[] = {{"no threads", 0, 5}, {"one task", 3, 1}};
    for (const Case& c : cases) {
        TaskPool pool(c.threads, "test");
        EXPECT_EQ(pool.size(), c.threads) << c.name;
        for (const std::thread::id ran : run_threads(pool, c.tasks))
            EXPECT_EQ(ran, std::this_thread::get_id()) << c.name;
    }
}

TEST(TaskPool, EveryTaskRunsOnceAndTheLowestFailureComesBack) {
    for (const int threads : {0, 1, 3}) {
        TaskPool pool(threads, "test");
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<int>> runs(7);
            try {
                pool.run(runs.size(), [&](std::size_t i) {
                    ++runs[i];
                    if (i == 2 || i == 5) throw std::runtime_error("task " + std::to_string(i));
                });
                ADD_FAILURE() << "no error came back";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "task 2") << threads;
            }
            for (const auto& n : runs) EXPECT_EQ(n.load(), 1) << threads;
        }
    }
}

TEST(TaskPool, TheCallerAndTheThreadsShareARun) {
    TaskPool pool(2, "test");
    std::mutex mutex;
    std::vector<std::thread::id> seen;
    std::atomic<int> started{0};
    std::atomic<bool> all_met{true};
    // Each task waits until all three have started, which only three threads at once can do; the
    // wait is bounded so that a pool that cannot does not hang the test.
    pool.run(3, [&](std::size_t) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(std::this_thread::get_id());
        }
        ++started;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started.load() < 3)
            if (std::chrono::steady_clock::now() > give_up) {
                all_met = false;
                return;
            }
    });
    EXPECT_TRUE(all_met.load());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
}

}  // namespace
}  // namespace ombrix::dsp
