// The instrument's shell. It echoes every command line, answers kAnswerLatency later and ends each
// answer with its prompt "tarvik#2 "; what is typed while a command runs waits for that prompt.
// Backspace and DEL edit the line, Ctrl-C drops it. The commands here work on the instrument's
// files and clock (cd, ls, cat, btb, od, touch, rm, cp, mount, umount, mkfs, df, date, stty,
// prod); shutdown, boot, xmodem and m16lsh are answered by the files of their roles.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/calendar.h"
#include "sim/impl.h"

namespace rl::sim {

namespace {

// Splits on runs of spaces and tabs and never yields an empty word: "  ls\t-l  /mem " gives {"ls",
// "-l", "/mem"}, and a blank line gives no words at all.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

}  // namespace

void Instrument::Impl::Prompt() {
  Emit(kPrompt);
  EnterShell();
}

void Instrument::Impl::EnterShell() {
  state = RunState::kShell;
  // The type-ahead is moved out before it is replayed, because a replayed line end makes the state
  // busy again and later bytes are pushed back onto typeAhead while this copy is still being
  // walked.
  std::string pending = std::move(typeAhead);
  typeAhead.clear();
  for (char c : pending) ShellByte(static_cast<std::uint8_t>(c));
}

void Instrument::Impl::ShellByte(std::uint8_t c) {
  // While a line waits for its answer, every byte is held back and replayed by EnterShell once the
  // prompt is out.
  if (state == RunState::kBusy) {
    typeAhead.push_back(static_cast<char>(c));
    return;
  }
  // A CR followed by LF counts as one line end: the LF is swallowed, so a terminal that sends both
  // does not also run an empty command. A lone LF still ends a line.
  if (c == '\n' && lastWasCr) {
    lastWasCr = false;
    return;
  }
  lastWasCr = (c == '\r');
  if (c == '\r' || c == '\n') {
    Emit("\r\n");
    std::string cmd = std::move(line);
    line.clear();
    // The shell is busy from here until the command answers. Each command in this file ends in
    // Prompt, which returns the state to the shell.
    state = RunState::kBusy;
    At(now + kAnswerLatency, [this, cmd] { Execute(cmd); });
    return;
  }
  // Ctrl-C drops the partial line and prompts at once, without the answer latency.
  if (c == 0x03) {
    line.clear();
    Emit("^C\r\n");
    Prompt();
    return;
  }
  // "\b \b" steps back, blanks the character and steps back again. On an empty line nothing is
  // echoed.
  if (c == 0x08 || c == 0x7F) {
    if (!line.empty()) {
      line.pop_back();
      Emit("\b \b");
    }
    return;
  }
  // Other control bytes are dropped. A line stops growing at 1024 characters, and further
  // characters are neither stored nor echoed.
  if (c < 0x20) return;
  if (line.size() < 1024) {
    line.push_back(static_cast<char>(c));
    Emit(std::string(1, static_cast<char>(c)));
  }
}

// Every line is counted, empty and unknown ones included. The first word must match a command name
// exactly, case included.
void Instrument::Impl::Execute(const std::string& cmdLine) {
  ++counters.commands;
  const std::vector<std::string> w = SplitWords(cmdLine);
  if (w.empty()) return Prompt();
  const std::string& cmd = w[0];
  if (cmd == "cd") return Cd(w);
  if (cmd == "ls") return Ls(w);
  if (cmd == "cat") return Cat(w);
  if (cmd == "btb") return Btb(w);
  if (cmd == "od") return Od(w);
  if (cmd == "touch") return Touch(w);
  if (cmd == "rm") return Rm(w);
  if (cmd == "cp") return Cp(w);
  if (cmd == "mount") return Mount(w);
  if (cmd == "umount") return Umount(w);
  if (cmd == "mkfs") return Mkfs(w);
  if (cmd == "df") return Df(w);
  if (cmd == "date") return Date(w);
  // stty is accepted and changes nothing.
  if (cmd == "stty") return Prompt();
  if (cmd == "prod") {
    // Nothing in this file turns the production flag off again.
    production = true;
    Emit("production mode on\r\n");
    return Prompt();
  }
  if (cmd == "shutdown") return Shutdown(w);
  if (cmd == "boot") return BootErase(w);
  if (cmd == "xmodem") return Xmodem(w);
  if (cmd == "m16lsh") return M16Start(w);
  Emit("sh: " + cmd + ": not found\r\n");
  Prompt();
}

void Instrument::Impl::Cd(const std::vector<std::string>& w) {
  // With no argument cd goes to "/". The error message quotes the word as typed, not the absolute
  // path.
  const std::string target = w.size() > 1 ? Abs(w[1]) : "/";
  if (!tree.IsDir(target)) {
    Emit("cd: cannot access " + (w.size() > 1 ? w[1] : target) + "\r\n");
  } else {
    cwd = target;
  }
  Prompt();
}

void Instrument::Impl::Ls(const std::vector<std::string>& w) {
  std::string dirArg;
  for (std::size_t i = 1; i < w.size(); ++i) {
    // The last word not starting with '-' names the directory, and options are ignored. SplitWords
    // never yields an empty word, so w[i][0] always exists.
    if (w[i][0] != '-') dirArg = w[i];
  }
  const std::string dir = dirArg.empty() ? cwd : Abs(dirArg);
  if (!tree.IsDir(dir)) {
    Emit("ls: cannot access " + (dirArg.empty() ? dir : dirArg) + "\r\n");
    return Prompt();
  }
  // The total counts the listed names plus "." and "..".
  std::string text = "total " + std::to_string(tree.List(dir).size() + 2) + "\r\n";
  const long long t = ClockNow();
  // "." and ".." are shown with the current clock time, not a stored mtime, and directories always
  // with size 1024.
  text += LsLine(true, 1024, t, ".");
  text += LsLine(true, 1024, t, "..");
  for (const std::string& name : tree.List(dir)) {
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    const FileNode* node = tree.Find(path);
    // A listed name that cannot be found is skipped, though the total above still counts it.
    if (node == nullptr) continue;
    text += LsLine(node->dir, node->dir ? 1024 : static_cast<long>(node->data.size()), node->mtime,
                   name);
  }
  Emit(text);
  Prompt();
}

std::string Instrument::Impl::LsLine(bool dir, long size, long long mtime,
                                     const std::string& name) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s  1 root  root  %8ld %s %s\r\n",
                dir ? "drwxr-xr-x" : "-rw-r--r--", size, LsTime(mtime).c_str(), name.c_str());
  return buf;
}

