// veldo-view: any 3DS model in every fill the renderer has, in a window or
// headless, with screenshots, frame dumps and animated GIFs.
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "escaped_text.h"
#include "gif_writer.h"
#include "indexed_png.h"
#include "installed_data_folder.h"
#include "model_view.h"
#include "options.h"
#include "sdl_video.h"
#include "textures.h"

namespace {

using namespace veldo::view;
using veldo::cli::escapedText;
namespace fs = std::filesystem;

// Checks the command line and the output paths, loads a model, then draws it frame by frame,
// either without a window or in an SDL one. main builds the opener that loads the first model and
// that the window run uses again for a dropped file or a changed one. The shown model sits in one
// unique_ptr which the run functions and Outputs reach by reference, so a replacement takes effect
// for them too. Keys, pressed or scripted, edit a Settings copy or act on the view, and
// scriptedKeys hands that copy to the view before each frame is rendered. Outputs.frame then saves
// the rendered frame, and Outputs.finish has to follow the last one.
constexpr int kDefaultWindowWidth = 1024;
constexpr int kDefaultWindowHeight = 640;
constexpr int kHeadlessWidth = 640;
constexpr int kHeadlessHeight = 480;
constexpr double kRefreshSeconds = 1.0 / 70.0;  // headless GIFs keep the demo's 70 Hz

// Probes that a file can be written, leaving nothing behind that was not there.
bool probeWritable(const std::string& path, std::string& error) {
  std::error_code ec;
  // Whether the file was there has to be known before the probe opens it, since opening creates a
  // missing file.
  const bool existed = fs::exists(path, ec);
  if (existed && fs::is_directory(path, ec)) {
    error = "cannot write " + path + ": it is a directory";
    return false;
  }
  // Append mode creates a missing file but leaves the contents of an existing one alone, where
  // "wb" would empty it before the run has anything to write.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  if (!existed) fs::remove(path, ec);
  return true;
}

// Tries each requested output before the model is loaded, so that a bad path ends the run at once
// instead of after the rendering. A dump folder created here stays, even if a later check fails.
bool checkOutputs(const Options& o, std::string& error) {
  if (!o.screenshot.empty() && !probeWritable(o.screenshot, error)) return false;
  if (!o.gif.empty() && !probeWritable(o.gif, error)) return false;
  if (!o.dumpDir.empty()) {
    std::error_code ec;
    // create_directories also returns false when the folder already exists, so that case is tested
    // first and not taken for an error.
    if (!fs::is_directory(o.dumpDir, ec) && !fs::create_directories(o.dumpDir, ec)) {
      error = "cannot create directory " + o.dumpDir + (ec ? ": " + ec.message() : "");
      return false;
    }
    // The first frame's file stands for all of them; the name has to match the pattern in
    // Outputs::frame, which gives frame-0001.png for number 1.
    if (!probeWritable(o.dumpDir + "/frame-0001.png", error)) return false;
  }
  return true;
}

// The demo's sky map: beside this program (the build's asset folder), else in
// the package's data folder found from where this program is installed.
std::string defaultEnvironmentMap(const char* argv0) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, this candidate is simply left out and the data folder is still
  // tried.
  if (!ec) candidates.push_back(exe.parent_path() / "texture2.pcx");
  const std::string data = veldo::install::installedDataFolder(argv0);
  if (!data.empty()) candidates.push_back(fs::path(data) / "texture2.pcx");
  for (const fs::path& p : candidates) {
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  // An empty result means that no map was found; main warns about it when an environment fill
  // could come up.
  return "";
}

// Whether the run can draw an environment fill: it starts in one, a window
// lets the keys step to one, or the key script steps the fill.
bool mayUseEnvironment(const Options& o) {
  const Fill f = o.settings.fill;
  // In a window the answer is yes whatever the starting fill, because the f key can be pressed at
  // any time.
  if (f == Fill::environment || f == Fill::textureEnvironment || !o.headless) return true;
  return std::any_of(o.keys.begin(), o.keys.end(),
                     [](const ScriptedKey& k) { return k.key == 'f'; });
}

// What a run writes besides the window: frame pictures, the GIF, the
// screenshot. The first failure is reported once and makes the status 2.
class Outputs {
 public:
  // Keeps references to the options and to the owning pointer, so both must outlive this object.
  // Holding the pointer instead of the model lets the next frame come from whichever model is
  // shown by then.
  Outputs(const Options& o, const std::unique_ptr<ModelView>& view) : options_(o), current_(view) {}

