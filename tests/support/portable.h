// The POSIX calls the tests use to set up their files, folders, dates and environment, for the
// Windows build of the tests (run under Wine): the same names, done with the C runtime's own calls.
// On POSIX systems this header only brings the system's headers.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <direct.h>

#include <random>
#endif

#ifdef _WIN32
// Replaces the six trailing X of `pattern` until a new folder of that name can be made.
inline char* mkdtemp(char* pattern) {
  const std::size_t size = std::strlen(pattern);
  if (size < 6 || std::strcmp(pattern + size - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (std::size_t i = size - 6; i < size; ++i) pattern[i] = kLetters[pick(gen)];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable on Windows.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline std::time_t timegm(std::tm* tm) { return _mkgmtime(tm); }

// The C runtime's utime takes its times through a pointer to non-const.
inline int utime(const char* path, const utimbuf* times) {
  utimbuf copy = *times;
  return ::utime(path, &copy);
}
#endif

// Skips the running test on Windows: it checks the loader against an independent Linux tool
// (srec_cat, sha256sum, the shell, binutils) that the Windows build has no copy of. The same test
// runs on Linux.
#ifdef _WIN32
#define RL_SKIP_WITHOUT_LINUX_TOOL(tool) \
  GTEST_SKIP() << "checks against " tool ", a Linux tool; runs on Linux"
#else
#define RL_SKIP_WITHOUT_LINUX_TOOL(tool) static_cast<void>(0)
#endif

namespace rl::test {

// Central European time, as each system names it: the C runtime on Windows has no zone database
// and reads TZ as "NAME offset [DST NAME]" (with offsets west of Greenwich positive), which is
// right for the winter dates the tests use.
#ifdef _WIN32
inline constexpr const char* kParisTimeZone = "CET-1CEST";
#else
inline constexpr const char* kParisTimeZone = "Europe/Paris";
#endif

// The folder separator of the system the tests run on.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

}  // namespace rl::test
