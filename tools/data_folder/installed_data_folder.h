// Where an installed program finds the package's data folder (share/veldo):
// from the program's own location and the bin-to-data path fixed at
// configure time, so that an installed prefix works wherever it is moved.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace veldo::install {

/// The data folder relative to the running program, or empty when the
/// program's location cannot be known (argv0 without a slash and no
/// /proc/self/exe).
inline std::string installedDataFolder(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    const std::string a = argv0 != nullptr ? argv0 : "";
    if (a.find('/') == std::string::npos) return "";
    program = fs::absolute(a, ec);
    if (ec) return "";
  }
  return (program.parent_path() / VELDO_DATA_FROM_BIN).lexically_normal().string();
}

}  // namespace veldo::install
