// A 3DS model in front of the library's camera: its meshes and materials,
// the fill, shading and visibility settings that the keys cycle, the orbit
// camera, and one frame of palette indices at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <veldo/veldo.hpp>

#include "textures.h"

namespace veldo::view {

/// The fills the keys cycle through, in order.
enum class Fill { solid, translucent, texture, environment, perspective, textureEnvironment };
inline constexpr int fillCount = 6;
const char* fillName(Fill fill);
/// Fill by name (as fillName gives it); false when there is none.
bool parseFill(const std::string& name, Fill& fill);

/// Shading: 0 none, 1 flat, 2 Gouraud (the library's shadeMode).
const char* shadeName(int shade);

struct Settings {
  Fill fill = Fill::solid;
  int subSpan = 8;  ///< perspective fill: pixels per sub-span, 2 4 8 16 or 32
  int shade = 2;
  bool depthBuffer = true;  ///< false: faces sorted far to near
  bool cull = true;         ///< back faces of closed meshes culled
  bool edges = false;       ///< the faces' outlines drawn over the frame
};

/// The model's up axis: which of the file's axes points up on screen.
enum class Up { z, y, x };
inline constexpr int upCount = 3;
const char* upName(Up up);

/// What the model needs from outside: where textures are looked for and
/// which image is the environment map (empty: none).
struct Sources {
  std::vector<std::string> textureFolders;
  std::string environmentMap;
  std::string defaultTexture;  ///< for materials without a texture of their own (empty: none)
  bool guessUp = true;         ///< guess the up axis from the model's extent
  Up up = Up::z;               ///< the up axis when not guessed
  bool verbose = false;        ///< list where each texture was looked for and found
};

class ModelView {
 public:
  ModelView();
  ~ModelView();
  ModelView(const ModelView&) = delete;
  ModelView& operator=(const ModelView&) = delete;

  /// Loads the model and its materials and textures; a texture that is
  /// missing or unreadable gives one warning line (on standard error) and
  /// its material's plain colour. False with a one-line reason when the
  /// model cannot be used.
  bool load(const std::string& path, const Sources& sources, std::string& error);

  /// The frame size; buffers and camera follow. False when out of memory
  /// or beyond the camera's range.
  bool resize(int width, int height);
  /// Threads that draw each frame (0: auto); the pictures are the
  /// same for every count.
  void setThreads(int threads) { frame_.setThreads(threads); }
  int width() const { return width_; }
  int height() const { return height_; }

  /// Applies the settings: materials and palette are rebuilt when they change.
  void apply(const Settings& settings);
  const Settings& settings() const { return settings_; }

  /// Where render() also puts each frame in the screen's colours: rows of
  /// `pitch` bytes, each width() pixels of 32 bits, looked up in `colors`
  /// (256 entries, kept by the caller). Null pixels: nowhere. The rows are
  /// written on the frame's threads, band by band as they are drawn.
  void setScreen(uint32_t* pixels, int pitch, const uint32_t* colors) {
    screen_ = pixels;
    screenPitch_ = pitch;
    colors_ = colors;
    if (pixels != nullptr && colors != nullptr) setScreenColors(screenColors_, colors);
  }
  /// Draws one frame into pixels(): the frame is ended in one pass, each
  /// band of rows copied (and converted for the screen) and cleared on the
  /// thread that drew it.
  void render();
  const uint8_t* pixels() const { return shown_.empty() ? nullptr : shown_.data(); }
  /// 256 entries of red, green, blue (0..255); entry 0 is the background.
  const uint8_t* palette() const { return palette_.data(); }
  /// Counts palette rebuilds, so a display can tell when colours changed.
  uint64_t paletteVersion() const { return paletteVersion_; }

  // The camera: turns about the model's centre, distance and sideways shift.
  void orbit(double yawDegrees, double pitchDegrees);
  void zoom(double factor);
  /// Moves the model by (dx, dy) frame pixels at its centre's depth.
  void pan(double dx, double dy);
  void resetView();
  /// Keeps the view's direction and fits the model to the frame again.
  void fitView();
  /// Turns the model so that the file's `up` axis points up, and fits it.
  void setUp(Up up);
  Up up() const { return up_; }

  /// The rectangle (inclusive, frame pixels, possibly beyond the frame) that
  /// the model's bounding box projects into with the current view.
  void projectedBounds(double& x0, double& y0, double& x1, double& y1) const;

