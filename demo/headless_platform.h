// The platform without a display: screen memory and palette stay in memory,
// keys come from the script only, and waitRetrace does not wait, so the
// report gives the renderer's own rate. Used by tests, CI and benchmarks.
#pragma once

#include "host_platform.h"

namespace veldo::demo {

class HeadlessPlatform final : public HostPlatform {
 public:
  explicit HeadlessPlatform(const Options& options) : HostPlatform(options) {}

  bool enterGraphicsMode() override;
  void leaveGraphicsMode() override;
  void waitRetrace() override;
  int keyWaiting() override { return scriptedKeyDue() ? 1 : 0; }
  int readKey() override;

 private:
  bool graphics_ = false;
};

}  // namespace veldo::demo
