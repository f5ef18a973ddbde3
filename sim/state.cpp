// What the instrument keeps while it is off, as JSON:
//   {"format": "rl4093-sim instrument", "formatVersion": 1,
//    "clock": "2025-12-15 10:20:00",               the instrument's clock when it was saved
//    "adjustment": "ADJ 4093 ...",                 the adjustment it was built with
//    "bootloaderVersion": "3.0.0" or null,         the version its boot banner names
//    "partitions": {"/dev/hd/hdb": {"erased": false, "data": BASE64}, ... hdc, hdd, hdf},
//    "coprocessorFlash": {"0": BASE64, ...},       the blocks that are not blank, 32 KB each
//    "fileSystems": {"root": FS, "/dev/hd/hdb": FS, "/dev/hd/hdc": FS, "/dev/hd/sd0": FS}}
// with FS = {"type": "ufs"|"ufsx", "inodes": N, "files": {"usr/etc/.build": FILE, ...}} (paths
// inside the file system) and FILE = {"dir": true, "mtime": CLOCK}, {"text": "...", "mtime": CLOCK}
// or {"base64": BASE64, "mtime": CLOCK} for contents that are not ASCII.
// Loading checks everything before it changes anything, and takes only what a real instrument
// could hold: its four partitions within their sizes, its co-processor's eight blocks, file
// systems on the devices that can hold one, and a root with the directories it mounts them on.
#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/calendar.h"
#include "sim/impl.h"

