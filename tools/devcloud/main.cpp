#include <cstdio>

int main() {
  std::puts("devcloud: not built yet");
  return 1;
}
