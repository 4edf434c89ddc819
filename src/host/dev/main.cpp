#include <cstdio>

int main(int, char**) {
  std::fprintf(stderr, "usage: tovali-dev <command> ...\n");
  return 2;
}
