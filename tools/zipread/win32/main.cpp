// zipread: lists, extracts and tests ZIP archives with the updater's own reader, so that people
// who publish updates see what the updater will see. The Windows entry point: the command line
// arrives in UTF-16 (wmain), so Cyrillic names and paths come whole whatever the code pages, and
// standard output is binary, so that names in UTF-8 and entry bytes leave exactly as on Linux.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tools/zipread/arguments.h"

namespace lumen::tools {

namespace {

std::u16string Units(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

std::wstring ShortPath(const std::wstring& path) {
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring out(needed, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), out.data(), needed);
  if (length == 0 || length >= needed) return {};
  out.resize(length);
  return out;
}

bool Spellable(const std::u16string& wide) {
  return AnsiToWide(WideToAnsi(wide)) == wide;
}

}  // namespace

// Paths are ANSI for the program's file functions. One the ANSI code page cannot spell is
// reached by its short name: the file's own, or for a file still to be made its folder's.
std::string ArgumentPath(const std::string& argument) {
  const std::u16string wide = Utf8ToWide(argument);
  if (Spellable(wide)) return WideToAnsi(wide);
  const std::wstring path(wide.begin(), wide.end());
  if (const std::wstring whole = ShortPath(path); !whole.empty() && Spellable(Units(whole))) {
    return WideToAnsi(Units(whole));
  }
  const size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos) {
    const std::wstring folder = ShortPath(path.substr(0, cut + 1));
    const std::u16string rest = Units(path.substr(cut + 1));
    if (!folder.empty() && Spellable(Units(folder)) && Spellable(rest)) {
      return WideToAnsi(Units(folder)) + WideToAnsi(rest);
    }
  }
  return WideToAnsi(wide);
}

}  // namespace lumen::tools

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg(argv[i]);
    arguments.push_back(lumen::WideToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  return lumen::tools::RunZipread(arguments);
}
