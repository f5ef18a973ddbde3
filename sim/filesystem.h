// The instrument's files: a read-only root file system and the file systems of the partitions
// hdb (/etc), hdc (/mnt) and sd0 (/mem), each reachable only while mounted.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rl::sim {

struct FileNode {
  bool dir = false;
  std::string data;
  long long mtime = 0;
};

struct FileSystemInfo {
  std::string device;
  std::string type;  // "ufs" or "ufsx"
  long inodes = 0;
};

// What one file system holds, as the instrument keeps it while it is off.
struct FileSystemImage {
  FileSystemInfo info;
  std::map<std::string, FileNode> nodes;  // path inside the file system, no leading "/"
};

// `path` made absolute against `cwd`, with ".", ".." and repeated slashes resolved.
std::string NormalizePath(const std::string& cwd, const std::string& path);
std::string BaseName(const std::string& path);

class FileTree {
 public:
  // The factory state: root directories, file systems on hdb, hdc and sd0, all mounted.
  void Init(long long now);

  const FileNode* Find(const std::string& path) const;
  bool IsDir(const std::string& path) const;
  std::vector<std::string> List(const std::string& dir) const;  // names, sorted
  // "" on success, else the reason. `force` writes into the read-only root too, creating the
  // missing directories (factory set-up and tests).
  std::string Write(const std::string& path, std::string_view data, long long now,
                    bool force = false);
  void Touch(const std::string& path, long long now);
  // `force` removes from the read-only root too (the instrument's own bookkeeping).
  std::string Remove(const std::string& path, bool force = false);
  // A file of `device`'s file system by its path inside it ("etc/.build"), whether or not the
  // file system is mounted: the instrument keeping its own records, not a shell command. Writing
  // creates the missing directories; it fails when the device holds no file system.
  std::string WriteOnDevice(const std::string& device, const std::string& rel,
                            std::string_view data, long long now);
  void RemoveOnDevice(const std::string& device, const std::string& rel);

  // Shell messages ("mount: ...") on failure, "" on success.
  std::string Mount(const std::string& device, const std::string& dir, const std::string& type);
  bool Unmount(const std::string& dir);
  std::string Format(const std::string& device, const std::string& type, long inodes);
  const FileSystemInfo* MountedAt(const std::string& dir) const;
  long long BytesUsed(const std::string& dir) const;
  void UnmountAll();
  void MountAtBoot();

  // Every file system: the read-only root and the one of each device that holds one. The mounts
  // are not part of them; Restore leaves nothing mounted.
  const FileSystemImage& Root() const { return root_; }
  const std::map<std::string, FileSystemImage>& Devices() const { return devices_; }
  void Restore(FileSystemImage root, std::map<std::string, FileSystemImage> devices);

 private:
  using Fs = FileSystemImage;
  struct Place {
    const Fs* fs;
    std::string rel;
    bool root;
  };
  Place Locate(const std::string& path) const;
  Fs& Mutable(const Place& p);

  Fs root_;
  std::map<std::string, Fs> devices_;
  std::map<std::string, std::string> mounts_;  // directory -> device
};

}  // namespace rl::sim
