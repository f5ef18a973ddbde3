/*
 * Checks the message catalogue and the main window's language switch. Each MessageTable holds one
 * text per language, at indices 0, 1 and 2, which the cases show as French, English and German.
 * Msg picks the entry for the run's current language. The first tests read the tables directly,
 * for completeness, for exact Windows-1252 bytes and for the fixed support texts. LanguageTest
 * then loads the main panel on the headless interface and drives the LangueAppli callback,
 * checking the title, captions, labels and tooltips it rewrites. Tests that touch the shared run
 * state reset it with FreshRun.
 */
#include "shell/catalogue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"

namespace rl {
namespace {

// Builds the name-to-table list once, on first use. The names feed SCOPED_TRACE, so a failure
// reports which table broke. Only the tables listed here go through the checks below.
const std::vector<std::pair<const char*, const MessageTable*>>& AllTables() {
  static const std::vector<std::pair<const char*, const MessageTable*>> tables = {
      {"Erreur", &Erreur},
      {"MsgAttention", &MsgAttention},
      {"MsgOui", &MsgOui},
      {"MsgNon", &MsgNon},
      {"MsgNext", &MsgNext},
      {"MsgErreurOuvertureFichier", &MsgErreurOuvertureFichier},
      {"duree", &duree},
      {"finOp", &finOp},
      {"BoutonFin", &BoutonFin},
      {"procedure", &procedure},
      {"OpStop", &OpStop},
      {"Titre", &Titre},
      {"Mem1", &Mem1},
      {"Mem2", &Mem2},
      {"Mem3", &Mem3},
      {"Mem4", &Mem4},
      {"Mem5", &Mem5},
      {"Mem6", &Mem6},
      {"EraseF", &EraseF},
      {"WriteF", &WriteF},
      {"GoOp", &GoOp},
      {"Aide", &Aide},
      {"Sortie", &Sortie},
      {"About", &About},
      {"Clean", &Clean},
      {"FichierAide", &FichierAide},
      {"avert", &avert},
      {"suivresans", &suivresans},
      {"deb_attente", &deb_attente},
      {"ValSNum", &ValSNum},
      {"ValModel", &ValModel},
      {"chargeAppli", &chargeAppli},
      {"fin_procedure", &fin_procedure},
      {"RecoAppli", &RecoAppli},
      {"BadOS", &BadOS},
      {"BranchUSB", &BranchUSB},
      {"RepairFin", &RepairFin},
      {"IdentUSB", &IdentUSB},
      {"Ident4092", &Ident4092},
      {"AucunCOM", &AucunCOM},
      {"Instruc4", &Instruc4},
      {"Instruc1", &Instruc1},
      {"AvertUtil", &AvertUtil},
      {"OpFin", &OpFin},
      {"MessageErreurMEMSD", &MessageErreurMEMSD},
      {"DriverUSB", &DriverUSB},
      {"attente_1", &attente_1},
      {"attente_fin", &attente_fin},
      {"Administrateur", &Administrateur},
      {"MsgErreurUserBoot", &MsgErreurUserBoot},
      {"AProposTexte", &AProposTexte},
      {"AideIntrouvable", &AideIntrouvable},
      {"AideSansLecteur", &AideSansLecteur},
      {"RapportSansLecteur", &RapportSansLecteur},
  };
  return tables;
}

// Rejects any of the five listed byte values, which Windows-1252 leaves unassigned; every other
// byte passes, ASCII included. Each byte is read as unsigned char so that values above 0x7F
// compare as written.
bool IsValidWindows1252(const std::string& text) {
  for (unsigned char c : text)
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return false;
  return true;
}

TEST(Catalogue, EveryTableHasItsThreeLanguages) {
  for (const auto& [name, table] : AllTables()) {
    SCOPED_TRACE(name);
    // Indices 0 to 2 are the three languages that every table must fill. Each one must be
    // non-empty and must pass the code-page check.
    for (int lang = 0; lang < 3; ++lang) {
      EXPECT_FALSE((*table)[lang].empty()) << lang;
      EXPECT_TRUE(IsValidWindows1252((*table)[lang])) << lang;
      // A '?' would betray a character the code page lacks; only the confirmation asks.
      if (table != &AvertUtil) {
        EXPECT_EQ((*table)[lang].find('?'), std::string::npos) << lang;
      }
    }
  }
}

// Exact bytes, written here in Windows-1252 independently of the catalogue's source.
TEST(Catalogue, TextsAreTheExactWindows1252Bytes) {
  // Each case names a table, a language index and the exact bytes expected. A hex escape is closed
  // off with adjacent string literals, as in "Dur\xE9" "e". Without that split, C++ would read the
  // following hex-digit letters into the same escape.
  const struct {
    const MessageTable* table;
    int lang;
    std::string bytes;
  } cases[] = {
      {&Erreur, 0, "ERREUR"},
      {&Erreur, 2, "FEHLER"},
      {&duree, 0,
       "Dur\xE9"
       "e"},
      {&procedure, 0,
       "Proc\xE9"
       "dure de mise \xE0 jour"},
      {&procedure, 2, "Vorgehensweise zum Upgrade "},
      {&finOp, 2, "\nENDE ...\n"},
      {&OpStop, 2,
       "\xDC"
       "bertragung unterbrochen!\n Wiederholen."},
      {&EraseF, 2, "Wird gel\xF6scht\x85"},
      {&WriteF, 2, "Wird geschrieben\x85"},
      {&Titre, 2, "Loader f\xFCr R.L 4093"},
      {&About, 2, "Verlassen"},
      {&deb_attente, 1, "\r\nPlease wait ...\r\n"},
      {&chargeAppli, 2,
       " - Schlie\xDF"
       "en Sie das Ger\xE4t \xFC"
       "ber das Netzteil an das Netz an\n"},
      {&FichierAide, 1, "RL 409x- Reading before install.pdf"},
      {&DriverUSB, 2, "Die USB Treiber sind im folgendem Weg vorhanden :\n\n"},
      {&attente_1, 1, "Please wait ...  \nDo not disconnect USB cable."},
      {&Administrateur, 1,
       "Under Windows 7 and next, you must run the installation program with the Administrator "
       "profile. "},
      {&AucunCOM, 0,
       "L'application n'a pas d\xE9tect\xE9 le R.L 4093.\nV\xE9rifier la connexion et suivre la "
       "proc\xE9"
       "dure.\n\nProc\xE9"
       "dure :\n- D\xE9"
       "connecter le chargeur secteur de "
       "l'appareil,\n- D\xE9"
       "brancher le c\xE2"
       "ble USB,\n- Eteindre l'appareil,\n- Fermer "
       "l'application,\n- D\xE9marrer l'appareil,\n- Rebrancher le c\xE2"
       "ble USB,\n- Reconnecter "
       "le chargeur secteur de l'appareil,\n- Relancer l'application."},
  };
  // Compares whole strings, so a missing trailing space or newline also fails.
  for (const auto& c : cases) EXPECT_EQ((*c.table)[c.lang], c.bytes);
}

TEST(Catalogue, SupportAddressIsNamedInEveryLanguage) {
  // The constant and all three language versions of MsgErreurUserBoot are compared in full. Each
  // message must carry the address verbatim, in its own punctuation.
  const std::string address(kSupportAddress);
  EXPECT_EQ(address, "support@ostrel.example");
  EXPECT_EQ(MsgErreurUserBoot[1],
            "Update impossible. Please get in touch with your local Ostrel contact, or our "
            "support department at support@ostrel.example.");
  EXPECT_EQ(MsgErreurUserBoot[0],
            "Mise \xE0 jour impossible, merci de vous rapprocher de votre contact local Ostrel ou "
            "de notre service support@ostrel.example .");
  EXPECT_EQ(MsgErreurUserBoot[2],
            "Die Aktualisierung kann nicht durchgef\xFChrt werden, bitte wenden Sie sich an Ihren "
            "Ostrel-Vertrieb oder an unseren Kundendienst support@ostrel.example.");
}

TEST(Catalogue, MsgFollowsTheLanguageAndNeverLeavesTheTable) {
  RunContext& run = CurrentRun();
  // FreshRun resets the shared run state before the loop and again after it. This keeps the
  // language values set here out of later tests.
  test::FreshRun();
  // Any index outside 0..2, whether negative or large, must give the English entry. The -1, 5 and
  // 1000 cases cover both sides.
  const std::pair<int, const char*> cases[] = {{0, "ERREUR"}, {1, "ERROR"}, {2, "FEHLER"},
                                               {-1, "ERROR"}, {5, "ERROR"}, {1000, "ERROR"}};
  for (const auto& [lang, text] : cases) {
    run.langue = lang;
    EXPECT_EQ(Msg(Erreur), text) << lang;
  }
  test::FreshRun();
}

// The window's fixed texts, switched by the language controls on the headless interface.
class LanguageTest : public test::LoaderTest {
 protected:
  // The base fixture is built with Panel::kNone. SetUp then registers LangueAppli and loads the
  // main panel itself.
  LanguageTest() : LoaderTest(Panel::kNone) {}

