#include "frame_loop.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <veldo/veldo.hpp>

namespace veldo::demo {

const char keyHelp[] =
    "Keys: \n"
    "  t : toggles texturemapping of arrowhead & sphere (default on)\n"
    "  e : toggles envmapping of arrowhead (default off)\n"
    "  z : toggles zbuffering (default on)\n"
    "  1 : cycles shading mode of arrowhead (default gouraud)\n"
    "  2 : cycles shading mode of sphere (default none)\n"
    "  c : toggles framebuffer erasing (default on)\n"
    "  -,+: zoom in,out\n"
    "  l : toggle translucent sphere (default on)\n"
    "\n";

namespace {

size_t cameraPixels(const Camera* camera) {
  return static_cast<size_t>(camera->screenWidth) * static_cast<size_t>(camera->screenHeight);
}

// The keys that act on the view; false for a key that belongs to the scene.
bool viewKey(FrameLoop& loop, int key) {
  Camera* camera = loop.camera;
  switch (key) {
    case keyEsc:
      loop.endFlag = true;
      return true;
    case '+':
    case '=':
      camera->fov -= 1.0;
      return true;
    case '-':
      camera->fov += 1.0;
      return true;
    case 'z':
      if (camera->zBuffer != nullptr) {
        camera->zBuffer = nullptr;
      } else {
        camera->zBuffer = loop.depthBuffer;
        if (loop.depthBuffer != nullptr) std::fill_n(loop.depthBuffer, cameraPixels(camera), 0.0f);
      }
      return true;
    case 'c':
      loop.eraseFrames = !loop.eraseFrames;
      if (loop.eraseFrames) {
        resetSpans(camera);
        std::memset(camera->frameBuffer, 0, cameraPixels(camera));
        loop.platform.eraseScreen();
      }
      return true;
    default:
      return false;
  }
}

// The frame loop's two callbacks of presenting. They run on the threads
// that drew the rows, several at once, each on its own run.
void copySpanToScreen(void* user, int32_t offset, int32_t length) {
  const auto& loop = *static_cast<const FrameLoop*>(user);
  loop.platform.stageRun(loop.camera->frameBuffer, offset, length);
}

void clearSpan(void* user, int32_t offset, int32_t length) {
  const auto& loop = *static_cast<const FrameLoop*>(user);
  if (!loop.eraseFrames) return;  // key 'c'
  Camera* camera = loop.camera;
  std::memset(camera->frameBuffer + offset, 0, static_cast<size_t>(length));
  if (camera->zBuffer != nullptr) std::fill_n(camera->zBuffer + offset, length, 0.0f);
}

}  // namespace

void formatReport(char* out, size_t size, int64_t frames, int32_t elapsed) {
  // 64-bit intermediates: frames * 182 and elapsed * 100 outgrow 32 bits on
  // long runs, and the figures must stay right there too.
  int64_t e = elapsed;
  int64_t fps10 = e != 0 ? frames * 182 / e : 0;
  std::snprintf(out, size,
                "There were: %" PRId64 ".%" PRId64 " seconds and %" PRId64 " frames\n%" PRId64
                ".%" PRId64 " fps\n",
                e * 10 / 182, (e * 100 / 182) % 10, frames, fps10 / 10, fps10 % 10);
}

bool beginRun(FrameLoop& loop) {
  loop.frames = 0;
  loop.endFlag = false;
  if (!loop.scene.loadScene()) return false;
  std::printf("%s\n%s\n\n", versionString, noticeString);
  loop.scene.describeScene();
  std::fputs(keyHelp, stdout);
  std::fputs("Hit any key to begin", stdout);
  std::fflush(stdout);
  return true;
}

bool startFrames(FrameLoop& loop) {
  Platform& platform = loop.platform;
  const Scene& scene = loop.scene;
  if (!platform.enterGraphicsMode()) {
    scene.releaseScene();
    return false;
  }
  loop.screen = platform.screen();
  loop.eraseFrames = true;

  auto* frameBuffer = static_cast<uint8_t*>(std::malloc(displayPixels));
  if (frameBuffer == nullptr) {
    platform.leaveGraphicsMode();
    std::fputs("Error: not enough memory for framebuffer\n", stdout);
    scene.releaseScene();
    return false;
  }
  // Without a depth buffer the run goes on sorted far to near.
  auto* depthBuffer = static_cast<float*>(std::malloc(displayPixels * sizeof(float)));
  const double aspect = (3.0 * displayWidth) / (4.0 * displayHeight);
  Camera* camera =
      newCamera(displayWidth, displayHeight, aspect, 40.0, 1, frameBuffer, depthBuffer);
  if (camera == nullptr) {
    platform.leaveGraphicsMode();
    std::fputs("Error: not enough memory for camera\n", stdout);
    scene.releaseScene();
    std::free(frameBuffer);
    std::free(depthBuffer);
    return false;
  }
  if (depthBuffer != nullptr) std::fill_n(depthBuffer, cameraPixels(camera), 0.0f);
  std::memset(frameBuffer, 0, cameraPixels(camera));
  loop.frameBuffer = frameBuffer;
  loop.depthBuffer = depthBuffer;
  loop.camera = camera;
  scene.startScene(camera, platform);
  loop.startTick = platform.readTicks();
  return true;
}

bool stepFrame(FrameLoop& loop) {
  Camera* camera = loop.camera;
  ++loop.frames;
  camera->sortOrder = camera->zBuffer != nullptr ? 0 : 1;
  // The frame reaches the display in the pass that draws it: each band of
  // rows, once its faces are drawn, is staged on the platform (which turns
  // it into the display's colours while its pixels are still in the cache)
  // and cleared. The refresh that follows shows it.
  FrameEnd end{copySpanToScreen, clearSpan, &loop};
  loop.scene.drawScene(camera, end);
  if (!end.finished)
    presentSpans(defaultFrameContext(), camera, copySpanToScreen, clearSpan, &loop);
  loop.platform.waitRetrace();
  if (loop.platform.keyWaiting() != 0) {
    int key = loop.platform.readKey();
    if (!viewKey(loop, key)) {
      loop.scene.sceneKey(camera, key, loop.platform);
    }
  }
  return !loop.endFlag;
}

void endRun(FrameLoop& loop) {
  // The tick counter wraps; the difference of two readings does not care.
  const auto elapsed = static_cast<int32_t>(loop.platform.readTicks() - loop.startTick);
  loop.platform.leaveGraphicsMode();
  char report[192];
  formatReport(report, sizeof report, loop.frames, elapsed);
  std::fputs(report, stdout);
  std::fflush(stdout);
  loop.scene.releaseScene();
  std::free(loop.frameBuffer);
  std::free(loop.depthBuffer);
  freeCamera(loop.camera);
  loop.frameBuffer = nullptr;
  loop.depthBuffer = nullptr;
  loop.camera = nullptr;
  loop.screen = nullptr;
}

int runFrameLoop(Platform& platform, const Scene& scene) {
  FrameLoop loop{platform, scene};
  if (!beginRun(loop)) return 1;
  platform.readKey();
  if (!startFrames(loop)) return 1;
  while (stepFrame(loop)) {
  }
  endRun(loop);
  return 0;
}

}  // namespace veldo::demo
