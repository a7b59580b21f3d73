// STUB: replaced by the frame loop's entry point.
#include <cstdio>
#include "veldo.h"
int main() {
  std::printf("%s\n%s\n\n", veldo::versionString, veldo::noticeString);
  return 0;
}
