#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/portable.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rl-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);  // a folder in use cannot go on Windows
    fs::remove_all(root_, ec);
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }
  }
  // What the probe program reported of its arguments.
  std::string Report() const {
    std::ifstream in(Path("args.txt"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void ProbeReportsAndExitsWith(const char* status) {
    setenv("RL_ARGS_REPORT", Path("args.txt").c_str(), 1);
    setenv("RL_PROBE_EXIT", status, 1);
  }

  fs::path root_;
};

TEST_F(FilesTest, RunProgramPassesArgumentsUntouchedAndGivesTheExitStatus) {
  ProbeReportsAndExitsWith("7");
  // Blanks, shell characters, quotes, backslashes before a quote and at the end, and an empty
  // argument: each must come out as it went in, whatever the system splits command lines with.
  EXPECT_EQ(RunProgram({RL_ARGS_PROBE, "/q /se", "a  b;$(x)*&|%PATH%", "say \"hi\"", "C:\\dir\\",
                        "\\\"x", ""}),
            7);
  EXPECT_EQ(Report(), "6:/q /se\n18:a  b;$(x)*&|%PATH%\n8:say \"hi\"\n7:C:\\dir\\\n3:\\\"x\n0:\n");

  ProbeReportsAndExitsWith("0");
  EXPECT_EQ(RunProgram({RL_ARGS_PROBE, "/q", "/se"}), 0);
  EXPECT_EQ(Report(), "2:/q\n3:/se\n");
}

TEST_F(FilesTest, RunProgramFindsAProgramNamedWithoutAFolderOnTheSearchPath) {
  const fs::path probe(RL_ARGS_PROBE);
  const std::string path =
      probe.parent_path().string() + (test::kSeparator == '/' ? ":" : ";") + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  ProbeReportsAndExitsWith("3");
  EXPECT_EQ(RunProgram({probe.stem().string(), "found"}), 3);
  EXPECT_EQ(Report(), "5:found\n");
}

#ifdef _WIN32
TEST_F(FilesTest, RunProgramGivesWindowsExitCodesWhole) {
  // The driver installer sets the top bit when the PC must restart.
  ProbeReportsAndExitsWith("0x80000101");
  std::uint32_t code = 0;
  EXPECT_EQ(RunProgram({RL_ARGS_PROBE}, &code), 0);
  EXPECT_EQ(code, 0x80000101u);
  EXPECT_EQ(RunProgram({RL_ARGS_PROBE}), 0x7FFFFFFF);  // the int form cannot hold it
}
#endif

TEST_F(FilesTest, RunProgramIsNegativeWhenTheProgramDoesNotRunToItsEnd) {
  EXPECT_LT(RunProgram({Path("missing program")}), 0);
  EXPECT_LT(RunProgram({}), 0);
  const std::string notExecutable = Path("plain.txt");
  WriteFile(notExecutable, "text");
  EXPECT_LT(RunProgram({notExecutable}), 0);
#ifdef _WIN32
  // The command interpreter would take the arguments of a batch file for commands.
  const std::string batch = Path("install.bat");
  WriteFile(batch, "@exit 0\r\n");
  EXPECT_LT(RunProgram({batch, "x & del y"}), 0);
#else
  const std::string killed = Path("killed.sh");
  WriteFile(killed, "#!/bin/sh\nkill -9 $$\n", true);
  EXPECT_LT(RunProgram({killed}), 0);
#endif
}

TEST_F(FilesTest, MakeDirAcceptsAnExistingFolderOnly) {
  const std::string dir = Path("Temp_Loader");
  EXPECT_EQ(MakeDir(dir), 0);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(MakeDir(dir), 0);
  const std::string file = Path("file");
  WriteFile(file, "x");
  EXPECT_LT(MakeDir(file), 0);
  EXPECT_LT(MakeDir(JoinPath(file, "sub")), 0);
}

TEST_F(FilesTest, CopyFileReplacesTheTargetAndReportsFailures) {
  const std::string from = Path("RL4093.log");
  const std::string to = Path("copy of log");
  WriteFile(from, std::string("line\r\n\0\xff", 8));
  WriteFile(to, "a much longer older content that must disappear");
  ASSERT_EQ(CopyFile(from, to), 0);
  long long size = -1;
  EXPECT_EQ(GetFileInfo(to, &size), 1);
  EXPECT_EQ(size, 8);
  std::ifstream in(to, std::ios::binary);
  const std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copied, std::string("line\r\n\0\xff", 8));

  EXPECT_EQ(CopyFile(from, from), 0);
  EXPECT_EQ(GetFileInfo(from, &size), 1);
  EXPECT_EQ(size, 8);
  EXPECT_LT(CopyFile(Path("none"), to), 0);
  EXPECT_LT(CopyFile(from, JoinPath(Path("no folder"), "x")), 0);
  EXPECT_EQ(GetFileInfo(Path("none"), &size), 0);
  EXPECT_EQ(GetFileInfo(root_.string()), 0);  // a folder is not a file
}

TEST_F(FilesTest, FileDateIsTheLocalModificationDate) {
  const std::string file = Path("RL4093-loader.ini");
  WriteFile(file, "x");
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 1;
  when.tm_mday = 29;
  when.tm_hour = 12;
  when.tm_isdst = -1;
  utimbuf times{};
  times.actime = times.modtime = mktime(&when);
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  int month = 0, day = 0, year = 0;
  ASSERT_EQ(GetFileDate(file, &month, &day, &year), 0);
  EXPECT_EQ(month, 2);
  EXPECT_EQ(day, 29);
  EXPECT_EQ(year, 2024);
  EXPECT_LT(GetFileDate(Path("none"), &month, &day, &year), 0);
}

TEST_F(FilesTest, FoldersOfTheProgramAndTheLogs) {
  // The program's folder holds the running executable.
  EXPECT_EQ(GetFileInfo(JoinPath(GetProjectDir(), RL_SELF_NAME)), 1);
  SetProjectDirOverride(root_.string());
  EXPECT_EQ(GetProjectDir(), root_.string());
  SetProjectDirOverride("");
  EXPECT_EQ(GetFileInfo(JoinPath(GetProjectDir(), RL_SELF_NAME)), 1);

#ifdef _WIN32
  EXPECT_EQ(LogFolder(), "C:\\Temp_Loader");
#else
  setenv("HOME", "/home/tech nician", 1);
  EXPECT_EQ(LogFolder(), "/home/tech nician/Temp_Loader");
  unsetenv("HOME");
  EXPECT_NE(LogFolder().find("Temp_Loader"), std::string::npos);
#endif
  SetLogFolderOverride(Path("logs"));
  EXPECT_EQ(LogFolder(), Path("logs"));

  ASSERT_EQ(SetDir(root_.string()), 0);
  EXPECT_EQ(fs::path(GetDir()), fs::canonical(root_));
  EXPECT_LT(SetDir(Path("none")), 0);
}

// An environment variable set (or unset) for the life of a test case, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    hadValue_ = std::getenv(name) != nullptr;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (hadValue_)
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string saved_;
  bool hadValue_ = false;
};

