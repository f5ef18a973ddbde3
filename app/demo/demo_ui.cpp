#include "app/demo/demo_ui.h"

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/ui_model.h"
#include "platform/uir.h"
#include "shell/run_context.h"
#include "update/controller.h"

namespace rl::demo {
namespace {

// The gauge is printed when it crosses a step of this many percent (or starts again).
constexpr int kGaugeStep = 5;
// An image's transfer is pictured at this update of the gauge since it began (the window's timer
// updates it once a second of program time), well before its end.
constexpr int kTransferPicturedAfter = 3;

// Terminal lines: the instrument ends its lines with CR LF, or with a lone CR.
std::string ForTerminal(std::string_view cp1252) {
  std::string utf8 = Utf8FromCp1252(cp1252);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\r') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
      out += '\n';
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

}  // namespace

DemoUi::DemoUi(std::shared_ptr<UiBackend> inner, bool scripted, DemoHands hands)
    : inner_(std::move(inner)), scripted_(scripted), hands_(std::move(hands)) {}

int DemoUi::ResourceOf(int panel) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = resources_.find(panel);
  return it == resources_.end() ? 0 : it->second;
}

RunContext& DemoUi::RunOfPopup(int panel) {
  // On a bench each instrument's run has pop-ups of its own.
  return RunOfPanel(panel);
}

bool DemoUi::IsRestartPopup(int panel) {
  const RunContext& run = RunOfPopup(panel);
  const int resource = ResourceOf(panel);
  return resource == OKINSTR || (resource == USBINSTR && run.flag_Reboot4T.load() == 1);
}

void DemoUi::HoldKeysFor(int panel) {
  const int resource = ResourceOf(panel);
  // The keys are held on the instrument of the run whose pop-up it is.
  const int port = RunOfPopup(panel).line.portCom.load();
  if (resource == USBINSTR && hands_.holdFourKeys) {
    Print("\n[operator] holds the four keys and OK, then presses Next\n");
    hands_.holdFourKeys(port);
  } else if (resource == OKINSTR && hands_.holdOkKey) {
    Print("\n[operator] holds OK, then presses Next\n");
    hands_.holdOkKey(port);
  }
}

void DemoUi::Print(const std::string& text, bool ownLine) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (ownLine && !atLineStart_) std::fputc('\n', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  atLineStart_ = text.back() == '\n';
}

std::string DemoUi::Stage(const std::string& base) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int met = ++stagesMet_[base];
  return met == 1 ? base : base + "-" + std::to_string(met);
}

void DemoUi::Picture(const std::string& base) {
  if (scripted_ && hands_.picture) hands_.picture(Stage(base));
}

void DemoUi::NameNextBox(std::string stage) {
  std::lock_guard<std::mutex> guard(mutex_);
  nextBox_ = std::move(stage);
}

std::string DemoUi::BoxStage(bool question) {
  std::string base;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!nextBox_.empty()) {
      base = std::move(nextBox_);
      nextBox_.clear();
    } else if (question) {
      // The run opens with its confirmation and ends with its verdict.
      base = questions_++ == 0 ? "confirmation" : "end";
    } else {
      // A message once the transfers have begun tells why the run stopped.
      base = lastPercent_ > 0 ? "abort" : "warning";
    }
  }
  return Stage(base);
}

int DemoUi::LoadPanel(int parent, std::string_view file, int resource) {
  const int handle = inner_->LoadPanel(parent, file, resource);
  if (handle > 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    resources_[handle] = resource;
  }
  return handle;
}

int DemoUi::DisplayPanel(int panel) {
  const int result = inner_->DisplayPanel(panel);
  if (ResourceOf(panel) == WAITPANEL) {
    int shown = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      shown = ++waitPanels_;
    }
    Picture(shown == 1 ? "preparation" : "finishing");
  }
  return result;
}

int DemoUi::DiscardPanel(int panel) {
  if (ResourceOf(panel) == PANEL && hands_.beforeMainWindowGoes) hands_.beforeMainWindowGoes();
  const int result = inner_->DiscardPanel(panel);
  std::lock_guard<std::mutex> guard(mutex_);
  resources_.erase(panel);
  std::erase(installed_, panel);
  return result;
}

int DemoUi::InstallPopup(int panel) {
  const RunContext& run = RunOfPopup(panel);
  const int result = inner_->InstallPopup(panel);
  if (result >= 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    installed_.push_back(panel);
  }
  if (!scripted_) return result;
  const int resource = ResourceOf(panel);
  const int textControl = resource == OKINSTR ? OKINSTR_TEXT : USBINSTR_TEXT;
  CtrlValue text;
  if (inner_->GetCtrlVal(panel, textControl, &text) >= 0) {
    if (const auto* s = std::get_if<std::string>(&text))
      Print("\n[instructions] " + ForTerminal(*s) + "\n");
  }
  if (resource == USBINSTR && run.flag_Reboot4T.load() == 0 && hands_.later) {
    // The connection instructions: the instrument is already plugged in and in its bootloader.
    hands_.later(kReadingTime, [this, panel] {
      Picture("connection");
      Transfert(panel, USBINSTR_NEXT, EVENT_COMMIT, nullptr, 0, 0);
    });
  }
  return result;
}

