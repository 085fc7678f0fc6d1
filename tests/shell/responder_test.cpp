/*
 * Exercises Responder, a reply handle whose copies share one answer, and TaskPool, the worker pool
 * that runs spawned work. Sink gathers each delivered InvokeReply under a mutex, since answers may
 * arrive from worker threads. The Responder tests show that the first resolve or reject wins, that
 * dropping the last unanswered copy rejects with "Command <name> ended without an answer", and
 * that a default one does nothing. The TaskPool tests cover what shutdown does with running and
 * queued work, running tasks side by side, the grace limit and throwing tasks.
 */
#include "shell/responder.h"
#include "shell/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vokara {
namespace {

struct Sink {
    std::mutex mutex;
    std::vector<InvokeReply> replies;
    // The lambda keeps this, so the Sink must outlive every Responder made from it; each test
    // declares it first.
    Responder::Deliver deliver() {
        return [this](InvokeReply r) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(r));
        };
    }
};

TEST(Responder, FirstAnswerWinsAcrossCopiesAndThreads) {
    Sink sink;
    {
        Responder responder(sink.deliver(), "race");
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        // Each of the eight threads captures its own copy. Odd i resolves and even i rejects, and
        // exactly one of the eight calls reports a win.
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([responder, i, &wins] {
                if (i % 2 ? responder.resolve(std::to_string(i)) : responder.reject(i)) ++wins;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(wins.load(), 1);
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_EQ(sink.replies.size(), 1u); // no unanswered reject after an answer
}

TEST(Responder, RejectSerialisesTheValue) {
    Sink sink;
    Responder(sink.deliver(), "x").reject(nlohmann::json{{"code", 1}});
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_FALSE(sink.replies[0].ok);
    EXPECT_EQ(sink.replies[0].json, "{\"code\":1}");
}

TEST(Responder, LastCopyDroppedUnansweredRejects) {
    Sink sink;
    {
        Responder a(sink.deliver(), "detect_lol_match");
        Responder b = a;
        (void)b;
    }
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_FALSE(sink.replies[0].ok);
    EXPECT_EQ(sink.replies[0].json, "\"Command detect_lol_match ended without an answer\"");
}

TEST(Responder, DefaultIsInert) {
    Responder inert;
    EXPECT_FALSE(inert.resolve("null"));
    EXPECT_FALSE(inert.answered());
}

// With the one worker busy on the spinning first task, the second task stays queued. shutdown
// blocks until the releaser lets that task end after 50 ms, then discards the queued one;
// destroying its captured Responder is what sends the rejection.
TEST(TaskPool, ShutdownWaitsForRunningAndDropsQueuedTasks) {
    Sink sink;
    TaskPool pool(1);
    std::atomic<bool> started{false}, release{false}, finished{false};
    ASSERT_TRUE(pool.spawn([&] {
        started = true;
        while (!release) std::this_thread::yield();
        finished = true;
    }));
    while (!started) std::this_thread::yield();
    ASSERT_TRUE(pool.spawn([r = Responder(sink.deliver(), "queued")] { r.resolve("1"); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    EXPECT_TRUE(pool.shutdown());
    releaser.join();
    EXPECT_TRUE(finished);
    ASSERT_EQ(sink.replies.size(), 1u); // the queued task never ran; its responder rejected
    EXPECT_EQ(sink.replies[0].json, "\"Command queued ended without an answer\"");
    EXPECT_FALSE(pool.spawn([] {}));
}

TEST(TaskPool, FinishingQueuedTasksRunsThemAfterShutdownBegan) {
    // One worker, a 30 second grace and FinishQueued, so tasks still queued at shutdown are run in
    // order.
    TaskPool pool(1, std::chrono::seconds(30), TaskPool::AtShutdown::FinishQueued);
    std::atomic<bool> started{false}, release{false};
    std::vector<int> ran; // touched by the one worker only, read after shutdown
    ASSERT_TRUE(pool.spawn([&] {
        started = true;
        while (!release) std::this_thread::yield();
        ran.push_back(1);
    }));
    while (!started) std::this_thread::yield();
    ASSERT_TRUE(pool.spawn([&] { ran.push_back(2); }));
    ASSERT_TRUE(pool.spawn([&] { ran.push_back(3); }));
    // Releases the first task only once the pool has stopped taking tasks.
    std::thread releaser([&] {
        while (pool.spawn([] {})) std::this_thread::yield();
        release = true;
    });
    EXPECT_TRUE(pool.shutdown());
    releaser.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(pool.spawn([] {}));
}

// Uses the default pool, which must run at least two tasks at once, or the wait below gives up
// after 5 seconds.
TEST(TaskPool, LongTasksDoNotHoldUpLaterOnes) {
    TaskPool pool;
    auto both = std::make_shared<std::atomic<int>>(0);
    // Each task waits for the other: they finish only when they run at the same time.
    for (int i = 0; i < 2; ++i)
        pool.spawn([both] {
            ++*both;
            while (both->load() < 2) std::this_thread::yield();
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (both->load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(both->load(), 2);
    EXPECT_TRUE(pool.shutdown());
}

TEST(TaskPool, ShutdownGivesUpOnAStuckTaskAfterTheGrace) {
    // Shared pointers let the task, which outlives shutdown here, keep its flags after the test's
    // locals are gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    TaskPool pool(2, std::chrono::milliseconds(50));
    pool.spawn([release, started] {
        *started = true;
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!*started) std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    // The task never ends on its own, so shutdown gives up after the 50 ms grace and reports
    // false.
    EXPECT_FALSE(pool.shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    *release = true; // the detached worker ends on its own state
}

TEST(TaskPool, ThrowingTaskDoesNotStopTheWorker) {
    TaskPool pool(1);
    std::atomic<int> count{0};
    // The exception escapes the first task, yet the second still runs on the same lone worker;
    // otherwise the loop below would never end.
    pool.spawn([] { throw std::runtime_error("boom"); });
    pool.spawn([&] { ++count; });
    while (count.load() == 0) std::this_thread::yield();
    EXPECT_EQ(count.load(), 1);
}

} // namespace
} // namespace vokara