// Puts a CR before every LF: "a\nb" becomes "a\r\nb", and an existing "\r\n" becomes "\r\r\n".
std::string Instrument::Impl::ToCrLf(std::string_view data) {
  std::string s;
  for (char c : data) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

// Files and errors appear in argument order in a single answer.
void Instrument::Impl::Cat(const std::vector<std::string>& w) {
  std::string text;
  for (std::size_t i = 1; i < w.size(); ++i) {
    const FileNode* node = tree.Find(Abs(w[i]));
    if (node == nullptr || node->dir) {
      text += "cat: cannot open " + w[i] + "\r\n";
    } else {
      text += ToCrLf(node->data);
    }
  }
  Emit(text);
  Prompt();
}

void Instrument::Impl::Btb(const std::vector<std::string>& w) {
  // btb -f FILE KEY
  if (w.size() != 4 || w[1] != "-f") {
    Emit("usage: btb -f file key\r\n");
    return Prompt();
  }
  const FileNode* node = tree.Find(Abs(w[2]));
  if (node == nullptr || node->dir) {
    Emit("btb: cannot open " + w[2] + "\r\n");
    return Prompt();
  }
  const std::string& key = w[3];
  std::size_t pos = 0;
  const std::string& d = node->data;
  while (pos < d.size()) {
    std::size_t end = d.find('\n', pos);
    if (end == std::string::npos) end = d.size();
    const std::string_view entry(d.data() + pos, end - pos);
    // Only the first line of the form KEY=value matches: key "ip" finds "ip=10" but not
    // "ipaddr=10", nor a bare "ip". A last line without a newline is handled because find returns
    // npos and end becomes the file's size.
    if (entry.size() > key.size() && entry.substr(0, key.size()) == key &&
        entry[key.size()] == '=') {
      Emit(std::string(entry) + "\r\n");
      return Prompt();
    }
    pos = end + 1;
  }
  Emit("btb: cannot find " + key + " in " + w[2] + "\r\n");
  Prompt();
}

void Instrument::Impl::Od(const std::vector<std::string>& w) {
  if (w.size() < 2) {
    Emit("usage: od -hc file\r\n");
    return Prompt();
  }
  // Only the last word names the file, so any options before it are accepted and ignored.
  const std::string& arg = w.back();
  const FileNode* node = tree.Find(Abs(arg));
  if (node == nullptr || node->dir) {
    Emit("od: cannot open " + arg + "\r\n");
    return Prompt();
  }
  Emit(OdDump(node->data));
  Prompt();
}

// Sixteen bytes per row. Each row starts with an octal offset, then gives the bytes as
// little-endian 16-bit hex words; an odd last byte gets a zero high byte. Bytes 'A', 'B' print as
// 4241. The final line is the size in octal: 20 bytes give rows 0000000 and 0000020, then 0000024.
std::string Instrument::Impl::OdDump(const std::string& data) {
  std::string text;
  char buf[64];
  for (std::size_t off = 0; off < data.size(); off += 16) {
    const std::size_t n = std::min<std::size_t>(16, data.size() - off);
    std::snprintf(buf, sizeof buf, "%07o", static_cast<unsigned>(off));
    text += buf;
    for (std::size_t i = 0; i < n; i += 2) {
      const unsigned lo = static_cast<unsigned char>(data[off + i]);
      const unsigned hi = i + 1 < n ? static_cast<unsigned char>(data[off + i + 1]) : 0;
      std::snprintf(buf, sizeof buf, "    %04x", (hi << 8) | lo);
      text += buf;
    }
    text += "\r\n       ";
    for (std::size_t i = 0; i < n; ++i) {
      const char c = data[off + i];
      if (c == '\n') {
        text += "  \\n";
      } else if (c == '\0') {
        text += "  \\0";
      } else if (c == '\r') {
        text += "  \\r";
      } else if (c == '\t') {
        text += "  \\t";
      } else if (c >= 0x20 && c < 0x7F) {
        text += "   ";
        text += c;
      } else {
        std::snprintf(buf, sizeof buf, " %03o", static_cast<unsigned char>(c));
        text += buf;
      }
    }
    text += "\r\n";
  }
  std::snprintf(buf, sizeof buf, "%07o\r\n", static_cast<unsigned>(data.size()));
  text += buf;
  return text;
}

void Instrument::Impl::Touch(const std::vector<std::string>& w) {
  std::string text;
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string path = Abs(w[i]);
    // An existing path only gets its time updated. A missing one is created empty, and errors are
    // gathered per argument.
    if (const FileNode* node = tree.Find(path); node != nullptr) {
      tree.Touch(path, ClockNow());
      continue;
    }
    if (const std::string err = tree.Write(path, "", ClockNow()); !err.empty()) {
      text += "touch: cannot create " + w[i] + ": " + err + "\r\n";
    }
  }
  Emit(text);
  Prompt();
}