  // Call once after each render, with numbers counting from 1 and the time in seconds at which the
  // frame is shown. The dump and the GIF are independent, so a failure in one does not stop the
  // other.
  void frame(int64_t number, double seconds) {
    const ModelView& view_ = *current_;
    if (!options_.dumpDir.empty()) {
      char name[32];
      // Four digits are a minimum: 7 gives /frame-0007.png and 12345 gives /frame-12345.png. Even
      // a 19-digit number needs only 31 bytes with the closing zero.
      std::snprintf(name, sizeof name, "/frame-%04lld.png", static_cast<long long>(number));
      png(options_.dumpDir + name);
    }
    if (!options_.gif.empty()) {
      // The capture is made at the first frame, and that frame's width and height become the size
      // of the whole GIF.
      if (!gif_) {
        gif_ = std::make_unique<veldo::gif::GifCapture>(options_.gif, view_.width(), view_.height(),
                                                        options_.gifEvery);
        gifWidth_ = view_.width();
        gifHeight_ = view_.height();
      }
      // A GIF has one size: frames of another size (the window was
      // resized) are left out.
      if (view_.width() == gifWidth_ && view_.height() == gifHeight_) {
        std::string error;
        if (!gif_->frame(view_.pixels(), view_.palette(), seconds, error)) fail(error);
      }
    }
  }

  // Call once, after the last frame. The end time closes the GIF, and the screenshot shows the
  // view as it was last rendered. If no frame came, there is no capture to close.
  void finish(double endSeconds) {
    if (gif_) {
      std::string error;
      if (!gif_->finish(endSeconds, error)) fail(error);
    }
    if (!options_.screenshot.empty()) png(options_.screenshot);
  }

  bool failed() const { return failed_; }

 private:
  void png(const std::string& path) {
    const ModelView& view_ = *current_;
    std::string error;
    if (!veldo::png::writeIndexedPng(path, view_.pixels(), view_.width(), view_.height(),
                                     view_.palette(), error)) {
      fail(error);
    }
  }
  // A failure does not stop the run: later frames are still drawn and tried, but only the first
  // message is printed. The flag is never cleared and decides the exit status.
  void fail(const std::string& error) {
    if (!failed_) std::fprintf(stderr, "veldo-view: %s\n", escapedText(error).c_str());
    failed_ = true;
  }

