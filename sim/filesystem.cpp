/*
 * Models the instrument's files as maps from paths to nodes, one map for the read-only root and
 * one for each device that holds a file system, with every directory stored as its own node. A
 * mount table sends a directory to a device, and Locate turns an absolute path into the file
 * system of the longest mount point above it plus the path inside it, which the other methods then
 * look up. A device keeps its files whether or not it is mounted. Failures come back as message
 * strings, and "" means success.
 */
#include "sim/filesystem.h"

#include <algorithm>
#include <utility>

namespace rl::sim {

// Example: cwd "/usr" and "../etc//./a" give "/usr/../etc//./a", so parts go usr, popped, etc, a,
// giving "/etc/a". ".." at the top stays at "/". The loop runs to i == size so the last segment
// counts, and a trailing slash gives an empty part that is dropped.
std::string NormalizePath(const std::string& cwd, const std::string& path) {
  const std::string full = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= full.size()) {
    std::size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    const std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// "/etc/.adjust" gives ".adjust"; a path ending in '/' gives "".
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// "usr/share/btb" gives "usr/share"; a top-level name gives "", the top of the file system.
std::string Parent(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// No node is stored for the top of a file system, so Find hands out this shared directory node,
// with mtime 0, for "/" and for every mount point.
const FileNode& RootDirNode() {
  static const FileNode node{true, {}, 0};
  return node;
}

}  // namespace

// hdd and hdf get no file system, so mounting them fails with "no file system"; hdc starts with an
// "etc" directory.
void FileTree::Init(long long now) {
  root_ = Fs{{"rootfs", "ufs", 512}, {}};
  for (const char* d : {"bin", "dev", "dev/hd", "etc", "mnt", "mem", "tmp", "usr", "usr/bin",
                        "usr/etc", "usr/share", "usr/share/btb", "var"}) {
    root_.nodes[d] = FileNode{true, {}, now};
  }
  devices_.clear();
  devices_["/dev/hd/hdb"] = Fs{{"/dev/hd/hdb", "ufs", 120}, {}};
  devices_["/dev/hd/hdc"] = Fs{{"/dev/hd/hdc", "ufs", 120}, {{"etc", FileNode{true, {}, now}}}};
  devices_["/dev/hd/sd0"] = Fs{{"/dev/hd/sd0", "ufsx", 13000}, {}};
  mounts_.clear();
  MountAtBoot();
}

// A mount matches only the path itself or a path below it after a '/', so "/mnt" does not catch
// "/mntx", and a longer mount point wins over a shorter one. `path` must be absolute and
// normalized. The mount point itself, or "/", gives an empty rel.
FileTree::Place FileTree::Locate(const std::string& path) const {
  std::string best;
  for (const auto& [dir, dev] : mounts_) {
    if ((path == dir || path.rfind(dir + "/", 0) == 0) && dir.size() > best.size()) best = dir;
  }
  if (best.empty()) return Place{&root_, path.size() > 1 ? path.substr(1) : std::string(), true};
  const Fs& fs = devices_.at(mounts_.at(best));
  return Place{&fs, path.size() > best.size() ? path.substr(best.size() + 1) : std::string(),
               false};
}

// The Place's pointer is to root_ or an element of devices_, both owned by this object, so through
// a non-const FileTree the const can be dropped.
FileTree::Fs& FileTree::Mutable(const Place& p) { return const_cast<Fs&>(*p.fs); }

const FileNode* FileTree::Find(const std::string& path) const {
  const Place p = Locate(path);
  if (p.rel.empty()) return &RootDirNode();
  const auto it = p.fs->nodes.find(p.rel);
  return it == p.fs->nodes.end() ? nullptr : &it->second;
}

bool FileTree::IsDir(const std::string& path) const {
  const FileNode* n = Find(path);
  return n != nullptr && n->dir;
}

// Only direct children are listed: "/usr" uses the prefix "usr/" and yields "bin", "etc", "share",
// not "share/btb". A missing path or a file gives an empty list.
std::vector<std::string> FileTree::List(const std::string& dir) const {
  std::vector<std::string> names;
  if (!IsDir(dir)) return names;
  const Place p = Locate(dir);
  const std::string prefix = p.rel.empty() ? std::string() : p.rel + "/";
  for (const auto& [rel, node] : p.fs->nodes) {
    if (rel.size() > prefix.size() && rel.compare(0, prefix.size(), prefix) == 0 &&
        rel.find('/', prefix.size()) == std::string::npos) {
      names.push_back(rel.substr(prefix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The checks run in order: the top itself, then the read-only root without force, then the parent.
// Without force, a missing parent fails. With force, the parent and every ancestor above it are
// set to fresh directory nodes. operator[] creates the node, which starts as a file, before the
// directory check.
std::string FileTree::Write(const std::string& path, std::string_view data, long long now,
                            bool force) {
  const Place p = Locate(path);
  if (p.rel.empty()) return "is a directory";
  if (p.root && !force) return "read-only file system";
  Fs& fs = Mutable(p);
  const std::string parent = Parent(p.rel);
  if (!parent.empty()) {
    const auto it = fs.nodes.find(parent);
    if (it == fs.nodes.end() || !it->second.dir) {
      if (!force) return "no such directory";
      for (std::string d = parent; !d.empty(); d = Parent(d)) fs.nodes[d] = FileNode{true, {}, now};
    }
  }
  FileNode& node = fs.nodes[p.rel];
  if (node.dir) return "is a directory";
  node.data = std::string(data);
  node.mtime = now;
  return {};
}

// Root paths and missing files are ignored, and nothing is created.
void FileTree::Touch(const std::string& path, long long now) {
  const Place p = Locate(path);
  if (p.root) return;
  auto it = Mutable(p).nodes.find(p.rel);
  if (it != Mutable(p).nodes.end()) it->second.mtime = now;
}

// Existence is checked before the read-only rule, so a missing root file reports "no such file";
// directories are never removed.
std::string FileTree::Remove(const std::string& path, bool force) {
  const Place p = Locate(path);
  const auto it = p.fs->nodes.find(p.rel);
  if (p.rel.empty() || it == p.fs->nodes.end()) return "no such file";
  if (it->second.dir) return "is a directory";
  if (p.root && !force) return "read-only file system";
  Mutable(p).nodes.erase(p.rel);
  return {};
}

// Mounts are bypassed. Missing ancestors are created as it goes, and any created before a later
// failure stay.
std::string FileTree::WriteOnDevice(const std::string& device, const std::string& rel,
                                    std::string_view data, long long now) {
  const auto dev = devices_.find(device);
  if (dev == devices_.end()) return "no file system";
  Fs& fs = dev->second;
  for (std::string d = Parent(rel); !d.empty(); d = Parent(d)) {
    const auto it = fs.nodes.find(d);
    if (it == fs.nodes.end()) {
      fs.nodes[d] = FileNode{true, {}, now};
    } else if (!it->second.dir) {
      return "not a directory";
    }
  }
  FileNode& node = fs.nodes[rel];
  if (node.dir) return "is a directory";
  node.data = std::string(data);
  node.mtime = now;
  return {};
}

void FileTree::RemoveOnDevice(const std::string& device, const std::string& rel) {
  const auto dev = devices_.find(device);
  if (dev == devices_.end()) return;
  const auto it = dev->second.nodes.find(rel);
  if (it != dev->second.nodes.end() && !it->second.dir) dev->second.nodes.erase(it);
}

// The checks run in order: `dir` is a directory in the current tree, the device holds a file
// system of `type`, `dir` is free, and the device is not mounted elsewhere.
std::string FileTree::Mount(const std::string& device, const std::string& dir,
                            const std::string& type) {
  if (!IsDir(dir)) return "mount: cannot access " + dir + ": no such directory";
  const auto dev = devices_.find(device);
  if (dev == devices_.end()) return "mount: error:mount " + device + ": no file system";
  if (dev->second.info.type != type) {
    return "mount: error:mount " + device + ": not a " + type + " file system";
  }
  const auto here = mounts_.find(dir);
  if (here != mounts_.end()) {
    if (here->second == device) return "mount: " + device + " already mounted on " + dir;
    return "mount: error:mount " + dir + " busy";
  }
  for (const auto& [d, devName] : mounts_) {
    if (devName == device) return "mount: error:mount " + device + " busy on " + d;
  }
  mounts_[dir] = device;
  return {};
}

bool FileTree::Unmount(const std::string& dir) { return mounts_.erase(dir) != 0; }

// Only hdb, hdc and sd0 can be formatted, and only while unmounted. Formatting replaces every file
// with an empty file system.
std::string FileTree::Format(const std::string& device, const std::string& type, long inodes) {
  if (device != "/dev/hd/hdb" && device != "/dev/hd/hdc" && device != "/dev/hd/sd0") {
    return "mkfs: cannot open " + device;
  }
  for (const auto& [d, devName] : mounts_) {
    if (devName == device) return "mkfs: cannot format " + device + ": mounted on " + d;
  }
  devices_[device] = Fs{{device, type, inodes}, {}};
  return {};
}

// Only an exact mount point matches, not a path below it.
const FileSystemInfo* FileTree::MountedAt(const std::string& dir) const {
  const auto it = mounts_.find(dir);
  return it == mounts_.end() ? nullptr : &devices_.at(it->second).info;
}

// Sums the sizes of the file data of the device mounted exactly at `dir`; any other directory
// gives 0.
long long FileTree::BytesUsed(const std::string& dir) const {
  const FileSystemInfo* info = MountedAt(dir);
  if (info == nullptr) return 0;
  long long total = 0;
  for (const auto& [rel, node] : devices_.at(info->device).nodes) {
    total += static_cast<long long>(node.data.size());
  }
  return total;
}

void FileTree::UnmountAll() { mounts_.clear(); }

// Leaves nothing mounted, so a boot has to call MountAtBoot to reach the partitions again.
void FileTree::Restore(FileSystemImage root, std::map<std::string, FileSystemImage> devices) {
  root_ = std::move(root);
  devices_ = std::move(devices);
  mounts_.clear();
}

// Each standard mount is added only when the device holds a file system of the expected type, so
// hdb reformatted as "ufsx" stays unmounted. Existing mounts are not cleared first.
void FileTree::MountAtBoot() {
  for (const auto& [dev, dir, type] :
       {std::tuple{"/dev/hd/hdb", "/etc", "ufs"}, std::tuple{"/dev/hd/hdc", "/mnt", "ufs"},
        std::tuple{"/dev/hd/sd0", "/mem", "ufsx"}}) {
    const auto it = devices_.find(dev);
    if (it != devices_.end() && it->second.info.type == type) mounts_[dir] = dev;
  }
}

}  // namespace rl::sim
