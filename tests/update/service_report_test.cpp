// The service report of a run: laid out by each document writer (Qt's, offscreen, and the one in
// the PDF standard fonts that the Windows programs use), checked with qpdf and read back with
// pdftotext and pdfinfo, independent readers; the reasons given when it cannot be written; the
// main window's Report button, greyed until a report exists and opening that report.
#include "update/service_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/document.h"
#include "platform/pdf_writer.h"
#include "platform/qt/document_pdf.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"
#include "tests/support/viewer_stand_in.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

int gArgc = 1;
char gArg0[] = "service_report_test";
char* gArgv[] = {gArg0, nullptr};

constexpr const char* kAppliSha =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A run that went through with two warnings: every section of the report has something to show.
RunRecord SucceededWithWarnings() {
  RunRecord r;
  r.loader_version = "6.20";
  r.started = "2024-05-03T10:15:02+02:00";
  r.ended = "2024-05-03T10:38:41+02:00";
  r.kind = "update";
  r.result = "success-with-warnings";
  r.port = "/dev/ttyUSB0";
  r.host = "atelier-pc-07";
  r.language = "en";
  r.instrument.serial = 4093117;
  r.instrument.model = 4093;
  r.instrument.usb_description = "R.L 4093 USB";
  r.versions_before.bootloader = VersionTriplet{3, 0, 0};
  r.versions_before.application = VersionTriplet{2, 0, 18};
  r.versions_before.data = VersionTriplet{1, 0, 9};
  r.versions_after = r.versions_before;
  r.versions_after.application = VersionTriplet{2, 0, 20};
  r.versions_after.coprocessor = VersionTriplet{1, 4, 20};
  r.images = {{"RL4093_appli.elf", 98304, kAppliSha, true},
              {"hddimg_a0568.bin", 196608, std::string(64, 'b'), true},
              {"M16C_1_4_20.mot", 31245, std::string(64, 'c'), true},
              {"bootloader_3_0_0.elf", 40960, "", false}};
  r.steps = {{"data", "2024-05-03T10:16:40+02:00", 312.4, "ok"},
             {"application", "2024-05-03T10:21:55+02:00", 65.4, "ok"},
             {"co-processor", "2024-05-03T10:23:05+02:00", 402.0, "ok"},
             {"restoration", "2024-05-03T10:30:00+02:00", 12.0, "ok"},
             {"reboot (OK key)", "2024-05-03T10:30:15+02:00", 48.0, "ok"}};
  r.warnings = {"The measurement memory is not configured.",
                "The bootloader version could not be read."};
  return r;
}

// A run that stopped while writing the application, after the application and the data had
// been erased.
RunRecord AbortedAfterErasing(const std::string& language) {
  RunRecord r = SucceededWithWarnings();
  r.result = "aborted";
  r.language = language;
  r.warnings.clear();
  r.steps.resize(2);
  r.steps[1].result = "failed";
  r.versions_after = {};
  r.failure = RunRecord::Failure{"application", "no answer to block 212 after 10 tries"};
  r.instrument_state = RunRecord::State{{"application", "data"}, true, "/mnt", {}};
  return r;
}

