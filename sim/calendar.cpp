/*
 * Converts between seconds since 1970-01-01 and civil dates with integer arithmetic alone,
 * counting years from March so the leap day falls last; the text formatters all go through
 * FromEpoch, and ParseClockText checks with ValidCivil before ToEpoch.
 */
#include "sim/calendar.h"

#include <cstdio>
#include <stdexcept>

namespace rl::sim {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun",
                                 "Mon", "Tue", "Wed"};  // from 1970-01-01

// Works in 400-year eras of 146097 days; for 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306,
// doe 135080, and 584388 + 135080 - 719468 gives 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDaysIn[m - 1];
}

// Rounds toward minus infinity, unlike /: FloorDiv(-1, 86400) is -1, so second -1 becomes day -1
// with 86399 seconds left, 1969-12-31 23:59:59.
long long FloorDiv(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

bool ValidCivil(const CivilTime& t) {
  return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second < 60;
}

long long ToEpoch(const CivilTime& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
             86400 +
         t.hour * 3600 + t.minute * 60 + t.second;
}

// Inverse of DaysFromCivil: for 5097600 s (59 days), z is 719527, era 4, doe 135139, yoe 370, doy
// 0, mp 0, giving 1970-03-01 00:00:00.
CivilTime FromEpoch(long long seconds) {
  long long z = FloorDiv(seconds, 86400);
  const long long rem = seconds - z * 86400;
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // mp 10 and 11 are January and February, which belong to the year after the March-based one.
  t.year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

std::string FormatClock(long long seconds) {
  const CivilTime t = FromEpoch(seconds);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string DateText(long long seconds) {
  const CivilTime t = FromEpoch(seconds);
  const long long days = FloorDiv(seconds, 86400);
  // Keeps the index in 0-6 when days is negative: day -1 gives 6, Wed.
  const long long weekday = ((days % 7) + 7) % 7;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[weekday],
                kMonths[t.month - 1], t.day, t.hour, t.minute, t.second, t.year);
  return buf;
}

std::string LsTime(long long seconds) {
  const CivilTime t = FromEpoch(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d", kMonths[t.month - 1], t.day, t.hour, t.minute);
  return buf;
}

long long ParseClockText(const std::string& text) {
  CivilTime t;
  char tail = 0;
  // The trailing %c turns any extra character, even a newline, into 7 conversions and a throw; %2d
  // still accepts a one-digit field such as month 3.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6 ||
      !ValidCivil(t)) {
    throw std::invalid_argument("bad clock text \"" + text + "\", expected YYYY-MM-DD hh:mm:ss");
  }
  return ToEpoch(t);
}

}  // namespace rl::sim
