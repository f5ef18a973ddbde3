// About and Help: the About pop-up in the operator's language with the title's version figure, the
// notice Help opens (its language, its folder, the English fallback) and what the operator is told
// when it cannot be opened, and the notices laid out by each build, checked with qpdf and read back
// with pdftotext.
#include "shell/about.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "tests/support/fixture.h"
#include "tests/support/viewer_stand_in.h"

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

TEST_F(AboutTest, PopupInTheOperatorsLanguageShowsTheTitlesVersionAndDate) {
  RunContext& run = CurrentRun();
  ASSERT_NO_FATAL_FAILURE(LoadMainPanel());
  ProgramFileDated(2022, 5, 18);
  const struct {
    int language;
    const char* title;
    const char* languageWord;  // a word that only this language's text has
  } cases[] = {{0, "Loader pour R.L 4093", "Num\xE9ro de version du loader"},
               {1, "Loader for R.L 4093", "Loader version number"},
               {2, "Loader f\xFCr R.L 4093", "Datum"}};
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    run.langue = c.language;
    EXPECT_EQ(About_version(0, PANEL_ABOUT, EVENT_COMMIT, nullptr, 0, 0), 0);
    const auto messages = ui_->Messages();
    ASSERT_EQ(messages.size(), ++shown);
    EXPECT_EQ(messages.back().title, c.title);
    const std::string& text = messages.back().text;
    EXPECT_NE(text.find(c.languageWord), std::string::npos) << text;
    EXPECT_NE(text.find("v6.20"), std::string::npos) << text;
    EXPECT_NE(text.find("2022.05.18"), std::string::npos) << text;
    // The window's title gives the same version figure and date, and no other version.
    TradPanel();
    EXPECT_EQ(ui_->PanelTitle(PANEL), std::string(c.title) + "  v6.20 Pack4 - 2022.05.18");
  }
  // The English text is the one the program has always shown.
  EXPECT_EQ(ui_->Messages()[1].text, "Loader version number :   v6.20 \nDate :  2022.05.18");
  EXPECT_EQ(About_version(0, PANEL_ABOUT, EVENT_TIMER_TICK, nullptr, 0, 0), 0);  // commits only
  EXPECT_EQ(ui_->Messages().size(), shown);
}

TEST_F(AboutTest, PopupStillShownWhenTheProgramFileCannotBeRead) {
  RunContext& run = CurrentRun();
  run.langue = 2;
  About_version(0, PANEL_ABOUT, EVENT_COMMIT, nullptr, 0, 0);
  const auto messages = ui_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("v6.20"), std::string::npos);
  EXPECT_NE(messages[0].text.find("Datum :  ----.--.--"), std::string::npos) << messages[0].text;
}

// PATH for the length of a test: the desktop's launcher replaced by a stand-in, or none at all.
class HelpTest : public test::LoaderTest {
 protected:
  HelpTest() : LoaderTest(Panel::kNone) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    saved_dir_ = GetDir();
    program_ = dir_ / "program";
    current_ = dir_ / "started-in";
    fs::create_directories(program_);
    fs::create_directories(current_);
    ASSERT_EQ(SetDir(current_.string()), 0);
    CurrentRun().RepBuff = program_.string();
  }
  void TearDown() override {
    SetDir(saved_dir_);
    LoaderTest::TearDown();
  }

  enum Where { kBeside, kCurrent };
  std::string Notice(Where where, int language) const {
    return JoinPath((where == kBeside ? program_ : current_).string(), FichierAide[language]);
  }

  std::string saved_dir_;
  fs::path program_, current_;
};