  const Options& options_;
  const std::unique_ptr<ModelView>& current_;  // the model shown (another once one is dropped)
  std::unique_ptr<veldo::gif::GifCapture> gif_;
  int gifWidth_ = 0, gifHeight_ = 0;
  bool failed_ = false;
};

// Prints the closing summary on standard output. The time is the mean spent in render() alone, and
// a run that drew no frame prints 0 instead of dividing by zero.
void report(const ModelView& view, int64_t frames, double renderSeconds) {
  double x0, y0, x1, y1;
  view.projectedBounds(x0, y0, x1, y1);
  const Settings& s = view.settings();
  std::printf(
      "%s: %d meshes, %llu vertices, %llu faces, %d materials; %s, %s, %s, %s; %s up; %dx%d; "
      "box %.1f %.1f %.1f %.1f; %lld frames, %.3f ms per frame\n",
      escapedText(view.path()).c_str(), view.meshCount(),
      static_cast<unsigned long long>(view.vertexCount()),
      static_cast<unsigned long long>(view.faceCount()), view.materialCount(), fillName(s.fill),
      shadeName(s.shade), s.depthBuffer ? "depth buffer" : "sorted",
      s.cull ? "culled" : "both sides", upName(view.up()), view.width(), view.height(), x0, y0, x1,
      y1, static_cast<long long>(frames), frames > 0 ? renderSeconds * 1000.0 / frames : 0.0);
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The screenshot key's file: the model's name with the first number from
// 001 on that names no file in the current folder, so none is overwritten.
void screenshot(const ModelView& view) {
  // Only the bare name is kept, so models/ship.3ds gives ship-001.png in the current folder and
  // not beside the model.
  const std::string stem = fs::path(view.path()).stem().string();
  std::error_code ec;
  for (int n = 1; n < 100000; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "-%03d.png", n);
    const std::string name = stem + number;
    // symlink_status looks at the link itself, so a link whose target is missing also counts as
    // taken; following it would report the name as free and the picture would be written through
    // the link.
    if (fs::exists(fs::symlink_status(name, ec))) continue;
    std::string error;
    if (veldo::png::writeIndexedPng(name, view.pixels(), view.width(), view.height(),
                                    view.palette(), error)) {
      std::printf("veldo-view: screenshot %s\n", escapedText(name).c_str());
    } else {
      std::fprintf(stderr, "veldo-view: %s\n", escapedText(error).c_str());
    }
    // Flushed so that the message appears at once when standard output is a pipe, where it would
    // otherwise wait in the buffer.
    std::fflush(stdout);
    return;
  }
}

// Changes to the settings take effect only at the next apply(), which scriptedKeys calls before
// each frame; calls on the view act at once. Scripted and pressed keys both come through here, so
// they behave alike.
void onKey(SDL_Keycode key, Settings& s, ModelView& view, bool& quit) {
  switch (key) {
    case SDLK_ESCAPE:
    case SDLK_q:
      quit = true;
      break;
    case SDLK_f:
      // Steps through the fills in the order of the enum and wraps from the last to the first.
      s.fill = static_cast<Fill>((static_cast<int>(s.fill) + 1) % fillCount);
      break;
    case SDLK_p:
      // The first press only switches to the perspective fill and keeps the sub-span; further
      // presses double it and wrap from 32 to 2. Starting from 16 in another fill, three presses
      // give 16, 32 and 2. The test reads the old fill, so it must come before the assignment
      // below.
      s.subSpan = s.fill != Fill::perspective ? s.subSpan : (s.subSpan >= 32 ? 2 : s.subSpan * 2);
      s.fill = Fill::perspective;
      break;
    case SDLK_s:
      // The three values are 0 none, 1 flat and 2 gouraud, as shadeName reads them.
      s.shade = (s.shade + 1) % 3;
      break;
    case SDLK_z:
      s.depthBuffer = !s.depthBuffer;
      break;
    case SDLK_b:
      s.cull = !s.cull;
      break;
    case SDLK_r:
      // Puts back the starting turn and then fits the view, whereas fitView below keeps the
      // current turn and only resets zoom and shift.
      view.resetView();
      break;
    case SDLK_a:
      view.fitView();
      break;
    case SDLK_k:
      view.setPlaying(!view.playing());
      break;
    case SDLK_u:
      view.setUp(static_cast<Up>((static_cast<int>(view.up()) + 1) % upCount));
      break;
    case SDLK_e:
      s.edges = !s.edges;
      break;
    case SDLK_c:
    case SDLK_F12:
      // Keys are handled before the frame is drawn, so the picture saved is the one rendered last,
      // without settings changed in the same round.
      screenshot(view);
      break;
    case SDLK_i:
      view.printScene(stdout);
      std::fflush(stdout);
      break;
    default:
      break;
  }
}

// Applies the scripted keys due before frame `frame`.
void scriptedKeys(const Options& o, size_t& next, int64_t frame, Settings& s, ModelView& view,
                  bool& quit) {
  // The caller keeps `next` between frames, so each scripted key is applied once. The list has to
  // be in frame order, because a key that is not yet due holds back those behind it. Comparing
  // with <= also lets a key marked for frame 0 act before frame 1.
  for (; next < o.keys.size() && o.keys[next].frame <= frame; ++next) {
    onKey(static_cast<SDL_Keycode>(o.keys[next].key), s, view, quit);
  }
  // Runs even when no scripted key is due, since this is also how the keys pressed in the window
  // reach the view.
  view.apply(s);
}

int runHeadless(const Options& o, std::unique_ptr<ModelView>& current) {
  ModelView& view = *current;
  // The frame must have its size before anything is rendered; resize returns false when its
  // buffers cannot be allocated.
  if (!view.resize(o.width > 0 ? o.width : kHeadlessWidth,
                   o.height > 0 ? o.height : kHeadlessHeight)) {
    std::fprintf(stderr, "veldo-view: out of memory for the frame\n");
    return 1;
  }
  Outputs out(o, current);
  double renderSeconds = 0;
  Settings settings = view.settings();
  size_t nextKey = 0;
  bool quit = false;
  int64_t frames = 0;
  for (int64_t f = 1; f <= o.frames; ++f) {
    scriptedKeys(o, nextKey, f, settings, view, quit);
    // Leaves before the frame is counted, so a quit key scripted for frame 5 gives four frames.
    if (quit) break;
    ++frames;
    // The first frame shows the starting view and pose; turning and animation begin with the
    // second.
    if (f > 1 && o.orbit != 0) view.orbit(o.orbit, 0);
    if (f > 1) view.advance(kRefreshSeconds);
    const auto t0 = std::chrono::steady_clock::now();
    view.render();
    renderSeconds += seconds(std::chrono::steady_clock::now() - t0);
    // Times follow from the frame number and not from the clock, so the GIF does not depend on how
    // fast the machine renders: frame 1 is at 0 s and frame 71 at 1 s.
    out.frame(f, static_cast<double>(f - 1) * kRefreshSeconds);
  }
  // The end lies one refresh after the last frame's time, which gives that frame the same length
  // as the others.
  out.finish(static_cast<double>(frames) * kRefreshSeconds);
  report(view, frames, renderSeconds);
  return out.failed() ? 2 : 0;
}

// Opens the model at `path` (a dropped file, or the watched one changed);
// null, with the reason written, when it cannot be read, and the one shown
// stays.
using Opener = std::function<std::unique_ptr<ModelView>(const std::string& path)>;

// The file's modification time and size, to notice that it changed.
std::pair<fs::file_time_type, uintmax_t> stamp(const std::string& path) {
  // A file that cannot be examined gives a default time and size 0 rather than an error, so a
  // vanished file simply compares as changed.
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  const uintmax_t size = fs::file_size(path, ec);
  return {ec ? fs::file_time_type{} : t, ec ? 0 : size};
}

int runWindow(const Options& o, std::unique_ptr<ModelView>& current, const Opener& open) {
  std::string error;
  if (!veldo::sdl::initVisibleVideo(error)) {
    std::fprintf(stderr, "veldo-view: %s\n", escapedText(error).c_str());
    return 1;
  }
  const bool fixed = o.width > 0;
  // With a given width the frame keeps its size and the window is a multiple of it: 320 by 200 at
  // scale 3 opens as 960 by 600. Otherwise the window comes first and fitFrame derives the frame
  // from it.
  const int winW = fixed ? o.width * o.scale : kDefaultWindowWidth;
  const int winH = fixed ? o.height * o.scale : kDefaultWindowHeight;
  std::string base = fs::path(o.model).filename().string();
  SDL_Window* window = SDL_CreateWindow(("veldo-view: " + base).c_str(), SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, winW, winH,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  // Shown only once the renderer is made: making it can replace the window
  // with another, and a window mapped before that flashes up and goes.
  SDL_Renderer* renderer =
      window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
  // One test covers both failures, since no renderer is tried without a window. The SDL error is
  // printed before the clean-up calls, which could replace it.
  if (renderer == nullptr) {
    std::fprintf(stderr, "veldo-view: no window can be opened: %s (try --headless)\n",
                 SDL_GetError());
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  SDL_ShowWindow(window);
  // SDL reads this hint when a texture is created, so it has to be set before the first one.
  // Nearest sampling keeps enlarged pixels sharp.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_Texture* texture = nullptr;
  int textureW = 0, textureH = 0;
  uint32_t colors[256] = {};
  uint64_t colorsVersion = 0;

  auto fitFrame = [&](ModelView& view) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    if (fixed) {
      view.resize(o.width, o.height);
    } else {
      // A 1024 by 640 output at scale 2 gives a 512 by 320 frame. The lower bound of 1 keeps a
      // window smaller than the scale from asking for an empty frame.
      view.resize(std::max(1, w / o.scale), std::max(1, h / o.scale));
    }
  };
  fitFrame(*current);
  current->resetView();
  auto watched = stamp(current->path());
  auto pendingStamp = watched;
  auto lastWatch = std::chrono::steady_clock::now();
  // Replaces the model shown; the settings that the keys chose stay.
  // The path is a copy: it may be the path of the model it replaces.
  auto reopen = [&](const std::string path, const Settings& settings) {
    std::unique_ptr<ModelView> next = open(path);
    // The opener has already written the reason, and the model shown is left untouched.
    if (!next) return;
    Settings s = settings;
    if (!o.fillGiven) s.fill = next->hasTexture() ? Fill::perspective : s.fill;
    next->apply(s);
    fitFrame(*next);
    next->resetView();
    // The new view is set up completely before it takes over. This assignment destroys the old
    // one, so references to it taken earlier are dead from here on.
    current = std::move(next);
    base = fs::path(path).filename().string();
    watched = stamp(path);
  };

  Outputs out(o, current);
  Settings settings = current->settings();
  const auto start = std::chrono::steady_clock::now();
  auto lastTitle = start;
  int64_t frames = 0, framesSinceTitle = 0;
  double renderSeconds = 0, renderSinceTitle = 0;
  bool quit = false;
  bool dragging = false;
  size_t nextKey = 0;
  double lastShown = 0;
  while (!quit) {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      // Taken anew for each event, because a dropped file may have replaced the model during the
      // one before.
      ModelView& view = *current;
      if (e.type == SDL_QUIT) {
        quit = true;
      } else if (e.type == SDL_DROPFILE) {
        // A file dropped on the window is opened in place of this one.
        const std::string path = e.drop.file != nullptr ? e.drop.file : "";
        // SDL leaves the name to the program to free, so it is copied into the string first.
        SDL_free(e.drop.file);
        if (!path.empty()) reopen(path, settings);
      } else if (e.type == SDL_KEYDOWN) {
        onKey(e.key.keysym.sym, settings, view, quit);
      } else if (e.type == SDL_MOUSEBUTTONDOWN) {
        dragging = true;
      } else if (e.type == SDL_MOUSEBUTTONUP) {
        // Another button may still be held when one is released; the drag then goes on.
        dragging = (SDL_GetMouseState(nullptr, nullptr) != 0);
      } else if (e.type == SDL_MOUSEMOTION && dragging) {
        const bool panning = (e.motion.state & SDL_BUTTON_RMASK) != 0 ||
                             (e.motion.state & SDL_BUTTON_MMASK) != 0 ||
                             (SDL_GetModState() & KMOD_SHIFT) != 0;
        if (panning) {
          // The mouse moves in window pixels and pan expects frame pixels: 10 pixels at scale 2
          // move the model by 5.
          view.pan(static_cast<double>(e.motion.xrel) / o.scale,
                   static_cast<double>(e.motion.yrel) / o.scale);
        } else if ((e.motion.state & SDL_BUTTON_LMASK) != 0) {
          // Each window pixel turns the model by 0.4 degrees, so a drag of 100 pixels makes 40.
          view.orbit(e.motion.xrel * 0.4, e.motion.yrel * 0.4);
        }
      } else if (e.type == SDL_MOUSEWHEEL) {
        // The factor applies to the distance: one notch up multiplies it by 0.9 and comes nearer,
        // one notch down divides it by 0.9.
        view.zoom(std::pow(0.9, e.wheel.y));
      } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        fitFrame(view);
      }
    }
    // --watch: the file is looked at twice a second, and read again once it
    // has changed and stayed the same for one look (so that a file being
    // written is not read half done).
    if (o.watch && std::chrono::steady_clock::now() - lastWatch >= std::chrono::milliseconds(500)) {
      lastWatch = std::chrono::steady_clock::now();
      const auto now = stamp(current->path());
      if (now != watched) {
        // If a save changes the stamp from A to B, the first look only notes B and the next one,
        // seeing B again, reloads. If it sees C instead, C becomes the stamp to wait for.
        if (now == pendingStamp) {
          reopen(current->path(), settings);
        }
        pendingStamp = now;
      }
    }
    // Fetched after the events and the watch, since either may have replaced the model.
    ModelView& view = *current;
    // The count goes up only after presenting, so frames + 1 is the number of the frame about to
    // be drawn.
    scriptedKeys(o, nextKey, frames + 1, settings, view, quit);
    if (quit) break;
    if (frames > 0 && o.orbit != 0) view.orbit(o.orbit, 0);
    if (frames > 0) view.advance(kRefreshSeconds);

    // The texture must match the frame exactly, as render() writes the rows straight into it, so
    // it is made again whenever the frame's size differs.
    if (texture == nullptr || textureW != view.width() || textureH != view.height()) {
      if (texture != nullptr) SDL_DestroyTexture(texture);
      textureW = view.width();
      textureH = view.height();
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  textureW, textureH);
    }
    if (colorsVersion != view.paletteVersion()) {
      const uint8_t* p = view.palette();
      for (int i = 0; i < 256; ++i) {
        // Packs a red, green, blue triple into an opaque ARGB pixel: the background 16, 16, 24
        // becomes 0xff101018.
        colors[i] =
            0xff000000u | (uint32_t{p[3 * i]} << 16) | (uint32_t{p[3 * i + 1]} << 8) | p[3 * i + 2];
      }
      colorsVersion = view.paletteVersion();
    }
    // The frame goes straight into the window's texture in the screen's
    // colours, each band of rows converted by the thread that drew it.
    void* pixels = nullptr;
    int pitch = 0;
    const bool locked =
        texture != nullptr && SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0;
    // Without a locked texture the view gets no screen and still renders into its own frame, so
    // the output files are still written. The pitch is in bytes, not pixels.
    view.setScreen(locked ? static_cast<uint32_t*>(pixels) : nullptr, pitch, colors);
    const auto t0 = std::chrono::steady_clock::now();
    view.render();
    const double took = seconds(std::chrono::steady_clock::now() - t0);
    // The pixel pointer is valid only while the texture is locked, so the view has to let go of it
    // before the unlock.
    view.setScreen(nullptr, 0, nullptr);
    if (locked) SDL_UnlockTexture(texture);
    renderSeconds += took;
    renderSinceTitle += took;
    SDL_RenderClear(renderer);
    if (fixed) {
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    } else {
      // The frame is drawn at exactly its scale, not stretched: a window 1025 pixels wide at scale
      // 2 has a 512-pixel frame covering 1024, and the last column keeps the clear colour.
      const SDL_Rect dst{0, 0, textureW * o.scale, textureH * o.scale};
      SDL_RenderCopy(renderer, texture, nullptr, &dst);
    }
    SDL_RenderPresent(renderer);
    ++frames;
    ++framesSinceTitle;
    const auto now = std::chrono::steady_clock::now();
    // Measured after presenting, so in a window the GIF's times follow the real pace, unlike the
    // fixed steps of a headless run.
    lastShown = seconds(now - start);
    out.frame(frames, lastShown);

