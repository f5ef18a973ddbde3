// "xmodem -r -k DEV": the instrument receives an XMODEM-1K image (CRC-16) into the boot area of an
// erased partition. It asks with "C" until the sender starts, and half a second after the end
// reports the bytes written or why it cancelled. The receivers' time-outs run from here too, for
// this transfer and for the co-processor's download.
#include <tuple>

#include "sim/impl.h"

namespace rl::sim {

namespace {

constexpr double kTransferReportDelay = 0.5;

}  // namespace

void Instrument::Impl::Xmodem(const std::vector<std::string>& w) {
  if (w.size() != 4 || w[1] != "-r" || w[2] != "-k") {
    Emit("usage: xmodem -r -k device\r\n");
    return Prompt();
  }
  const std::string dev = w[3];
  if (!KnownBootPartition(dev)) {
    Emit("xmodem: cannot open " + dev + "\r\n");
    return Prompt();
  }
  if (!erased[dev]) {
    Emit("xmodem: cannot write " + dev + ": not erased\r\n");
    return Prompt();
  }
  XmodemReceiver::Options o;
  o.check = XmodemReceiver::Check::kCrc16;
  o.startRetrySeconds = kXmodemCRetrySeconds;
  o.startRetries = kXmodemCRetries;
  o.byteTimeoutSeconds = kXmodemByteTimeout;
  o.maxErrors = kXmodemMaxErrors;
  std::tie(o.nakBlocks, o.canBlocks) = FaultBlocks(cfg, "nak", "can");
  receiver = std::make_unique<XmodemReceiver>(o);
  xmodemDevice = dev;
  state = RunState::kXmodem;
  EmitRaw(receiver->Start(now));
}

void Instrument::Impl::XmodemByte(std::uint8_t c) {
  EmitRaw(receiver->Feed(c, now));
  XmodemCheckEnd();
}

void Instrument::Impl::XmodemCheckEnd() {
  const XmodemReceiver::Status st = receiver->GetStatus();
  if (st == XmodemReceiver::Status::kDone) {
    const std::vector<std::uint8_t>& data = receiver->Data();
    const long limit = PartitionKiB(xmodemDevice) * 1024L;
    state = RunState::kBusy;
    if (static_cast<long>(data.size()) > limit) {
      At(now + kTransferReportDelay, [this] {
        Emit("\r\nxmodem: " + xmodemDevice + ": image larger than the partition\r\n");
        Prompt();
      });
    } else {
      bootArea[xmodemDevice] = data;
      erased[xmodemDevice] = false;
      ImageWritten(xmodemDevice, data);
      ++counters.transfers;
      const std::size_t n = data.size();
      At(now + kTransferReportDelay, [this, n] {
        Emit("\r\nxmodem: " + std::to_string(n) + " bytes written to " + xmodemDevice + "\r\n");
        Prompt();
      });
    }
    receiver.reset();
  } else if (st == XmodemReceiver::Status::kCancelled) {
    const std::string why = receiver->Error();
    receiver.reset();
    state = RunState::kBusy;
    At(now + kTransferReportDelay, [this, why] {
      Emit("\r\nxmodem: cancelled: " + why + "\r\n");
      Prompt();
    });
  }
}

void Instrument::Impl::ReceiverTick() {
  EmitRaw(receiver->Tick(now));
  if (state == RunState::kXmodem) {
    XmodemCheckEnd();
  } else {
    M16CheckEnd();
  }
}

}  // namespace rl::sim