// What a reader of the PDF sees, with every run of white space (line and page breaks of the
// layout included) made one space, so that a long text can be looked for whole.
std::string Words(const std::string& utf8) {
  std::string out;
  bool space = true;
  for (char c : utf8) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\f' || c == '\t') {
      if (!space) out += ' ';
      space = true;
    } else {
      out += c;
      space = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A catalogue text as the reader of the PDF finds it.
std::string Printed(const MessageTable& table, int language) {
  return Words(Utf8FromCp1252(table[language]));
}

struct PdfText {
  std::string words;               // see Words()
  std::vector<std::string> pages;  // the words of each page
  std::string title;               // the Info dictionary's, as pdfinfo reads it
};

// What a command prints on its standard output and error, and its exit status.
std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int code = pclose(pipe);
  if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

// Every PDF read is first checked by qpdf: its structure, cross-reference table and streams
// (exit status 0: no error and no warning).
PdfText ReadPdf(const std::string& path) {
  PdfText text;
  int status = -1;
  const std::string check = Run("qpdf --check '" + path + "'", &status);
  EXPECT_EQ(status, 0) << "qpdf --check " << path << ":\n" << check;
  const std::string raw = Run("pdftotext -enc UTF-8 '" + path + "' -");
  // pdftotext ends every page with a form feed.
  for (std::size_t from = 0, feed; (feed = raw.find('\f', from)) != std::string::npos;
       from = feed + 1)
    text.pages.push_back(Words(raw.substr(from, feed - from)));
  text.words = Words(raw);
  const std::string info = Run("pdfinfo -enc UTF-8 '" + path + "'");
  if (const std::size_t at = info.find("Title:"); at != std::string::npos)
    text.title = Words(info.substr(at + 6, info.find('\n', at) - at - 6));
  return text;
}

// The document writers under test: Qt's (the Linux programs') and the one in the standard fonts
// (the Windows programs').
struct WriterCase {
  const char* name;
  std::shared_ptr<DocumentWriter> (*make)();
};
const WriterCase kWriters[] = {{"Qt", MakeQtDocumentWriter}, {"StandardFonts", MakePdfWriter}};

class ServiceReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshRun();
    InstallClock(std::make_shared<VirtualClock>());
    // The Qt backend brings the application the document writer lays out with; the window
    // tests install it as the operator interface, the others the headless one.
    qt_ = MakeQtUiBackend(gArgc, gArgv);
    headless_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(headless_);
    InstallDocumentWriter(Writer());
    RegisterCallback("Rapport", Rapport);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("rl_report_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    InstallDocumentWriter(nullptr);
    InstallUiBackend(nullptr);
    headless_.reset();
    qt_.reset();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  std::string Pdf(const std::string& name) const { return (dir_ / name).string(); }
  virtual std::shared_ptr<DocumentWriter> Writer() const { return MakeQtDocumentWriter(); }

  std::shared_ptr<UiBackend> qt_;
  std::shared_ptr<HeadlessUi> headless_;
  fs::path dir_;
};

// The cases of the report's content and layout run with each writer.
class ReportWriterTest : public ServiceReportTest,
                         public ::testing::WithParamInterface<WriterCase> {
 protected:
  std::shared_ptr<DocumentWriter> Writer() const override { return GetParam().make(); }
};
INSTANTIATE_TEST_SUITE_P(EachWriter, ReportWriterTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(ReportWriterTest, SuccessWithWarningsReportsTheWholeRunOnAtMostTwoPages) {
  const std::string pdf = Pdf("RL4093_05_03_10_15.pdf");
  std::string failure = "not run";
  // Written by the thread that ran the update, as at the end of a run.
  std::thread worker(
      [&] { failure = WriteServiceReport(CurrentRun(), SucceededWithWarnings(), pdf); });
  worker.join();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(LastServiceReport(CurrentRun()), pdf);

  const PdfText text = ReadPdf(pdf);
  EXPECT_GE(text.pages.size(), 1u);
  EXPECT_LE(text.pages.size(), 2u);
  const std::string& w = text.words;
  const int en = 1;
  for (const std::string& expected : {
           Printed(RapTitre, en),
           std::string("4093117"),       // serial number
           std::string("R.L 4093 USB"),  // USB description
           Printed(RapSuccesAvert, en),  // the result
           std::string("2.0.18"),        // application before
           std::string("2.0.20"),        // application after
           std::string("1.4.20"),        // co-processor after
           std::string(kAppliSha),       // unbroken, on one line
           std::string("98304"),         // its size
           std::string("1:05"),          // 65.4 s of the application step
           std::string("6:42"),          // 402 s of the co-processor step
           std::string("The measurement memory is not configured."),
           Printed(RapSuiteAvert, en),  // what to do next
           std::string("6.20"),         // loader version
           std::string("2024-05-03 10:15:02 +02:00"),
           std::string("atelier-pc-07"),
           std::string("/dev/ttyUSB0"),
       })
    EXPECT_NE(w.find(expected), std::string::npos) << expected << "\nin: " << w;
  // A run without failure has no failure section.
  EXPECT_EQ(w.find(Printed(RapEchec, en)), std::string::npos);
  // The viewer's title bar names the report and the instrument; every page has the footer and
  // its number.
  EXPECT_NE(text.title.find(Printed(RapTitre, en)), std::string::npos) << text.title;
  EXPECT_NE(text.title.find("4093117"), std::string::npos) << text.title;
  for (std::size_t i = 0; i < text.pages.size(); ++i) {
    EXPECT_NE(text.pages[i].find(Printed(RapNumSerie, en) + " 4093117"), std::string::npos)
        << text.pages[i];
    // The blanks around the page number's slash are too narrow for pdftotext to keep.
    std::string packed = text.pages[i];
    std::erase(packed, ' ');
    EXPECT_NE(packed.find(std::to_string(i + 1) + "/" + std::to_string(text.pages.size())),
              std::string::npos)
        << text.pages[i];
  }
}

TEST_P(ReportWriterTest, AbortedRunInTheOperatorsLanguageSaysWhatIsLostAndWhatToDo) {
  const struct {
    const char* language;
    int index;
    const char* erased;  // the erased pieces as that language names them
  } cases[] = {{"fr", 0, "Application, Données"}, {"de", 2, "Anwendung, Datenabbild"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string pdf = Pdf(std::string("aborted_") + c.language + ".pdf");
    ASSERT_EQ(WriteServiceReport(CurrentRun(), AbortedAfterErasing(c.language), pdf), "");
    const std::string w = ReadPdf(pdf).words;
    for (const std::string& expected : {
             Printed(RapInterrompu, c.index),
             Printed(RapEchec, c.index),
             std::string("no answer to block 212 after 10 tries"),
             std::string(c.erased),
             std::string("/mnt"),  // where the adjustment file is
             Printed(RapMarqueurs, c.index),
             // Erased pieces: restart the update, then support with this report.
             Printed(RapSuiteEfface, c.index),
             Printed(RapSuiteMarqueurs, c.index),
             std::string("4093117"),
             std::string("2.0.18"),
         })
      EXPECT_NE(w.find(expected), std::string::npos) << expected << "\nin: " << w;
    // Nothing of the other languages: neither the English verdict nor the other advice.
    EXPECT_EQ(w.find(Printed(RapInterrompu, 1)), std::string::npos);
    EXPECT_EQ(w.find(Printed(RapSuiteInterrompu, c.index)), std::string::npos);
  }
}

// The end of a failed run says what the pieces' table says: what was erased, asked to be erased,
// written or left to do decides the advice, and only a run that changed nothing says that nothing
// was erased.
TEST(FailureExplanationTest, EndTextsFollowThePiecesLeft) {
  RunContext& run = CurrentRun();
  run.langue = 1;
  using S = PieceState;
  const PieceTable none;
  const auto with = [](PieceTable t, std::initializer_list<std::pair<Piece, S>> states) {
    for (const auto& [piece, state] : states) t.Set(piece, state);
    return t;
  };
  const PieceTable written3 = with(none, {{Piece::kApplication, S::kWritten},
                                          {Piece::kData, S::kWritten},
                                          {Piece::kCoprocessor, S::kWritten},
                                          {Piece::kMeasurementMemory, S::kChecked},
                                          {Piece::kSettings, S::kErased}});
  const struct Case {
    const char* name;
    const char* result;
    PieceTable pieces;
    const MessageTable* advice;
    std::vector<const MessageTable*> facts;     // labels that must be given
    std::vector<const MessageTable*> notFacts;  // labels that must not
  } cases[] = {
      {"NothingTouched",
       "aborted",
       with(none, {{Piece::kMarkers, S::kErased}}),
       &RapSuiteInterrompu,
       {},
       {&RapEfface, &RapEcrits, &RapEffaceNonConfirme}},
      {"EraseRefused",
       "aborted",
       with(none, {{Piece::kApplication, S::kEraseAsked}}),
       &RapSuiteNonConfirme,
       {&RapEffaceNonConfirme},
       {&RapEfface}},
      {"TransferBrokenOff",
       "aborted",
       with(none, {{Piece::kApplication, S::kFailed}}),
       &RapSuiteEfface,
       {&RapEfface},
       {&RapEcrits}},
      {"WrittenThenLineLost",
       "aborted",
       written3,
       &RapSuiteEcrit,
       {&RapEcrits, &RapAFaire},
       {&RapEfface}},
      {"WrittenThenRestorationImpossible",
       "impossible",
       written3,
       &RapSuiteImpossibleEcrit,
       {&RapEcrits, &RapAFaire},
       {}},
      {"ImpossibleBeforeAnyWrite", "impossible", none, &RapSuiteImpossible, {}, {&RapEcrits}},
      {"AdjustmentNotCopiedBack",
       "impossible",
       with(written3, {{Piece::kConfiguration, S::kWritten}, {Piece::kAdjustment, S::kFailed}}),
       &RapSuiteImpossibleEcrit,
       {&RecAjustNonRestaure},
       {}},
      {"MarkersLeft",
       "aborted",
       with(none, {{Piece::kMarkers, S::kEraseAsked}}),
       &RapSuiteInterrompu,
       {&RapSuiteMarqueurs},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r;
    r.kind = "update";
    r.result = c.result;
    r.failure = RunRecord::Failure{"restoration", "cause"};
    r.pieces = c.pieces;
    r.instrument_state = StateOfPieces(c.pieces);
    const std::string text = FailureExplanation(run, r);
    EXPECT_NE(text.find(Msg(RapSuite) + " : " + Msg(*c.advice)), std::string::npos) << text;
    if (c.advice != &RapSuiteInterrompu) {
      EXPECT_EQ(text.find(Msg(RapSuiteInterrompu)), std::string::npos) << text;
    }
    for (const MessageTable* fact : c.facts)
      EXPECT_NE(text.find(Msg(*fact)), std::string::npos) << Msg(*fact) << "\n" << text;
    for (const MessageTable* fact : c.notFacts)
      EXPECT_EQ(text.find(Msg(*fact) + " : "), std::string::npos) << Msg(*fact) << "\n" << text;
  }
  // The command that copies the adjustment file back is there to be typed.
  RunRecord r;
  r.kind = "update";
  r.result = "impossible";
  r.pieces = with(written3, {{Piece::kAdjustment, S::kErased}});
  r.instrument_state = StateOfPieces(r.pieces);
  EXPECT_EQ(r.instrument_state->adjustment_file, "/mnt/.adjust");
  EXPECT_NE(FailureExplanation(run, r).find("cp /mnt/.adjust /etc"), std::string::npos);
}

TEST_P(ReportWriterTest, TextsOfTheRunArePrintedAsTheyCame) {
  RunRecord r = AbortedAfterErasing("en");
  r.failure->cause = "answer <b>NAK</b> & \"time-out\" <br> &amp;";
  // Windows-1252, as the loader keeps its texts: "Prüfplatz – 2".
  r.instrument.usb_description =
      "Pr\xFC"
      "fplatz \x96 2";
  const std::string pdf = Pdf("markup.pdf");
  ASSERT_EQ(WriteServiceReport(CurrentRun(), r, pdf), "");
  const std::string w = ReadPdf(pdf).words;
  EXPECT_NE(w.find("answer <b>NAK</b> & \"time-out\" <br> &amp;"), std::string::npos) << w;
  EXPECT_NE(w.find("Pr\xC3\xBC"
                   "fplatz \xE2\x80\x93 2"),
            std::string::npos)
      << w;
}

TEST_P(ReportWriterTest, AReportThatCannotBeWrittenSaysWhyAndLeavesNoFile) {
  const std::string pdf = Pdf("report.pdf");
  InstallDocumentWriter(nullptr);
  EXPECT_EQ(WriteServiceReport(CurrentRun(), SucceededWithWarnings(), pdf), "no document writer");
  EXPECT_FALSE(fs::exists(pdf));

  InstallDocumentWriter(Writer());
  const std::string nowhere = Pdf("missing-folder/report.pdf");
  const std::string reason = WriteServiceReport(CurrentRun(), SucceededWithWarnings(), nowhere);
  EXPECT_NE(reason.find(nowhere), std::string::npos) << reason;
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_FALSE(fs::exists(dir_ / "missing-folder"));
  EXPECT_EQ(LastServiceReport(CurrentRun()), "");

  // A folder in the report's place cannot be replaced: it is left as it was, with nothing beside.
  const std::string taken = Pdf("taken.pdf");
  fs::create_directories(fs::path(taken) / "inside");
  EXPECT_NE(WriteServiceReport(CurrentRun(), SucceededWithWarnings(), taken), "");
  EXPECT_TRUE(fs::is_directory(fs::path(taken) / "inside"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{taken});
  EXPECT_EQ(LastServiceReport(CurrentRun()), "");
}

TEST_P(ReportWriterTest, ANewReportReplacesAnOldOneWhole) {
  const std::string pdf = Pdf("report.pdf");
  std::ofstream(pdf) << "an older file, not a PDF";
  RunRecord r = SucceededWithWarnings();
  r.instrument.serial = 4093999;
  ASSERT_EQ(WriteServiceReport(CurrentRun(), r, pdf), "");
  EXPECT_NE(ReadPdf(pdf).words.find("4093999"), std::string::npos);
  // Nothing of the writing is left beside it.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().string());
  EXPECT_EQ(files, std::vector<std::string>{pdf});
}

// A table of figures longer than a page goes on over the next ones: no row is cut in two, and each
// page that holds rows of it starts them under the column titles.
TEST_P(ReportWriterTest, TableOverSeveralPagesKeepsItsRowsWholeUnderItsTitles) {
  Document doc;
  doc.title = "Long table";
  doc.footer = "Footer of the long table";
  doc.Title("Long table");
  std::vector<DocRow> rows;
  constexpr int kRows = 90;
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"image-" + std::to_string(i) + ".bin", std::to_string(1000 + i)}});
    rows.push_back({{"digest-" + std::to_string(i) + "-" + std::string(56, 'e')}, true});
  }
  doc.Table({{"Image file", 60, false, false}, {"Bytes", 0, false, true}}, rows);
  const std::string pdf = Pdf("long.pdf");
  ASSERT_EQ(WriteDocumentPdf(doc, pdf), "");
  const PdfText text = ReadPdf(pdf);
  ASSERT_GE(text.pages.size(), 2u);
  for (int i = 0; i < kRows; ++i) {
    const std::string row = "image-" + std::to_string(i) + ".bin " + std::to_string(1000 + i) +
                            " digest-" + std::to_string(i) + "-" + std::string(56, 'e');
    int found = 0;
    for (const std::string& page : text.pages)
      if (page.find(row) != std::string::npos) ++found;
    EXPECT_EQ(found, 1) << row;
  }
  for (const std::string& page : text.pages) {
    EXPECT_EQ(page.rfind("Image file Bytes", page.find("image-")), page.find("Image file Bytes"))
        << page.substr(0, 200);
    EXPECT_NE(page.find("Image file Bytes"), std::string::npos) << page.substr(0, 200);
    EXPECT_NE(page.find("Footer of the long table"), std::string::npos);
  }
}

TEST_P(ReportWriterTest, WriterNeverLeavesAHeadingOrAShortListOfFactsCutAtTheFootOfAPage) {
  // Lines of text push a heading and its five facts down over the foot of the first page, one
  // line further each time, until the section has gone to the second page.
  int moved = 0;
  for (int lines = 30; lines < 120 && moved < 8; ++lines) {
    SCOPED_TRACE(lines);
    Document doc;
    doc.Title("Lines");
    for (int i = 0; i < lines; ++i) doc.Paragraph("line " + std::to_string(i));
    doc.Heading("Kept section");
    doc.Table({{"", 30, true, false}, {"", 0, false, false}}, {{{"fact A", "1"}},
                                                               {{"fact B", "2"}},
                                                               {{"fact C", "3"}},
                                                               {{"fact D", "4"}},
                                                               {{"last fact", "5"}}});
    const std::string pdf = Pdf("lines.pdf");
    ASSERT_EQ(WriteDocumentPdf(doc, pdf), "");
    const std::vector<std::string> pages = ReadPdf(pdf).pages;
    auto pageOf = [&pages](const std::string& words) {
      for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].find(words) != std::string::npos) return static_cast<int>(i);
      return -1;
    };
    const int heading = pageOf("Kept section");
    ASSERT_GE(heading, 0);
    EXPECT_EQ(pageOf("fact A 1"), heading);
    EXPECT_EQ(pageOf("last fact 5"), heading);
    if (heading == 1) ++moved;
  }
  EXPECT_GT(moved, 0) << "the section never reached the second page";
}

