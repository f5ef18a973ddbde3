#include "platform/threadpool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace rl {

namespace {

constexpr int kPoolOk = 0;
constexpr int kPoolBadArgument = -1;
constexpr int kPoolBadHandle = -2;
constexpr int kPoolFromOwnThread = -3;  // a pool cannot wait for the thread that asks
constexpr int kPoolStartFailed = -4;

// Functions scheduled and not yet ended, over every pool of the process.
std::atomic<int> g_functionsActive{0};
// Set on the threads of the pools while they run a scheduled function.
thread_local bool t_inPoolFunction = false;

struct Task {
  ThreadFunctionPtr fn;
  void* data;
};

class Pool {
 public:
  explicit Pool(int maxThreads) : maxThreads_(maxThreads) {}
  // A pool still there when the program ends is awaited like a discarded one: its functions run
  // to their end rather than being cut off in the middle of a write to the instrument.
  ~Pool() { Drain(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int Schedule(ThreadFunctionPtr fn, void* data, int* functionId) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return kPoolBadHandle;
    queue_.push_back({fn, data});
    // A function counts as active from the moment it is scheduled: a caller that looks right
    // after scheduling must not take a function whose thread has not started yet for finished.
    ++active_;
    ++g_functionsActive;
    const int id = ++lastId_;
    if (static_cast<int>(threads_.size()) < maxThreads_ && idle_ == 0) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        // With a thread already there the function waits for it; without one it cannot run.
        if (threads_.empty()) {
          queue_.pop_back();
          --active_;
          --g_functionsActive;
          --lastId_;
          return kPoolStartFailed;
        }
      }
    }
    wake_.notify_one();
    lock.unlock();
    if (functionId) *functionId = id;
    return kPoolOk;
  }

  int Active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
  }

  bool OwnsCurrentThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& t : threads_)
      if (t.get_id() == std::this_thread::get_id()) return true;
    return false;
  }

  // Lets every scheduled function run to its end, then joins the threads.
  void Drain() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping and nothing left to do
      const Task task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      t_inPoolFunction = true;
      task.fn(task.data);
      t_inPoolFunction = false;
      lock.lock();
      --active_;
      --g_functionsActive;
    }
  }

  const int maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  int active_ = 0;
  int idle_ = 0;
  int lastId_ = 0;
  bool stopping_ = false;
};

struct Pools {
  std::mutex mutex;
  std::map<int, std::shared_ptr<Pool>> byHandle;
  int lastHandle = 0;
};

Pools& AllPools() {
  static Pools pools;
  return pools;
}

std::shared_ptr<Pool> FindPool(int handle) {
  Pools& pools = AllPools();
  std::lock_guard<std::mutex> lock(pools.mutex);
  auto it = pools.byHandle.find(handle);
  return it == pools.byHandle.end() ? nullptr : it->second;
}

}  // namespace

int CmtNewThreadPool(int maxThreads, int* poolHandle) {
  if (maxThreads < 1 || poolHandle == nullptr) return kPoolBadArgument;
  Pools& pools = AllPools();
  std::lock_guard<std::mutex> lock(pools.mutex);
  const int handle = ++pools.lastHandle;
  pools.byHandle[handle] = std::make_shared<Pool>(maxThreads);
  *poolHandle = handle;
  return kPoolOk;
}

int CmtScheduleThreadPoolFunction(int poolHandle, ThreadFunctionPtr fn, void* data,
                                  int* functionId) {
  if (fn == nullptr) return kPoolBadArgument;
  auto pool = FindPool(poolHandle);
  if (!pool) return kPoolBadHandle;
  return pool->Schedule(fn, data, functionId);
}

int CmtGetThreadPoolAttribute(int poolHandle, int attribute, int* value) {
  if (value == nullptr || attribute != ATTR_TP_NUM_ACTIVE_THREADS) return kPoolBadArgument;
  auto pool = FindPool(poolHandle);
  if (!pool) return kPoolBadHandle;
  *value = pool->Active();
  return kPoolOk;
}

int CmtDiscardThreadPool(int poolHandle) {
  std::shared_ptr<Pool> pool = FindPool(poolHandle);
  if (!pool) return kPoolBadHandle;
  if (pool->OwnsCurrentThread()) return kPoolFromOwnThread;
  {
    Pools& pools = AllPools();
    std::lock_guard<std::mutex> lock(pools.mutex);
    pools.byHandle.erase(poolHandle);
  }
  pool->Drain();
  return kPoolOk;
}

int ThreadPoolFunctionsActive() { return g_functionsActive.load(); }

bool InThreadPoolFunction() { return t_inPoolFunction; }

WaitingForOthers::WaitingForOthers() : counted_(t_inPoolFunction) {
  if (counted_) --g_functionsActive;
  // Waiting for others, the function is not one of the workers that share the clock.
  t_inPoolFunction = false;
}

WaitingForOthers::~WaitingForOthers() {
  if (counted_) ++g_functionsActive;
  t_inPoolFunction = counted_;
}

}  // namespace rl
