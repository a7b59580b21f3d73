// The cores a process may use follow its CPU affinity mask.
#include <gtest/gtest.h>
#include <veldo/thread/thread_pool.h>

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace veldo {
namespace {

#if defined(__linux__)
TEST(UsableCores, FollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_LE(usableCores(), CPU_COUNT(&all));
  // A thread of its own narrows its mask to one CPU, then to two.
  std::thread probe([&] {
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &all)) continue;
      CPU_SET(cpu, &some);
      ++taken;
      ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
      // A CPU quota may allow fewer than the mask.
      EXPECT_GE(usableCores(), 1);
      EXPECT_LE(usableCores(), taken);
      if (taken == 1) {
        EXPECT_EQ(usableCores(), 1);
      }
    }
  });
  probe.join();
}
#endif

}  // namespace
}  // namespace veldo
