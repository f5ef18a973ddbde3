// The instrument's clock arithmetic: calendar dates of a count of seconds since 1970-01-01 00:00
// (the instrument keeps no time zone), without the C library's time-zone machinery.
#pragma once

#include <string>

namespace rl::sim {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool ValidCivil(const CivilTime& t);
long long ToEpoch(const CivilTime& t);
CivilTime FromEpoch(long long seconds);
std::string FormatClock(long long seconds);  // "2011-03-24 09:15:42"
std::string DateText(long long seconds);     // "Thu Mar 24 09:15:42 2011"
std::string LsTime(long long seconds);       // "Mar 24 09:15"
// "YYYY-MM-DD hh:mm:ss"; throws std::invalid_argument when malformed.
long long ParseClockText(const std::string& text);

}  // namespace rl::sim
