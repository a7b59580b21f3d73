// How "auto" chooses a frame's way and thread count from what it measured:
// the fastest while frames come back to back, the fastest of the thrifty
// ones when they are paced apart; and the pool's count of its workers' CPU
// time, which the thrift is judged by.
#include <gtest/gtest.h>
#include <veldo/render/draw_queue_p.h>

#include <cstdint>

namespace veldo {
namespace {

constexpr int64_t ms = 1'000'000;

/// Records one frame of `ns` time and `cpuNs` CPU time for 1 unit of work,
/// ending `gap` after the tuner's latest one; the calling thread's clock
/// stands at 1 s at its end.
void frameOf(FrameTuner& t, FrameTuner::Pick pick, double ns, double cpuNs, int64_t gap,
             bool paced) {
  const int64_t begun = t.lastEnd + gap;
  t.record(pick, begun, begun + static_cast<int64_t>(ns), 1000 * ms, cpuNs, 1.0, paced);
}

TEST(FrameTuner, PacedFramesTakeTheFastestOfTheThriftyOnes) {
  // One pass on 1, 2, 4 and 8 threads: each faster, and the CPU time
  // growing (the last two by more than a tenth over one thread).
  struct Measured {
    int level;
    double ns, cpuNs;
  };
  const Measured measured[] = {
      {0, 1.8e6, 1.8e6}, {1, 1.0e6, 1.95e6}, {2, 0.75e6, 2.5e6}, {3, 0.6e6, 3.4e6}};
  struct Case {
    const char* what;
    bool paced, cpuKnown;
    int level;
  };
  const Case cases[] = {
      {"back to back: the fastest", false, true, 3},
      {"paced: within a tenth of the thriftiest's CPU", true, true, 1},
      {"paced without a CPU clock: the fastest", true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameTuner t;
    for (const Measured& m : measured) {
      frameOf(t, {0, m.level}, m.ns, c.cpuKnown ? m.cpuNs : 0.0, ms, c.paced);
    }
    const FrameTuner::Pick best = t.best(2, 3, c.paced);
    EXPECT_EQ(best.way, 0);
    EXPECT_EQ(best.level, c.level);
    // Levels above `top` are not open, however they measured.
    EXPECT_EQ(t.best(2, 0, c.paced).level, 0);
  }
}

TEST(FrameTuner, AFrameIsPacedWhenItsThreadWaitedFarLongerThanTheFrameBefore) {
  FrameTuner t;
  EXPECT_FALSE(t.paced(100 * ms, 0)) << "nothing measured yet";
  frameOf(t, {0, 0}, 1.0 * ms, 1.0 * ms, 10 * ms, false);  // 1 ms long
  const int64_t end = t.lastEnd, cpu = t.lastEndCpu;
  struct Case {
    const char* what;
    int64_t gap, busy;  // since the frame's end; busy -1: no CPU clock
    bool paced;
  };
  const Case cases[] = {
      {"the next frame's submission", ms / 10, ms / 10, false},
      {"a gap of 4 frames", 4 * ms, 0, false},
      {"60 frames a second, waiting", 15 * ms, ms, true},
      {"the same without a CPU clock", 15 * ms, -1, true},
      {"the thread worked through the gap", 15 * ms, 12 * ms, false},
      {"a reading from another thread's clock", 15 * ms, -5 * ms, true},
      {"a reading beyond the gap", 15 * ms, 20 * ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.paced(end + c.gap, c.busy == -1 ? 0 : cpu + c.busy), c.paced);
  }
}

TEST(FrameTuner, PacedFramesSettleOnTheThriftyLevelAndStillTryNeighbours) {
  // Frames as at 60 a second; what each level costs is fixed. From the
  // estimate's start (8 threads) the tuner must come down to 2 threads and
  // stay there, trying 1 and 4 now and then.
  const double ns[] = {1.8e6, 1.0e6, 0.75e6, 0.6e6};
  const double cpuNs[] = {1.8e6, 1.95e6, 2.5e6, 3.4e6};
  FrameTuner t;
  int counts[4] = {};
  for (int f = 0; f < 400; ++f) {
    const bool paced = t.paced(t.lastEnd + 15 * ms, t.lastEndCpu + ms);
    const FrameTuner::Pick p = t.next(1, 3, 3, paced);
    ASSERT_EQ(p.way, 0);
    ASSERT_GE(p.level, 0);
    ASSERT_LE(p.level, 3);
    if (f >= 200) ++counts[p.level];
    frameOf(t, p, ns[p.level], cpuNs[p.level], 15 * ms, paced);
  }
  EXPECT_GT(counts[1], 180);
  EXPECT_GT(counts[0] + counts[2], 0);
}

TEST(FrameTuner, PacedFramesJudgeThriftByOneThreadsPacedCpuTime) {
  // Frames back to back on 8 threads and 2 (with their CPU time), then
  // paced ones: back to back, caches stay warm and workers watch, so their
  // CPU time says nothing of a paced frame's, and the first paced frame
  // measures one thread instead.
  struct Case {
    const char* what;
    bool cpuKnown;
    int level;  // of the first paced frame
  };
  const Case cases[] = {
      {"with a CPU clock: one thread", true, 0},
      {"without: the fastest", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameTuner t;
    frameOf(t, {0, 3}, 0.6e6, c.cpuKnown ? 2.0e6 : 0.0, ms, false);
    frameOf(t, {0, 1}, 1.0e6, c.cpuKnown ? 1.9e6 : 0.0, ms, false);
    const FrameTuner::Pick first = t.next(1, 3, 3, true);
    EXPECT_EQ(first.level, c.level);
    if (!c.cpuKnown) continue;
    // Paced, one thread costs 3 ms; 8 threads are thrifty only by their
    // own paced frames, and 2 not yet measured paced are not thrifty.
    frameOf(t, {0, 0}, 3.0e6, 3.0e6, 15 * ms, true);
    EXPECT_EQ(t.best(1, 3, true).level, 0);
    frameOf(t, {0, 3}, 0.7e6, 3.8e6, 15 * ms, true);
    EXPECT_EQ(t.best(1, 3, true).level, 0) << "8 threads paced cost over a tenth more";
  }
}

TEST(FrameTuner, OneUnluckyPacedFrameOfOneThreadDoesNotLetMoreThreadsPass) {
  // One thread 1.8, 2 threads 1.95 (in use: within a tenth and faster), 4
  // threads 2.12 (over a tenth more than one thread's).
  FrameTuner t;
  frameOf(t, {0, 0}, 1.8e6, 1.8e6, 15 * ms, true);
  frameOf(t, {0, 1}, 1.0e6, 1.95e6, 15 * ms, true);
  frameOf(t, {0, 2}, 0.75e6, 2.12e6, 15 * ms, true);
  ASSERT_EQ(t.best(1, 3, true).level, 1);
  // One thread tried again in a slow frame: its CPU time averages with
  // what it measured before, so 4 threads are still judged against it.
  frameOf(t, {0, 0}, 2.0e6, 2.0e6, 15 * ms, true);
  EXPECT_EQ(t.best(1, 3, true).level, 1);
}

TEST(FrameTuner, AFrameAfterASlowPacedOneStillCountsAsPaced) {
  // Fast on 8 threads (0.6 ms), then paced on one thread (3.7 ms) with 13
  // ms of waiting after it, as at 60 a second: the gap is judged against
  // the fastest count's frame, not the slow one's.
  FrameTuner t;
  frameOf(t, {0, 3}, 0.6e6, 2.0e6, ms, false);
  frameOf(t, {0, 0}, 3.7e6, 3.7e6, 15 * ms, true);
  EXPECT_TRUE(t.paced(t.lastEnd + 13 * ms, t.lastEndCpu + ms / 2));
  EXPECT_FALSE(t.paced(t.lastEnd + ms / 10, t.lastEndCpu + ms / 10)) << "the next submission";
}

/// Each thread of the job burns at least 2 ms of its own CPU time.
void burn(void*, int32_t) {
  const int64_t start = threadCpuNs();
  while (threadCpuNs() - start < 2 * ms) {
  }
}

TEST(ThreadPoolCpu, CountsTheWorkersCpuTimeByTheEndOfEachJob) {
  if (threadCpuNs() == 0) GTEST_SKIP() << "no CPU clock for threads here";
  ThreadPool* pool = newThreadPool(3);
  if (pool == nullptr) GTEST_SKIP() << "no worker could be started";
  const int32_t workers = threadPoolThreads(pool) - 1;
  EXPECT_EQ(threadPoolCpuNs(nullptr), 0);
  const int64_t before = threadPoolCpuNs(pool);
  {
    PoolJob job(pool, threadPoolThreads(pool));
    ASSERT_EQ(job.threads(), workers + 1);
    job.run(burn, nullptr, AfterJob::sleep);
  }
  // The caller's own time is not the workers'.
  const int64_t used = threadPoolCpuNs(pool) - before;
  EXPECT_GE(used, workers * 2 * ms);
  EXPECT_LT(used, workers * 2 * ms + 1000 * ms);
  freeThreadPool(pool);
}

}  // namespace
}  // namespace veldo