int DemoUi::RemovePopup(int panel) {
  const int result = inner_->RemovePopup(panel);
  std::lock_guard<std::mutex> guard(mutex_);
  if (panel == 0 && !installed_.empty())
    installed_.pop_back();
  else
    std::erase(installed_, panel);
  return result;
}

int DemoUi::SetCtrlVal(int panel, int control, const CtrlValue& value) {
  RunContext& run = CurrentRun();
  const int result = inner_->SetCtrlVal(panel, control, value);
  if (!scripted_ || ResourceOf(panel) != PANEL) return result;
  if (control == PANEL_TRACE) {
    if (const auto* s = std::get_if<std::string>(&value)) {
      Print(ForTerminal(*s));
      std::lock_guard<std::mutex> guard(mutex_);
      if (s->find("xmodem -r") != std::string::npos) {
        inTransfer_ = true;
        transferTicks_ = 0;
      } else if (inTransfer_ && s->find(" $") != std::string::npos) {
        inTransfer_ = false;
      }
    }
  } else if (control == PANEL_DURATION) {
    if (const auto* s = std::get_if<std::string>(&value))
      Print("\n[estimate] " + ForTerminal(*s) + "\n");
  } else if (control == PANEL_GAUGE) {
    double percent = 0.0;
    if (const auto* d = std::get_if<double>(&value)) percent = *d;
    if (const auto* i = std::get_if<int>(&value)) percent = *i;
    const int whole = static_cast<int>(percent);
    bool show = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      show = lastPercent_ < 0 || whole / kGaugeStep != lastPercent_ / kGaugeStep;
      lastPercent_ = whole;
      // Pictured once the label says the same figure (the program sets it right after).
      if (!transferPictured_ && inTransfer_ && ++transferTicks_ == kTransferPicturedAfter) {
        transferPictured_ = true;
        transferDue_ = true;
      }
    }
    if (show) {
      const int seconds = run.sec_chrono.load();
      char line[96];
      std::snprintf(line, sizeof line, "[gauge %3d %%   elapsed %02d:%02d]\n", whole, seconds / 60,
                    seconds % 60);
      Print(line, true);
    }
  }
  return result;
}

int DemoUi::SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) {
  const int result = inner_->SetCtrlAttribute(panel, control, attribute, value);
  if (control == PANEL_GAUGE && attribute == ATTR_LABEL_TEXT) {
    bool picture = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      picture = std::exchange(transferDue_, false);
    }
    if (picture) Picture("transfer");
  }
  return result;
}

std::vector<std::string> DemoUi::Messages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

int DemoUi::MessagePopup(std::string_view title, std::string_view text) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.emplace_back(text);
  }
  if (!scripted_) return inner_->MessagePopup(title, text);
  Print("\n[message] " + ForTerminal(title) + ": " + ForTerminal(text) + "\n");
  if (hands_.pictureBox) {
    hands_.pictureBox(BoxStage(false));
    return inner_->MessagePopup(title, text);
  }
  return 1;
}

int DemoUi::GenericMessagePopup(std::string_view title, std::string_view text, std::string_view b1,
                                std::string_view b2, std::string_view b3, DefaultButton enter) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.emplace_back(text);
  }
  if (!scripted_) return inner_->GenericMessagePopup(title, text, b1, b2, b3, enter);
  // The demo goes through with the update, so its operator clicks the first answer; where that is
  // not the answer Enter gives (a question whose safe answer is another one), the terminal says so.
  const UiMessageBox box = MakeMessageBox(title, text, b1, b2, b3, enter);
  std::string answer = "[operator] answers " + ForTerminal(box.labels[0]);
  if (box.enter != 1) answer += " (Enter: " + ForTerminal(box.labels[box.enter - 1]) + ")";
  Print("\n[question] " + ForTerminal(title) + ": " + ForTerminal(text) + "\n" + answer + "\n");
  if (hands_.pictureBox) {
    hands_.pictureBox(BoxStage(true));
    return inner_->GenericMessagePopup(title, text, b1, b2, b3, enter);
  }
  return 1;
}

int DemoUi::GetUserEvent(int wait, int* panel, int* control) {
  if (scripted_ && wait) {
    // The only waits for the operator are the restart pop-ups: the operator reads, does what the
    // pop-up says on the instrument, and presses Next. Only a pop-up that is up counts: on a bench
    // another instrument's may be loaded already, waiting for its turn.
    std::vector<int> handles;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      handles = installed_;
    }
    int popup = 0;
    for (const int handle : handles)
      if (IsRestartPopup(handle)) popup = handle;
    if (popup > 0) {
      Delay(kReadingTime);
      Picture(ResourceOf(popup) == OKINSTR ? "ok-key" : "four-key");
      HoldKeysFor(popup);
      if (panel) *panel = popup;
      if (control) *control = ResourceOf(popup) == OKINSTR ? OKINSTR_NEXT : USBINSTR_NEXT;
      return EVENT_COMMIT;
    }
  }
  const int event = inner_->GetUserEvent(wait, panel, control);
  if (event == EVENT_COMMIT && panel && control && IsRestartPopup(*panel) &&
      (*control == USBINSTR_NEXT || *control == OKINSTR_NEXT))
    HoldKeysFor(*panel);
  return event;
}

}  // namespace rl::demo
