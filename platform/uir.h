// The loader's panel resource: panels and controls under their names, with their kinds, default
// texts and the callbacks bound to them by name. Both operator-interface backends (Qt windows and
// the headless one) build their panels from this description.
#pragma once

#include <string_view>
#include <vector>

namespace rl {

inline constexpr std::string_view kUirFile = "RL4093-loader.uir";

// Panel resource numbers
constexpr int USBINSTR = 2;
constexpr int PANEL = 3;
constexpr int WAITPANEL = 4;
constexpr int OKINSTR = 5;
constexpr int BENCH = 6;

// Control numbers (unique over all panels)
enum : int {
  // Main window
  PANEL_UPGRADE = 1,
  PANEL_CLEANUP,
  PANEL_EXIT,
  PANEL_ABOUT,
  PANEL_HELP,
  PANEL_LANG_FR,
  PANEL_LANG_EN,
  PANEL_LANG_DE,
  PANEL_FLAG_FR,
  PANEL_FLAG_EN,
  PANEL_FLAG_DE,
  PANEL_GAUGE,
  PANEL_CHRONO,
  PANEL_TIMER,
  PANEL_TRACE,
  PANEL_STATUS,
  PANEL_DURATION,
  PANEL_BOOT_LED,
  PANEL_COMPORT,
  PANEL_STEP1_GRP,
  PANEL_STEP1_ERASE,
  PANEL_STEP1_WRITE,
  PANEL_STEP1_CAPTION,
  PANEL_STEP2_GRP,
  PANEL_STEP2_ERASE,
  PANEL_STEP2_WRITE,
  PANEL_STEP2_CAPTION,
  PANEL_STEP3_GRP,
  PANEL_STEP3_ERASE,
  PANEL_STEP3_WRITE,
  PANEL_STEP3_CAPTION,
  PANEL_DATA_GRP,
  PANEL_DATA_ERASE,
  PANEL_DATA_WRITE,
  PANEL_DATA_CAPTION,
  PANEL_APPLI_GRP,
  PANEL_APPLI_ERASE,
  PANEL_APPLI_WRITE,
  PANEL_APPLI_CAPTION,
  PANEL_M16C_GRP,
  PANEL_M16C_ERASE,
  PANEL_M16C_WRITE,
  PANEL_M16C_CAPTION,
  PANEL_REPORT,
  // Connection and four-key instructions
  USBINSTR_TEXT = 100,
  USBINSTR_NEXT,
  USBINSTR_HINT,
  USBINSTR_PICTURE,
  // Please-wait panel
  WAITPANEL_TEXT = 200,
  // OK-key instructions
  OKINSTR_TEXT = 300,
  OKINSTR_NEXT,
  OKINSTR_PICTURE,
  // The service bench (several instruments at once): its fixed controls; the rows' controls are
  // numbered by BenchRowControl.
  BENCH_HEADING = 400,
  BENCH_START,
  BENCH_CLOSE,
  BENCH_TIMER,
  BENCH_SELECTED,  // which instrument the trace and lights below belong to
  BENCH_TRACE,
  BENCH_BOOT_LED,
  BENCH_STEP1_ERASE,
  BENCH_STEP1_WRITE,
  BENCH_STEP2_ERASE,
  BENCH_STEP2_WRITE,
  BENCH_STEP3_ERASE,
  BENCH_STEP3_WRITE,
  BENCH_DATA_ERASE,
  BENCH_DATA_WRITE,
  BENCH_APPLI_ERASE,
  BENCH_APPLI_WRITE,
  BENCH_M16C_ERASE,
  BENCH_M16C_WRITE,
};

// The bench window has one row per instrument, at most kBenchRows; a row's controls are numbered
// from kBenchRowBase, kBenchRowStride apart, in the order of BenchColumn.
inline constexpr int kBenchRows = 8;
inline constexpr int kBenchRowBase = 500;
inline constexpr int kBenchRowStride = 16;
enum class BenchColumn : int {
  kChosen = 0,  // radio (a check box): the instrument is updated
  kName,        // text: serial number, model and port
  kVersions,    // text: the versions found, and what will be written
  kStep,        // text: the current step, "waiting for the operator", or how the run ended
  kGauge,       // gauge: the overall figure
  kTimeLeft,    // text: time left
  kResult,      // LED: lit green on success, red on failure
  kShow,        // button: the trace and lights below show this instrument
  kStop,        // button: stop this instrument's update (asks first)
  kReport,      // button: open this instrument's service report (greyed until there is one)
  kCount
};
constexpr int BenchRowControl(int row, BenchColumn column) {
  return kBenchRowBase + row * kBenchRowStride + static_cast<int>(column);
}
// The row and column of a bench row control; false for any other control.
constexpr bool BenchRowOf(int control, int* row, BenchColumn* column) {
  if (control < kBenchRowBase || control >= kBenchRowBase + kBenchRows * kBenchRowStride)
    return false;
  const int offset = (control - kBenchRowBase) % kBenchRowStride;
  if (offset >= static_cast<int>(BenchColumn::kCount)) return false;
  *row = (control - kBenchRowBase) / kBenchRowStride;
  *column = static_cast<BenchColumn>(offset);
  return true;
}

enum class CtrlKind {
  kButton,   // command button: commit on click
  kRadio,    // radio button: value 0/1, commit on click
  kFlag,     // picture button showing a language flag: commit on click
  kGauge,    // numeric gauge, double value in percent
  kText,     // one-line or multi-line text message
  kTextBox,  // text box: SetCtrlVal appends, ResetTextBox replaces
  kTimer,    // timer: ticks call its callback with EVENT_TIMER_TICK
  kLed,      // LED: value 0/1 with a label
  kGroup,    // marker of an operation group
  kPicture,  // drawing of the instrument's front
};

struct CtrlDef {
  int id;
  std::string_view name;  // the control's name in the code, e.g. "PANEL_GAUGE"
  CtrlKind kind;
  std::string_view label;     // label or initial text (Windows-1252)
  std::string_view callback;  // name of the bound callback, "" for none
  double defaultValue = 0.0;  // numeric default (timer: interval in seconds)
  int dimmed = 0;             // 1: greyed from the moment the panel is loaded
  int bold = 0;               // text in bold type
  int textColor = 0x000000;   // 0xRRGGBB
};

struct PanelDef {
  int resource;
  std::string_view name;  // "PANEL", "USBINSTR", ...
  std::string_view title;
  std::string_view panelCallback;  // called with EVENT_CLOSE when the window is closed
  std::vector<CtrlDef> controls;
};

const std::vector<PanelDef>& UirPanels();
const PanelDef* FindPanelDef(int resource);
// The panel resource that owns a control number, or 0.
int PanelOfControl(int control);
const CtrlDef* FindCtrlDef(int control);

// The six operation groups of the main window: selection flag's group, in the order
// step 1, step 2, step 3, data, application, co-processor.
struct OperationGroup {
  int marker, erase, write, caption;
};
inline constexpr OperationGroup kGroupStep1{PANEL_STEP1_GRP, PANEL_STEP1_ERASE, PANEL_STEP1_WRITE,
                                            PANEL_STEP1_CAPTION};
inline constexpr OperationGroup kGroupStep2{PANEL_STEP2_GRP, PANEL_STEP2_ERASE, PANEL_STEP2_WRITE,
                                            PANEL_STEP2_CAPTION};
inline constexpr OperationGroup kGroupStep3{PANEL_STEP3_GRP, PANEL_STEP3_ERASE, PANEL_STEP3_WRITE,
                                            PANEL_STEP3_CAPTION};
inline constexpr OperationGroup kGroupData{PANEL_DATA_GRP, PANEL_DATA_ERASE, PANEL_DATA_WRITE,
                                           PANEL_DATA_CAPTION};
inline constexpr OperationGroup kGroupAppli{PANEL_APPLI_GRP, PANEL_APPLI_ERASE, PANEL_APPLI_WRITE,
                                            PANEL_APPLI_CAPTION};
inline constexpr OperationGroup kGroupM16C{PANEL_M16C_GRP, PANEL_M16C_ERASE, PANEL_M16C_WRITE,
                                           PANEL_M16C_CAPTION};

// The six groups' lights of the main window and their mirror below the bench's rows, in the
// order above.
struct BenchLights {
  OperationGroup group;
  int erase, write;
};
inline constexpr BenchLights kBenchLights[] = {
    {kGroupStep1, BENCH_STEP1_ERASE, BENCH_STEP1_WRITE},
    {kGroupStep2, BENCH_STEP2_ERASE, BENCH_STEP2_WRITE},
    {kGroupStep3, BENCH_STEP3_ERASE, BENCH_STEP3_WRITE},
    {kGroupData, BENCH_DATA_ERASE, BENCH_DATA_WRITE},
    {kGroupAppli, BENCH_APPLI_ERASE, BENCH_APPLI_WRITE},
    {kGroupM16C, BENCH_M16C_ERASE, BENCH_M16C_WRITE},
};

}  // namespace rl
