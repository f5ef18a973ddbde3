// Whole numbers that come from outside the program (the instrument's answers, run records, the
// settings file) into the field that holds them: converted whole, or refused. A value is never
// wrapped, truncated or cut short to make it fit; the caller names the field in its refusal.
#pragma once

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

namespace rl {

enum class NumberFault {
  kNone,
  kNotAnInteger,  // empty, a sign where none may stand, a fraction, an exponent, trailing text
  kOutOfRange,    // a whole number that the field cannot hold
};

// The whole of `text` as an integer written in `base` (no blanks, no "0x", no "+"; a leading "-"
// only for a signed T), stored in `*out` when it lies in [min, max]. `*out` is left alone on a
// fault.
template <class T>
NumberFault ParseInteger(std::string_view text, T* out, T min = std::numeric_limits<T>::min(),
                         T max = std::numeric_limits<T>::max(), int base = 10) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (text.empty()) return NumberFault::kNotAnInteger;
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (ec == std::errc::invalid_argument) return NumberFault::kNotAnInteger;
  // A number too long for T is still a number when its digits run to the end of the text.
  if (ec == std::errc::result_out_of_range)
    return stop == end ? NumberFault::kOutOfRange : NumberFault::kNotAnInteger;
  if (stop != end) return NumberFault::kNotAnInteger;
  if (value < min || value > max) return NumberFault::kOutOfRange;
  *out = value;
  return NumberFault::kNone;
}

// An integer already read as another integer type, stored in `*out` when it lies in [min, max].
template <class T, class U>
NumberFault NarrowInteger(U value, T* out, T min = std::numeric_limits<T>::min(),
                          T max = std::numeric_limits<T>::max()) {
  static_assert(std::numeric_limits<T>::is_integer && std::numeric_limits<U>::is_integer);
  if (std::cmp_less(value, min) || std::cmp_greater(value, max)) return NumberFault::kOutOfRange;
  *out = static_cast<T>(value);
  return NumberFault::kNone;
}

}  // namespace rl
