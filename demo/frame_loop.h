// The program's skeleton: start-up, the frame loop with its view keys, and
// the timing report. It knows the machine only through Platform and the
// picture only through Scene.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "scene.h"

namespace veldo::demo {

/// The key help printed before the start key.
extern const char keyHelp[];

/// Runs the whole program on `platform` with `scene`: loads the scene,
/// prints the banner, the scene's lines and the key help, waits for a key,
/// draws frames until Esc and prints the report. Returns the exit status:
/// 0 after a run, 1 when the scene cannot be loaded, no display can be
/// opened or the frame buffer cannot be allocated.
int runFrameLoop(Platform& platform, const Scene& scene);

/// The two report lines for a run of `frames` frames in `elapsed` ticks,
/// written into `out` (at least 128 bytes).
void formatReport(char* out, size_t size, int64_t frames, int32_t elapsed);

}  // namespace veldo::demo
