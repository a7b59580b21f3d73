// The pool: each worker has a ticket of its own, which the caller of a job
// raises for the workers the job wakes; a worker waits on its ticket, first
// watching it for a while when more of the frame is to come, then asleep
// in the kernel (std::atomic::wait). So a job wakes only the workers it
// runs on, and workers that are not needed are never disturbed.
#include <time.h>
#include <veldo/thread/thread_pool_p.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace veldo {

namespace {

using Clock = std::chrono::steady_clock;

/// The longest a worker watches for the next job of a frame, and the
/// longest the caller watches for the workers to finish before it sleeps.
constexpr std::chrono::nanoseconds longestWatch{50'000};
/// The longest a worker watches for the next frame's first job, when frames
/// have been coming one right after the other.
constexpr std::chrono::nanoseconds longestFollow{500'000};

/// Whether a worker's watch for the next frame counts from the end of the
/// frame (its caller's) rather than from the end of the worker's own share.
std::atomic<bool> followFromFrameEnd{true};

/// A short pause inside a watching loop.
inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

/// Watches `ready()` until it holds (true) or `until` passes (false).
template <class Ready>
bool watchUntil(Clock::time_point until, Ready ready) noexcept {
  for (uint32_t i = 1;; ++i) {
    if (ready()) return true;
    relax();
    if (i % 64 == 0 && Clock::now() >= until) return false;
  }
}

/// One worker's ticket: raised once for every job it is to take part in,
/// or to stop it. On a cache line of its own.
struct alignas(64) Slot {
  std::atomic<uint32_t> ticket{0};
};

}  // namespace

struct ThreadPool;

namespace {
/// The shared pool once made (null until then, and when it could not be).
std::atomic<ThreadPool*> sharedPool{nullptr};
}  // namespace

struct ThreadPool {
  std::vector<std::thread> workers;
  std::unique_ptr<Slot[]> slots;              // one per worker, index 1 and up (0 unused)
  alignas(64) std::atomic<bool> held{false};  // a job holds the pool
  // The current job, written before the tickets are raised.
  void (*share)(void*, int32_t) = nullptr;
  void* work = nullptr;
  AfterJob after = AfterJob::sleep;
  // From the end of the latest frame's last job (one followed by
  // AfterJob::sleep) to the start of this frame's first: the set-up of a
  // frame between its jobs, or the pause between frames.
  Clock::duration frameGap{0};
  Clock::time_point frameBegun{};  // when the frame's first job began
  bool stop = false;
  Clock::time_point lastEnd{};               // when the latest job ended (the caller's)
  AfterJob lastAfter = AfterJob::sleep;      // what the latest job said
  alignas(64) std::atomic<int32_t> busy{0};  // workers still on the current job
  std::atomic<int64_t> workerCpu{0};         // ns, see threadPoolCpuNs
  std::atomic<uint64_t> wokenJobs{0};        // see threadPoolWokenJobs
  // Jobs ended so far, and when the latest ended (lastEnd, as a count of
  // Clock ticks): a worker done with its share watches on from there.
  alignas(64) std::atomic<uint64_t> jobsEnded{0};
  std::atomic<Clock::rep> endedAt{0};

  void serve(int32_t index) {
    Slot& slot = slots[static_cast<size_t>(index)];
    uint32_t seen = 0;
    Clock::duration watch{0};   // how long to watch for the next job
    bool fromFrameEnd = false;  // ... counted from the end of the job, not the share
    uint64_t ended = 0;         // jobsEnded while the latest job ran
    int64_t cpuMark = threadCpuNs();
    for (;;) {
      uint32_t now = slot.ticket.load(std::memory_order_acquire);
      if (now == seen && watch.count() > 0) {
        watchForNext(slot, seen, now, watch, fromFrameEnd, ended);
      }
      if (now == seen) wokenJobs.fetch_add(1, std::memory_order_relaxed);
      while (now == seen) {
        slot.ticket.wait(seen, std::memory_order_acquire);
        now = slot.ticket.load(std::memory_order_acquire);
      }
      seen = now;
      if (stop) return;
      // The caller counts this job as ended only once this share is done.
      ended = jobsEnded.load(std::memory_order_relaxed);
      const Clock::time_point start = Clock::now();
      share(work, index);
      watch = watchAfter(Clock::now() - start);
      fromFrameEnd = after == AfterJob::sleep && followFromFrameEnd.load(std::memory_order_relaxed);
      // Counted before the job is given back, so that its caller sees it.
      const int64_t cpu = threadCpuNs();
      workerCpu.fetch_add(cpu - cpuMark, std::memory_order_relaxed);
      cpuMark = cpu;
      if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) busy.notify_one();
    }
  }

  /// Watches `slot` for a ticket other than `seen` (left in `now`) for
  /// `watch`. After a frame's last job the watch is to cover the gap until
  /// the next frame's first, which begins at the frame's end: a worker that
  /// finished its share early (the caller still waits for the last band)
  /// counts it from there, as long as that end comes within longestFollow.
  void watchForNext(Slot& slot, uint32_t seen, uint32_t& now, Clock::duration watch,
                    bool fromFrameEnd, uint64_t ended) noexcept {
    const Clock::time_point begun = Clock::now();
    Clock::time_point until = begun + watch;
    for (uint32_t i = 1;; ++i) {
      now = slot.ticket.load(std::memory_order_acquire);
      if (now != seen) return;
      relax();
      if (i % 64 != 0) continue;
      const Clock::time_point t = Clock::now();
      if (t < until) continue;
      if (!fromFrameEnd) return;
      if (jobsEnded.load(std::memory_order_acquire) == ended) {
        if (t - begun >= longestFollow) return;
        continue;  // the frame has not ended yet
      }
      fromFrameEnd = false;
      until = std::max(
          until,
          Clock::time_point{Clock::duration{endedAt.load(std::memory_order_relaxed)}} + watch);
    }
  }

  /// How long a worker watches for the next job after one that took
  /// `took`. Within a frame, a quarter of that. After a frame's last job
  /// only when this frame followed the one before closely, as frames drawn
  /// one after the other do (the gap is the next frame's set-up): then
  /// twice that gap, at most half the frame so far (from the start of its
  /// first job: a frame's last job, a present after the drawing, say, may
  /// be short), so that the next frame's first job finds the worker running
  /// instead of paying for its waking. Frames paced apart (60 a second,
  /// say) leave gaps far longer than their work, and the workers sleep at
  /// once.
  Clock::duration watchAfter(Clock::duration took) const {
    if (after == AfterJob::watch) return std::min<Clock::duration>(took / 4, longestWatch);
    const Clock::duration frame = Clock::now() - frameBegun;
    if (frameGap.count() <= 0 || frameGap > frame / 2) return Clock::duration{0};
    return std::min<Clock::duration>({2 * frameGap, frame / 2, longestFollow});
  }

  /// Raises the tickets of workers 1 .. threads - 1 and wakes them.
  void hand(int32_t threads) {
    for (int32_t i = 1; i < threads; ++i) {
      Slot& slot = slots[static_cast<size_t>(i)];
      slot.ticket.fetch_add(1, std::memory_order_release);
      slot.ticket.notify_one();
    }
  }
};

ThreadPool* newThreadPool(int32_t threads) noexcept {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A build without threads has none to start (and would abort trying).
  threads = 1;
#endif
  if (threads < 2) return nullptr;
  ThreadPool* pool = new (std::nothrow) ThreadPool;
  if (pool == nullptr) return nullptr;
  pool->slots.reset(new (std::nothrow) Slot[static_cast<size_t>(threads)]);
  if (!pool->slots) {
    delete pool;
    return nullptr;
  }
  try {
    pool->workers.reserve(static_cast<size_t>(threads - 1));
    for (int32_t i = 1; i < threads; ++i) {
      pool->workers.emplace_back([pool, i] { pool->serve(i); });
    }
  } catch (...) {
    // Whatever could be started works; none at all means no pool.
  }
  if (pool->workers.empty()) {
    delete pool;
    return nullptr;
  }
  return pool;
}

void freeThreadPool(ThreadPool* pool) noexcept {
  if (pool == nullptr || pool == sharedPool.load(std::memory_order_acquire)) return;
  pool->stop = true;
  pool->hand(threadPoolThreads(pool));
  for (std::thread& t : pool->workers) t.join();
  delete pool;
}

int64_t threadCpuNs() noexcept {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(__EMSCRIPTEN__)
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }
#endif
  return 0;
}

