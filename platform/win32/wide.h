// Text between the loader's narrow strings and the wide strings of the Win32 calls. The loader's
// file names and texts are in the system's ANSI code page (Windows-1252 on the technicians' PCs),
// as the C library's fopen reads them. (No windows.h here: its macros, CopyFile among them, would
// reach every file that includes this one.)
#pragma once

#include <string>
#include <string_view>

namespace rl::win32 {

constexpr unsigned kAnsiCodePage = 0;  // CP_ACP
constexpr unsigned kUtf8 = 65001;      // CP_UTF8

std::wstring Widen(std::string_view text, unsigned codePage = kAnsiCodePage);
std::string Narrow(std::wstring_view text, unsigned codePage = kAnsiCodePage);

}  // namespace rl::win32
