// Child processes on Windows with piped standard streams, each pipe served by a thread of its own
// so that a child filling one while another waits never deadlocks.
#include "tests/tools/tool_runner.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace lumen::test {

namespace {

class THandle {
 public:
  explicit THandle(HANDLE h = nullptr) : h_(h) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return h_; }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  void Close() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// A pipe whose child end is inherited and whose parent end is not.
void MakePipe(THandle& readEnd, THandle& writeEnd, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  readEnd.Reset(r);
  writeEnd.Reset(w);
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(2 * backslashes + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring Wide(const std::string& utf8) {
  const std::u16string units = Utf8ToWide(utf8);
  return std::wstring(units.begin(), units.end());
}

void Drain(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

// Arguments are UTF-8, as the tests write them; the child gets them in UTF-16.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdinBytes, const std::string& workDir) {
  THandle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite, true);
  MakePipe(outRead, outWrite, false);
  MakePipe(errRead, errWrite, false);

  std::wstring path = Wide(program);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  std::wstring commandLine = Quoted(path);
  for (const std::string& arg : args) commandLine += L" " + Quoted(Wide(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.Get();
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = errWrite.Get();
  PROCESS_INFORMATION process{};
  const std::wstring folder = Wide(workDir);
  // Wine on a loaded machine now and then fails to create a process that starts the next time;
  // a program that cannot start at all fails every attempt.
  for (int attempt = 1;
       !CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process);
       ++attempt) {
    if (attempt == 3) {
      throw std::runtime_error("cannot start " + program + ": error " +
                               std::to_string(GetLastError()));
    }
    Sleep(500);
  }
  THandle child(process.hProcess);
  CloseHandle(process.hThread);
  inRead.Close();
  outWrite.Close();
  errWrite.Close();

  TRunResult result;
  std::thread outReader(Drain, outRead.Get(), std::ref(result.out));
  std::thread errReader(Drain, errRead.Get(), std::ref(result.err));
  size_t fed = 0;
  while (fed < stdinBytes.size()) {
    DWORD put = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(stdinBytes.size() - fed, 65536));
    if (!WriteFile(inWrite.Get(), stdinBytes.data() + fed, piece, &put, nullptr) || put == 0) break;
    fed += put;
  }
  inWrite.Close();
  outReader.join();
  errReader.join();
  WaitForSingleObject(child.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.Get(), &code);
  result.exitCode = static_cast<int>(code);
  return result;
}

}  // namespace lumen::test
