#include "platform/clock.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/local_time.h"
#include "platform/threadpool.h"

namespace rl {

namespace {

using Seconds = std::chrono::duration<double>;

std::chrono::system_clock::time_point WallAfter(std::chrono::system_clock::time_point start,
                                                double seconds) {
  return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(Seconds(seconds));
}

// The installed clock. CurrentClock() is called for every serial read and every pause, so it reads
// one atomic pointer; the clocks that were replaced are kept alive until the process ends, because
// another thread may still be inside one of their calls.
struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> current = std::make_shared<RealClock>();
  std::vector<std::shared_ptr<Clock>> retired;
  std::atomic<Clock*> fast{current.get()};
};

ClockSlot& Slot() {
  static ClockSlot slot;
  return slot;
}

std::tm LocalNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(CurrentClock().WallNow());
  std::tm tm{};
  ToLocalTime(t, &tm);
  return tm;
}

}  // namespace

// --- RealClock ---------------------------------------------------------------------------------

RealClock::RealClock() : origin_(std::chrono::steady_clock::now()) {}

double RealClock::Now() { return Seconds(std::chrono::steady_clock::now() - origin_).count(); }

void RealClock::Sleep(double seconds) {
  if (!(seconds > 0.0)) return;
  std::this_thread::sleep_for(Seconds(seconds));
}

std::chrono::system_clock::time_point RealClock::WallNow() {
  return std::chrono::system_clock::now();
}

// --- ScaledClock -------------------------------------------------------------------------------

ScaledClock::ScaledClock(double factor)
    : factor_(factor),
      origin_(std::chrono::steady_clock::now()),
      wallOrigin_(std::chrono::system_clock::now()) {
  if (!(factor > 0.0) || !std::isfinite(factor))
    throw std::invalid_argument("ScaledClock: the factor must be a positive finite number");
}

double ScaledClock::Now() {
  return Seconds(std::chrono::steady_clock::now() - origin_).count() * factor_;
}

void ScaledClock::Sleep(double seconds) {
  if (!(seconds > 0.0)) return;
  std::this_thread::sleep_for(Seconds(seconds / factor_));
}

// The calendar runs at program speed too, so that the dates and times a fast demo writes agree
// with the pauses it took.
std::chrono::system_clock::time_point ScaledClock::WallNow() {
  return WallAfter(wallOrigin_, Now());
}

// --- VirtualClock ------------------------------------------------------------------------------

VirtualClock::VirtualClock(std::chrono::system_clock::time_point wallStart)
    : wallStart_(wallStart) {}

double VirtualClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void VirtualClock::Sleep(double seconds) { Advance(seconds); }

std::chrono::system_clock::time_point VirtualClock::WallNow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return WallAfter(wallStart_, now_);
}

void VirtualClock::Moved(double now) {
  std::function<void(double)> observer;
  std::function<void(double)> pacer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
    pacer = pacer_;
  }
  moved_.notify_all();
  // The observer may itself wait on this clock (a timer callback that pauses), so it runs unlocked.
  if (observer) observer(now);
  if (pacer) pacer(now);
}

void VirtualClock::WorkerWaitsUntil(double t) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!(t > now_)) return;
  const auto mine = waiting_.insert(t);
  bool advanced = false;
  for (;;) {
    if (now_ >= t) break;
    // Every running worker waits here and none for an earlier time: time moves to this one's end.
    if (static_cast<int>(waiting_.size()) >= ThreadPoolFunctionsActive() &&
        *waiting_.begin() >= t) {
      now_ = t;
      advanced = true;
      break;
    }
    // A worker starts, ends or turns to the operator without telling the clock: look again soon.
    moved_.wait_for(lock, std::chrono::milliseconds(2));
  }
  waiting_.erase(mine);
  const double now = now_;
  lock.unlock();
  if (advanced) {
    Moved(now);
  } else {
    moved_.notify_all();
  }
}

void VirtualClock::Advance(double seconds) {
  if (!(seconds > 0.0)) return;
  if (InThreadPoolFunction()) {
    WorkerWaitsUntil(Now() + seconds);
    return;
  }
  double now = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += seconds;
    now = now_;
  }
  Moved(now);
}

void VirtualClock::AdvanceTo(double t) {
  if (InThreadPoolFunction()) {
    WorkerWaitsUntil(t);
    return;
  }
  double now = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(t > now_)) return;
    now_ = t;
    now = now_;
  }
  Moved(now);
}

double VirtualClock::EarliestWaiter() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.empty() ? std::numeric_limits<double>::infinity() : *waiting_.begin();
}

bool VirtualClock::WorkersAllWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(waiting_.size()) >= ThreadPoolFunctionsActive();
}

void VirtualClock::SetObserver(std::function<void(double)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void VirtualClock::SetPacer(std::function<void(double)> pacer) {
  std::lock_guard<std::mutex> lock(mutex_);
  pacer_ = std::move(pacer);
}

// --- Installation and the loader's calls -------------------------------------------------------

void InstallClock(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<RealClock>();
  ClockSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.retired.push_back(slot.current);
  slot.current = std::move(clock);
  slot.fast.store(slot.current.get(), std::memory_order_release);
}

Clock& CurrentClock() { return *Slot().fast.load(std::memory_order_acquire); }

std::shared_ptr<Clock> CurrentClockShared() {
  ClockSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.current;
}

void Delay(double seconds) { CurrentClock().Sleep(seconds); }

std::string DateStr() {
  const std::tm tm = LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  return text;
}

std::string TimeStr() {
  const std::tm tm = LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace rl
