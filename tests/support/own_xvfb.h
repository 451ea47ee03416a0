#pragma once
// An Xvfb server of a test's own, stopped by its PID.
#include <sys/types.h>

#include <string>

namespace kestrel::test {

// Whether `program` is an executable file in one of the PATH folders.
bool on_path(const std::string& program);

class OwnXvfb {
 public:
  // The display number comes from a high range (away from the numbers people and other
  // tools use) and skips numbers in use; display() is empty when no server started.
  OwnXvfb(int width, int height);
  ~OwnXvfb();
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  void start(const std::string& display, int width, int height);
  void stop();

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kestrel::test
