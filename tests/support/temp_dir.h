// A folder of its own for one test, removed with everything in it at the
// end, and a file's whole contents as a string.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace veldo::testio {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char name[] = "/tmp/veldo-test-XXXXXX";
    const char* made = ::mkdtemp(name);
    // A test without its folder would write somewhere it must not.
    if (made == nullptr) throw std::runtime_error("cannot make a temporary folder in /tmp");
    path = made;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace veldo::testio