  void SetUp() override {
    RunContext& run = CurrentRun();
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    run.RepBuff = dir_.string();
    RegisterCallback("LangueAppli", LangueAppli);
    ASSERT_NO_FATAL_FAILURE(LoadMainPanel());
  }
  void TearDown() override {
    LoaderTest::TearDown();
    // Runs the base teardown first, then resets the run, so one test's language and panel changes
    // do not reach the next.
    test::FreshRun();
  }

  // The program file, dated `year`-`month`-`day` at noon (the tests run with TZ=UTC).
  void DateProgramFile(int year, int month, int day) {
    test::WriteDatedFile(ProgramFilePath(CurrentRun()), year, month, day);
  }

  // Returns the position, 0 for FR, 1 for EN or 2 for DE, of the single language radio that is on;
  // with none or several on it returns -1. For example, only PANEL_LANG_DE on gives on = 1 and
  // which = 2. Comparing the result with run.langue therefore also proves that exactly one radio
  // is set.
  int RadioOn() const {
    int on = 0, which = -1;
    const int radios[] = {PANEL_LANG_FR, PANEL_LANG_EN, PANEL_LANG_DE};
    for (int i = 0; i < 3; ++i)
      if (ui_->CtrlValue(PANEL, radios[i]) != 0) ++on, which = i;
    return on == 1 ? which : -1;
  }
};

// One row per language control: the control to commit, the langue value it must set, and the texts
// the window must show afterward.
struct LanguageCase {
  int control;
  int langue;
  const char* title;
  const char* dataCaption;
  const char* m16cCaption;
  const char* step1Caption;
  const char* erase;
  const char* write;
  const char* upgrade;
  const char* help;
  const char* exit;
  const char* about;
  const char* cleanup;
};

TEST_F(LanguageTest, EachLanguageControlTranslatesTheWindowAtOnce) {
  RunContext& run = CurrentRun();
  DateProgramFile(2022, 5, 18);
  // The rows commit radio and flag controls in turns, and the language changes on every row (0, 2,
  // 1, 0, 2, 1). Each row therefore proves a real switch, not a repeat of the state already shown.
  const LanguageCase cases[] = {
      {PANEL_LANG_FR, 0, "Loader pour R.L 4093  v6.20 Pack4 - 2022.05.18",
       "Donn\xE9"
       "es",
       "Mesures", "Etape 1", "Effacement ...", "Ecriture ...", "Mise \xE0 jour du R.L 4093 ...",
       "Aide", "Sortie", "Au sujet de...", "Clean up pour PXT"},
      {PANEL_FLAG_DE, 2, "Loader f\xFCr R.L 4093  v6.20 Pack4 - 2022.05.18", "Daten", "Messungen",
       "Schritt 1", "Wird gel\xF6scht\x85", "Wird geschrieben\x85", "Upgrade des R.L 4093 ...",
       "Hilfe", "Verlassen", "Verlassen", "Clean up for PXT"},
      {PANEL_LANG_EN, 1, "Loader for R.L 4093  v6.20 Pack4 - 2022.05.18", "Data", "Measure",
       "Step 1", "Erasing ...", "Writing ...", "Upgrade of R.L 4093 ...", "Help", "Exit",
       "About...", "Clean up for PXT"},
      {PANEL_FLAG_FR, 0, "Loader pour R.L 4093  v6.20 Pack4 - 2022.05.18",
       "Donn\xE9"
       "es",
       "Mesures", "Etape 1", "Effacement ...", "Ecriture ...", "Mise \xE0 jour du R.L 4093 ...",
       "Aide", "Sortie", "Au sujet de...", "Clean up pour PXT"},
      {PANEL_LANG_DE, 2, "Loader f\xFCr R.L 4093  v6.20 Pack4 - 2022.05.18", "Daten", "Messungen",
       "Schritt 1", "Wird gel\xF6scht\x85", "Wird geschrieben\x85", "Upgrade des R.L 4093 ...",
       "Hilfe", "Verlassen", "Verlassen", "Clean up for PXT"},
      {PANEL_FLAG_EN, 1, "Loader for R.L 4093  v6.20 Pack4 - 2022.05.18", "Data", "Measure",
       "Step 1", "Erasing ...", "Writing ...", "Upgrade of R.L 4093 ...", "Help", "Exit",
       "About...", "Clean up for PXT"},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Commit delivers the commit event for the control to its callback. One commit must update the
    // language, the radios and every text checked below.
    ui_->Commit(run.panel1, c.control);
    EXPECT_EQ(run.langue, c.langue);
    EXPECT_EQ(RadioOn(), c.langue);
    EXPECT_EQ(ui_->PanelTitle(PANEL), c.title);
    EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_DATA_CAPTION), c.dataCaption);
    // The Appli caption stays the same in every language.
    EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_APPLI_CAPTION), "Appli");
    EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_M16C_CAPTION), c.m16cCaption);
    EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STEP1_CAPTION), c.step1Caption);
    for (int led : {PANEL_STEP1_ERASE, PANEL_STEP2_ERASE, PANEL_STEP3_ERASE, PANEL_DATA_ERASE,
                    PANEL_APPLI_ERASE, PANEL_M16C_ERASE})
      EXPECT_EQ(ui_->CtrlLabel(PANEL, led), c.erase) << led;
    for (int led : {PANEL_STEP1_WRITE, PANEL_STEP2_WRITE, PANEL_STEP3_WRITE, PANEL_DATA_WRITE,
                    PANEL_APPLI_WRITE, PANEL_M16C_WRITE})
      EXPECT_EQ(ui_->CtrlLabel(PANEL, led), c.write) << led;
    EXPECT_EQ(ui_->CtrlLabel(PANEL, PANEL_UPGRADE), c.upgrade);
    EXPECT_EQ(ui_->CtrlTooltip(PANEL, PANEL_HELP), c.help);
    EXPECT_EQ(ui_->CtrlTooltip(PANEL, PANEL_EXIT), c.exit);
    EXPECT_EQ(ui_->CtrlTooltip(PANEL, PANEL_ABOUT), c.about);
    EXPECT_EQ(ui_->CtrlTooltip(PANEL, PANEL_CLEANUP), c.cleanup);
    // The buttons carry the names the messages give them, in the operator's language.
    EXPECT_NE(Msg(RepairFin).find("'" + ui_->CtrlLabel(PANEL, PANEL_EXIT) + "'"),
              std::string::npos);
    EXPECT_EQ(ui_->CtrlLabel(PANEL, PANEL_HELP), c.help);
    // The Clean-up and About labels must read those English words in English, and must read
    // neither of them in French or German.
    for (int button : {PANEL_CLEANUP, PANEL_ABOUT})
      EXPECT_EQ(
          ui_->CtrlLabel(PANEL, button) == "Clean-up" || ui_->CtrlLabel(PANEL, button) == "About",
          c.langue == 1)
          << button;
  }
}

