/*
 * Checks that work handed to the Runtime is either run or dropped with an answer, and that waiting
 * for it comes to an end. The tests swap start_thread to refuse threads, and use a Gate to hold a
 * job while they look on.
 */
#include "core/app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/app/reply.h"
#include "support/gate.h"

namespace tovali {
namespace {

using test::Gate;

// Gives a Reply through out and a future that becomes true on success and false on error. The
// promise is shared because a std::function must be copyable and a promise is not. The caller
// moves the Reply into a job and deletes the emptied shell, which must not answer: a second
// set_value would throw.
std::future<bool> answered(Reply*& out) {
  auto p = std::make_shared<std::promise<bool>>();
  out = new Reply([p](bool ok, const Json&) { p->set_value(ok); });
  return p->get_future();
}

TEST(Runtime, AJobWithNoThreadToRunItIsAnsweredAndShutdownDoesNotWait) {
  std::atomic<bool> refuse{true};
  Runtime::Options o;
  o.start_thread = [&](std::function<void()> body) {
    if (refuse) return false;
    std::thread(std::move(body)).detach();
    return true;
  };
  auto rt = std::make_unique<Runtime>(o);
  Reply* r = nullptr;
  auto first = answered(r);
  rt->spawn_blocking([reply = std::move(*r)]() mutable { reply.success(Json("ran")); });
  delete r;
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(first.get());  // the dropped job's reply is an error
  // The refused thread must not stay in the count.
  EXPECT_EQ(rt->blocking_threads(), 0u);
  EXPECT_TRUE(rt->wait_idle(std::chrono::seconds(10)));

  // Threads can be had again: the next job runs.
  refuse = false;
  auto second = answered(r);
  rt->spawn_blocking([reply = std::move(*r)]() mutable { reply.success(Json("ran")); });
  delete r;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  rt.reset();  // returns: nothing is left queued
}

TEST(Runtime, AJobQueuedBehindALiveThreadWaitsForItInsteadOfBeingDropped) {
  std::atomic<int> started{0};
  Runtime::Options o;
  o.start_thread = [&](std::function<void()> body) {
    // The first request sees 0 and gets its thread; the next sees 1 and is refused.
    if (started++ > 0) return false;  // only the first thread can be had
    std::thread(std::move(body)).detach();
    return true;
  };
  Runtime rt(o);
  Gate gate;
  std::atomic<int> ran{0};
  rt.spawn_blocking([&] {
    gate.wait();
    ++ran;
  });
  rt.spawn_blocking([&] { ++ran; });  // its own thread is refused; the first one takes it later
  gate.release();
  EXPECT_TRUE(rt.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(ran, 2);
}

TEST(Runtime, AfterStopAcceptingNewWorkIsAnsweredAndRunningWorkIsWaitedForWithALimit) {
  Runtime rt;
  Gate gate;
  std::atomic<bool> finished{false};
  rt.spawn_blocking([&] {
    gate.wait();
    finished = true;
  });
  // Closes the door to new work only: the job held at the gate goes on and sets finished later.
  rt.stop_accepting();
  EXPECT_FALSE(rt.accepting());

  Reply* r = nullptr;
  auto late = answered(r);
  rt.spawn([reply = std::move(*r)]() mutable { reply.success(Json("ran")); });
  delete r;
  ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(late.get());

  EXPECT_FALSE(rt.wait_idle(std::chrono::milliseconds(50)));  // the job still holds
  gate.release();
  EXPECT_TRUE(rt.wait_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tovali
