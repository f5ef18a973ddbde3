// About and Help: the About pop-up's text and the program file's date, and the notice laid out
// beside the program.
#include "shell/about.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "tests/support/fixture.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

class AboutTest : public test::LoaderTest {
 protected:
  AboutTest() : LoaderTest(Panel::kNone) {}

  void SetUp() override {
    RunContext& run = CurrentRun();
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    run.RepBuff = dir_.string();
  }

  // A program file beside the loader, dated at noon UTC of the given day.
  void ProgramFileDated(int year, int month, int day) {
    test::WriteDatedFile(ProgramFilePath(CurrentRun()), year, month, day);
  }
};

TEST_F(AboutTest, TextReadsExactlyAsTheProgramHasAlwaysShownIt) {
  EXPECT_EQ(AboutText(2022, 5, 18), "Loader version number :   v6.20 \nDate :  2022.05.18");
  EXPECT_EQ(AboutText(2031, 12, 1), "Loader version number :   v6.20 \nDate :  2031.12.01");
  EXPECT_EQ(AboutText(0, 0, 0), "Loader version number :   v6.20 \nDate :  ----.--.--");
}

TEST_F(AboutTest, PopupShowsTheProgramFileDateUnderTheTitleOfTheLanguage) {
  RunContext& run = CurrentRun();
  ProgramFileDated(2022, 5, 18);
  struct Case {
    int language;
    const char* title;
  };
  const Case cases[] = {
      {0, "Loader pour R.L 4093"}, {1, "Loader for R.L 4093"}, {2, "Loader f\xFCr R.L 4093"}};
  for (const Case& c : cases) {
    run.langue = c.language;
    EXPECT_EQ(About_version(0, 4, EVENT_COMMIT, nullptr, 0, 0), 0);
  }
  EXPECT_EQ(About_version(0, 4, EVENT_TIMER_TICK, nullptr, 0, 0), 0);  // commits only
  const auto messages = ui_->Messages();
  ASSERT_EQ(messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].title, cases[i].title);
    EXPECT_EQ(messages[i].text, "Loader version number :   v6.20 \nDate :  2022.05.18");
  }
}

TEST_F(AboutTest, PopupStillShownWhenTheProgramFileCannotBeRead) {
  About_version(0, 4, EVENT_COMMIT, nullptr, 0, 0);
  const auto messages = ui_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Loader version number :   v6.20 \nDate :  ----.--.--");
}

TEST(HelpDocument, IsLaidOutBesideTheProgram) {
  std::ifstream in(RL_HELP_PDF, std::ios::binary);
  ASSERT_TRUE(in) << RL_HELP_PDF;
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  // Installing, connecting, both procedures, logs and messages do not fit on one page.
  std::size_t pages = 0;
  for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos;
       at = pdf.find("/Type /Page\n", at + 1))
    ++pages;
  EXPECT_GE(pages, 3u);
  EXPECT_EQ(fs::path(RL_HELP_PDF).filename().string(), FichierAide[1]);
}

}  // namespace
}  // namespace rl
