// Common ground of the senders' tests: virtual clock, in-process port 1 to a scripted peer,
// headless main panel, and a log file to read back.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/state.h"
#include "tests/xfer/scripted_peer.h"

namespace rl::test {

constexpr int kPort = 1;

class SenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    clock_ = std::make_shared<VirtualClock>();
    InstallClock(clock_);
    ui_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(ui_);
    panel1 = LoadPanel(0, kUirFile, PANEL);
    ASSERT_GT(panel1.load(), 0);
    peer_ = std::make_shared<ScriptedPeer>();
    backend_ = std::make_shared<InProcessSerialBackend>();
    backend_->Attach(kPort, peer_);
    InstallSerialBackend(backend_);
    ASSERT_EQ(OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
    SetComTime(kPort, 3.0);
    portCom = kPort;

    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    dir_ = ::testing::TempDir() + "xfer_" + name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    TitreLog = dir_ + "/run.log";
  }

  void TearDown() override {
    CloseCom(kPort);
    InstallSerialBackend(MakePosixSerialBackend());
  }

  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string Log() const {
    std::ifstream in(TitreLog.str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Trace() const { return ui_->CtrlText(PANEL, PANEL_TRACE); }
  double Now() const { return clock_->Now(); }

  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<HeadlessUi> ui_;
  std::shared_ptr<ScriptedPeer> peer_;
  std::shared_ptr<InProcessSerialBackend> backend_;
  std::string dir_;
};

}  // namespace rl::test
