#include "host_platform.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "png_writer.h"

namespace veldo::demo {

namespace {
// The refresh rate of the 320 x 200 mode.
constexpr auto refreshPeriod = std::chrono::nanoseconds(1000000000 / 70);

// Time spent stopped (Ctrl-Z until fg, SIGSTOP until SIGCONT) is no running
// time: the clock the report and the GIF read leaves it out. The continue
// signal is held pending in every thread (holdContinueSignal), and the
// thread that reads the clock takes it at its next look: the stop lies
// between that look and the one before, which the platform takes every
// frame, so a stop costs at most a frame's time. A handler would run on
// whichever thread the system picks, possibly after the clock's own thread
// has already looked again once continued, and then the stop would be lost.
int64_t awakeNs = 0;    // the monotonic clock at the last look, ns
int64_t stoppedNs = 0;  // stopped time so far, ns

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // steady_clock's clock
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

sigset_t continueSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCONT);
  return set;
}

// One look at the clock: counts as stopped the time since the last look when
// the process was continued meanwhile.
int64_t lookAtClock() {
  const int64_t now = monotonicNs();
  const sigset_t set = continueSignal();
  const timespec noWait{};
  if (sigtimedwait(&set, nullptr, &noWait) == SIGCONT && now > awakeNs) {
    stoppedNs += now - awakeNs;
  }
  awakeNs = now;
  return now;
}
}  // namespace

void holdContinueSignal() {
  const sigset_t set = continueSignal();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HostPlatform::HostPlatform(const Options& options)
    : options_(options), keys_(keySchedule(options)), clockBase_(std::chrono::steady_clock::now()) {
  holdContinueSignal();
  awakeNs = monotonicNs();
  stoppedNs = 0;
  if (!options.gif.empty()) {
    // A 4:3 pixel is 5/6 as wide as tall: (38 + 15) / 64 comes nearest.
    const uint8_t aspectByte = options.aspect == Aspect::fourThree ? 38 : 0;
    gif_ = std::make_unique<gif::GifCapture>(options.gif, displayWidth, displayHeight,
                                             options.gifEvery, aspectByte);
  }
}

HostPlatform::~HostPlatform() = default;

std::chrono::nanoseconds HostPlatform::runningTime() const {
  lookAtClock();
  return std::chrono::steady_clock::now() - clockBase_ - std::chrono::nanoseconds(stoppedNs);
}

double HostPlatform::clockSeconds() const {
  return std::chrono::duration<double>(runningTime()).count();
}

void HostPlatform::captureShown(double seconds) {
  if (retraces_ > 1) captureScreen(seconds);
}

void HostPlatform::finishCapture(double lastSeconds, double endSeconds) {
  if (!gif_) return;
  if (retraces_ > 0) captureScreen(lastSeconds);
  std::string error;
  if (!gif_->finish(endSeconds, error)) reportOutputError(error);
  gif_.reset();
}

// The GIF takes the colours as the display shows them: the 6-bit
// components widened as for the PNG pictures.
void HostPlatform::captureScreen(double seconds) {
  if (!gif_) return;
  uint8_t colors[768];
  for (int i = 0; i < 768; ++i) colors[i] = widenComponent(palette_[i]);
  std::string error;
  if (!gif_->frame(screen_, colors, seconds, error)) reportOutputError(error);
}

void HostPlatform::reportOutputError(const std::string& error) {
  if (outputFailed_) return;  // one message is enough
  std::fprintf(stderr, "veldo-demo: %s\n", error.c_str());
  outputFailed_ = true;
}

void HostPlatform::uploadPalette(const uint8_t* palette) {
  for (int i = 0; i < 768; ++i) palette_[i] = palette[i] & 63;
  ++paletteVersion_;
}

uint32_t HostPlatform::readTicks() {
  // 18.2 ticks per second: 182 ticks every 10^10 nanoseconds. Counting from
  // the platform's creation keeps the product far inside 64 bits.
  const auto ns = std::max<int64_t>(runningTime().count(), 0);
  return static_cast<uint32_t>(static_cast<uint64_t>(ns) * 182u / 10000000000u);
}

void HostPlatform::clearScreen() {
  std::memset(screen_, 0, sizeof screen_);
  std::memset(staged_, 0, sizeof staged_);
  std::memset(rowStaged_, 0, sizeof rowStaged_);
}

void HostPlatform::stageRun(const uint8_t* frame, int32_t offset, int32_t length) {
  std::memcpy(staged_ + offset, frame + offset, static_cast<size_t>(length));
  // A run is one row's; one that went on past its row would be split here.
  while (length > 0) {
    const int32_t row = offset / displayWidth, column = offset % displayWidth;
    const int32_t n = std::min(length, displayWidth - column);
    rowStaged_[row] = 1;
    convertRun(staged_ + offset, row, column, n);
    offset += n;
    length -= n;
  }
}

void HostPlatform::eraseScreen() {
  std::memset(screen_, 0, sizeof screen_);
  std::memset(staged_, 0, sizeof staged_);
}

HostPlatform::Rows HostPlatform::showStaged() {
  Rows rows{displayHeight, 0};
  for (int32_t r = 0; r < displayHeight; ++r) {
    if (rowStaged_[r] == 0) continue;
    rowStaged_[r] = 0;
    std::memcpy(screen_ + r * displayWidth, staged_ + r * displayWidth, displayWidth);
    rows.first = std::min(rows.first, r);
    rows.end = r + 1;
  }
  return rows;
}

void HostPlatform::returnToTextMode() {
  if (isatty(STDOUT_FILENO) != 0) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void HostPlatform::countRetrace() {
  ++retraces_;
  lookAtClock();
  // Screen memory now holds what frame retraces_ - 1 presented.
  if (!options_.dumpDir.empty() && retraces_ > 1) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04lld.png", static_cast<long long>(retraces_ - 1));
    writePicture(options_.dumpDir + name);
  }
}

void HostPlatform::writeFinalPictures() {
  if (!options_.dumpDir.empty() && retraces_ > 0) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04lld.png", static_cast<long long>(retraces_));
    writePicture(options_.dumpDir + name);
  }
  if (!options_.screenshot.empty()) writePicture(options_.screenshot);
}

void HostPlatform::writePicture(const std::string& path) {
  if (outputFailed_) return;  // one message is enough
  std::string error;
  if (!writeIndexedPng(path, screen_, displayWidth, displayHeight, palette_, error,
                       pixelShape(options_.aspect))) {
    reportOutputError(error);
  }
}

bool HostPlatform::scriptedKeyDue() const {
  return nextKey_ < keys_.size() && keys_[nextKey_].frame <= retraces_;
}

int HostPlatform::takeScriptedKey() {
  if (nextKey_ >= keys_.size()) return keyEsc;
  return keys_[nextKey_++].key;
}

void HostPlatform::startRefreshBeat() {
  nextRefresh_ = std::chrono::steady_clock::now() + refreshPeriod;
}

void HostPlatform::pace() {
  if (!options_.vsync) return;
  auto now = std::chrono::steady_clock::now();
  if (now < nextRefresh_) {
    std::this_thread::sleep_until(nextRefresh_);
    nextRefresh_ += refreshPeriod;
  } else {
    nextRefresh_ = now + refreshPeriod;  // late: start a new beat, do not catch up
  }
}

}  // namespace veldo::demo