TEST_F(HelpTest, OpensTheNoticeOfTheLanguageBesideTheProgramThenInTheCurrentDirectory) {
  RunContext& run = CurrentRun();
  constexpr int kFr = 0, kEn = 1, kDe = 2;
  const struct {
    const char* what;
    int language;
    std::vector<std::pair<Where, int>> delivered;
    std::pair<Where, int> opened;
  } cases[] = {
      {"the language's, beside the program first",
       kFr,
       {{kCurrent, kFr}, {kBeside, kFr}, {kBeside, kEn}},
       {kBeside, kFr}},
      {"the language's in the current directory before the English one beside the program",
       kDe,
       {{kCurrent, kDe}, {kBeside, kEn}, {kBeside, kFr}},
       {kCurrent, kDe}},
      {"English when the language's is missing",
       kFr,
       {{kBeside, kEn}, {kBeside, kDe}},
       {kBeside, kEn}},
      {"English in the current directory", kDe, {{kCurrent, kEn}}, {kCurrent, kEn}},
      {"English for English",
       kEn,
       {{kBeside, kFr}, {kBeside, kEn}, {kBeside, kDe}},
       {kBeside, kEn}},
      {"English for a language no control offers",
       3,
       {{kBeside, kFr}, {kBeside, kEn}},
       {kBeside, kEn}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& folder : {program_, current_})
      for (int language = 0; language < 3; ++language)
        fs::remove(JoinPath(folder.string(), FichierAide[language]));
    for (const auto& [where, language] : c.delivered)
      std::ofstream(Notice(where, language)) << "%PDF-1.4";
    run.langue = c.language;
    const fs::path launcher = dir_ / ("launcher" + std::to_string(n++));
    test::ViewerStandIn viewer(launcher);
    EXPECT_EQ(Help(0, PANEL_HELP, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(viewer.Opened(), Notice(c.opened.first, c.opened.second));
  }
  EXPECT_TRUE(ui_->Messages().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(HelpTest, MissingNoticeOrNoViewerNamesTheFileInTheMessageAndTheLog) {
  RunContext& run = CurrentRun();
  run.langue = 0;
  test::SearchPath path((dir_ / "no-launcher").string());  // no program to open a document

  EXPECT_EQ(Help(0, PANEL_HELP, EVENT_NONE, nullptr, 0, 0), 0);  // commits only
  EXPECT_TRUE(ui_->Messages().empty());

  // Nothing delivered: every file looked for is named, with its folder.
  Help(0, PANEL_HELP, EVENT_COMMIT, nullptr, 0, 0);
  // Delivered, but nothing on this PC opens it: the file found is named.
  std::ofstream(Notice(kCurrent, 0)) << "%PDF-1.4";
  Help(0, PANEL_HELP, EVENT_COMMIT, nullptr, 0, 0);

  const auto messages = ui_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.title, Erreur[0]);
    EXPECT_NE(Log().find(test::Crlf(Erreur[0] + " : " + m.text)), std::string::npos) << m.text;
  }
  for (const std::string& looked :
       {Notice(kBeside, 0), Notice(kCurrent, 0), Notice(kBeside, 1), Notice(kCurrent, 1)})
    EXPECT_NE(messages[0].text.find(looked), std::string::npos) << looked;
  EXPECT_NE(messages[1].text.find(Notice(kCurrent, 0)), std::string::npos);
  EXPECT_NE(messages[0].text, messages[1].text);
}

// What a command prints on its standard output and error, with its exit status in *status.
std::string Output(const std::string& command, int* status = nullptr) {
  std::string text;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int code = ::pclose(pipe);
    if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  }
  return text;
}

// The text of a PDF as pdftotext reads it, every run of white space made one blank.
std::string PdfText(const std::string& path) {
  const std::string text = Output("pdftotext -enc UTF-8 '" + path + "' -");
  std::string flat;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (!blank)
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  return flat;
}

// The notices as each build lays them out: by Qt beside the Linux programs, and by the tool in
// the standard fonts that the Windows build runs (here laid out by the Linux build's own copy).
class HelpDocument : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(EachLayout, HelpDocument,
                         ::testing::Values(RL_HELP_DIR, RL_PLAIN_HELP_DIR),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Qt" : "StandardFonts");
                         });

TEST_P(HelpDocument, EachLanguagesNoticeIsLaidOutInItsOwnWords) {
  const struct {
    int language;
    const char* phrase;  // accented letters and the German sharp s read back as written
  } cases[] = {
      {0, "Lire enti\u00e8rement cette notice avant de mettre \u00e0 jour un appareil."},
      {1, "Read this notice completely before you update an instrument."},
      {2, "danach schlie\u00dft sich das Programm: Kopieren Sie den vollst\u00e4ndigen Ordner"},
  };
  for (const auto& c : cases) {
    const std::string path = JoinPath(GetParam(), FichierAide[c.language]);
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::is_regular_file(path));
    int status = -1;
    const std::string check = Output("qpdf --check '" + path + "'", &status);
    EXPECT_EQ(status, 0) << check;
    // Installing, connecting, both procedures, logs and messages do not fit on one page.
    EXPECT_GE(std::atoi(Output("qpdf --show-npages '" + path + "'").c_str()), 3);

    const std::string text = PdfText(path);
    EXPECT_NE(text.find(c.phrase), std::string::npos) << text.substr(0, 400);
    // The notice quotes the program's own words in its language: the button that starts an
    // update, the missing-file message, the status line and the end of a successful update.
    for (const MessageTable* quoted : {&GoOp, &MsgErreurOuvertureFichier, &avert, &OpFin}) {
      std::string words = Utf8FromCp1252((*quoted)[c.language]);
      for (char& ch : words)
        if (ch == '\n') ch = ' ';
      EXPECT_NE(text.find(words), std::string::npos) << words;
    }
  }
}

}  // namespace
}  // namespace rl
