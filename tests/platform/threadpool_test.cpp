/*
 * Checks the thread pool's C-style API. Pools and scheduled functions are named by positive
 * integer ids, and errors come back as negative numbers. Discarding a pool waits until its running
 * and queued functions have finished. Job holds each function at a gate until the test releases
 * it, so start, active count, order and finish can be observed.
 */
#include "platform/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace rl {
namespace {

struct Job {
  // The gate is a shared_future taken from release, so release must be declared before gate.
  // started and finished are atomic because a pool thread writes them while the test thread reads
  // them.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::vector<int>* order = nullptr;
  int id = 0;
};

// Matches the pool's function type: an untyped pointer in, an int out.
int RunJob(void* data) {
  auto* job = static_cast<Job*>(data);
  job->started = true;
  job->gate.wait();
  // Some work after the release, so that a discard that does not wait returns before the end.
  for (int i = 0; i < 2000; ++i) std::this_thread::yield();
  // Only the single-thread pool uses order, so its pushes never overlap.
  if (job->order) job->order->push_back(job->id);
  job->finished = true;
  return 0;
}

int ActiveCount(int pool) {
  int value = -1;
  // Returns -1 when the query fails, with the failure already recorded by EXPECT_EQ.
  EXPECT_EQ(CmtGetThreadPoolAttribute(pool, ATTR_TP_NUM_ACTIVE_THREADS, &value), 0);
  return value;
}

TEST(ThreadPool, FunctionIsActiveFromItsSchedulingToItsEnd) {
  int pool = 0;
  ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
  EXPECT_GT(pool, 0);
  EXPECT_EQ(ActiveCount(pool), 0);
  Job job;
  int id = 0;
  ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, RunJob, &job, &id), 0);
  EXPECT_GT(id, 0);
  // The count includes a function that is only queued, not just one that is running.
  EXPECT_EQ(ActiveCount(pool), 1);  // even before its thread has started
  job.release.set_value();
  ASSERT_EQ(CmtDiscardThreadPool(pool), 0);
  EXPECT_TRUE(job.finished);  // the discard waited for it
}

TEST(ThreadPool, OneThreadRunsFunctionsOneAfterTheOther) {
  int pool = 0;
  ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
  std::vector<int> order;
  Job first, second;
  first.order = second.order = &order;
  first.id = 1;
  second.id = 2;
  // The second gate opens before scheduling, so only the first job holds the pool's one thread.
  second.release.set_value();
  int id1 = 0, id2 = 0;
  ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, RunJob, &first, &id1), 0);
  ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, RunJob, &second, &id2), 0);
  EXPECT_NE(id1, id2);
  EXPECT_EQ(ActiveCount(pool), 2);
  while (!first.started) std::this_thread::yield();
  EXPECT_FALSE(second.started);  // the only thread is busy with the first
  first.release.set_value();
  ASSERT_EQ(CmtDiscardThreadPool(pool), 0);
  // The discard ran both jobs to the end, in the order they were scheduled.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

int DiscardOwnPool(void* data) {
  const int pool = *static_cast<int*>(data);
  return CmtDiscardThreadPool(pool);
}

TEST(ThreadPool, ErrorsAreNegative) {
  int pool = 0;
  int value = 0;
  EXPECT_LT(CmtNewThreadPool(0, &pool), 0);
  EXPECT_LT(CmtNewThreadPool(1, nullptr), 0);
  EXPECT_LT(CmtScheduleThreadPoolFunction(12345, RunJob, nullptr, nullptr), 0);
  EXPECT_LT(CmtGetThreadPoolAttribute(12345, ATTR_TP_NUM_ACTIVE_THREADS, &value), 0);
  EXPECT_LT(CmtDiscardThreadPool(12345), 0);

  ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
  EXPECT_LT(CmtScheduleThreadPoolFunction(pool, nullptr, nullptr, nullptr), 0);
  EXPECT_LT(CmtGetThreadPoolAttribute(pool, 99, &value), 0);
  // A function cannot wait for its own thread to end.
  struct Args {
    int pool;
    int result;
    std::promise<void> done;
  } args{pool, 0, {}};
  auto done = args.done.get_future();
  // The function runs on the pool's own thread and tries to discard its pool. The call must return
  // an error rather than wait on itself. The promise lets the test wait for that result before it
  // discards the pool.
  ASSERT_EQ(CmtScheduleThreadPoolFunction(
                pool,
                [](void* d) {
                  auto* a = static_cast<Args*>(d);
                  a->result = DiscardOwnPool(&a->pool);
                  a->done.set_value();
                  return 0;
                },
                &args, nullptr),
            0);
  done.wait();
  EXPECT_LT(args.result, 0);
  ASSERT_EQ(CmtDiscardThreadPool(pool), 0);
  // A second discard of the same id fails, because the first one released it.
  EXPECT_LT(CmtDiscardThreadPool(pool), 0);  // already released
}

}  // namespace
}  // namespace rl
