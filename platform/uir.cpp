// The loader's panels, described once as data; both operator-interface backends build from it.
#include "platform/uir.h"

#include <deque>
#include <string>

namespace rl {

namespace {

using K = CtrlKind;

std::vector<PanelDef> BuildPanels() {
  std::vector<PanelDef> panels;

  // The main window. Texts are the English ones: the language selection at start-up writes the
  // operator's language over every fixed text before the window is first used.
  panels.push_back(PanelDef{
      PANEL,
      "PANEL",
      "Loader for R.L 4093",
      "Sortir",
      {
          {PANEL_UPGRADE, "PANEL_UPGRADE", K::kButton, "Upgrade of R.L 4093 ...", "Transfert"},
          {PANEL_CLEANUP, "PANEL_CLEANUP", K::kButton, "Clean-up", "Transfert"},
          {PANEL_EXIT, "PANEL_EXIT", K::kButton, "Exit", "Transfert"},
          {PANEL_ABOUT, "PANEL_ABOUT", K::kButton, "About", "About_version"},
          {PANEL_HELP, "PANEL_HELP", K::kButton, "Help", "Help"},
          // Greyed until a run has left a report to open.
          {PANEL_REPORT, "PANEL_REPORT", K::kButton, "Report", "Rapport", 0.0, 1},
          {PANEL_LANG_FR, "PANEL_LANG_FR", K::kRadio,
           "Fran\xE7"
           "ais",
           "LangueAppli"},
          {PANEL_LANG_EN, "PANEL_LANG_EN", K::kRadio, "English", "LangueAppli"},
          {PANEL_LANG_DE, "PANEL_LANG_DE", K::kRadio, "Deutsch", "LangueAppli"},
          {PANEL_FLAG_FR, "PANEL_FLAG_FR", K::kFlag, "FR", "LangueAppli"},
          {PANEL_FLAG_EN, "PANEL_FLAG_EN", K::kFlag, "EN", "LangueAppli"},
          {PANEL_FLAG_DE, "PANEL_FLAG_DE", K::kFlag, "DE", "LangueAppli"},
          {PANEL_GAUGE, "PANEL_GAUGE", K::kGauge, "0 %", ""},
          {PANEL_CHRONO, "PANEL_CHRONO", K::kText, "00:00", ""},
          // One second per tick: the clock adds the whole seconds of the interval at every tick,
          // so this keeps the displayed time in real seconds.
          {PANEL_TIMER, "PANEL_TIMER", K::kTimer, "", "Transfert", 1.0},
          {PANEL_TRACE, "PANEL_TRACE", K::kTextBox, "Trace", ""},
          // The line that tells the operator what to do or not to do stands out.
          {PANEL_STATUS, "PANEL_STATUS", K::kText, "", "", 0.0, 0, 1, 0xC00000},
          {PANEL_DURATION, "PANEL_DURATION", K::kText, "", ""},
          {PANEL_BOOT_LED, "PANEL_BOOT_LED", K::kLed, "Boot", ""},
          {PANEL_COMPORT, "PANEL_COMPORT", K::kText, "", ""},
          {PANEL_STEP1_GRP, "PANEL_STEP1_GRP", K::kGroup, "", ""},
          {PANEL_STEP1_ERASE, "PANEL_STEP1_ERASE", K::kLed, "Erasing ...", ""},
          {PANEL_STEP1_WRITE, "PANEL_STEP1_WRITE", K::kLed, "Writing ...", ""},
          {PANEL_STEP1_CAPTION, "PANEL_STEP1_CAPTION", K::kText, "Step 1", ""},
          {PANEL_STEP2_GRP, "PANEL_STEP2_GRP", K::kGroup, "", ""},
          {PANEL_STEP2_ERASE, "PANEL_STEP2_ERASE", K::kLed, "Erasing ...", ""},
          {PANEL_STEP2_WRITE, "PANEL_STEP2_WRITE", K::kLed, "Writing ...", ""},
          {PANEL_STEP2_CAPTION, "PANEL_STEP2_CAPTION", K::kText, "Step 2", ""},
          {PANEL_STEP3_GRP, "PANEL_STEP3_GRP", K::kGroup, "", ""},
          {PANEL_STEP3_ERASE, "PANEL_STEP3_ERASE", K::kLed, "Erasing ...", ""},
          {PANEL_STEP3_WRITE, "PANEL_STEP3_WRITE", K::kLed, "Writing ...", ""},
          {PANEL_STEP3_CAPTION, "PANEL_STEP3_CAPTION", K::kText, "Step 3", ""},
          {PANEL_DATA_GRP, "PANEL_DATA_GRP", K::kGroup, "", ""},
          {PANEL_DATA_ERASE, "PANEL_DATA_ERASE", K::kLed, "Erasing ...", ""},
          {PANEL_DATA_WRITE, "PANEL_DATA_WRITE", K::kLed, "Writing ...", ""},
          {PANEL_DATA_CAPTION, "PANEL_DATA_CAPTION", K::kText, "Data", ""},
          {PANEL_APPLI_GRP, "PANEL_APPLI_GRP", K::kGroup, "", ""},
          {PANEL_APPLI_ERASE, "PANEL_APPLI_ERASE", K::kLed, "Erasing ...", ""},
          {PANEL_APPLI_WRITE, "PANEL_APPLI_WRITE", K::kLed, "Writing ...", ""},
          {PANEL_APPLI_CAPTION, "PANEL_APPLI_CAPTION", K::kText, "Appli", ""},
          {PANEL_M16C_GRP, "PANEL_M16C_GRP", K::kGroup, "", ""},
          {PANEL_M16C_ERASE, "PANEL_M16C_ERASE", K::kLed, "Erasing ...", ""},
          {PANEL_M16C_WRITE, "PANEL_M16C_WRITE", K::kLed, "Writing ...", ""},
          {PANEL_M16C_CAPTION, "PANEL_M16C_CAPTION", K::kText, "Measure", ""},
      }});

  // Connection and four-key instructions. The hint line starts empty: the timer writes the hint
  // into it on every blink.
  panels.push_back(
      PanelDef{USBINSTR,
               "USBINSTR",
               "R.L 4093",
               "Sortir",
               {
                   {USBINSTR_TEXT, "USBINSTR_TEXT", K::kText, "", ""},
                   {USBINSTR_NEXT, "USBINSTR_NEXT", K::kButton, "Next...", "Transfert"},
                   {USBINSTR_HINT, "USBINSTR_HINT", K::kText, "", "", 0.0, 0, 1, 0xC00000},
                   {USBINSTR_PICTURE, "USBINSTR_PICTURE", K::kPicture, "", ""},
               }});

  panels.push_back(PanelDef{WAITPANEL,
                            "WAITPANEL",
                            "R.L 4093",
                            "",
                            {
                                {WAITPANEL_TEXT, "WAITPANEL_TEXT", K::kText, "", ""},
                            }});

  // The OK-key reboot waits for its Next button through the event queue, so the button has no
  // callback of its own, and the pop-up no close handler: it stays until Next is pressed.
  panels.push_back(PanelDef{OKINSTR,
                            "OKINSTR",
                            "R.L 4093",
                            "",
                            {
                                {OKINSTR_TEXT, "OKINSTR_TEXT", K::kText, "", ""},
                                {OKINSTR_NEXT, "OKINSTR_NEXT", K::kButton, "Next...", ""},
                                {OKINSTR_PICTURE, "OKINSTR_PICTURE", K::kPicture, "", ""},
                            }});

  // The service bench: a row per instrument found (the rows of instruments not found stay
  // hidden), the chosen row's trace and lights below, and the buttons that start and close.
  PanelDef bench{BENCH,
                 "BENCH",
                 "R.L 4093 service bench",
                 "SortirBanc",
                 {
                     {BENCH_HEADING, "BENCH_HEADING", K::kText, "", "", 0.0, 0, 1},
                     {BENCH_START, "BENCH_START", K::kButton, "Update the chosen instruments",
                      "Banc"},
                     {BENCH_CLOSE, "BENCH_CLOSE", K::kButton, "Close", "Banc"},
                     {BENCH_TIMER, "BENCH_TIMER", K::kTimer, "", "Banc", 1.0},
                     {BENCH_SELECTED, "BENCH_SELECTED", K::kText, "", "", 0.0, 0, 1},
                     {BENCH_TRACE, "BENCH_TRACE", K::kTextBox, "Trace", ""},
                     {BENCH_BOOT_LED, "BENCH_BOOT_LED", K::kLed, "Boot", ""},
                 }};
  static const char* const kGroupNames[] = {"STEP1", "STEP2", "STEP3", "DATA", "APPLI", "M16C"};
  static const char* const kGroupLabels[] = {"Step 1", "Step 2", "Step 3",
                                             "Data",   "Appli",  "Measure"};
  // The names and labels made here live as long as the panels do.
  static std::deque<std::string> names;
  for (int g = 0; g < 6; ++g) {
    const BenchLights& lights = kBenchLights[g];
    names.push_back(std::string("BENCH_") + kGroupNames[g] + "_ERASE");
    const std::string_view eraseName = names.back();
    names.push_back(std::string(kGroupLabels[g]) + ": erasing");
    bench.controls.push_back({lights.erase, eraseName, K::kLed, names.back(), ""});
    names.push_back(std::string("BENCH_") + kGroupNames[g] + "_WRITE");
    const std::string_view writeName = names.back();
    names.push_back(std::string(kGroupLabels[g]) + ": writing");
    bench.controls.push_back({lights.write, writeName, K::kLed, names.back(), ""});
  }
  struct Column {
    BenchColumn column;
    const char* name;
    CtrlKind kind;
    const char* label;
    const char* callback;
  };
  static const Column kColumns[] = {
      {BenchColumn::kChosen, "CHOSEN", K::kRadio, "", "Banc"},
      {BenchColumn::kName, "NAME", K::kText, "", ""},
      {BenchColumn::kVersions, "VERSIONS", K::kText, "", ""},
      {BenchColumn::kStep, "STEP", K::kText, "", ""},
      {BenchColumn::kGauge, "GAUGE", K::kGauge, "0 %", ""},
      {BenchColumn::kTimeLeft, "TIME_LEFT", K::kText, "", ""},
      {BenchColumn::kResult, "RESULT", K::kLed, "", ""},
      {BenchColumn::kShow, "SHOW", K::kButton, "Trace", "Banc"},
      {BenchColumn::kStop, "STOP", K::kButton, "Stop", "Banc"},
      {BenchColumn::kReport, "REPORT", K::kButton, "Report", "Banc"},
  };
  for (int row = 0; row < kBenchRows; ++row) {
    for (const Column& c : kColumns) {
      names.push_back("BENCH_ROW" + std::to_string(row + 1) + "_" + c.name);
      // Stop and Report are greyed until there is an update to stop or a report to open.
      const int dimmed =
          c.column == BenchColumn::kStop || c.column == BenchColumn::kReport ? 1 : 0;
      bench.controls.push_back(
          {BenchRowControl(row, c.column), names.back(), c.kind, c.label, c.callback, 0.0, dimmed});
    }
  }
  panels.push_back(std::move(bench));
  return panels;
}

}  // namespace

const std::vector<PanelDef>& UirPanels() {
  static const std::vector<PanelDef> panels = BuildPanels();
  return panels;
}

const PanelDef* FindPanelDef(int resource) {
  for (const PanelDef& p : UirPanels())
    if (p.resource == resource) return &p;
  return nullptr;
}

int PanelOfControl(int control) {
  for (const PanelDef& p : UirPanels())
    for (const CtrlDef& c : p.controls)
      if (c.id == control) return p.resource;
  return 0;
}

const CtrlDef* FindCtrlDef(int control) {
  for (const PanelDef& p : UirPanels())
    for (const CtrlDef& c : p.controls)
      if (c.id == control) return &c;
  return nullptr;
}

}  // namespace rl
