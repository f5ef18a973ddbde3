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

}  // namespace rl