TEST_F(FilesTest, ProgramFolderIsThePortableOneOrTheUsersOwnMadeOnFirstUse) {
  const std::string portable = Path("portable");
  ASSERT_TRUE(fs::create_directories(root_ / "portable" / "version"));
  const std::string installed = Path("usr/bin");
  ASSERT_TRUE(fs::create_directories(installed));
  const std::string xdg = Path("xdg");
  struct Case {
    const char* name;
    std::string executableDir;
    const char* xdgDataHome;  // nullptr: not set
    std::string expected;     // the folder chosen; made when it is the user's
  };
#ifdef _WIN32
  // The installer gives the program's own folder to its users: no folder of the user's.
  const Case cases[] = {
      {"portable", portable, nullptr, portable},
      {"installed", installed, xdg.c_str(), installed},
  };
#else
  const Case cases[] = {
      {"portable, whatever XDG_DATA_HOME says", portable, xdg.c_str(), portable},
      {"installed, XDG_DATA_HOME set", installed, xdg.c_str(), Path("xdg/rl4093-loader")},
      {"installed, XDG_DATA_HOME unset", installed, nullptr,
       Path("home/.local/share/rl4093-loader")},
      // A relative XDG_DATA_HOME is to be ignored.
      {"installed, XDG_DATA_HOME relative", installed, "data",
       Path("home/.local/share/rl4093-loader")},
  };
#endif
  const ScopedEnv home("HOME", Path("home").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv data("XDG_DATA_HOME", c.xdgDataHome);
    fs::remove_all(root_ / "xdg");
    fs::remove_all(root_ / "home");
    EXPECT_EQ(ProgramFolderFor(c.executableDir), c.expected);
    EXPECT_TRUE(FolderExists(c.expected));
    // Nothing of the user's is made for a portable copy.
    if (c.expected == portable) {
      EXPECT_FALSE(fs::exists(root_ / "xdg"));
      EXPECT_FALSE(fs::exists(root_ / "home"));
    }
  }

  // A folder a test sets is taken as it is, release or not.
  SetProjectDirOverride(installed);
  EXPECT_EQ(ProgramFolder(), installed);
  SetProjectDirOverride("");
}

