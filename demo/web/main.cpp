// veldo-web: the demonstration in a web page. The page passes its URL
// parameters as arguments (?frames=N&keys=SCRIPT become --frames=N
// --keys=SCRIPT), takes the start key itself and calls veldoStart, then
// hands on its keys with veldoKey; each animation frame of the page runs
// one frame of the loop and draws it into the canvas.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <string>

#include "browser_platform.h"
#include "frame_loop.h"
#include "options.h"
#include "scene.h"

namespace veldo::demo {
namespace {

// What the page sees of the run, on the canvas element: its state
// ("waiting" for the start key, "running", "ended", "failed"), the frames
// drawn and the keys the loop read, as a key script.
EM_JS(void, tellPage, (const char* state, double frames, const char* keys), {
  let canvas = Module.veldoCanvas;
  canvas.dataset.frames = String(frames);
  canvas.dataset.keys = UTF8ToString(keys);
  canvas.dataset.state = UTF8ToString(state);
  if (Module.veldoStateChanged) Module.veldoStateChanged(canvas.dataset.state);
});

// The run lives as long as the page.
BrowserPlatform* platform = nullptr;
Scene scene;
FrameLoop* loop = nullptr;
bool started = false;

void tell(const char* state) {
  tellPage(state, static_cast<double>(loop != nullptr ? loop->frames : 0),
           platform != nullptr ? platform->keysRead().c_str() : "");
}

EM_BOOL animationFrame(double, void*) {
  const bool more = stepFrame(*loop);
  platform->showScreen();
  if (more) {
    tell("running");
    return EM_TRUE;
  }
  endRun(*loop);
  tell("ended");
  return EM_FALSE;
}

}  // namespace
}  // namespace veldo::demo

extern "C" {

/// The start key (or a click) on the page: graphics mode, then one frame
/// per animation frame of the page until Esc.
EMSCRIPTEN_KEEPALIVE void veldoStart() {
  using namespace veldo::demo;
  if (loop == nullptr || started) return;
  started = true;
  if (!startFrames(*loop)) {
    tell("failed");
    return;
  }
  tell("running");
  emscripten_request_animation_frame_loop(animationFrame, nullptr);
}

/// A key pressed on the page while the frames run, by its character code.
EMSCRIPTEN_KEEPALIVE void veldoKey(int code) {
  using namespace veldo::demo;
  if (platform != nullptr && started) platform->pressKey(code);
}

}  // extern "C"

int main(int argc, char** argv) {
  using namespace veldo::demo;
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "veldo-demo: %s\n", error.c_str());
    tell("failed");
    return 2;
  }
  platform = new BrowserPlatform(keySchedule(options));
  scene = demoScene();
  loop = new FrameLoop{*platform, scene};
  if (!beginRun(*loop)) {
    tell("failed");
    return 1;
  }
  // A fixed frame count or key script makes the run a scripted one, as
  // headless: the start key counts as pressed.
  if (options.frames != 0 || !options.keys.empty()) {
    veldoStart();
  } else {
    tell("waiting");
  }
  return 0;
}
