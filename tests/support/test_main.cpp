#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  // Local-time rules are tested in a fixed zone unless a test sets its own.
  setenv("TZ", "Asia/Shanghai", 0);
  tzset();
  std::setlocale(LC_ALL, "C.UTF-8");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