TEST_F(ServiceReportTest, ReportButtonIsGreyedUntilAReportExistsThenOpensIt) {
  RunContext& run = CurrentRun();
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  ASSERT_GT(run.panel1.load(), 0);
  EXPECT_EQ(headless_->CtrlDimmed(PANEL, PANEL_REPORT), 1);

  // A report that could not be written leaves nothing to open.
  InstallDocumentWriter(nullptr);
  EXPECT_NE(WriteServiceReport(run, SucceededWithWarnings(), Pdf("none.pdf")), "");
  EXPECT_EQ(LastServiceReport(run), "");
  EXPECT_EQ(headless_->CtrlDimmed(PANEL, PANEL_REPORT), 1);

  InstallDocumentWriter(MakeQtDocumentWriter());
  const std::string pdf = Pdf("RL4093_05_03_10_15.pdf");
  ASSERT_EQ(WriteServiceReport(run, SucceededWithWarnings(), pdf), "");
  EXPECT_EQ(LastServiceReport(run), pdf);
  EXPECT_EQ(headless_->CtrlDimmed(PANEL, PANEL_REPORT), 0);

  test::ViewerStandIn viewer(dir_);
  headless_->Commit(run.panel1, PANEL_REPORT);
  EXPECT_EQ(viewer.Opened(), pdf);

  // Moved away since: the operator learns which file is missing.
  fs::remove(pdf);
  headless_->Commit(run.panel1, PANEL_REPORT);
  ASSERT_EQ(headless_->Messages().size(), 1u);
  EXPECT_EQ(headless_->Messages()[0].text, Msg(MsgErreurOuvertureFichier) + "\n" + pdf);
}

