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

/// One run of the program. runFrameLoop drives it from start to end; a host
/// that must hand control back between frames (a browser page, which draws
/// from its animation callback) calls the pieces itself, in this order:
/// beginRun, then the start key, startFrames, stepFrame until it returns
/// false, endRun. runFrameLoop is exactly that sequence.
struct FrameLoop {
  Platform& platform;
  const Scene& scene;
  uint8_t* frameBuffer = nullptr;
  float* depthBuffer = nullptr;  ///< null when it could not be allocated
  Camera* camera = nullptr;
  int64_t frames = 0;  ///< frames drawn so far
  bool endFlag = false;
  uint32_t startTick = 0;
  uint8_t* screen = nullptr;  ///< the platform's screen memory while in graphics mode
  bool eraseFrames = true;    ///< presenting erases what was drawn (key 'c')
};

/// Start-up up to the start key: loads the scene, prints the banner, the
/// scene's lines, the key help and "Hit any key to begin" and flushes. False
/// when the scene cannot be loaded (nothing printed; exit status 1).
bool beginRun(FrameLoop& loop);

/// After the start key: graphics mode, frame buffer, depth buffer, camera,
/// the scene's start and the start tick. False when no display can be
/// opened or the frame buffer or camera cannot be allocated; everything is
/// then released, text mode restored and the error printed (exit status 1).
bool startFrames(FrameLoop& loop);

/// One frame: draws it and presents its changed spans in one pass, staging
/// them on the platform, waits for the refresh that shows them and acts on
/// at most one waiting key. False after the frame that read Esc.
bool stepFrame(FrameLoop& loop);

/// End of the run: back to text mode, prints the report, releases the scene,
/// the buffers and the camera.
void endRun(FrameLoop& loop);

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