TEST_F(FilesTest, InstalledDataFolderIsTheShareFolderBesideTheBinFolder) {
  ASSERT_TRUE(fs::create_directories(root_ / "usr" / "bin"));
  SetProjectDirOverride(Path("usr/bin"));
  EXPECT_EQ(InstalledDataFolder(), "");  // not installed yet: no shared files
  ASSERT_TRUE(fs::create_directories(root_ / "usr" / "share" / "rl4093-loader"));
  EXPECT_EQ(fs::path(InstalledDataFolder()), root_ / "usr" / "share" / "rl4093-loader");
  // A portable folder or the build's bin folder is no installation.
  ASSERT_TRUE(fs::create_directories(root_ / "portable"));
  SetProjectDirOverride(Path("portable"));
  EXPECT_EQ(InstalledDataFolder(), "");
  SetProjectDirOverride("");
}

#ifndef _WIN32
TEST_F(FilesTest, ViewerGetsTheDocumentAsOneArgumentWithoutAShell) {
  // A stand-in for the desktop's launcher reports its arguments through a pipe.
  const std::string fifo = Path("report");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(Path("xdg-open"), "#!/bin/sh\nprintf '%s|%s|' \"$#\" \"$1\" > \"$RL_REPORT\"\n", true);
  const std::string path = root_.string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  setenv("RL_REPORT", fifo.c_str(), 1);

  // Each report is read through its own opening of the pipe, closed before the next launch.
  auto launchAndReport = [&](const std::string& document) {
    if (OpenDocumentInDefaultViewer(document, 1) != 0) return std::string("not launched");
    std::ifstream report(fifo);  // waits for the launcher to write
    return std::string((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  };
  const std::string document = Path("Aide RL4093; $(rm -rf x).pdf");
  EXPECT_EQ(launchAndReport(document), "1|" + document + "|");
  EXPECT_EQ(launchAndReport("-help.pdf"), "1|./-help.pdf|");  // never taken for an option
  EXPECT_LT(OpenDocumentInDefaultViewer("", 1), 0);
}
#else
TEST_F(FilesTest, ViewerIsRefusedForADocumentNoProgramOpens) {
  const std::string document = Path("report.rl4093-unknown");
  WriteFile(document, "x");
  EXPECT_LT(OpenDocumentInDefaultViewer(document, 1), 0);
  EXPECT_LT(OpenDocumentInDefaultViewer("", 1), 0);
}
#endif

TEST(Paths, JoinPathAddsOneSeparator) {
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\RL4093", "version"), "C:\\RL4093\\version");
  EXPECT_EQ(JoinPath("C:\\RL4093\\", "version"), "C:\\RL4093\\version");
  EXPECT_EQ(JoinPath("C:/RL4093/", "version"), "C:/RL4093/version");
#else
  EXPECT_EQ(JoinPath("/opt/RL4093", "version"), "/opt/RL4093/version");
  EXPECT_EQ(JoinPath("/opt/RL4093/", "version"), "/opt/RL4093/version");
#endif
  EXPECT_EQ(JoinPath("", "version"), "version");
}

// A 64-bit program runs on a 64-bit system only; a 32-bit one may run on either.
TEST(SystemBitness, AProgramOf64BitsFindsA64BitSystem) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "a 32-bit build cannot tell the answer beforehand";
  EXPECT_TRUE(SystemIs64Bit());
}

TEST(WindowsVersion, TheSystemsOwnVersionOrOneThatPassesTheChecks) {
  int major = 0, minor = -1;
  GetWinOSVersion(&major, &minor);
#ifdef _WIN32
  // Whatever compatibility the program declares, a system since Windows Vista shows through.
  EXPECT_GE(major, 6);
  EXPECT_GE(minor, 0);
#else
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, 0);
#endif
}

}  // namespace
}  // namespace rl