TEST_F(ServiceReportTest, ReportThatCannotBeOpenedIsNamedInTheMessageAndTheLog) {
  RunContext& run = CurrentRun();
  run.langue = 2;
  run.TitreLog = Pdf("run.log");
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  ASSERT_GT(run.panel1.load(), 0);
  const std::string pdf = Pdf("RL4093_05_03_10_15.pdf");
  ASSERT_EQ(WriteServiceReport(run, SucceededWithWarnings(), pdf), "");

  // No program on this PC opens a document, then the report moved away: each time the operator
  // reads where the report is (or was), and the log keeps it.
  {
    const test::SearchPath path(Pdf("no-launcher"));
    headless_->Commit(run.panel1, PANEL_REPORT);
    fs::remove(pdf);
    headless_->Commit(run.panel1, PANEL_REPORT);
  }

  const auto messages = headless_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string log = test::ReadAll(run.TitreLog.str());
  for (const auto& m : messages) {
    EXPECT_EQ(m.title, Erreur[2]);
    EXPECT_NE(m.text.find(pdf), std::string::npos) << m.text;
    EXPECT_NE(log.find(test::Crlf(Erreur[2] + " : " + m.text)), std::string::npos) << log;
  }
  EXPECT_NE(messages[0].text, messages[1].text);  // no viewer is not a missing file
}

TEST_F(ServiceReportTest, QtWindowShowsTheReportButtonGreyedUntilAReportIsWritten) {
  RunContext& run = CurrentRun();
  InstallUiBackend(qt_);
  run.langue = 2;
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  ASSERT_GT(run.panel1.load(), 0);
  DisplayPanel(run.panel1);
  TradPanel();
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("PANEL")) window = w;
  ASSERT_NE(window, nullptr);
  auto* button = window->findChild<QPushButton*>(QStringLiteral("PANEL_REPORT"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text().toStdString(), Utf8FromCp1252(BoutonRapport[2]));

  ASSERT_EQ(WriteServiceReport(run, SucceededWithWarnings(), Pdf("report.pdf")), "");
  EXPECT_TRUE(button->isEnabled());
}

}  // namespace
}  // namespace rl