    // The title is renewed at most four times a second, with means over the frames since the last
    // change. At least the current frame has been counted by then, so the division below is never
    // by zero.
    if (seconds(now - lastTitle) >= 0.25) {
      const Settings& s = view.settings();
      char title[256];
      char fill[32];
      if (s.fill == Fill::perspective) {
        std::snprintf(fill, sizeof fill, "perspective/%d", s.subSpan);
      } else {
        std::snprintf(fill, sizeof fill, "%s", fillName(s.fill));
      }
      std::snprintf(title, sizeof title,
                    "veldo-view: %s | %s | %s | %s%s | %s up | %.2f ms | %.0f fps", base.c_str(),
                    fill, shadeName(s.shade), s.depthBuffer ? "depth" : "sorted",
                    s.cull ? "" : " | both sides", upName(view.up()),
                    renderSinceTitle * 1000.0 / framesSinceTitle,
                    framesSinceTitle / seconds(now - lastTitle));
      SDL_SetWindowTitle(window, title);
      lastTitle = now;
      framesSinceTitle = 0;
      renderSinceTitle = 0;
    }
    // A frame limit of 0 means that the window stays open until it is closed or a quit key comes.
    if (o.frames != 0 && frames >= o.frames) quit = true;
  }
  // The last frame lasts as long as frames did on average.
  out.finish(frames > 0 ? lastShown + lastShown / static_cast<double>(frames) : 0);
  // Released in the reverse order of creation: the texture belongs to the renderer and the
  // renderer to the window.
  if (texture != nullptr) SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  report(*current, frames, renderSeconds);
  return out.failed() ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "veldo-view: %s\n", escapedText(error).c_str());
    return 2;
  }
  if (o.help) {
    printUsage(stdout);
    return 0;
  }
  if (!checkOutputs(o, error)) {
    std::fprintf(stderr, "veldo-view: %s\n", escapedText(error).c_str());
    return 2;
  }
  Sources sources;
  sources.textureFolders = textureFolders(o.model, o.textureFolders);
  sources.guessUp = o.guessUp;
  sources.up = o.up;
  sources.verbose = o.verbose;
  sources.defaultTexture = o.defaultTexture;
  sources.environmentMap =
      o.environmentMap.empty() ? defaultEnvironmentMap(argv[0]) : o.environmentMap;
  // Shared by the first load and by later replacements. It refers to locals of main, which outlive
  // both run functions. The texture folders are worked out again for each path, since a dropped
  // file may lie in another folder.
  auto open = [&](const std::string& path) {
    Sources for_ = sources;
    for_.textureFolders = textureFolders(path, o.textureFolders);
    auto view = std::make_unique<ModelView>();
    std::string why;
    if (!view->load(path, for_, why)) {
      std::fprintf(stderr, "veldo-view: %s: %s\n", escapedText(path).c_str(),
                   escapedText(why).c_str());
      // Returning null tells the caller to keep what it has; for the first model that means ending
      // with status 1.
      view.reset();
    } else {
      view->setThreads(o.threads);
      if (!view->warning().empty()) {
        std::fprintf(stderr, "veldo-view: %s: warning: %s\n", escapedText(path).c_str(),
                     escapedText(view->warning()).c_str());
      }
      // Needs the loaded scene, so it follows load(); for a file without keyframer nodes setFrame
      // does nothing.
      if (o.frameGiven) view->setFrame(o.frame);
    }
    return view;
  };
  std::unique_ptr<ModelView> current = open(o.model);
  if (!current) return 1;
  ModelView& view = *current;
  if (sources.environmentMap.empty() && mayUseEnvironment(o)) {
    std::fprintf(stderr,
                 "veldo-view: the demo's sky map texture2.pcx is neither beside this program nor "
                 "in the package's data folder; environment fills draw plain colours (--env IMAGE "
                 "names a map)\n");
  }
  Settings s = o.settings;
  // Textures that were found are shown from the start.
  if (!o.fillGiven && view.hasTexture()) s.fill = Fill::perspective;
  // Must come before either run, as both take their working copy of the settings from the view.
  view.apply(s);
  return o.headless ? runHeadless(o, current) : runWindow(o, current, open);
}
