// A small program the Windows-layer tests start. It reports the arguments it received as
// UTF-8, one a line, as its own C runtime sees them through CommandLineToArgvW.
//   record_args A B ...          writes A, B ... to standard output
//   record_args --to FILE A ...  appends A ... to FILE (for a start with no standard streams)
//   record_args --exit N         writes "failing" to standard error and exits with N
//   record_args --bulk N         writes N bytes to each of standard output and standard error
//   record_args --sleep          sleeps for a minute
//   record_args --mutex NAME     creates the named mutex and writes GetLastError's answer
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/native/windows/wide_text.h"

namespace {

void write_all(HANDLE h, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
      return;
    }
    done += n;
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(kestrel::windows::to_utf8(wide[i]));
  LocalFree(wide);

  if (!args.empty() && args[0] == "--sleep") {
    Sleep(60000);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--mutex") {
    CreateMutexW(nullptr, TRUE, kestrel::windows::to_wide(args[1]).c_str());
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(GetLastError()) + "\n");
    return 0;
  }
  if (args.size() == 2 && args[0] == "--exit") {
    write_all(GetStdHandle(STD_ERROR_HANDLE), "failing\n");
    return std::stoi(args[1]);
  }
  if (args.size() == 2 && args[0] == "--bulk") {
    const size_t total = std::stoul(args[1]);
    const std::string chunk(4096, 'x');
    for (size_t done = 0; done < total; done += chunk.size()) {
      const std::string piece = chunk.substr(0, std::min(chunk.size(), total - done));
      write_all(GetStdHandle(STD_OUTPUT_HANDLE), piece);
      write_all(GetStdHandle(STD_ERROR_HANDLE), piece);
    }
    return 0;
  }
  std::string text;
  size_t first = 0;
  std::wstring file;
  if (args.size() >= 2 && args[0] == "--to") {
    file = kestrel::windows::to_wide(args[1]);
    first = 2;
  }
  for (size_t i = first; i < args.size(); ++i) text += args[i] + "\n";
  if (file.empty()) {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), text);
    return 0;
  }
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  write_all(h, text);
  CloseHandle(h);
  return 0;
}
