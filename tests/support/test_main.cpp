#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

// ThreadSanitizer reads these when the tests are built with -fsanitize=thread (the
// definition sits here so the linker keeps it). Debian ships cpp-httplib as a compiled,
// uninstrumented library: TSan sees the memory its server threads touch through
// intercepted calls (memcmp, memcpy) but not the locking inside the library, and reports
// races whose every frame lies inside it. Only that library is named, so a
// race between two of our own threads still shows.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}

int main(int argc, char** argv) {
  // Local-time rules are tested in a fixed zone unless a test sets its own.
  setenv("TZ", "Asia/Shanghai", 0);
  tzset();
  std::setlocale(LC_ALL, "C.UTF-8");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
