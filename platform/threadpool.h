// A thread pool for the update worker: at most one worker thread, scheduled by the controller and
// awaited at exit.
#pragma once

namespace rl {

using ThreadFunctionPtr = int (*)(void* data);

constexpr int ATTR_TP_NUM_ACTIVE_THREADS = 1;

// 0 on success; the handle is positive.
int CmtNewThreadPool(int maxThreads, int* poolHandle);
// Runs fn(data) on a thread of the pool; *functionId receives a positive identifier.
int CmtScheduleThreadPoolFunction(int poolHandle, ThreadFunctionPtr fn, void* data,
                                  int* functionId);
// ATTR_TP_NUM_ACTIVE_THREADS: the number of functions still running.
int CmtGetThreadPoolAttribute(int poolHandle, int attribute, int* value);
// Waits for the pool's threads to end and releases the pool.
int CmtDiscardThreadPool(int poolHandle);

// Functions scheduled on any pool that have not ended yet (a busy worker moves a virtual clock
// itself, through its pauses and reads).
int ThreadPoolFunctionsActive();

// True on a pool's thread while it runs a scheduled function.
bool InThreadPoolFunction();

// A scheduled function that waits for something other than the instrument or the clock (the
// operator's answer or choice, its turn at the pop-ups, other workers to end) says so for as long
// as it waits: it does not count among the active functions meanwhile, so that the virtual clock
// moves on for the other workers, or for the window's loop as when no worker runs.
class WaitingForOthers {
 public:
  WaitingForOthers();
  ~WaitingForOthers();
  WaitingForOthers(const WaitingForOthers&) = delete;
  WaitingForOthers& operator=(const WaitingForOthers&) = delete;

 private:
  bool counted_;
};

}  // namespace rl
