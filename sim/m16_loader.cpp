// The co-processor loader tool, "m16lsh -r -f [-p]". The instrument resets its co-processor, then
// (with -p) shows the tool's menu and reads single keys: check the flash blocks, erase one, or
// download S-records over XMODEM (128-byte blocks, 8-bit sum) and program them into the flash.
// A refused image leaves the flash as it was.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "sim/impl.h"

namespace rl::sim {

namespace {

// The menu of the co-processor loader tool. No "#" before the prompt's, no "bl" before it either
// (the loader's shell exchange looks for "BL" in the condensed text up to the first "#").
constexpr std::string_view kM16Menu =
    "\r\n"
    " M16C loader tool\r\n"
    " 1 : check sectors\r\n"
    " 4 : download S-records\r\n"
    " 8 : erase sector\r\n"
    " 9 : exit\r\n";

}  // namespace

void Instrument::Impl::M16Start(const std::vector<std::string>& w) {
  const bool stay = std::find(w.begin() + 1, w.end(), "-p") != w.end();
  Emit("m16lsh: reset M16C, please wait some seconds\r\n");
  if (cfg.HasFault("m16-silent")) {
    state = RunState::kHung;
    return;
  }
  state = RunState::kM16Tool;
  m16 = M16Step::kResetting;
  At(now + kM16ResetSeconds, [this, stay] {
    Emit("full transparent mode\r\n");
    if (!stay) {
      Emit("m16lsh: M16C restarted\r\n");
      return Prompt();
    }
    if (cfg.HasFault("m16-no-menu")) {
      m16 = M16Step::kNoMenu;
      return;
    }
    m16 = M16Step::kMenu;
    Emit(std::string(kM16Menu) + std::string(kM16Prompt));
  });
}

void Instrument::Impl::M16MenuPrompt() {
  m16 = M16Step::kMenu;
  Emit(kM16Prompt);
}

void Instrument::Impl::M16Byte(std::uint8_t c) {
  if (m16Receiving) {
    EmitRaw(receiver->Feed(c, now));
    M16CheckEnd();
    return;
  }
  switch (m16) {
    case M16Step::kNoMenu:
      if (c == 0x03) {
        Emit("^C\r\n");
        Prompt();
      }
      return;
    case M16Step::kResetting:
    case M16Step::kErasing:
    case M16Step::kProgramming:
      return;  // the tool is busy and does not read its input
    case M16Step::kMenu:
      switch (c) {
        case '\r':
          Emit(std::string(kM16Menu) + std::string(kM16Prompt));
          return;
        case '8':
          Emit("8\r\nErase sector (0-7) ? ");
          m16 = M16Step::kEraseSector;
          return;
        case '1':
          return M16Check();
        case '4':
          Emit("4\r\nDownload S-records into the flash (o/n) ? ");
          m16 = M16Step::kDownloadConfirm;
          return;
        case '9':
          Emit("9\r\nleaving M16C loader\r\n");
          return Prompt();
        default:
          return;  // "\n" and stray bytes
      }
    case M16Step::kEraseSector:
      if (c >= '0' && c < '0' + kM16Blocks) {
        m16Sector = c - '0';
        Emit(std::string(1, static_cast<char>(c)) + "\r\nConfirm erase of sector " +
             std::string(1, static_cast<char>(c)) + " (o/n) ? ");
        m16 = M16Step::kEraseConfirm;
      } else if (c != '\n') {
        Emit("\r\ninvalid sector\r\n");
        M16MenuPrompt();
      }
      return;
    case M16Step::kEraseConfirm:
      if (c == 'o' || c == 'O') {
        Emit("o\r\nErasing sector " + std::to_string(m16Sector) + " ... ");
        m16 = M16Step::kErasing;
        // The block loses its bytes as the erase runs; firmware that loses any is no longer the
        // one the version file names. A blank block erased changes nothing.
        if (!M16BlockBlankAt(m16Sector)) {
          std::fill_n(m16Flash.begin() + static_cast<std::ptrdiff_t>(m16Sector) * kM16BlockSize,
                      kM16BlockSize, std::uint8_t{0xFF});
          CoprocessorErased();
        }
        At(now + cfg.m16EraseSecondsPerBlock, [this] {
          ++counters.m16Erases;
          Emit("Ok\r\n");
          M16MenuPrompt();
        });
      } else if (c != '\n') {
        Emit("\r\nnot erased\r\n");
        M16MenuPrompt();
      }
      return;
    case M16Step::kDownloadConfirm:
      if (c == 'o' || c == 'O') {
        Emit("o\r\nStart XMODEM (checksum) download\r\n");
        XmodemReceiver::Options o;
        o.check = XmodemReceiver::Check::kChecksum;
        o.startRetrySeconds = 10.0;
        o.startRetries = 6;
        o.byteTimeoutSeconds = kXmodemByteTimeout;
        o.maxErrors = kXmodemMaxErrors;
        std::tie(o.nakBlocks, o.canBlocks) = FaultBlocks(cfg, "m16-nak", "m16-can");
        receiver = std::make_unique<XmodemReceiver>(o);
        m16Receiving = true;
        m16 = M16Step::kDownloading;
        EmitRaw(receiver->Start(now));
      } else if (c != '\n') {
        Emit("\r\nno download\r\n");
        M16MenuPrompt();
      }
      return;
    case M16Step::kDownloading:
      return;
  }
}

bool Instrument::Impl::M16BlockBlankAt(int block) const {
  const auto first = m16Flash.begin() + static_cast<std::ptrdiff_t>(block) * kM16BlockSize;
  return std::all_of(first, first + kM16BlockSize, [](std::uint8_t b) { return b == 0xFF; });
}

void Instrument::Impl::M16Check() {
  std::string text = "1\r\n";
  for (int b = 0; b < kM16Blocks; ++b) {
    text += "Block " + std::to_string(b) + " : " + (M16BlockBlankAt(b) ? "Ok" : "NG") + "\r\n";
  }
  text += "IdCode : Ok\r\nStatus : Ok\r\n";
  Emit(text);
  M16MenuPrompt();
}

void Instrument::Impl::M16CheckEnd() {
  const XmodemReceiver::Status st = receiver->GetStatus();
  if (st == XmodemReceiver::Status::kDone) {
    const std::vector<std::uint8_t> data = receiver->Data();
    receiver.reset();
    m16Receiving = false;
    m16 = M16Step::kProgramming;
    At(now + cfg.m16ProgramSeconds, [this, data] {
      const std::string err = M16Program(data);
      if (err.empty()) {
        ++counters.m16Downloads;
        Emit("\r\nProgramming flash ... OK\r\n");
      } else {
        Emit("\r\nProgramming flash ... ERROR: " + err + "\r\n");
      }
      M16MenuPrompt();
    });
  } else if (st == XmodemReceiver::Status::kCancelled) {
    const std::string why = receiver->Error();
    receiver.reset();
    m16Receiving = false;
    Emit("\r\ndownload cancelled: " + why + "\r\n");
    M16MenuPrompt();
  }
}

std::string Instrument::Impl::M16Program(const std::vector<std::uint8_t>& text) {
  SRecordData records;
  if (std::string err = ParseSRecords(text, records); !err.empty()) return err;
  // Check everything first: a refused image leaves the flash as it was.
  const std::uint32_t end = kM16FlashBase + kM16Blocks * kM16BlockSize;
  for (const auto& [address, bytes] : records.records) {
    if (address < kM16FlashBase || address + bytes.size() > end) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "address %06X outside the flash", address);
      return buf;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (m16Flash[address - kM16FlashBase + i] != 0xFF) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "byte at %06X not blank",
                      static_cast<unsigned>(address + i));
        return buf;
      }
    }
  }
  for (const auto& [address, bytes] : records.records) {
    std::copy(bytes.begin(), bytes.end(), m16Flash.begin() + (address - kM16FlashBase));
  }
  CoprocessorProgrammed(records);
  return {};
}

}  // namespace rl::sim
