// The demo's operator interface: the real one (Qt windows, or the headless one) with the demo's
// hands on it.
//
// - The simulated instrument has keys nobody can press: when the operator commits Next on a
//   restart pop-up (the four-key one or the OK-key one), the keys are held on the simulator first,
//   exactly as the instructions tell a technician to do on a real instrument.
// - Scripted (--auto, or no display): questions are answered with their first button, messages
//   are acknowledged, Next is pressed after a short pause, and the trace, the gauge and every
//   message go to the terminal as the run goes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace rl {
struct RunContext;
}

namespace rl::demo {

struct DemoHands {
  // The keys held on the instrument the loader reaches on `port` (the loader's port number).
  std::function<void(int port)> holdFourKeys;
  std::function<void(int port)> holdOkKey;
  // Runs `fn` on the event-loop thread after `seconds` of program time (scripted operator).
  std::function<void(double seconds, std::function<void()> fn)> later;
  // Called on the event-loop thread just before the main window is discarded at exit.
  std::function<void()> beforeMainWindowGoes;
  // Pictures of the run (scripted operator only), each named by its stage ("connection",
  // "four-key", ...; a stage met again gets "-2", "-3"). `picture` is called from any thread as a
  // stage is reached and returns once the picture is taken. With `pictureBox`, message boxes are
  // shown instead of answered on the terminal: it is called just before a box goes up and must
  // picture it and answer it with its first button.
  std::function<void(const std::string& stage)> picture;
  std::function<void(const std::string& stage)> pictureBox;
};

class DemoUi : public UiBackend {
 public:
  DemoUi(std::shared_ptr<UiBackend> inner, bool scripted, DemoHands hands);

  // Texts of the message and question pop-ups so far (Windows-1252), in order.
  std::vector<std::string> Messages() const;

  // The stage the next message box is pictured as, in place of the one the run's order gives.
  void NameNextBox(std::string stage);

  // Seconds of program time the scripted operator takes to read a pop-up.
  static constexpr double kReadingTime = 3.0;

  int LoadPanel(int parent, std::string_view file, int resource) override;
  int DisplayPanel(int panel) override;
  int HidePanel(int panel) override { return inner_->HidePanel(panel); }
  int SetActivePanel(int panel) override { return inner_->SetActivePanel(panel); }
  int DiscardPanel(int panel) override;
  int InstallPopup(int panel) override;
  int RemovePopup(int panel) override;
  int SetCtrlVal(int panel, int control, const CtrlValue& value) override;
  int GetCtrlVal(int panel, int control, CtrlValue* value) override {
    return inner_->GetCtrlVal(panel, control, value);
  }
  int ResetTextBox(int panel, int control, std::string_view text) override {
    return inner_->ResetTextBox(panel, control, text);
  }
  int DefaultCtrl(int panel, int control) override { return inner_->DefaultCtrl(panel, control); }
  int SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) override;
  int GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) override {
    return inner_->GetCtrlAttribute(panel, control, attribute, value);
  }
  int SetPanelAttribute(int panel, int attribute, std::string_view text) override {
    return inner_->SetPanelAttribute(panel, attribute, text);
  }
  int GetPanelAttribute(int panel, int attribute, std::string* text) override {
    return inner_->GetPanelAttribute(panel, attribute, text);
  }
  int MessagePopup(std::string_view title, std::string_view text) override;
  int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view b1,
                          std::string_view b2, std::string_view b3, DefaultButton enter) override;
  int RunUserInterface() override { return inner_->RunUserInterface(); }
  int QuitUserInterface(int code) override { return inner_->QuitUserInterface(code); }
  int GetUserEvent(int wait, int* panel, int* control) override;
  int ProcessDrawEvents() override { return inner_->ProcessDrawEvents(); }
  int SetWaitCursor(int on) override { return inner_->SetWaitCursor(on); }
  int ResetTimer(int panel, int control) override { return inner_->ResetTimer(panel, control); }

 private:
  int ResourceOf(int panel);
  // The run a pop-up belongs to.
  static RunContext& RunOfPopup(int panel);
  bool IsRestartPopup(int panel);
  void HoldKeysFor(int panel);
  // ownLine: the text starts on a line of its own even when the trace is mid-line.
  void Print(const std::string& text, bool ownLine = false);
  // The stage's name, with "-2", "-3" for a stage met again.
  std::string Stage(const std::string& base);
  void Picture(const std::string& base);
  // The stage of a message box about to go up (question or message).
  std::string BoxStage(bool question);

  std::shared_ptr<UiBackend> inner_;
  bool scripted_;
  DemoHands hands_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::map<int, int> resources_;  // panel handle -> resource
  std::vector<int> installed_;    // pop-ups up, the top one last
  int lastPercent_ = -1;
  bool atLineStart_ = true;
  std::map<std::string, int> stagesMet_;
  std::string nextBox_;
  int questions_ = 0;
  int waitPanels_ = 0;
  bool transferPictured_ = false;
  // An image is being received by the instrument: its receive command was traced and its prompt
  // has not come back yet.
  bool inTransfer_ = false;
  int transferTicks_ = 0;  // the gauge's updates since the transfer began
  // The gauge passed the transfer's picture point: the picture waits for its label to follow.
  bool transferDue_ = false;
};

}  // namespace rl::demo
