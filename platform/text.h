// Bounded text buffers.
//
// The loader's text buffers have fixed capacities (a 1000-byte answer buffer holds at most 999
// characters and its terminating NUL). Text keeps that capacity: every assignment or append that
// would go past it is cut at the capacity, so no buffer can ever be overrun. The contents are raw
// bytes (Windows-1252 text, possibly with NUL bytes from the instrument until they are removed).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace rl {

template <std::size_t N>
class Text {
  static_assert(N >= 1, "a text buffer needs room for its terminating NUL");

 public:
  // Characters the buffer can hold (its size in the design minus the terminating NUL).
  static constexpr std::size_t kCapacity = N - 1;

  Text() = default;
  Text(std::string_view s) { assign(s); }  // NOLINT(google-explicit-constructor)

  Text& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  Text& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  Text& operator+=(char c) {
    if (s_.size() < kCapacity) s_.push_back(c);
    return *this;
  }

  void assign(std::string_view s) { s_.assign(s.substr(0, std::min(s.size(), kCapacity))); }
  void append(std::string_view s) {
    const std::size_t room = kCapacity - s_.size();
    s_.append(s.substr(0, std::min(s.size(), room)));
  }
  void clear() { s_.clear(); }

  [[nodiscard]] const std::string& str() const { return s_; }
  [[nodiscard]] const char* c_str() const { return s_.c_str(); }
  [[nodiscard]] std::size_t size() const { return s_.size(); }
  [[nodiscard]] bool empty() const { return s_.empty(); }
  operator std::string_view() const { return s_; }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const Text& a, std::string_view b) { return a.s_ == b; }

 private:
  std::string s_;
};

// Case-insensitive substring search over raw bytes, as the instrument's answers are judged.
inline bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); };
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != haystack.end();
}

// Removes every NUL byte (the instrument interleaves them in some answers).
inline std::string WithoutNul(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

}  // namespace rl