  /// What the reader said beside a successful read (a file cut short), or "".
  const std::string& warning() const { return warning_; }

  /// The keyframer's animation of a 3DS file: whether there is one, the
  /// frame shown, and playing it (advance moves it on by that many seconds,
  /// looping over the file's frames, while it plays).
  bool animated() const;
  double frame() const { return keyframe_; }
  void setFrame(double frame);
  bool playing() const { return playing_; }
  void setPlaying(bool playing) { playing_ = playing; }
  void advance(double seconds);

  int meshCount() const { return meshCount_; }
  uint64_t vertexCount() const { return vertexCount_; }
  uint64_t faceCount() const { return faceCount_; }
  int materialCount() const { return static_cast<int>(materials_.size()); }
  /// Whether some material has a texture image to draw.
  bool hasTexture() const;
  /// Writes what the model holds: its meshes, materials and textures, found
  /// and missing.
  void printScene(std::FILE* out) const;
  const std::string& path() const { return path_; }

 private:
  struct ModelMaterial;
  using MaterialList = std::vector<std::unique_ptr<ModelMaterial>>;
  using TextureCache = std::map<std::pair<int, int>, TexturePtr>;

  // The steps of load.
  bool readImported(const std::string& path, ObjectPtr& model, MaterialList& used,
                    std::string& error);
  bool read3ds(const std::string& path, ModelMaterial& fallback, ObjectPtr& model,
               MaterialList& used, bool& fallbackUsed, std::string& error);
  void countMeshes(Object* model);
  static void findTextures(MaterialList& used, const Sources& sources);
  void readEnvironment(const Sources& sources);
  void studyMeshes(Object* model);
  void chooseUp(const Bounds& fileBox, const Sources& sources);
  void markTwoSided();

  Texture* reduced(const Image& image, TextureCache& cache, int colors, double brightness);
  void buildPalette();
  void placeCamera();
  void orient(bool refit = true);
  void fit(double& distance, double& shiftX, double& shiftY) const;

  std::string path_;
  bool imported_ = false;  // read through Assimp
  ScenePtr scene_;         // a 3DS file's scene: what posing the tree needs
  std::string warning_;    // what the reader said beside its result
  double centre_[3] = {};  // moves the turned model's box to the origin
  double scale_ = 1;       // then brings it to the bounding sphere
  double keyframe_ = 0;    // the keyframer's frame shown
  bool playing_ = false;
  std::vector<std::string> meshNames_;  // imported meshes: node and mesh names
  ObjectPtr pivot_;                     // no faces of its own: the model hangs in its slot 0
  Object* model_ = nullptr;             // owned by the pivot
  double radius_ = 1;                   // of the bounding sphere after centring and scaling
  Up up_ = Up::z;
  std::vector<std::vector<std::array<double, 3>>> fileVertices_;  // per mesh, as read
  std::vector<bool> closed_;    // per mesh: every edge joins two faces
  std::vector<bool> twoSided_;  // per mesh: some face's material is marked two-sided
  void drawEdges();
  double fitDistance_ = 1;  // of the model's centre, fitted at zoom 1
  double box_[6] = {};      // min x, y, z, max x, y, z after centring and scaling
  std::vector<std::unique_ptr<ModelMaterial>> materials_;  // used ones; stable addresses
  Image environment_;
  bool haveEnvironment_ = false;
  TextureCache environmentCache_;
  Light lights_[2] = {};

  int width_ = 0, height_ = 0;
  std::vector<uint8_t> shown_;  // the last frame, copied out as it was presented
  uint32_t* screen_ = nullptr;
  int screenPitch_ = 0;
  const uint32_t* colors_ = nullptr;
  ScreenColors screenColors_{};  // colors_, laid out for toScreenColors
  std::unique_ptr<OwnedCamera> camera_;
  FrameContext frame_;
  Palette palette_{};
  uint64_t paletteVersion_ = 0;
  Settings settings_;
  bool built_ = false;

  double distance() const;  // of the model's centre from the camera

  double yaw_ = 0, pitch_ = 0, zoom_ = 1, panX_ = 0, panY_ = 0;
  int meshCount_ = 0;
  uint64_t vertexCount_ = 0, faceCount_ = 0;
};

}  // namespace veldo::view
