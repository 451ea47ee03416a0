#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "kestrel/native/secure_random.h"

namespace kestrel {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("系统随机数不可用");
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace kestrel