int64_t threadPoolCpuNs(const ThreadPool* pool) noexcept {
  return pool == nullptr ? 0 : pool->workerCpu.load(std::memory_order_relaxed);
}

uint64_t threadPoolWokenJobs(const ThreadPool* pool) noexcept {
  return pool == nullptr ? 0 : pool->wokenJobs.load(std::memory_order_relaxed);
}

void threadPoolFollowFromFrameEnd(bool on) noexcept {
  followFromFrameEnd.store(on, std::memory_order_relaxed);
}

int32_t threadPoolThreads(const ThreadPool* pool) noexcept {
  return pool == nullptr ? 1 : static_cast<int32_t>(pool->workers.size()) + 1;
}

ThreadPool* sharedThreadPool() noexcept {
  // Made once and never freed: workers asleep at the process's exit cost
  // nothing, and joining them from a static destructor could wait on a
  // thread the exit has already stopped.
  static ThreadPool* const shared = [] {
    ThreadPool* pool = newThreadPool(usableCores());
    sharedPool.store(pool, std::memory_order_release);
    return pool;
  }();
  return shared;
}

PoolJob::PoolJob(ThreadPool* pool, int32_t wanted) noexcept {
  if (pool == nullptr || wanted < 2) return;
  bool expected = false;
  if (!pool->held.compare_exchange_strong(expected, true, std::memory_order_acquire)) return;
  pool_ = pool;
  threads_ = std::min(wanted, threadPoolThreads(pool));
}

