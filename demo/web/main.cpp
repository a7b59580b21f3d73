// veldo-web: the demonstration in a web page. The page passes its URL
// parameters as arguments (?frames=N&keys=SCRIPT become --frames=N
// --keys=SCRIPT), takes the start key itself and calls veldoStart, then
// hands on its keys with veldoKey; each animation frame of the page runs
// one frame of the loop and draws it into the canvas. After the end, a key
// calls veldoRestart: the program again, as if started anew.
#include <emscripten.h>
#include <emscripten/html5.h>
#include <veldo/raster/span_simd_p.h>

#include <cstdio>
#include <string>

#include "browser_platform.h"
#include "frame_loop.h"
#include "options.h"
#include "page_options.h"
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

// Which span loops the fillers run, on the canvas element (data-spans):
// "WASM" in the SIMD128 module, "scalar" in the other, so that the page and
// its test can tell what was loaded from what runs.
EM_JS(void, tellSpans, (const char* name),
      { Module.veldoCanvas.dataset.spans = UTF8ToString(name); });

// The run; a new run after the end replaces it.
Options options;
BrowserPlatform* platform = nullptr;
Scene scene;
FrameLoop* loop = nullptr;
bool started = false;
bool ended = false;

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
  ended = true;
  tell("ended");
  return EM_FALSE;
}

// Start-up up to the start key, as the program's: the banner, the scene's
// lines, the key help and "Hit any key to begin". False when the scene
// cannot be loaded.
bool setUp() {
  delete loop;
  delete platform;
  platform = new BrowserPlatform(keySchedule(options));
  loop = new FrameLoop{*platform, scene};
  started = false;
  ended = false;
  if (!beginRun(*loop)) {
    tell("failed");
    return false;
  }
  return true;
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

/// A key or a tap once a run has ended: the program again from its start,
/// the key counting as the start key.
EMSCRIPTEN_KEEPALIVE void veldoRestart() {
  using namespace veldo::demo;
  if (loop == nullptr || !ended) return;
  if (setUp()) veldoStart();
}

/// A key pressed on the page while the frames run, by its character code.
EMSCRIPTEN_KEEPALIVE void veldoKey(int code) {
  using namespace veldo::demo;
  if (platform != nullptr && started) platform->pressKey(code);
}

}  // extern "C"

int main(int argc, char** argv) {
  using namespace veldo::demo;
  const veldo::raster::SpanKernels* spans = veldo::raster::spanKernels();
  tellSpans(spans != nullptr ? spans->name : "scalar");
  std::string error;
  if (!parsePageOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "veldo-demo: %s\n", error.c_str());
    tell("failed");
    return 2;
  }
  scene = demoScene();
  if (!setUp()) return 1;
  // A fixed frame count or key script makes the run a scripted one, as
  // headless: the start key counts as pressed.
  if (options.frames != 0 || !options.keys.empty()) {
    veldoStart();
  } else {
    tell("waiting");
  }
  return 0;
}
