// Common ground of the senders' tests: the loader's test set-up (virtual clock, headless main
// panel, in-process serial backend, a log to read back) with a scripted peer on port 1, opened.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "tests/support/fixture.h"
#include "tests/xfer/scripted_peer.h"

namespace rl::test {

class SenderFixture : public LoaderTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    peer_ = std::make_shared<ScriptedPeer>();
    backend_->Attach(kPort, peer_);
    OpenPort();
  }

  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::shared_ptr<ScriptedPeer> peer_;
};

}  // namespace rl::test
