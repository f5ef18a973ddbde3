// One clock for every pause and every serial time-out of the loader.
//
// Program time is counted in seconds from an arbitrary origin. Three clocks are offered:
//  - RealClock: program seconds are real seconds;
//  - ScaledClock: program time runs `factor` times faster than real time (demo, pty tests);
//  - VirtualClock: time moves only when someone waits; waiting costs no real time. Tests use it
//    with the in-process serial peer, whose reads advance it to the peer's next output or to the
//    read's deadline.
// The installed clock is process-wide; each executable's main and each test fixture installs one.
#pragma once

#include <condition_variable>
#include <set>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rl {

class Clock {
 public:
  virtual ~Clock() = default;
  // Program time now, in seconds; never goes backwards.
  virtual double Now() = 0;
  // Blocks the caller for `seconds` of program time (no-op for 0 or less).
  virtual void Sleep(double seconds) = 0;
  // Real seconds that `seconds` of program time last (for waits on operating-system objects).
  // A virtual clock answers 0: it never waits for real.
  virtual double RealSeconds(double seconds) = 0;
  // The PC's calendar date and time at this moment of program time.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  virtual bool IsVirtual() const { return false; }
};

class RealClock : public Clock {
 public:
  RealClock();
  double Now() override;
  void Sleep(double seconds) override;
  double RealSeconds(double seconds) override { return seconds; }
  std::chrono::system_clock::time_point WallNow() override;

 private:
  std::chrono::steady_clock::time_point origin_;
};

class ScaledClock : public Clock {
 public:
  // factor > 1 makes program time run faster than real time.
  explicit ScaledClock(double factor);
  double Now() override;
  void Sleep(double seconds) override;
  double RealSeconds(double seconds) override { return seconds / factor_; }
  std::chrono::system_clock::time_point WallNow() override;
  double Factor() const { return factor_; }

 private:
  double factor_;
  std::chrono::steady_clock::time_point origin_;
  std::chrono::system_clock::time_point wallOrigin_;
};

// Thread-safe. Sleep advances time at once and returns. Observers (the headless operator
// interface's timer, for instance) are told after every advance.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::chrono::system_clock::time_point wallStart =
                            std::chrono::system_clock::from_time_t(1765792800));  // 2025-12-15 10:00 UTC
  double Now() override;
  void Sleep(double seconds) override;
  double RealSeconds(double) override { return 0.0; }
  std::chrono::system_clock::time_point WallNow() override;
  bool IsVirtual() const override { return true; }

  // On a worker of the thread pools (platform/threadpool.h) time is shared: a worker's pause or
  // read ends when every worker that is running waits on the clock and its own end is the
  // earliest, so that the pauses of several workers overlap as they would in real time. On any
  // other thread (the window's, a test's) time moves at once.
  void Advance(double seconds);
  void AdvanceTo(double t);  // no-op when t is in the past
  // The earliest time a worker waits for, or +infinity when none waits; and whether every
  // running worker waits on the clock.
  double EarliestWaiter();
  bool WorkersAllWaiting();
  // Called with the new time after every advance, outside the clock's lock.
  void SetObserver(std::function<void(double)> observer);
  // Called after the observer, on the thread that advanced the clock: an event loop that runs
  // program-time events lets such a thread go on only once the events due by then have run.
  void SetPacer(std::function<void(double)> pacer);

 private:
  void WorkerWaitsUntil(double t);
  void Moved(double now);

  std::mutex mutex_;
  std::condition_variable moved_;
  std::multiset<double> waiting_;  // the times workers wait for
  double now_ = 0.0;
  std::chrono::system_clock::time_point wallStart_;
  std::function<void(double)> observer_;
  std::function<void(double)> pacer_;
};

// The installed clock (a RealClock until something else is installed).
void InstallClock(std::shared_ptr<Clock> clock);
Clock& CurrentClock();
std::shared_ptr<Clock> CurrentClockShared();

// Pause of the given program seconds (fractions allowed).
void Delay(double seconds);
// Current date "MM-DD-YYYY" and time "HH:MM:SS" from the installed clock, local time.
std::string DateStr();
std::string TimeStr();

}  // namespace rl
