// Threads that share a frame's work.
//
// A pool is the caller plus some workers. Every frame context draws on the
// process's shared pool unless it is given one of its own
// (FrameContext::setPool): the shared pool is made at its first use with one
// thread per core the process may use (the calling thread counts as one), so
// a process has at most one worker per core however many contexts it has.
// A job takes the pool as a whole: when another context's job holds it, the
// next one runs on its caller alone, which draws the same bytes.
//
// What a caller pays for threads
// - Memory: one thread stack per worker, made once and kept for the life of
//   the pool (the shared one lives until the process ends).
// - Between frames nothing (but the watching below when frames come one
//   right behind the other): workers sleep in the kernel, and a job wakes
//   only as many of them as its work is worth.
// - Around a job: waking workers costs the calling thread a system call
//   each, and a sleeping worker tens to hundreds of microseconds before it
//   runs (on a busy virtual machine, more), which the bands of rows partly
//   hide (the caller starts at once; late workers take fewer bands). So
//   "auto" (FrameContext::setThreads(0)) wakes one more thread only for
//   about a quarter of a millisecond of work more. After a job that more of
//   the same frame will follow (submitting an object, drawing before
//   presenting) workers watch for the next one for at most a quarter of the
//   work they just did, so that watching never costs much more than the
//   drawing. After the frame's last job they sleep at once, unless frames
//   have been coming one right behind the other (the latest frame began
//   within half its time, from its first job to its last, of the end of the
//   one before): then they watch for twice that gap, at most half the frame
//   and half a millisecond, and the next frame finds them running. Frames paced apart,
//   as at 60 a second, leave gaps far longer than their work: no watching.
#pragma once

#include <cstdint>

namespace veldo {

/// The caller and its workers (opaque).
struct ThreadPool;

/// A pool of `threads` threads in all: the caller of each job and
/// threads - 1 workers, started now. Null when threads < 2 or when no worker
/// can be started; fewer workers than asked when only some can.
ThreadPool* newThreadPool(int32_t threads) noexcept;
/// Stops and joins the workers and releases the pool. No job may be running.
/// Null is ignored; the shared pool is never freed.
void freeThreadPool(ThreadPool* pool) noexcept;
/// Threads of the pool, the caller included (1 for null).
int32_t threadPoolThreads(const ThreadPool* pool) noexcept;

/// The process's pool, made at the first call with usableCores() threads:
/// null on a machine (or under a CPU mask or quota) of one core, or when no
/// worker can be started.
ThreadPool* sharedThreadPool() noexcept;

/// The cores this process may run on: the CPUs of its affinity mask, fewer
/// when its control group's CPU quota allows less (rounded up), at least 1.
int32_t usableCores() noexcept;

}  // namespace veldo
