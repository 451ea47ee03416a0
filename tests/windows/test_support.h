#pragma once
// Small helpers shared by the Windows-layer tests.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kestrel/native/windows/wide_text.h"

namespace kestrel::windows::testing {

// The folder holding the test program (and the helper programs built next to it).
inline std::filesystem::path program_folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

// The helper program that reports the arguments it was started with.
inline std::string record_args_program() {
  return to_utf8((program_folder() / KESTREL_RECORD_ARGS_EXE).wstring());
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name) {
    path_ = std::filesystem::temp_directory_path() /
            (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls `done` until it holds or `limit` passes; answers its last value.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kestrel::windows::testing

namespace kestrel::windows::testing {

// Lets the system deliver what is queued for this thread's windows.
inline void pump_messages(std::chrono::milliseconds for_how_long = std::chrono::milliseconds(0)) {
  const auto end = std::chrono::steady_clock::now() + for_how_long;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (for_how_long.count() > 0) Sleep(10);
  } while (std::chrono::steady_clock::now() < end);
}

// A top-most window of the test with no frame, its left half painted `left_colour` and its
// right half `right_colour`; it counts the Return key presses it receives.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int width, int height, COLORREF left_colour, COLORREF right_colour,
               const wchar_t* title = L"Kestrel test window")
      : left_(left_colour), right_(right_colour) {
    static const wchar_t* kClass = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &ColourWindow::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"KestrelTestColourWindow";
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      RegisterClassW(&wc);
      return L"KestrelTestColourWindow";
    }();
    window_ = CreateWindowExW(WS_EX_TOPMOST, kClass, title, WS_POPUP, x, y, width, height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), this);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
  }
  ~ColourWindow() { DestroyWindow(window_); }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  HWND handle() const { return window_; }
  int return_presses() const { return return_presses_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ColourWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_PAINT) {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      RECT left = client, right = client;
      left.right = right.left = client.right / 2;
      HBRUSH left_brush = CreateSolidBrush(self->left_),
             right_brush = CreateSolidBrush(self->right_);
      FillRect(dc, &left, left_brush);
      FillRect(dc, &right, right_brush);
      DeleteObject(left_brush);
      DeleteObject(right_brush);
      EndPaint(window, &paint);
      return 0;
    }
    if (self && message == WM_KEYDOWN && wparam == VK_RETURN) ++self->return_presses_;
    return DefWindowProcW(window, message, wparam, lparam);
  }

  COLORREF left_, right_;
  HWND window_ = nullptr;
  int return_presses_ = 0;
};

}  // namespace kestrel::windows::testing
