// The cores a process may use. The one file of the pool that asks the
// operating system; elsewhere it is the standard library's count.
#include <veldo/thread/thread_pool.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace veldo {

namespace {

#if defined(__linux__)

/// CPUs of the affinity mask, or 0 when it cannot be read.
int32_t affinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

/// Reads the first line of a file, or an empty string.
std::string firstLine(const std::string& path) {
  std::string line;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof(buffer), f) != nullptr) line = buffer;
    std::fclose(f);
  }
  return line;
}

/// Cores a quota of `quota` per `period` microseconds allows, rounded up; 0
/// for no limit.
int32_t quotaCores(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int32_t>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

/// The lowest CPU quota of the process's control group and the groups above
/// it, in cores (0 for none). Version 2 has one hierarchy, "0::/path" in
/// /proc/self/cgroup with cpu.max ("max 100000" or "200000 100000"); version
/// 1 names its cpu controller ("4:cpu,cpuacct:/path") with cpu.cfs_quota_us
/// and cpu.cfs_period_us.
int32_t cgroupCores() {
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (f == nullptr) return 0;
  int32_t cores = 0;
  auto lower = [&](int32_t c) {
    if (c > 0 && (cores == 0 || c < cores)) cores = c;
  };
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), f) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    bool v1 = false;
    for (size_t at = 0; at <= controllers.size();) {
      const size_t end = std::min(controllers.find(',', at), controllers.size());
      if (controllers.compare(at, end - at, "cpu") == 0) v1 = true;
      at = end + 1;
    }
    if (!v2 && !v1) continue;
    // Walk from the process's group up to the root; each may limit.
    for (;;) {
      if (v2) {
        long long quota = 0, period = 0;
        if (std::sscanf(firstLine("/sys/fs/cgroup" + path + "/cpu.max").c_str(), "%lld %lld",
                        &quota, &period) == 2)
          lower(quotaCores(quota, period));
      } else {
        for (const char* root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
          const std::string dir = root + path;
          const long long quota = std::atoll(firstLine(dir + "/cpu.cfs_quota_us").c_str());
          const long long period = std::atoll(firstLine(dir + "/cpu.cfs_period_us").c_str());
          lower(quotaCores(quota, period));
        }
      }
      if (path.empty() || path == "/") break;
      const size_t slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  std::fclose(f);
  return cores;
}

#endif

}  // namespace

int32_t usableCores() noexcept {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  return 1;  // a build without threads runs on its one
#endif
  int32_t cores = 0;
  try {
#if defined(__linux__)
    cores = affinityCores();
    const int32_t quota = cgroupCores();
    if (quota > 0 && (cores == 0 || quota < cores)) cores = quota;
#endif
    if (cores <= 0) cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  } catch (...) {
    cores = 0;
  }
  return std::max(cores, 1);
}

}  // namespace veldo