void Instrument::Impl::Rm(const std::vector<std::string>& w) {
  std::string text;
  for (std::size_t i = 1; i < w.size(); ++i) {
    // Words starting with '-' are taken as options and skipped.
    if (w[i][0] == '-') continue;
    if (const std::string err = tree.Remove(Abs(w[i])); !err.empty()) {
      text += "rm: cannot remove " + w[i] + ": " + err + "\r\n";
    }
  }
  Emit(text);
  Prompt();
}

void Instrument::Impl::Cp(const std::vector<std::string>& w) {
  if (w.size() != 3) {
    Emit("usage: cp source destination\r\n");
    return Prompt();
  }
  const FileNode* src = tree.Find(Abs(w[1]));
  if (src == nullptr || src->dir) {
    Emit("cp: cannot open " + w[1] + "\r\n");
    return Prompt();
  }
  std::string dst = Abs(w[2]);
  // When the destination is a directory, the source's base name is appended: "cp /a/x.txt /mem"
  // writes /mem/x.txt, and a destination of "/" gives "/x.txt" rather than "//x.txt".
  if (tree.IsDir(dst)) dst = (dst == "/" ? "" : dst) + "/" + BaseName(Abs(w[1]));
  const std::string data = src->data;
  if (const std::string err = tree.Write(dst, data, ClockNow()); !err.empty()) {
    Emit("cp: cannot create " + dst + ": " + err + "\r\n");
  }
  Prompt();
}

bool Instrument::Impl::MountFaulted(const std::string& dir) const {
  for (const Fault& f : cfg.faults) {
    // The fault's parameter is normalized against "/" so that it compares equal to the absolute
    // directory Mount passes in.
    if (f.name == "error-mount" && NormalizePath("/", f.param) == dir) return true;
  }
  return false;
}