namespace rl::sim {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kFormat = "rl4093-sim instrument";
constexpr int kFormatVersion = 1;
// The four partitions a state must name, each of them; LoadState refuses a state that lacks any of
// them or names another.
constexpr std::array<std::string_view, 4> kPartitions = {"/dev/hd/hdb", "/dev/hd/hdc",
                                                         "/dev/hd/hdd", "/dev/hd/hdf"};
// The devices whose file systems a state may carry besides the root; any other key under
// fileSystems is refused.
constexpr std::array<std::string_view, 3> kFileSystemDevices = {"/dev/hd/hdb", "/dev/hd/hdc",
                                                                "/dev/hd/sd0"};
constexpr const char* kRootKey = "root";
constexpr const char* kRootDevice = "rootfs";
// The root's directories the other file systems are mounted on.
constexpr std::array<const char*, 3> kMountPoints = {"etc", "mnt", "mem"};

// The standard base64 alphabet: a digit's index in this text is its six-bit value, used both to
// encode and to decode.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes bytes in groups of three as four digits, padding a short last group with '='; e.g. 5
// bytes make one full group and one of 2, giving 4 + 3 digits and one '=', 8 characters.
std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes of a short last group count as zero, so the digits that cover real bits
      // still come out right.
      v = (v << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes needs n + 1 digits to cover its 8n bits; the rest of the four are '='.
      out.push_back(k <= n ? kBase64[(v >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

// Refusal of the state text, naming where in it the fault is.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every refusal throws; LoadState catches it and returns the message, so a check deep inside a
// parse stops the whole load before anything is changed.
[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
  throw Refused(where + ": " + why);
}

// Decodes strict base64: the length must be a multiple of four, '=' may stand only third or fourth
// in the last group, and nothing but '=' may follow a '='; a group with p of them yields 3 - p
// bytes.
std::string FromBase64(const std::string& where, const std::string& text) {
  if (text.size() % 4 != 0) Refuse(where, "not base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::size_t digit = 0;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
      } else if (pad > 0 || (digit = kBase64.find(c)) == std::string_view::npos) {
        Refuse(where, "not base64");
      }
      // A '=' adds a zero digit, keeping v aligned so that the real bytes sit in its top bits.
      v = (v << 6) | static_cast<std::uint32_t>(digit);
    }
    for (int k = 0; k < 3 - pad; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

// Returns the member `key`, refusing at `where` when the value is not an object or lacks it, so
// callers can chain lookups without checking each step.
const Json& Member(const Json& object, const std::string& where, const char* key) {
  if (!object.is_object()) Refuse(where, "not an object");
  const auto it = object.find(key);
  if (it == object.end()) Refuse(where, std::string("no \"") + key + "\"");
  return *it;
}

std::string Text(const Json& value, const std::string& where) {
  if (!value.is_string()) Refuse(where, "not a text");
  return value.get<std::string>();
}

// Turns ParseClockText's invalid_argument into a refusal naming where the text was; Refuse never
// returns, so no value is needed after the catch.
long long Clock(const Json& value, const std::string& where) {
  try {
    return ParseClockText(Text(value, where));
  } catch (const std::invalid_argument&) {
    Refuse(where, "not a time \"YYYY-MM-DD hh:mm:ss\"");
  }
}

std::string VersionText(const Version& v) {
  return std::to_string(v.v) + "." + std::to_string(v.r) + "." + std::to_string(v.b);
}

// Null means no version and gives nullopt; otherwise the text must be exactly three numbers 0 to
// 99 joined by dots: %c catches any trailing character, making sscanf return 4, so "3.0.0x" is
// refused.
std::optional<Version> ParseVersion(const Json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  const std::string text = Text(value, where);
  Version v;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d%c", &v.v, &v.r, &v.b, &tail) != 3 || v.v < 0 || v.r < 0 ||
      v.b < 0 || v.v > 99 || v.r > 99 || v.b > 99) {
    Refuse(where, "not a version \"V.R.B\"");
  }
  return v;
}

bool Ascii(std::string_view data) {
  return std::all_of(data.begin(), data.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

OrderedJson FileSystemJson(const FileSystemImage& fs) {
  OrderedJson files = OrderedJson::object();
  for (const auto& [path, node] : fs.nodes) {
    OrderedJson file;
    if (node.dir) {
      file["dir"] = true;
    } else if (Ascii(node.data)) {
      file["text"] = node.data;
    } else {
      file["base64"] = Base64(node.data);
    }
    file["mtime"] = FormatClock(node.mtime);
    files[path] = std::move(file);
  }
  return OrderedJson{{"type", fs.info.type}, {"inodes", fs.info.inodes}, {"files", files}};
}

// A path inside a file system: names joined by single slashes, none of them "." or "..".
bool RelativePath(const std::string& path) {
  // An empty path, an absolute one or a trailing slash is refused up front; the loop then refuses
  // an empty name between two slashes.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    // On the last name slash is npos and substr takes the rest; e.g. "usr/etc/.build" yields
    // "usr", "etc" and ".build" and passes.
    const std::string name = path.substr(from, slash - from);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string::npos) return true;
    from = slash + 1;
  }
}

// Reads one file system image for `device`, refusing a bad type, an inode count outside 0 to
// 1000000000, a path that is not relative, a node that is not exactly one kind, or a file whose
// parent is not a directory of the same image.
FileSystemImage ParseFileSystem(const Json& value, const std::string& where,
                                const std::string& device) {
  FileSystemImage fs;
  fs.info.device = device;
  fs.info.type = Text(Member(value, where, "type"), where + ".type");
  if (fs.info.type != "ufs" && fs.info.type != "ufsx") Refuse(where + ".type", "not ufs or ufsx");
  const Json& inodes = Member(value, where, "inodes");
  if (!inodes.is_number_integer() || inodes.get<long long>() < 0 ||
      inodes.get<long long>() > 1000000000) {
    Refuse(where + ".inodes", "not a count");
  }
  fs.info.inodes = inodes.get<long>();
  const Json& files = Member(value, where, "files");
  if (!files.is_object()) Refuse(where + ".files", "not an object");
  for (const auto& [path, file] : files.items()) {
    const std::string at = where + ".files." + path;
    if (!RelativePath(path)) Refuse(at, "not a path inside the file system");
    FileNode node;
    node.mtime = Clock(Member(file, at, "mtime"), at + ".mtime");
    // Exactly one of the three keys picks the node's kind; a node with two of them or with none is
    // refused rather than guessed.
    const int kinds = static_cast<int>(file.contains("dir")) +
                      static_cast<int>(file.contains("text")) +
                      static_cast<int>(file.contains("base64"));
    if (kinds != 1) Refuse(at, "needs one of \"dir\", \"text\" and \"base64\"");
    if (file.contains("dir")) {
      if (file["dir"] != true) Refuse(at + ".dir", "not true");
      node.dir = true;
    } else if (file.contains("text")) {
      node.data = Text(file["text"], at + ".text");
    } else {
      node.data = FromBase64(at + ".base64", Text(file["base64"], at + ".base64"));
    }
    fs.nodes.emplace(path, std::move(node));
  }
  // Every file lies in a directory of the same file system.
  for (const auto& [path, node] : fs.nodes) {
    const std::size_t slash = path.rfind('/');
    // Top-level names need no parent; deeper ones need theirs listed as a directory, which is
    // checked the same way; e.g. "usr/etc/.build" needs "usr/etc", and that needs "usr".
    if (slash == std::string::npos) continue;
    const auto parent = fs.nodes.find(path.substr(0, slash));
    if (parent == fs.nodes.end() || !parent->second.dir) {
      Refuse(where + ".files." + path, "its directory is not in the file system");
    }
  }
  return fs;
}

}  // namespace

// Serialises the instrument under its mutex, so all parts are taken from one moment, in the shape
// LoadState reads back.
std::string Instrument::SaveState() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const Impl& m = *impl_;
  OrderedJson partitions = OrderedJson::object();
  for (const std::string_view dev : kPartitions) {
    const std::string name(dev);
    const auto area = m.bootArea.find(name);
    const auto erased = m.erased.find(name);
    // A partition with no boot area is saved as empty data and one with no erased entry as not
    // erased, so all four partition keys are written.
    const std::string data = area == m.bootArea.end()
                                 ? std::string()
                                 : std::string(area->second.begin(), area->second.end());
    partitions[name] = {{"erased", erased != m.erased.end() && erased->second},
                        {"data", Base64(data)}};
  }
  OrderedJson flash = OrderedJson::object();
  for (int b = 0; b < kM16Blocks; ++b) {
    // Blank blocks are left out; LoadState starts the whole flash at 0xFF and fills in only the
    // blocks a state names.
    if (m.M16BlockBlankAt(b)) continue;
    const auto first = m.m16Flash.begin() + static_cast<std::ptrdiff_t>(b) * kM16BlockSize;
    flash[std::to_string(b)] = Base64(std::string(first, first + kM16BlockSize));
  }
  OrderedJson fileSystems = OrderedJson::object();
  fileSystems[kRootKey] = FileSystemJson(m.tree.Root());
  for (const auto& [device, fs] : m.tree.Devices()) fileSystems[device] = FileSystemJson(fs);

  OrderedJson state;
  state["format"] = kFormat;
  state["formatVersion"] = kFormatVersion;
  state["clock"] = FormatClock(m.ClockNow());
  state["adjustment"] = m.cfg.adjustment;
  state["bootloaderVersion"] =
      m.bootloaderVersion ? OrderedJson(VersionText(*m.bootloaderVersion)) : OrderedJson(nullptr);
  state["partitions"] = std::move(partitions);
  state["coprocessorFlash"] = std::move(flash);
  state["fileSystems"] = std::move(fileSystems);
  return state.dump(1) + "\n";
}

std::string Instrument::LoadState(std::string_view json) {
  // Everything is read and checked first; the instrument changes only once all of it passed.
  long long clock = 0;
  std::string adjustment;
  std::optional<Version> bootloader;
  std::map<std::string, std::vector<std::uint8_t>> bootArea;
  std::map<std::string, bool> erased;
  // Every byte of the co-processor flash starts at 0xFF; only blocks named in the state overwrite
  // it.
  std::vector<std::uint8_t> flash(static_cast<std::size_t>(kM16Blocks) * kM16BlockSize, 0xFF);
  FileSystemImage root;
  std::map<std::string, FileSystemImage> devices;
  try {
    const Json state = Json::parse(json.begin(), json.end());
    const std::string top = "the state";
    if (!state.is_object() || !state.contains("format") ||
        state["format"] != std::string(kFormat)) {
      // The format is checked before anything else, so a file of some other kind gets one plain
      // message instead of a refusal about a missing member.
      return "not a state of the simulated instrument (no \"format\": \"" + std::string(kFormat) +
             "\")";
    }
    const Json& version = Member(state, top, "formatVersion");
    // Compared with the integer, so a version given as text or as another number is refused,
    // quoting the value it had.
    if (version != kFormatVersion) {
      return "format version " + version.dump() + "; this simulator reads version " +
             std::to_string(kFormatVersion) + " only";
    }
    clock = Clock(Member(state, top, "clock"), "clock");
    adjustment = Text(Member(state, top, "adjustment"), "adjustment");
    bootloader = ParseVersion(Member(state, top, "bootloaderVersion"), "bootloaderVersion");

    const Json& partitions = Member(state, top, "partitions");
    for (const std::string_view dev : kPartitions) {
      const std::string name(dev);
      const std::string where = "partitions." + name;
      const Json& p = Member(partitions, "partitions", name.c_str());
      const Json& isErased = Member(p, where, "erased");
      if (!isErased.is_boolean()) Refuse(where + ".erased", "not true or false");
      const std::string data =
          FromBase64(where + ".data", Text(Member(p, where, "data"), where + ".data"));
      // Data may be shorter than the partition but not longer; e.g. a partition of 64 KiB takes at
      // most 65536 bytes.
      if (static_cast<long>(data.size()) > PartitionKiB(name) * 1024L) {
        Refuse(where + ".data", "larger than the partition");
      }
      // An erased partition holds nothing, so a partition marked erased that still has data is
      // refused.
      if (isErased.get<bool>() && !data.empty()) Refuse(where, "erased, yet holds data");
      erased[name] = isErased.get<bool>();
      bootArea[name].assign(data.begin(), data.end());
    }
    // Once the four named partitions are read, any further key is refused, so a state cannot carry
    // a partition the instrument lacks.
    for (const auto& [name, p] : partitions.items()) {
      if (std::find(kPartitions.begin(), kPartitions.end(), name) == kPartitions.end()) {
        Refuse("partitions." + name, "the instrument has no such partition");
      }
    }

    const Json& blocks = Member(state, top, "coprocessorFlash");
    if (!blocks.is_object()) Refuse("coprocessorFlash", "not an object");
    for (const auto& [key, data] : blocks.items()) {
      const std::string where = "coprocessorFlash." + key;
      // The key must be one digit below kM16Blocks; two-character keys such as "01" are refused by
      // their length.
      if (key.size() != 1 || key[0] < '0' || key[0] >= '0' + kM16Blocks) {
        Refuse(where, "the co-processor's flash has blocks 0 to 7");
      }
      const std::string bytes = FromBase64(where, Text(data, where));
      // A block is taken only whole, kM16BlockSize bytes, and copied to its place at the key's
      // digit times the block size.
      if (bytes.size() != kM16BlockSize) Refuse(where, "not a whole block of 32 KB");
      std::copy(bytes.begin(), bytes.end(),
                flash.begin() + static_cast<std::ptrdiff_t>(key[0] - '0') * kM16BlockSize);
    }

    const Json& fileSystems = Member(state, top, "fileSystems");
    for (const auto& [key, fs] : fileSystems.items()) {
      const std::string where = "fileSystems." + key;
      if (key == kRootKey) {
        root = ParseFileSystem(fs, where, kRootDevice);
      } else if (std::find(kFileSystemDevices.begin(), kFileSystemDevices.end(), key) !=
                 kFileSystemDevices.end()) {
        devices[key] = ParseFileSystem(fs, where, key);
      } else {
        Refuse(where, "no file system can be on that device");
      }
    }
    // Required after the loop, so a fault in any listed file system is reported first; this lookup
    // only refuses a missing root.
    Member(fileSystems, "fileSystems", kRootKey);
    // The root must hold each mount point as a directory, since the other file systems are mounted
    // there.
    for (const char* dir : kMountPoints) {
      const auto it = root.nodes.find(dir);
      if (it == root.nodes.end() || !it->second.dir) {
        Refuse("fileSystems.root", std::string("no directory \"") + dir + "\" to mount on");
      }
    }
  } catch (const Refused& e) {
    return e.what();
  } catch (const Json::exception& e) {
    // Errors the JSON library throws, whether from parsing or from reading a value of another
    // type, become a refusal with the library's message.
    return std::string("not JSON: ") + e.what();
  }

  // The lock is taken only now: a refused state has returned above and left the instrument as it
  // was.
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  Impl& m = *impl_;
  // Switched off and on: nothing of what ran is left.
  ++m.generation;
  m.events.clear();
  m.out.clear();
  m.in.clear();
  m.inQueued = 0;
  m.receiver.reset();
  m.m16Receiving = false;
  m.m16 = M16Step::kMenu;
  m.line.clear();
  m.typeAhead.clear();
  m.lastWasCr = false;
  m.cwd = std::string("/");
  m.keyHeld = false;
  m.production = false;

  m.cfg.adjustment = std::move(adjustment);
  m.bootloaderVersion = bootloader;
  m.bootArea = std::move(bootArea);
  m.erased = std::move(erased);
  m.m16Flash = std::move(flash);
  m.tree.Restore(std::move(root), std::move(devices));
  // The clock goes on from the time it was saved at.
  m.clockOffset = clock - (m.clockBase + static_cast<long long>(m.now));
  // Called last, once partitions, flash, versions and file systems are all in place.
  m.PowerUp();
  return {};
}

}  // namespace rl::sim
