// What the routines that talk to the instrument tell the operator, and the one question they ask.
//
// The link, the inventory, the senders and the image check report through a Reporter: the
// exchange's mirror of the line, the lights the instrument's answers turn on, the status line, the
// wait cursor, the error and warning notices, and the operator's key presses that an instrument
// restart into its bootloader needs. They never touch a window: the window is one subscriber among
// others (a test's recorder, say), installed by each program's main and each test's fixture.
//
// Each run has its own hub (RunContext::reporter): a routine reports to its run's hub, or to the
// Reporter it is handed where the caller filters what is told.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace rl {

// What the instrument's answers set on the window. The state's meaning is the indicator's own.
enum class Indicator {
  kBootLed,       // the instrument's shell answered on its line: 1 on, 0 off
  kComPort,       // the port the instrument answered on: its number, 0 for none
  kStartButtons,  // the update and clean-up buttons: 1 usable, 0 greyed while a run needs them so
};

enum class Severity {
  kError,    // the operator must act, or the run stops
  kWarning,  // the operator must know before going on
};

// Keys the operator holds on the instrument while it restarts, for it to start in its bootloader.
enum class KeyRequest {
  kOkKey,     // the OK key alone (the new bootloader listens to it)
  kFourKeys,  // the four keys together (any bootloader)
};

enum class KeyAnswer {
  kNext,      // the operator held the keys and pressed Next
  kNotShown,  // nobody could show the instructions: no window, or its pop-up failed to load
  kNoEvents,  // the instructions were shown but the window stopped delivering the operator's
              // presses (it is closing): nobody will press Next
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // The exchange's mirror of what goes over the line, as the trace box shows it: appended as is.
  virtual void Trace(std::string_view text) = 0;
  virtual void Light(Indicator which, int state) = 0;
  // The status line under the gauge.
  virtual void Status(std::string_view text) = 0;
  // The run is over: the elapsed-time clock stops and the status line says how the run ended.
  virtual void RunEnded(std::string_view text) = 0;
  // The wait cursor: on while the loader works without the operator.
  virtual void Busy(bool on) = 0;
  // Lets the window show what it was told so far (a waiting window thread serves its events).
  virtual void Refresh() = 0;
  // A notice the operator acknowledges; `text` is the catalogue's, in the operator's language.
  virtual void Notify(Severity severity, std::string_view text) = 0;
  // Asks the operator for the keys and blocks until answered. nullopt: this subscriber does not
  // answer questions (it only listens).
  virtual std::optional<KeyAnswer> AskKeys(KeyRequest request) = 0;
};

// A reporter that tells every subscriber in turn, in the order they subscribed. A key question is
// put to every subscriber too and the first answer counts: only one subscriber answers (the
// window, or a test's scripted operator), the others only listen.
// Subscribers are called without any lock held: the window may wait for its own thread while that
// thread reports too (a trace line written while it waits for the line).
// A subscription may outlive its hub (the run it belongs to ended first): it then does nothing.
class ReporterHub final : public Reporter {
 public:
  ReporterHub() = default;
  ReporterHub(const ReporterHub&) = delete;
  ReporterHub& operator=(const ReporterHub&) = delete;

  // Keeps a subscriber subscribed for its own lifetime.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Cancel(); }
    void Cancel();

   private:
    friend class ReporterHub;
    Subscription(std::weak_ptr<ReporterHub* const> hub, const Reporter* subscriber)
        : hub_(std::move(hub)), subscriber_(subscriber) {}
    std::weak_ptr<ReporterHub* const> hub_;  // expires with the hub
    const Reporter* subscriber_ = nullptr;
  };

  [[nodiscard]] Subscription Subscribe(std::shared_ptr<Reporter> subscriber);

  void Trace(std::string_view text) override;
  void Light(Indicator which, int state) override;
  void Status(std::string_view text) override;
  void RunEnded(std::string_view text) override;
  void Busy(bool on) override;
  void Refresh() override;
  void Notify(Severity severity, std::string_view text) override;
  // The hub always answers: kNotShown when no subscriber did.
  std::optional<KeyAnswer> AskKeys(KeyRequest request) override;
  KeyAnswer Ask(KeyRequest request) { return *AskKeys(request); }

 private:
  using List = std::vector<std::shared_ptr<Reporter>>;
  std::shared_ptr<const List> Subscribers() const;
  void Unsubscribe(const Reporter* subscriber);

  mutable std::mutex mutex_;
  std::shared_ptr<const List> subscribers_ = std::make_shared<const List>();
  // What the subscriptions hold on to: it goes with the hub.
  const std::shared_ptr<ReporterHub* const> self_ = std::make_shared<ReporterHub* const>(this);
};

}  // namespace rl