void Instrument::Impl::Mount(const std::vector<std::string>& w) {
  // mount -t TYPE DEV DIR
  if (w.size() != 5 || w[1] != "-t") {
    Emit("usage: mount -t type device directory\r\n");
    return Prompt();
  }
  const std::string& type = w[2];
  const std::string& dev = w[3];
  const std::string dir = Abs(w[4]);
  // The fault is checked before the tree, so a mount that would otherwise succeed still fails with
  // an I/O error.
  if (MountFaulted(dir)) {
    Emit("mount: error:mount " + dev + " on " + dir + ": I/O error\r\n");
    return Prompt();
  }
  const std::string err = tree.Mount(dev, dir, type);
  if (!err.empty()) Emit(err + "\r\n");
  Prompt();
}

void Instrument::Impl::Umount(const std::vector<std::string>& w) {
  if (w.size() != 2) {
    Emit("usage: umount directory\r\n");
    return Prompt();
  }
  const std::string dir = Abs(w[1]);
  if (!tree.Unmount(dir)) Emit("umount: " + w[1] + ": not mounted\r\n");
  // After an unmount, cwd falls back to "/" if it was at or under the directory and no longer
  // exists. The prefix test also matches a sibling such as /mem2, but IsDir keeps cwd when it
  // still exists.
  if (cwd.rfind(dir, 0) == 0 && !tree.IsDir(cwd)) cwd = "/";
  Prompt();
}

void Instrument::Impl::Mkfs(const std::vector<std::string>& w) {
  // mkfs -t TYPE [-n INODES] [-b BSIZE] [-s N] -d DEV
  std::string type = "ufs";
  std::string dev;
  long inodes = 120;
  // The bound i + 1 < w.size() makes sure w[++i] exists, so an option given as the last word is
  // ignored. The values of -b and -s are skipped, and strtol gives 0 for a non-numeric -n.
  for (std::size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i] == "-t")
      type = w[++i];
    else if (w[i] == "-n")
      inodes = std::strtol(w[++i].c_str(), nullptr, 10);
    else if (w[i] == "-d")
      dev = w[++i];
    else if (w[i] == "-b" || w[i] == "-s")
      ++i;
  }
  if (dev.empty()) {
    Emit("usage: mkfs -t type [-n inodes] [-b bsize] [-s n] -d device\r\n");
    return Prompt();
  }
  const std::string err = tree.Format(dev, type, inodes);
  if (!err.empty()) {
    Emit(err + "\r\n");
  } else {
    Emit("mkfs: " + type + " file system on " + dev + ", " + std::to_string(inodes) +
         " inodes\r\n");
  }
  Prompt();
}

void Instrument::Impl::Df(const std::vector<std::string>& w) {
  // Without an argument df reports /mem. Otherwise the last word names the directory.
  const std::string dir = w.size() > 1 ? Abs(w.back()) : "/mem";
  const FileSystemInfo* info = tree.MountedAt(dir);
  if (info == nullptr) {
    Emit("df: cannot stat " + dir + ": not mounted\r\n");
    return Prompt();
  }
  long size = info->device == "/dev/hd/sd0" ? cfg.memoryKiB : PartitionKiB(info->device);
  // Used space is the stored bytes in whole KiB plus a fixed 96: 10000 bytes give 9 + 96 = 105.
  // Avail never goes below zero.
  const long used = static_cast<long>(tree.BytesUsed(dir) / 1024) + 96;
  Emit("Inodes\t\t1K-blocks\t\tUsed\t\tAvail\t\tMounted on\r\n" + std::to_string(info->inodes) +
       "\t\t" + std::to_string(size) + "\t\t" + std::to_string(used) + "\t\t" +
       std::to_string(std::max(0L, size - used)) + "\t\t" + dir + "\r\n");
  Prompt();
}

void Instrument::Impl::Date(const std::vector<std::string>& w) {
  if (w.size() > 1) {
    const std::string& a = w[1];
    // The argument must be exactly twelve digits, read as month, day, hour, minute and then a
    // four-digit year.
    bool ok = a.size() == 12 &&
              std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; });
    CivilTime t{};
    if (ok) {
      t.month = std::stoi(a.substr(0, 2));
      t.day = std::stoi(a.substr(2, 2));
      t.hour = std::stoi(a.substr(4, 2));
      t.minute = std::stoi(a.substr(6, 2));
      t.year = std::stoi(a.substr(8, 4));
      ok = ValidCivil(t);
    }
    if (!ok) {
      Emit("date: bad date format\r\n");
      return Prompt();
    }
    // The offset is the set time minus clockBase and the elapsed now, so clockBase + now +
    // clockOffset equals the set time at this moment and runs on from there.
    clockOffset = ToEpoch(t) - (clockBase + static_cast<long long>(now));
  }
  Emit(DateText(ClockNow()) + "\r\n");
  Prompt();
}

}  // namespace rl::sim
