// What the run record takes from the system: local time with its zone's offset, the PC's name,
// and files created only under a free name.
#include "platform/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fixture.h"

namespace rl {
namespace {

TEST(IsoLocalTime, GivesTheZonesOffsetWithTheLocalTime) {
  // One fixed instant is formatted under each zone. The expected text shows the local time
  // together with that zone's own offset.
  const auto instant = std::chrono::system_clock::from_time_t(1765792800);  // 2025-12-15 10:00 UTC
  const struct {
    const char* tz;
    const char* text;
  } cases[] = {
      {"UTC0", "2025-12-15T10:00:00+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-12-15T11:00:00+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2025-12-15T05:00:00-05:00"},
      {"IST-5:30", "2025-12-15T15:30:00+05:30"},
  };
  const char* saved = std::getenv("TZ");
  // TZ is copied before any setenv, because setenv may invalidate the pointer that getenv
  // returned. At the end the old value is put back, or TZ is unset if it was absent, and tzset
  // reapplies it.
  const std::string before = saved ? saved : "";
  for (const auto& c : cases) {
    // Each TZ value is a POSIX rule, and tzset makes the C library reread it before formatting.
    // The number counts hours west of UTC, so "CET-1" gives +01:00, "EST5" gives -05:00 and
    // "IST-5:30" gives +05:30.
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(IsoLocalTime(instant), c.text) << c.tz;
  }
  // Summer time moves the offset with it.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(IsoLocalTime(std::chrono::system_clock::from_time_t(1750000000)),
            "2025-06-15T17:06:40+02:00");
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(HostName, IsTheSystemsName) {
  char name[256] = {};
  // One byte is held back so the buffer stays null-terminated even when the name fills it.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(HostName(), name);
  EXPECT_FALSE(HostName().empty());
}

class WriteNewFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeTestFolder(); }
  void TearDown() override { test::RemoveTestFolder(dir_); }
  test::TestFolder dir_;
};

TEST_F(WriteNewFileTest, WritesOnlyUnderAFreeName) {
  const std::string path = (dir_ / "record.json").string();
  EXPECT_EQ(WriteNewFile(path, "first"), 0);
  // A second write to a taken name must fail with kFileExists and leave the first content intact.
  EXPECT_EQ(WriteNewFile(path, "second"), kFileExists);
  EXPECT_EQ(test::ReadAll(path), "first");
  // A missing parent folder, and a parent that is a plain file, must each give a negative result.
  EXPECT_LT(WriteNewFile((dir_ / "no-such-folder" / "record.json").string(), "x"), 0);
  std::ofstream((dir_ / "file").string()) << "not a folder";
  EXPECT_LT(WriteNewFile((dir_ / "file" / "record.json").string(), "x"), 0);
}

}  // namespace
}  // namespace rl
