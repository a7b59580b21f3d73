// Running a job on a pool (private to the library).
#pragma once

#include <veldo/thread/thread_pool.h>

#include <cstdint>

namespace veldo {

/// What the workers do once a job is done.
enum class AfterJob : uint8_t {
  /// More of the same frame follows soon: watch for it a while (at most a
  /// quarter of the time the job took), then sleep.
  watch,
  /// The frame is done: sleep at once.
  sleep,
};

/// CPU time the calling thread has used, in nanoseconds; 0 where the
/// system cannot tell.
int64_t threadCpuNs() noexcept;

/// CPU time the pool's workers had used by the end of their latest jobs, in
/// nanoseconds (0 for null, or where the system cannot tell): each worker
/// adds what it used since its job before, its waking and watching
/// included, as it finishes a job. Callers take differences.
int64_t threadPoolCpuNs(const ThreadPool* pool) noexcept;

/// Worker shares so far that found their worker asleep (it had watched for
/// the job in vain, or not at all, and the job's caller had to wake it); 0
/// for null. Callers take differences.
uint64_t threadPoolWokenJobs(const ThreadPool* pool) noexcept;

/// For measuring: whether a worker's watch for the next frame counts from
/// the end of the frame (on, the default) or from the end of the worker's
/// own share, which may come well before it. Applies to every pool.
void threadPoolFollowFromFrameEnd(bool on) noexcept;

/// One job's hold on a pool. Taking it decides how many threads the job
/// runs on: 1 when the pool is null or another caller's job holds it, else
/// the pool's threads but at most `wanted`. A job's share function must do
/// the whole job when thread 0 runs it alone, and its part of it when other
/// threads run beside it.
class PoolJob {
 public:
  PoolJob(ThreadPool* pool, int32_t wanted) noexcept;
  ~PoolJob();
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  /// Threads the job runs on, the caller included.
  int32_t threads() const noexcept { return threads_; }

  /// Runs share(work, t) on threads t = 0 (the caller) to threads() - 1 and
  /// returns when all have returned. Each worker keeps its number from job
  /// to job. May be called more than once.
  void run(void (*share)(void*, int32_t), void* work, AfterJob after) noexcept;

 private:
  ThreadPool* pool_ = nullptr;  // null unless held
  int32_t threads_ = 1;
};

}  // namespace veldo
