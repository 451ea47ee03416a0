#include "kestrel/main.h"

#include <cstdio>

namespace kestrel {

int main(int, char**) {
  std::puts("NorvaneAI日报助手");
  std::fflush(stdout);
  return 0;
}

}  // namespace kestrel
