#include "kestrel/native/windows/windows_process_runner.h"

#include <windows.h>

#include <atomic>
#include <chrono>

#include "kestrel/native/windows/system_error.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using windows::to_utf8;
using windows::to_wide;

// "The requested operation requires elevation" (not in MinGW's headers).
constexpr DWORD kElevationRequired = 740;

std::string error_kind(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "FileNotFoundError";
    case ERROR_ACCESS_DENIED:
    case kElevationRequired:
      return "PermissionError";
    default:
      return "OSError";
  }
}

// "{kind}: [WinError n] message: 'program'", the form the callers show to the user.
std::string start_error(DWORD code, const std::string& program) {
  std::string text = error_kind(code);
  text += ": ";
  text += windows::win_error_text(code);
  text += ": '";
  text += program;
  text += "'";
  return text;
}

// Arguments Windows cannot pass: an empty program, a NUL anywhere (it would end the
// command line early), a quote in the program name.
std::string argv_problem(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return "ValueError: empty command";
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return "ValueError: embedded null character";
  }
  if (argv[0].find('"') != std::string::npos) return "ValueError: quote in program name";
  return {};
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// One output of the child: the overlapped server end of a private named pipe, read here,
// and the client end the child writes to. Anonymous pipes cannot be read with a time-out,
// so a child that never closes its output could not be given up on.
struct OutputPipe {
  Handle read;
  Handle write;
  Handle event;
  OVERLAPPED overlapped{};
  char buffer[16384];
  bool open = true;
  bool pending = false;
};

DWORD make_output_pipe(OutputPipe& pipe) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\kestrel-run-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  pipe.read.reset(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      sizeof pipe.buffer, 0, nullptr));
  if (!pipe.read) return GetLastError();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write) return GetLastError();
  pipe.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.event) return GetLastError();
  return ERROR_SUCCESS;
}

// Starts as many reads as complete at once; leaves one pending or marks the pipe closed.
void start_reads(OutputPipe& pipe, std::string& sink) {
  while (pipe.open && !pipe.pending) {
    pipe.overlapped = OVERLAPPED{};
    pipe.overlapped.hEvent = pipe.event.get();
    DWORD got = 0;
    if (ReadFile(pipe.read.get(), pipe.buffer, sizeof pipe.buffer, &got, &pipe.overlapped)) {
      sink.append(pipe.buffer, got);
      continue;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      pipe.pending = true;
    } else {
      pipe.open = false;  // broken pipe: every writer has closed its end
    }
  }
}

void finish_read(OutputPipe& pipe, std::string& sink) {
  DWORD got = 0;
  if (GetOverlappedResult(pipe.read.get(), &pipe.overlapped, &got, FALSE)) {
    sink.append(pipe.buffer, got);
  } else {
    pipe.open = false;
  }
  pipe.pending = false;
}

void cancel_read(OutputPipe& pipe) {
  if (!pipe.pending) return;
  CancelIoEx(pipe.read.get(), &pipe.overlapped);
  DWORD got = 0;
  GetOverlappedResult(pipe.read.get(), &pipe.overlapped, &got, TRUE);
  pipe.pending = false;
}

DWORD millis_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
}

// Reads both outputs until both are closed; false when the deadline came first.
bool collect(OutputPipe& out, OutputPipe& err, ProcessResult& result,
             std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    start_reads(out, result.out);
    start_reads(err, result.err);
    HANDLE waits[2];
    OutputPipe* pipes[2];
    DWORD n = 0;
    if (out.pending) pipes[n] = &out, waits[n++] = out.event.get();
    if (err.pending) pipes[n] = &err, waits[n++] = err.event.get();
    if (n == 0) return true;
    const DWORD r = WaitForMultipleObjects(n, waits, FALSE, millis_until(deadline));
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) {
      OutputPipe& ready = *pipes[r - WAIT_OBJECT_0];
      finish_read(ready, &ready == &out ? result.out : result.err);
      continue;
    }
    cancel_read(out);
    cancel_read(err);
    return false;
  }
}

// Only the listed handles reach the child: another thread starting a program at the
// same moment must not hand our pipe ends to its child, or our reads would wait for it.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class WindowsProcessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout) override {
    ProcessResult result;
    if (std::string problem = argv_problem(argv); !problem.empty()) {
      result.error = problem;
      return result;
    }
    OutputPipe out, err;
    DWORD code = make_output_pipe(out);
    if (code == ERROR_SUCCESS) code = make_output_pipe(err);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (code == ERROR_SUCCESS && !input) code = GetLastError();
    if (code != ERROR_SUCCESS) {
      result.error = "OSError: pipe: " + windows::system_message(code);
      return result;
    }

    InheritOnly inherited({input.get(), out.write.get(), err.write.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = inherited.get();
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (inherited.get()) flags |= EXTENDED_STARTUPINFO_PRESENT;
    std::wstring command = windows::command_line_for(argv);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
      result.error = start_error(GetLastError(), argv[0]);
      return result;
    }
    result.started = true;
    Handle process(info.hProcess);
    CloseHandle(info.hThread);
    // Only the child holds the write ends now, so the reads end when it does.
    out.write.reset();
    err.write.reset();
    input.reset();

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = !collect(out, err, result, deadline);
    if (!timed_out && WaitForSingleObject(process.get(), millis_until(deadline)) != WAIT_OBJECT_0) {
      timed_out = true;
    }
    if (timed_out) {
      // This child only: anything it started itself is left alone.
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
    DWORD status = 0;
    result.exit_code = GetExitCodeProcess(process.get(), &status) ? static_cast<int>(status) : -1;
    if (timed_out) {
      result.timed_out = true;
      result.error = timeout_error(argv, timeout);
    }
    return result;
  }

  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    if (std::string problem = argv_problem(argv); !problem.empty()) {
      if (error) *error = problem;
      return false;
    }
    // No console, a process group of its own (no Ctrl+C from ours reaches it), nothing
    // inherited: the installer outlives this program, which it is about to replace.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = windows::command_line_for(argv);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &info)) {
      if (error) *error = start_error(GetLastError(), argv[0]);
      return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
  }
};

}  // namespace

bool ProcessRunner::program_exists(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const std::wstring wide = to_wide(name);
  if (name.find_first_of("/\\:") != std::string::npos) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // The same search CreateProcessW makes for a bare name, ".exe" added when it has none.
  wchar_t found[MAX_PATH];
  const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  const DWORD attributes = GetFileAttributesW(found);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace windows {

std::wstring command_line_for(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::wstring arg = to_wide(argv[i]);
    if (i == 0) {
      line += L'"';
      line += arg;
      line += L'"';
      continue;
    }
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except before a quote: there they are doubled, and the
    // quote itself escaped, so "a\"b" and a trailing "dir\" survive.
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

}  // namespace windows

std::unique_ptr<ProcessRunner> make_windows_process_runner() {
  return std::make_unique<WindowsProcessRunner>();
}

}  // namespace kestrel
