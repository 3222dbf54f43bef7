#include <cstdio>

int main() {
  std::puts("Pellora 2026.1 installer 2026.1.0");
  return 0;
}
