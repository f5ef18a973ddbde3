// Where every control of the loader's panels stands, computed for the window's size and DPI each
// time either changes, or a text that sets a control's width does (a button is never narrower
// than its label in any language); the panels' sizes; pop-ups and boxes centred over the main
// window.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include "platform/win32/ui_win32_private.h"

namespace rl::win32 {

namespace {

// Client sizes at 96 dpi: as the windows open, and the smallest the operator can make them.
constexpr SIZE kMainSize{1060, 660}, kMainMinimum{820, 540};
constexpr SIZE kInstructionsSize{720, 400}, kInstructionsMinimum{580, 280};
constexpr SIZE kWaitSize{420, 140}, kWaitMinimum{400, 128};
constexpr SIZE kBenchSize{1100, 700}, kBenchMinimum{960, 600};

}  // namespace

void CentreOver(HWND hwnd, HWND over) {
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  RECT target{};
  HMONITOR monitor = nullptr;
  if (over && IsWindowVisible(over)) {
    GetWindowRect(over, &target);
    monitor = MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST);
  } else {
    monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(monitor, &mi);
  if (!over || !IsWindowVisible(over)) target = mi.rcWork;
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  int x = target.left + (target.right - target.left - w) / 2;
  int y = target.top + (target.bottom - target.top - h) / 2;
  x = std::max<int>(mi.rcWork.left, std::min<int>(x, mi.rcWork.right - w));
  y = std::max<int>(mi.rcWork.top, std::min<int>(y, mi.rcWork.bottom - h));
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE Win32Ui::DefaultSize(int resource) {
  return resource == PANEL       ? kMainSize
         : resource == BENCH     ? kBenchSize
         : resource == WAITPANEL ? kWaitSize
                                 : kInstructionsSize;
}

SIZE Win32Ui::MinimumSize(int resource) {
  return resource == PANEL       ? kMainMinimum
         : resource == BENCH     ? kBenchMinimum
         : resource == WAITPANEL ? kWaitMinimum
                                 : kInstructionsMinimum;
}

void Win32Ui::Place(PanelView& p, int id, int x, int y, int w, int h) {
  ControlView* c = FindControl(p, id);
  if (!c || !c->hwnd) return;
  c->rect = {x, y, x + std::max(0, w), y + std::max(0, h)};
  // Drawn anew where it lands: the bits the system would carry along can be those of another
  // control that stood there (the bench's lights move up and down a row as rows come and go).
  SetWindowPos(c->hwnd, nullptr, x, y, std::max(0, w), std::max(0, h),
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  if (p.tooltip && !c->tooltip.empty()) {
    TTTOOLINFOW ti = ToolInfo(p, *c, true);
    SendMessageW(p.tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

std::wstring Win32Ui::TextOf(PanelView& p, int id) {
  ControlView* c = FindControl(p, id);
  return c ? c->text : std::wstring();
}

void Win32Ui::LayOut(PanelView& p) {
  if (p.building) return;
  RECT client{};
  GetClientRect(p.hwnd, &client);
  const int w = client.right, h = client.bottom;
  if (w <= 0 || h <= 0) return;
  p.frames.clear();
  p.rules.clear();
  switch (p.resource) {
    case PANEL:
      LayOutMain(p, w, h);
      break;
    case USBINSTR:
      LayOutInstructions(p, w, h, USBINSTR_PICTURE, USBINSTR_TEXT, USBINSTR_HINT, USBINSTR_NEXT);
      break;
    case OKINSTR:
      LayOutInstructions(p, w, h, OKINSTR_PICTURE, OKINSTR_TEXT, 0, OKINSTR_NEXT);
      break;
    case BENCH:
      LayOutBench(p, w, h);
      break;
    default: {
      const int m = Scale(9, p.dpi);
      Place(p, WAITPANEL_TEXT, m, m, w - 2 * m, h - 2 * m);
      break;
    }
  }
  InvalidateRect(p.hwnd, nullptr, TRUE);
}

void Win32Ui::LayOutMain(PanelView& p, int W, int H) {
  auto S = [&p](int v) { return Scale(v, p.dpi); };
  Measure measure(p.hwnd);
  HFONT normal = fonts_.Get(p.dpi, FontKind::kNormal);
  HFONT bold = fonts_.Get(p.dpi, FontKind::kBold);
  auto width = [&](int id, HFONT font) { return measure.Width(font, TextOf(p, id)); };
  const int m = S(9), sp = S(6);

  // Actions on the first row, languages on the second: on one row they do not fit the
  // smallest window. A button is never given less room than its text needs.
  const int rowH = S(44);
  int y = m;
  const int upgradeW = std::max(
      S(240), measure.Width(fonts_.Get(p.dpi, FontKind::kBig), TextOf(p, PANEL_UPGRADE)) + S(32));
  Place(p, PANEL_UPGRADE, m, y, upgradeW, rowH);
  Place(p, PANEL_CLEANUP, m + upgradeW + sp, y,
        std::max(S(88), width(PANEL_CLEANUP, normal) + S(32)), rowH);
  int right = W - m;
  for (const int id : {PANEL_EXIT, PANEL_HELP, PANEL_ABOUT}) {
    const int w = std::max(S(88), S(20) + S(6) + width(id, normal) + S(28));
    right -= w;
    Place(p, id, right, y, w, rowH);
    right -= sp;
  }
  y += rowH + sp;

  const int langH = S(40), flagW = S(44), flagH = S(32), radioH = S(24);
  int x = m + S(8);
  const int pairs[3][2] = {{PANEL_FLAG_FR, PANEL_LANG_FR},
                           {PANEL_FLAG_EN, PANEL_LANG_EN},
                           {PANEL_FLAG_DE, PANEL_LANG_DE}};
  for (const auto& pair : pairs) {
    Place(p, pair[0], x, y + (langH - flagH) / 2, flagW, flagH);
    x += flagW + S(2);
    const int radioW = width(pair[1], normal) + S(24);
    Place(p, pair[1], x, y + (langH - radioH) / 2, radioW, radioH);
    x += radioW + S(14);
  }
  p.frames.push_back({m, y, x - S(6), y + langH});
  y += langH + sp;

  // Progress and status at the bottom
  const int statusH = 2 * measure.LineHeight(bold) + S(4);
  const int statusY = H - m - statusH;
  Place(p, PANEL_STATUS, m, statusY, W - 2 * m, statusH);
  HFONT chrono = fonts_.Get(p.dpi, FontKind::kChronoBold);
  const int chronoW = std::max(S(80), measure.Width(chrono, L"00:00:00") + S(12));
  const int gaugeH = std::max(S(26), measure.LineHeight(chrono) + S(4));
  const int gaugeY = statusY - sp - gaugeH;
  Place(p, PANEL_CHRONO, W - m - chronoW, gaugeY, chronoW, gaugeH);
  Place(p, PANEL_GAUGE, m, gaugeY, W - 2 * m - chronoW - sp, gaugeH);
  const int middleTop = y, middleBottom = gaugeY - sp;

  // Operation groups, the link and the run's outcome on the left; the trace takes the rest.
  const int lineH = measure.LineHeight(normal);
  const int ledH = std::max(lineH, S(16)) + S(4);
  auto ledWidth = [&](int id) { return ledH + S(6) + width(id, normal) + S(4); };
  const OperationGroup groups[] = {kGroupStep1, kGroupStep2, kGroupStep3,
                                   kGroupData,  kGroupAppli, kGroupM16C};
  int captionW = S(90), eraseW = 0, writeW = 0;
  for (const OperationGroup& g : groups) {
    captionW = std::max(captionW, width(g.caption, bold) + S(4));
    eraseW = std::max(eraseW, ledWidth(g.erase));
    writeW = std::max(writeW, ledWidth(g.write));
  }
  const int pad = S(10), colSp = S(12), markerW = S(18), rowStep = S(28), ruleH = S(12);
  const int groupsW = pad + markerW + colSp + captionW + colSp + eraseW + colSp + writeW + pad;
  const int comW = std::max(S(60), width(PANEL_COMPORT, normal) + S(8));
  const int linkW = pad + ledWidth(PANEL_BOOT_LED) + S(20) + comW + pad;
  const int leftW = std::max({groupsW, linkW, S(300)});
  const int groupsH = pad + 6 * rowStep + ruleH + pad;
  p.frames.push_back({m, middleTop, m + leftW, middleTop + groupsH});
  int rowY = middleTop + pad;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) {
      p.rules.push_back({m + pad, rowY + ruleH / 2, m + leftW - pad, rowY + ruleH / 2 + 2});
      rowY += ruleH;
    }
    const OperationGroup& g = groups[i];
    int cx = m + pad;
    Place(p, g.marker, cx, rowY + (rowStep - markerW) / 2, markerW, markerW);
    cx += markerW + colSp;
    Place(p, g.caption, cx, rowY, captionW, rowStep);
    cx += captionW + colSp;
    Place(p, g.erase, cx, rowY + (rowStep - ledH) / 2, eraseW, ledH);
    cx += eraseW + colSp;
    Place(p, g.write, cx, rowY + (rowStep - ledH) / 2, writeW, ledH);
    rowY += rowStep;
  }
  const int linkY = middleTop + groupsH + sp, linkH = S(36);
  p.frames.push_back({m, linkY, m + leftW, linkY + linkH});
  Place(p, PANEL_BOOT_LED, m + pad, linkY + (linkH - ledH) / 2, ledWidth(PANEL_BOOT_LED), ledH);
  Place(p, PANEL_COMPORT, m + leftW - pad - comW, linkY + S(3), comW, linkH - S(6));
  // The run's duration and its report, read together once the run has ended.
  const int outcomeY = linkY + linkH + sp;
  const int reportW = std::max(S(88), S(20) + S(6) + width(PANEL_REPORT, normal) + S(28));
  const int reportH = S(36);
  const int outcomeH = std::max(reportH, 3 * lineH + S(4));
  Place(p, PANEL_DURATION, m, outcomeY, leftW - reportW - sp, outcomeH);
  Place(p, PANEL_REPORT, m + leftW - reportW, outcomeY + (outcomeH - reportH) / 2, reportW,
        reportH);
  const int traceX = m + leftW + sp;
  Place(p, PANEL_TRACE, traceX, middleTop, W - m - traceX, middleBottom - middleTop);
}

void Win32Ui::LayOutInstructions(PanelView& p, int W, int H, int picture, int text, int hint,
                                 int next) {
  auto S = [&p](int v) { return Scale(v, p.dpi); };
  Measure measure(p.hwnd);
  const int m = S(9), sp = S(6);
  const int pictureW = std::clamp(W * 35 / 100, S(190), S(250));
  Place(p, picture, m, m, pictureW, H - 2 * m);
  const int x = m + pictureW + sp, w = W - m - x;
  const int nextW = std::max(
      S(120), measure.Width(fonts_.Get(p.dpi, FontKind::kNormal), TextOf(p, next)) + S(32));
  const int nextH = S(36);
  const int nextY = H - m - nextH;
  Place(p, next, W - m - nextW, nextY, nextW, nextH);
  int bottom = nextY - sp;
  if (hint) {
    const int hintH = 2 * measure.LineHeight(fonts_.Get(p.dpi, FontKind::kBold)) + S(4);
    bottom -= hintH;
    Place(p, hint, x, bottom, w, hintH);
    bottom -= sp;
  }
  Place(p, text, x, m, w, bottom - m);
}

// The bench: a line per instrument, the chosen one's trace and lights below, then start and close.
// Rows of instruments not found are hidden and give up their room to the trace.
void Win32Ui::LayOutBench(PanelView& p, int W, int H) {
  auto S = [&p](int v) { return Scale(v, p.dpi); };
  Measure measure(p.hwnd);
  HFONT normal = fonts_.Get(p.dpi, FontKind::kNormal);
  HFONT bold = fonts_.Get(p.dpi, FontKind::kBold);
  auto width = [&](int id, HFONT font) { return measure.Width(font, TextOf(p, id)); };
  const int m = S(9), sp = S(6), colSp = S(8);
  const int lineH = measure.LineHeight(normal);
  const int ledH = std::max(lineH, S(16)) + S(4);
  auto ledWidth = [&](int id) { return ledH + S(6) + width(id, normal) + S(4); };

  // The heading on one line, on two when it needs them.
  const int boldH = measure.LineHeight(bold);
  const int headingH =
      std::clamp(measure.Height(bold, TextOf(p, BENCH_HEADING), W - 2 * m), boldH, 2 * boldH);
  Place(p, BENCH_HEADING, m, m, W - 2 * m, headingH);
  int y = m + headingH + sp;

  // The columns: the instrument's name is cut last (it keeps the room of a serial number, the
  // model and a port name as long as the usual ones, more for longer ones up to a limit); the
  // versions and the step share what the gauge, the time left and the buttons leave.
  auto cell = [](int row, BenchColumn column) { return BenchRowControl(row, column); };
  auto shown = [&](int row) {
    for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col) {
      ControlView* c = FindControl(p, cell(row, static_cast<BenchColumn>(col)));
      if (c && c->hwnd && (GetWindowLongPtrW(c->hwnd, GWL_STYLE) & WS_VISIBLE) != 0) return true;
    }
    return false;
  };
  int nameW = measure.Width(normal, L"0000000 R.L 4093 ttyUSB00") + S(4);
  int timeW = measure.Width(normal, L"00:00:00") + S(4);
  int buttonW[3] = {S(72), S(72), S(72)};
  const BenchColumn buttons[3] = {BenchColumn::kShow, BenchColumn::kStop, BenchColumn::kReport};
  for (int row = 0; row < kBenchRows; ++row) {
    if (!shown(row)) continue;
    nameW = std::max(nameW, std::min(width(cell(row, BenchColumn::kName), normal) + S(4), S(280)));
    timeW = std::max(timeW, width(cell(row, BenchColumn::kTimeLeft), normal) + S(4));
    for (int b = 0; b < 3; ++b)
      buttonW[b] = std::max(buttonW[b], width(cell(row, buttons[b]), normal) + S(24));
  }
  const int checkW = S(18), gaugeW = S(110), resultW = ledH;
  const int fixed =
      checkW + nameW + gaugeW + timeW + resultW + buttonW[0] + buttonW[1] + buttonW[2] + 9 * colSp;
  const int shared = std::max(0, W - 2 * m - fixed);
  const int versionsW = shared / 2, stepW = shared - versionsW;
  const int columnW[] = {checkW, nameW,   versionsW,  stepW,      gaugeW,
                         timeW,  resultW, buttonW[0], buttonW[1], buttonW[2]};
  static_assert(std::size(columnW) == static_cast<std::size_t>(BenchColumn::kCount));
  const int rowH = std::max(S(28), lineH + S(10)), rowSp = S(4);
  const int boxH = std::max(S(26), lineH + S(8));
  int rowsBottom = y;
  for (int row = 0; row < kBenchRows; ++row) {
    if (!shown(row)) continue;
    int x = m;
    for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col) {
      const auto column = static_cast<BenchColumn>(col);
      const int w = columnW[col];
      int h = rowH;
      if (column == BenchColumn::kChosen) h = S(18);
      if (column == BenchColumn::kResult) h = ledH;
      if (column == BenchColumn::kGauge) h = boxH;
      Place(p, cell(row, column), x, y + (rowH - h) / 2, w, h);
      x += w + colSp;
    }
    rowsBottom = y + rowH;
    y += rowH + rowSp;
  }
  y = rowsBottom + sp;
  p.rules.push_back({m, y, W - m, y + 2});
  y += sp;
  const int selectedH = boldH + S(4);
  Place(p, BENCH_SELECTED, m, y, W - 2 * m, selectedH);
  y += selectedH + sp;

  // Start and close at the bottom right.
  const int actionH = S(36);
  const int actionY = H - m - actionH;
  int right = W - m;
  for (const int id : {BENCH_CLOSE, BENCH_START}) {
    const int w = std::max(S(120), width(id, normal) + S(32));
    right -= w;
    Place(p, id, right, actionY, w, actionH);
    right -= sp;
  }

  // The chosen instrument's lights beside its trace: the link, then erase and write of each
  // group.
  const int pad = S(10), rowStep = S(26);
  int eraseW = ledWidth(BENCH_BOOT_LED), writeW = 0;
  for (const BenchLights& l : kBenchLights) {
    eraseW = std::max(eraseW, ledWidth(l.erase));
    writeW = std::max(writeW, ledWidth(l.write));
  }
  const int lightsW = pad + eraseW + S(12) + writeW + pad;
  const int lightsH = pad + (1 + static_cast<int>(std::size(kBenchLights))) * rowStep + pad;
  const int lightsX = W - m - lightsW;
  p.frames.push_back({lightsX, y, W - m, y + lightsH});
  int ly = y + pad;
  Place(p, BENCH_BOOT_LED, lightsX + pad, ly + (rowStep - ledH) / 2, eraseW, ledH);
  ly += rowStep;
  for (const BenchLights& l : kBenchLights) {
    Place(p, l.erase, lightsX + pad, ly + (rowStep - ledH) / 2, eraseW, ledH);
    Place(p, l.write, lightsX + pad + eraseW + S(12), ly + (rowStep - ledH) / 2, writeW, ledH);
    ly += rowStep;
  }
  Place(p, BENCH_TRACE, m, y, lightsX - sp - m, actionY - sp - y);
}

}  // namespace rl::win32
