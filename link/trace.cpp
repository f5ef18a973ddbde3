#include "link/trace.h"

#include <atomic>
#include <mutex>
#include <string>

namespace rl {
namespace {

std::atomic<bool> g_endShown{false};
std::mutex g_endTextLock;
std::string g_endText;

std::string EndText() {
  const std::lock_guard<std::mutex> lock(g_endTextLock);
  return g_endText;
}

}  // namespace

void ShowEndStatus(std::string_view text) {
  {
    const std::lock_guard<std::mutex> lock(g_endTextLock);
    g_endText.assign(text);
  }
  g_endShown = true;
  const int main = panel1.load();
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 0);
  bit_warnin = 1;
  SetCtrlVal(main, PANEL_STATUS, text);
}

void KeepEndStatus() {
  if (g_endShown.load()) SetCtrlVal(panel1.load(), PANEL_STATUS, EndText());
}

void ClearEndStatus() { g_endShown = false; }

}  // namespace rl
