// The single-instance claim against Wine: a later claim finds the first and wakes it.
#include "kestrel/native/windows/win32_single_instance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::eventually;

std::string unique_name() {
  return "Local\\KestrelTest_Instance_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(GetTickCount64());
}

TEST(Win32SingleInstance, LaterCopyWakesTheFirstAndEnds) {
  const std::string name = unique_name();
  std::atomic<int> activations{0};
  auto first = make_win32_single_instance(name);
  EXPECT_EQ(first->claim([&] { ++activations; }), InstanceClaim::First);
  EXPECT_EQ(first->mechanism(), "Windows mutex " + name);

  for (int copy = 1; copy <= 2; ++copy) {
    auto later = make_win32_single_instance(name);
    EXPECT_EQ(later->claim([] { ADD_FAILURE() << "a later copy was activated"; }),
              InstanceClaim::AlreadyRunning);
    EXPECT_TRUE(eventually([&] { return activations == copy; })) << activations;
  }

  // Once the first copy has ended, the next one is first again.
  first.reset();
  auto next = make_win32_single_instance(name);
  EXPECT_EQ(next->claim([] {}), InstanceClaim::First);
}

}  // namespace
}  // namespace kestrel::windows