TEST_F(LanguageTest, TitleShowsTheProgramFileDateNotToday) {
  RunContext& run = CurrentRun();
  // The title must end with the file's date, laid out as year.month.day with two-digit month and
  // day.
  DateProgramFile(2019, 1, 2);
  run.langue = 1;
  TradPanel();
  EXPECT_EQ(ui_->PanelTitle(PANEL), "Loader for R.L 4093  v6.20 Pack4 - 2019.01.02");
}

TEST_F(LanguageTest, TitleWithoutAReadableProgramFileShowsNoDate) {
  RunContext& run = CurrentRun();
  run.langue = 1;
  // No program file was written, so the date part becomes dashes in the same layout.
  TradPanel();
  EXPECT_EQ(ui_->PanelTitle(PANEL), "Loader for R.L 4093  v6.20 Pack4 - ----.--.--");
}

TEST_F(LanguageTest, OnlyTheCommitEventActs) {
  RunContext& run = CurrentRun();
  run.langue = 1;
  const std::string title = ui_->PanelTitle(PANEL);
  // The non-commit events each return 0. The checks after the loop prove that language, radio
  // value and title are all left as they were.
  for (int event : {EVENT_NONE, EVENT_TIMER_TICK, EVENT_CLOSE})
    EXPECT_EQ(LangueAppli(run.panel1, PANEL_LANG_DE, event, nullptr, 0, 0), 0);
  EXPECT_EQ(run.langue, 1);
  EXPECT_EQ(ui_->CtrlValue(PANEL, PANEL_LANG_DE), 0);
  EXPECT_EQ(ui_->PanelTitle(PANEL), title);
}

TEST_F(LanguageTest, AnotherControlKeepsTheLanguageAndOneRadioOn) {
  RunContext& run = CurrentRun();
  run.langue = 2;
  // Committing a control that is not a language control keeps langue and sets the radios to match
  // it.
  EXPECT_EQ(LangueAppli(run.panel1, PANEL_GAUGE, EVENT_COMMIT, nullptr, 0, 0), 0);
  EXPECT_EQ(run.langue, 2);
  EXPECT_EQ(RadioOn(), 2);
  // A language that no control offers falls back to English.
  run.langue = 4;
  LangueAppli(run.panel1, PANEL_GAUGE, EVENT_COMMIT, nullptr, 0, 0);
  EXPECT_EQ(run.langue, 1);
  EXPECT_EQ(RadioOn(), 1);
}

}  // namespace
}  // namespace rl