PoolJob::~PoolJob() {
  if (pool_ != nullptr) pool_->held.store(false, std::memory_order_release);
}

void PoolJob::run(void (*share)(void*, int32_t), void* work, AfterJob after) noexcept {
  if (threads_ < 2) {
    share(work, 0);
    return;
  }
  ThreadPool& pool = *pool_;
  const Clock::time_point begun = Clock::now();
  pool.share = share;
  pool.work = work;
  pool.after = after;
  if (pool.lastAfter == AfterJob::sleep) {
    pool.frameGap = pool.lastEnd == Clock::time_point{} ? Clock::duration{0} : begun - pool.lastEnd;
    pool.frameBegun = begun;
  }
  pool.lastAfter = after;
  pool.busy.store(threads_ - 1, std::memory_order_relaxed);
  pool.hand(threads_);
  share(work, 0);
  // The last bands are small: the others are done soon after the caller.
  int32_t left = pool.busy.load(std::memory_order_acquire);
  if (left != 0) {
    watchUntil(Clock::now() + longestWatch, [&] {
      left = pool.busy.load(std::memory_order_acquire);
      return left == 0;
    });
  }
  while (left != 0) {
    pool.busy.wait(left, std::memory_order_acquire);
    left = pool.busy.load(std::memory_order_acquire);
  }
  pool.work = nullptr;
  pool.lastEnd = Clock::now();
  pool.endedAt.store(pool.lastEnd.time_since_epoch().count(), std::memory_order_relaxed);
  pool.jobsEnded.fetch_add(1, std::memory_order_release);
}

}  // namespace veldo
