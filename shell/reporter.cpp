/*
 * Sends each report to every subscriber of the hub, in subscription order. The subscriber list is
 * an immutable shared snapshot that is replaced under the mutex on each Subscribe or Unsubscribe,
 * so a report loops over a list nothing else changes and calls subscribers without the lock held.
 * A Subscription holds only a weak pointer to the hub's self_ handle and the subscriber's address,
 * which it later uses to find its entry again.
 */
#include "shell/reporter.h"

#include <algorithm>
#include <utility>

namespace rl {

ReporterHub::Subscription::Subscription(Subscription&& other) noexcept
    : hub_(std::exchange(other.hub_, {})), subscriber_(std::exchange(other.subscriber_, nullptr)) {}

ReporterHub::Subscription& ReporterHub::Subscription::operator=(Subscription&& other) noexcept {
  // The moved-to subscription first drops its own subscriber, then takes over the other's; the
  // self check keeps a self-move from cancelling the subscription it would keep.
  if (this != &other) {
    Cancel();
    hub_ = std::exchange(other.hub_, {});
    subscriber_ = std::exchange(other.subscriber_, nullptr);
  }
  return *this;
}

void ReporterHub::Subscription::Cancel() {
  // lock() fails once the hub and its self_ are destroyed, so Unsubscribe is only reached on a
  // live hub.
  if (const auto hub = hub_.lock()) (*hub)->Unsubscribe(subscriber_);
  hub_.reset();
  subscriber_ = nullptr;
}

ReporterHub::Subscription ReporterHub::Subscribe(std::shared_ptr<Reporter> subscriber) {
  const Reporter* key = subscriber.get();
  // A null subscriber gets an empty Subscription, whose Cancel finds no hub and does nothing.
  if (key == nullptr) return {};
  const std::lock_guard<std::mutex> listLock(mutex_);
  // The list is copied on change: a report under way goes on with the list it started with.
  auto list = std::make_shared<List>(*subscribers_);
  list->push_back(std::move(subscriber));
  subscribers_ = std::move(list);
  return Subscription(self_, key);
}

void ReporterHub::Unsubscribe(const Reporter* subscriber) {
  const std::lock_guard<std::mutex> listLock(mutex_);
  auto list = std::make_shared<List>(*subscribers_);
  // Only the first: the same subscriber may be subscribed twice, by two owners.
  const auto found = std::find_if(list->begin(), list->end(),
                                  [subscriber](const auto& s) { return s.get() == subscriber; });
  // Nothing found: the current snapshot stays and the copy is discarded.
  if (found == list->end()) return;
  list->erase(found);
  subscribers_ = std::move(list);
}

std::shared_ptr<const ReporterHub::List> ReporterHub::Subscribers() const {
  const std::lock_guard<std::mutex> listLock(mutex_);
  return subscribers_;
}

void ReporterHub::Trace(std::string_view text) {
  // The returned pointer keeps this snapshot alive for the whole loop even if a subscriber
  // unsubscribes meanwhile.
  for (const auto& s : *Subscribers()) s->Trace(text);
}

void ReporterHub::Light(Indicator which, int state) {
  for (const auto& s : *Subscribers()) s->Light(which, state);
}

void ReporterHub::Status(std::string_view text) {
  for (const auto& s : *Subscribers()) s->Status(text);
}

void ReporterHub::RunEnded(std::string_view text) {
  for (const auto& s : *Subscribers()) s->RunEnded(text);
}

void ReporterHub::Busy(bool on) {
  for (const auto& s : *Subscribers()) s->Busy(on);
}

void ReporterHub::Refresh() {
  for (const auto& s : *Subscribers()) s->Refresh();
}

void ReporterHub::Notify(Severity severity, std::string_view text) {
  for (const auto& s : *Subscribers()) s->Notify(severity, text);
}

std::optional<KeyAnswer> ReporterHub::AskKeys(KeyRequest request) {
  std::optional<KeyAnswer> answer;
  // Every subscriber is asked even after one has answered; only the first non-empty answer is
  // kept, e.g. a recorder's nullopt then the window's kNext gives kNext.
  for (const auto& s : *Subscribers()) {
    const std::optional<KeyAnswer> own = s->AskKeys(request);
    if (!answer) answer = own;
  }
  // No subscriber answered: kNotShown, which is why Ask may dereference the result.
  return answer.value_or(KeyAnswer::kNotShown);
}

}  // namespace rl
