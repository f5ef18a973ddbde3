// Files, folders and external programs, as the loader uses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rl {

// The folder of the running executable (no trailing separator), unless a test set another.
std::string GetProjectDir();
void SetProjectDirOverride(const std::string& dir);  // "" restores the real one

// The loader's program folder: its settings, firmware release ("version" folder), logs and
// records. A folder set by a test (or the demo) is used as it is; so is the executable's own
// folder when it holds its "version" folder (a portable copy of the loader). An installed loader
// (in /usr/bin, say) cannot write beside itself: it uses a folder of the user's, made on first use
// ("$XDG_DATA_HOME/rl4093-loader", by default "~/.local/share/rl4093-loader"). Windows keeps the
// executable's folder: its installer makes that folder per machine, with its release.
std::string ProgramFolder();
// The same choice for an executable in `executableDir`, without any folder set by a test.
std::string ProgramFolderFor(const std::string& executableDir);
// Read-only files installed with the program, the installation notices among them:
// "<prefix>/share/rl4093-loader" for an executable in "<prefix>/bin"; "" when there is no such
// folder (a portable copy, the build tree, Windows).
std::string InstalledDataFolder();

// Folder that receives the dated logs: "C:\Temp_Loader" on Windows, elsewhere "Temp_Loader" in
// the user's home folder, unless a test set another.
std::string LogFolder();
void SetLogFolderOverride(const std::string& dir);  // "" restores the default

// Joins a folder and a name with the system's separator.
std::string JoinPath(std::string_view dir, std::string_view name);

// 0 when the folder exists afterwards (an existing folder is not an error), negative otherwise.
int MakeDir(const std::string& path);
int SetDir(const std::string& path);
std::string GetDir();
// Whether `path` names a folder.
bool FolderExists(const std::string& path);
// 1 when the file exists (its size in *size when given), 0 when it does not.
int GetFileInfo(const std::string& path, long long* size = nullptr);
// Modification date of a file; 0 on success, negative when it cannot be read.
int GetFileDate(const std::string& path, int* month, int* day, int* year);
// Copies `from` over `to`; 0 on success, negative on failure.
int CopyFile(const std::string& from, const std::string& to);

// Runs a program with an argument vector (argv[0] is the program, looked for on the search path
// when it names no folder), no shell involved, and waits for it. Returns its exit status, or a
// negative value when it could not be started or did not exit normally. On Windows the arguments
// reach the program exactly as given (quoted for its C runtime); a batch file is refused, since
// the command interpreter would read its arguments as commands.
int RunProgram(const std::vector<std::string>& argv);
// The same with the exit code whole: Windows programs end with a 32-bit code whose top bit may
// carry meaning (the driver installer sets it when the PC must restart), which the form above
// gives as the largest int. Returns 0 when the program ran to its end, negative as above. Windows
// does not tell a stopped program from one that ended: there every code is the program's own.
int RunProgram(const std::vector<std::string>& argv, std::uint32_t* exitCode);

// Opens a document with the desktop's default viewer (does not wait). Negative on failure.
int OpenDocumentInDefaultViewer(const std::string& path, int displayMode);

// Major and minor version of the operating system as the loader's checks read it. Windows
// reports its own (the true one, whatever compatibility the program declares); other systems
// report a version that no check refuses.
void GetWinOSVersion(int* major, int* minor);
// Whether the system is a 64-bit one, whatever the program itself was built for: the driver
// installer must match the system.
bool SystemIs64Bit();
// Whether the converter's driver comes from the driver package delivered with the loader: on
// Windows. Elsewhere the kernel's own driver serves it and there is nothing to install. A test
// may say otherwise (1 or 0; -1 restores the system's answer).
bool UsesDriverPackage();
void SetDriverPackageOverride(int uses);

// A file name under which lines written by open-append-close calls (the operation log of a
// command-line tool) reach standard error: "/dev/stderr" on POSIX systems, with standard error put
// in append mode so that what is written through either way lands after what came before. Windows
// has no such name: "" there.
std::string StandardErrorFileName();
// Makes standard output and error pass bytes unchanged: Windows' C runtime would otherwise turn
// each line feed into CR LF, doubling the CR of the instrument's own line ends. Nothing to do
// elsewhere.
void UseBinaryStandardStreams();
// A window program on Windows has no console of its own: when its standard output leads nowhere
// (started from a command prompt, not redirected), what it prints goes to the console of the
// program that started it. Nothing to do elsewhere.
void UseParentConsole();

}  // namespace rl
