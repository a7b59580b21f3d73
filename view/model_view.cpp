#include "model_view.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "escaped_text.h"
#include "scene_import.h"

namespace veldo::view {
namespace {

using cli::escapedText;

constexpr double kFov = 60.0;
constexpr double kModelRadius = 100.0;  // the model is scaled to this bounding sphere
constexpr double kFitShare = 0.85;      // of the frame's sides, for the box's projection
constexpr uint8_t kBackground[3] = {16, 16, 24};
// Material colours: a file's diffuse colour is scaled by kDiffuseScale, so
// that white (255) peaks at 199; with the ambient level (at most
// kMaxAmbient) and the specular highlight no lit colour passes kPeak.
constexpr double kDiffuseScale = 0.78;
constexpr double kMaxAmbient = 20;
constexpr int kPeak = 250;
// The key light and the fill light: together below full light, so that the
// lighting clamps nowhere but where a face looks straight at both.
constexpr double kKeyLight = 0.7;
constexpr double kFillLight = 0.3;
// The edges' colour, in the palette entry that the materials leave free.
constexpr uint8_t kEdgeIndex = 255;
constexpr uint8_t kEdgeColour[3] = {255, 210, 90};
constexpr double kStartYaw = 30.0;
constexpr double kStartPitch = 20.0;
constexpr double kKeyframesPerSecond = 30.0;

// Every Object of the tree below and with `root` that has vertices or faces
// (a mesh), parents before children, child slots in order: the same order
// every time, so that per-mesh lists line up.
template <class F>
void forEachMesh(Object* root, F f) {
  std::vector<Object*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    Object* o = stack.back();
    stack.pop_back();
    for (int slot = 15; slot >= 0; --slot) {
      if (o->children[slot] != nullptr) stack.push_back(o->children[slot]);
    }
    if (o->vertexCount > 0 || o->faceCount > 0) f(o);
  }
}

struct SceneRelease {
  void operator()(Scene3ds* s) const noexcept { freeScene3ds(s); }
};

uint8_t clampByte(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

std::string lowerExtension(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The largest channel of any colour a texture uses.
int brightestColour(const Texture& t) {
  const int n = std::max(1, static_cast<int>(t.colorCount)) * 3;
  return *std::max_element(t.palette, t.palette + n);
}

// The material of faces that name none: grey, with a soft highlight.
void setDefaultMaterial(FileMaterial& s) {
  std::strcpy(s.name, "default");
  s.diffuse[0] = s.diffuse[1] = s.diffuse[2] = 170;
  s.specular[0] = s.specular[1] = s.specular[2] = 200;
  s.ambient[0] = s.ambient[1] = s.ambient[2] = 40;
  s.shininess = 30;
  s.shininessStrength = 40;
}

}  // namespace

const char* fillName(Fill fill) {
  switch (fill) {
    case Fill::solid:
      return "solid";
    case Fill::translucent:
      return "translucent";
    case Fill::texture:
      return "texture";
    case Fill::environment:
      return "env";
    case Fill::perspective:
      return "perspective";
    case Fill::textureEnvironment:
      return "texture-env";
  }
  return "?";
}

bool parseFill(const std::string& name, Fill& fill) {
  for (int i = 0; i < fillCount; ++i) {
    if (name == fillName(static_cast<Fill>(i))) {
      fill = static_cast<Fill>(i);
      return true;
    }
  }
  return false;
}

const char* shadeName(int shade) {
  return shade == 0 ? "none" : shade == 1 ? "flat" : "gouraud";
}

// A library material and what it is made from: the file's material (or the
// default one), its texture image, and the reduced textures made so far.
struct ModelView::ModelMaterial {
  Material material{};
  FileMaterial source{};
  bool fromFile = false;
  Image image;
  bool haveImage = false;
  bool embedded = false;     // the image came from inside the model file
  std::string textureFound;  // the file the texture was read from
  TextureCache cache;
};

ModelView::ModelView() = default;
ModelView::~ModelView() = default;

// Another format, through Assimp: one material per mesh.
bool ModelView::readImported(const std::string& path, ObjectPtr& model, MaterialList& used,
                             std::string& error) {
  import::ImportedScene scene;
  if (!import::importScene(path, scene, error)) return false;
  model = std::move(scene.root);
  meshNames_ = std::move(scene.meshNames);
  std::vector<int> libraryIndex(scene.materials.size(), -1);
  size_t mesh = 0;
  forEachMesh(model.get(), [&](Object* o) {
    const uint32_t k = scene.meshMaterial[mesh++];
    if (libraryIndex[k] < 0) {
      libraryIndex[k] = static_cast<int>(used.size());
      auto mm = std::make_unique<ModelMaterial>();
      import::ImportedMaterial& im = scene.materials[k];
      mm->source = im.file;
      mm->fromFile = true;
      if (!im.embedded.empty()) {
        std::string why;
        if (im.embeddedWidth > 0) {
          resampleImage(im.embeddedWidth, im.embeddedHeight, im.embedded, mm->image);
          mm->haveImage = true;
        } else if (loadImage(im.embedded, mm->image, why)) {
          mm->haveImage = true;
        } else {
          std::fprintf(stderr,
                       "veldo-view: cannot read the texture embedded in material %s (%s); drawn "
                       "in its plain colour\n",
                       escapedText(im.file.name).c_str(), escapedText(why).c_str());
        }
        mm->embedded = mm->haveImage;
      }
      used.push_back(std::move(mm));
    }
    assignMaterial(o, &used[static_cast<size_t>(libraryIndex[k])]->material, 0);
  });
  return true;
}

// A 3DS file: one read of the file for meshes, materials and placement, so
// that a pipe or a FIFO works.
bool ModelView::read3ds(const std::string& path, ModelMaterial& fallback, ObjectPtr& model,
                        MaterialList& used, bool& fallbackUsed, std::string& error) {
  Loaded<ScenePtr> loaded = loadScene(path, &fallback.material);
  if (!loaded) {
    error = loaded.error().reason.empty() ? "cannot read the model" : loaded.error().reason;
    return false;
  }
  scene_ = loaded.take();
  warning_ = scene_->warning.reason;
  // The tree is the view's to turn and draw; the scene keeps what posing
  // it at another frame needs.
  model.reset(scene_->root);
  scene_->root = nullptr;
  const FileMaterials* file = scene_->materials;

  // The file's materials that some face uses, in the order faces first use
  // them; faces that name none keep the default material.
  applySceneMaterials(*scene_, [&](uint16_t k) -> Material* {
    if (k == noFileMaterial) {
      fallbackUsed = true;
      return nullptr;  // the default the reader gave them
    }
    auto mm = std::make_unique<ModelMaterial>();
    mm->source = file->materials[k];
    mm->fromFile = true;
    used.push_back(std::move(mm));
    return &used.back()->material;
  });
  keyframe_ = scene_->frameStart;
  return true;
}

void ModelView::countMeshes(Object* model) {
  if (scene_) {
    // The file's meshes, as the reader read them.
    for (uint32_t i = 0; i < scene_->meshCount; ++i) {
      ++meshCount_;
      vertexCount_ += scene_->meshes[i].object->vertexCount;
      faceCount_ += scene_->meshes[i].object->faceCount;
    }
  } else {
    forEachMesh(model, [&](Object* o) {
      ++meshCount_;
      vertexCount_ += o->vertexCount;
      faceCount_ += o->faceCount;
    });
  }
}

// Textures, each file read once; one warning per name that cannot be used.
void ModelView::findTextures(MaterialList& used, const Sources& sources) {
  std::map<std::string, const Image*> seen;
  std::set<std::string> warned;
  for (auto& mm : used) {
    const std::string name = mm->source.textureFile;
    if (name.empty() || mm->haveImage) continue;
    const TextureLookup lookup = findTexture(name, sources.textureFolders);
    if (sources.verbose && warned.count(name) == 0 && seen.count(lookup.found) == 0) {
      std::string folders;
      for (const std::string& f : lookup.lookedIn) {
        folders += (folders.empty() ? "" : ", ") + escapedText(f);
      }
      std::printf(
          "texture %s: looked in %s; %s\n", escapedText(name).c_str(), folders.c_str(),
          lookup.found.empty() ? "not found" : ("found " + escapedText(lookup.found)).c_str());
    }
    const std::string& found = lookup.found;
    if (found.empty()) {
      if (warned.insert(name).second) {
        std::fprintf(stderr, "veldo-view: texture %s not found; drawn in its plain colour\n",
                     escapedText(name).c_str());
      }
      continue;
    }
    if (auto it = seen.find(found); it != seen.end()) {
      if (it->second != nullptr) {
        mm->image = *it->second;
        mm->haveImage = true;
        mm->textureFound = found;
      }
      continue;
    }
    std::string why;
    if (loadImage(found, mm->image, why)) {
      mm->haveImage = true;
      mm->textureFound = found;
      seen[found] = &mm->image;
    } else {
      seen[found] = nullptr;
      std::fprintf(stderr,
                   "veldo-view: cannot read the texture %s (%s); drawn in its plain colour\n",
                   escapedText(found).c_str(), escapedText(why).c_str());
    }
  }
  if (!sources.defaultTexture.empty()) {
    Image image;
    std::string why;
    if (loadImage(sources.defaultTexture, image, why)) {
      for (auto& mm : used) {
        if (!mm->haveImage) {
          mm->image = image;
          mm->haveImage = true;
          mm->textureFound = sources.defaultTexture;
        }
      }
    } else {
      std::fprintf(stderr, "veldo-view: cannot read the texture %s (%s)\n",
                   escapedText(sources.defaultTexture).c_str(), escapedText(why).c_str());
    }
  }
}

void ModelView::readEnvironment(const Sources& sources) {
  if (!sources.environmentMap.empty()) {
    std::string why;
    haveEnvironment_ = loadImage(sources.environmentMap, environment_, why);
    if (!haveEnvironment_) {
      std::fprintf(stderr,
                   "veldo-view: cannot read the environment map %s (%s); environment fills draw "
                   "plain colours\n",
                   escapedText(sources.environmentMap).c_str(), escapedText(why).c_str());
    }
  }
}

// The file's positions, kept for turning the model to another up axis,
// and which meshes are closed (each edge between two faces, corners of
// the same position counted as one): only those are culled.
void ModelView::studyMeshes(Object* model) {
  forEachMesh(model, [&](Object* o) {
    std::vector<std::array<double, 3>> positions(o->vertexCount);
    std::map<std::array<double, 3>, uint32_t> weld;
    std::vector<uint32_t> id(o->vertexCount);
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      positions[i] = {o->vertices[i].x, o->vertices[i].y, o->vertices[i].z};
      id[i] = weld.emplace(positions[i], i).first->second;
    }
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (uint32_t f = 0; f < o->faceCount; ++f) {
      const Face& face = o->faces[f];
      auto at = [&](int k) { return id[static_cast<size_t>(face.vertices[k] - o->vertices)]; };
      const uint32_t c[3] = {at(0), at(1), at(2)};
      for (int k = 0; k < 3; ++k) {
        ++edges[std::minmax(c[k], c[(k + 1) % 3])];
      }
    }
    // A two-sided material's faces (the reader leaves them unculled) are
    // seen from both sides as well.
    closed_.push_back(
        o->faceCount > 0 && o->cullBackfaces != 0 &&
        std::all_of(edges.begin(), edges.end(), [](auto& e) { return e.second == 2; }));
    fileVertices_.push_back(std::move(positions));
  });
}

// 3DS and STL files mostly have z up, the other formats y up; a scene
// much flatter along the other axis than along the two beside it (a city,
// a terrain, a vehicle from a program of the other habit) has that up.
void ModelView::chooseUp(const Bounds& fileBox, const Sources& sources) {
  up_ = sources.up;
  if (sources.guessUp) {
    const double ex = fileBox.max[0] - fileBox.min[0];
    const double ey = fileBox.max[1] - fileBox.min[1];
    const double ez = fileBox.max[2] - fileBox.min[2];
    const std::string ext = lowerExtension(path_);
    if (!imported_ || ext == ".stl") {
      up_ = ey < 0.5 * std::min(ex, ez) ? Up::y : Up::z;
    } else {
      up_ = ez < 0.5 * std::min(ex, ey) ? Up::z : Up::y;
    }
  }
}

// Which meshes have a face of a two-sided material.
void ModelView::markTwoSided() {
  std::set<const Material*> twoSided;
  for (const auto& mm : materials_) {
    if (mm->source.twoSided != 0) twoSided.insert(&mm->material);
  }
  forEachMesh(model_, [&](Object* o) {
    bool any = false;
    for (uint32_t i = 0; i < o->faceCount && !any; ++i) any = twoSided.count(o->faces[i].material);
    twoSided_.push_back(any);
  });
}

bool ModelView::load(const std::string& path, const Sources& sources, std::string& error) {
  path_ = path;
  auto fallback = std::make_unique<ModelMaterial>();
  MaterialList used;
  bool fallbackUsed = false;
  ObjectPtr model;
  imported_ = import::importable(path);
  if (imported_ ? !readImported(path, model, used, error)
                : !read3ds(path, *fallback, model, used, fallbackUsed, error)) {
    return false;
  }
  countMeshes(model.get());
  if (fallbackUsed || used.empty()) {
    setDefaultMaterial(fallback->source);
    used.push_back(std::move(fallback));
  }
  // The fallback moved into `used` (or is released here); its Material
  // keeps its address either way, since it lives on the heap.

  findTextures(used, sources);
  readEnvironment(sources);
  studyMeshes(model.get());
  const Bounds fileBox = treeBounds(model.get());
  if (boundsEmpty(fileBox)) {
    error = "the model has no faces with finite corners";
    return false;
  }
  chooseUp(fileBox, sources);
  // The camera's space is left-handed with y up and z into the screen,
  // the file's right-handed: each way of turning one into the other
  // mirrors, and the mirror turns the corners' order, which flipObject
  // turns back once.
  flipObject(model.get());
  pivot_ = makeObject(0, 0);
  if (!pivot_) {
    error = "out of memory";
    return false;
  }
  model_ = model.release();
  pivot_->children[0] = model_;
  materials_ = std::move(used);
  markTwoSided();

  setVectorLight(lights_[0], {.aboutX = 25, .aboutY = -35}, kKeyLight);
  setVectorLight(lights_[1], {.aboutX = -60, .aboutY = 50}, kFillLight);
  built_ = false;
  orient();
  resetView();
  return true;
}

const char* upName(Up up) {
  return up == Up::z ? "z" : up == Up::y ? "y" : "x";
}

// Places the file's positions with the up axis pointing up (camera y),
// centres the box of the used finite vertices and scales it to the
// model's radius.
void ModelView::orient(bool refit) {
  size_t mesh = 0;
  forEachMesh(model_, [&](Object* o) {
    const auto& file = fileVertices_[mesh++];
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      const auto& p = file[i];
      Vertex& v = o->vertices[i];
      switch (up_) {
        case Up::z:  // x right, z up, y away from the viewer
          v.x = p[0], v.y = p[2], v.z = p[1];
          break;
        case Up::y:  // x right, y up, z towards the viewer
          v.x = p[0], v.y = p[1], v.z = -p[2];
          break;
        case Up::x:  // y right, x up, z towards the viewer
          v.x = p[1], v.y = p[0], v.z = p[2];
          break;
      }
    }
  });
  // A new frame of the file's animation keeps the place and size the
  // model was given, so that it moves in the view instead of being fitted
  // again.
  if (!refit) {
    moveObject(model_, centre_[0], centre_[1], centre_[2]);
    scaleObject(model_, scale_);
    recomputeNormals(model_);
    return;
  }
  const Bounds box = treeBounds(model_);
  const double* lo = box.min;
  const double* hi = box.max;
  const double half =
      0.5 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
  const double scale = half > 1e-12 ? kModelRadius / half : 1.0;
  for (int k = 0; k < 3; ++k) centre_[k] = -0.5 * (lo[k] + hi[k]);
  scale_ = scale;
  moveObject(model_, centre_[0], centre_[1], centre_[2]);
  scaleObject(model_, scale);
  recomputeNormals(model_);
  for (int k = 0; k < 3; ++k) {
    box_[k] = (lo[k] - 0.5 * (lo[k] + hi[k])) * scale;
    box_[k + 3] = (hi[k] - 0.5 * (lo[k] + hi[k])) * scale;
  }
  radius_ = half > 1e-12 ? kModelRadius : 1.0;
}

bool ModelView::animated() const {
  return scene_ && scene_->nodeCount > 0 && scene_->frameEnd > scene_->frameStart;
}

void ModelView::setFrame(double frame) {
  if (!scene_ || scene_->nodeCount == 0 || !model_) return;
  keyframe_ = frame;
  poseScene(scene_.get(), frame);
  // The posed nodes hold the file's positions again, with the file's
  // corner order: those positions replace the ones kept for turning, the
  // corners are turned back as at loading, and the whole model is turned
  // and placed as before.
  std::vector<const Object*> posed;
  for (uint32_t i = 0; i < scene_->nodeCount; ++i) {
    if (scene_->nodes[i].object != nullptr) posed.push_back(scene_->nodes[i].object);
  }
  std::sort(posed.begin(), posed.end());
  size_t mesh = 0;
  forEachMesh(model_, [&](Object* o) {
    auto& file = fileVertices_[mesh++];
    if (!std::binary_search(posed.begin(), posed.end(), o)) return;
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      file[i] = {o->vertices[i].x, o->vertices[i].y, o->vertices[i].z};
    }
    for (uint32_t f = 0; f < o->faceCount; ++f) {
      Face& face = o->faces[f];
      std::swap(face.vertices[1], face.vertices[2]);
      std::swap(face.texU[1], face.texU[2]);
      std::swap(face.texV[1], face.texV[2]);
    }
  });
  orient(false);
}

void ModelView::advance(double seconds) {
  if (!playing_ || !animated()) return;
  // The keyframer counts 30 frames a second; the run loops over its segment.
  const double start = scene_->frameStart, end = scene_->frameEnd;
  double f = keyframe_ + seconds * kKeyframesPerSecond;
  if (f > end) f = start + std::fmod(f - start, end - start);
  setFrame(f);
}

void ModelView::setUp(Up up) {
  if (pivot_ == nullptr) return;
  up_ = up;
  orient();
  fitView();
}

bool ModelView::hasTexture() const {
  return std::any_of(materials_.begin(), materials_.end(),
                     [](const auto& mm) { return mm->haveImage; });
}

bool ModelView::resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_ && camera_) return true;
  try {
    camera_ = std::make_unique<OwnedCamera>(width, height, 1.0, kFov,
                                            CameraOptions{.trackSpans = false, .depthTest = true});
    shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::exception&) {
    camera_.reset();
    shown_.clear();
    return false;
  }
  width_ = width;
  height_ = height;
  apply(settings_);
  fitView();  // the fitted view follows the frame's size
  return true;
}

Texture* ModelView::reduced(const Image& image, TextureCache& cache, int colors,
                            double brightness) {
  const std::pair<int, int> key{colors, static_cast<int>(std::lround(brightness * 100))};
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.emplace(key, quantizeImage(image, colors, brightness)).first;
  }
  return it->second.get();
}

void ModelView::apply(const Settings& settings) {
  const bool rebuild = !built_ || settings.fill != settings_.fill ||
                       settings.subSpan != settings_.subSpan || settings.shade != settings_.shade;
  settings_ = settings;
  if (camera_) {
    camera_->setDepthTest(settings.depthBuffer);
    setSortOrder(camera_->camera(),
                 settings.depthBuffer ? SortOrder::submission : SortOrder::farToNear);
  }
  // Open meshes (a flare, a decal, a single wall) and those the file marks
  // two-sided are seen from both sides.
  size_t mesh = 0;
  forEachMesh(model_, [&](Object* o) {
    const bool cull = settings.cull && closed_[mesh] && !twoSided_[mesh];
    ++mesh;
    setCullBackfaces(*o, cull);
    setLightBackfaces(*o, !cull);  // both sides lit when both are seen
  });
  if (rebuild) buildPalette();
}

// Each material gets an equal share of the palette's 254 entries, and the
// images are reduced to as many colours as that share can shade:
// - texture or environment map alone: a quarter of the share (four light
//   levels), all of it when unshaded;
// - texture plus environment map (never shaded): the environment map gets
//   the square root of the share, the texture what is left of it.
// Mapped colours are added to the material's lit colour, so the images are
// darkened to leave room for the light.
void ModelView::buildPalette() {
  const int count = static_cast<int>(materials_.size());
  const int share = std::clamp(254 / std::max(count, 1), 1, 254);
  const bool shaded = settings_.shade != 0;
  const int single = shaded && share >= 8 ? share / 4 : shaded ? std::max(1, share / 2) : share;
  const int envColors = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(share))));
  const int texColors = std::max(1, share / envColors);
  const Fill fill = settings_.fill;
  const bool wantsTexture =
      fill == Fill::texture || fill == Fill::perspective || fill == Fill::textureEnvironment;
  const bool wantsEnvironment = fill == Fill::environment || fill == Fill::textureEnvironment;

  for (auto& mm : materials_) {
    const FileMaterial& s = mm->source;
    Material& m = mm->material;
    const Material before = m;
    m = Material{};
    std::memcpy(m.lookup, before.lookup, sizeof m.lookup);
    m.shadeCount = static_cast<uint8_t>(share);
    setShading(m, static_cast<Shading>(settings_.shade));
    m.envScale = 1.0;
    // Transparency and shininess as the library maps them; the colours
    // below.
    materialFromFile(s, m);
    if (fill == Fill::translucent && m.transparency == 0) m.transparency = 1;

    Texture* texture = nullptr;
    Texture* environment = nullptr;
    double lit = 1.0;  // share of the material's own colour beside the images
    if (fill == Fill::textureEnvironment) {
      if (mm->haveImage && haveEnvironment_) {
        texture = reduced(mm->image, mm->cache, texColors, 0.6);
        environment = reduced(environment_, environmentCache_, envColors, 0.5);
      } else if (mm->haveImage) {
        texture = reduced(mm->image, mm->cache, single, shaded ? 0.6 : 1.0);
      } else if (haveEnvironment_) {
        environment = reduced(environment_, environmentCache_, single, shaded ? 0.5 : 1.0);
      }
    } else if (wantsTexture && mm->haveImage) {
      texture = reduced(mm->image, mm->cache, single, shaded ? 0.6 : 1.0);
    } else if (wantsEnvironment && haveEnvironment_) {
      environment = reduced(environment_, environmentCache_, single, shaded ? 0.5 : 1.0);
    }
    const bool mapped = texture != nullptr || environment != nullptr;
    if (mapped) lit = shaded ? 0.45 : 0.0;
    // Honest colours: the brightest colour a material can take (its diffuse
    // colour fully lit, plus the ambient level, plus its brightest map
    // colour) stays below kPeak, and the specular highlight only fills the
    // room left above that; so a white material shades all the way up
    // instead of clipping to white over the lit half of a model.
    const int mapPeak = (texture != nullptr ? brightestColour(*texture) : 0) +
                        (environment != nullptr ? brightestColour(*environment) : 0);
    m.ambient = mapped
                    ? 0
                    : clampByte(std::min(kMaxAmbient,
                                         (s.ambient[0] + s.ambient[1] + s.ambient[2]) / 3.0 * 0.2));
    const double strength = s.shininessStrength / 100.0;
    for (int k = 0; k < 3; ++k) {
      const int diffuse = static_cast<int>(s.diffuse[k] * kDiffuseScale * lit);
      const int room = std::max(0, kPeak - diffuse - m.ambient - mapPeak);
      m.diffuse[k] = static_cast<int16_t>(diffuse);
      m.specular[k] = static_cast<int16_t>(
          lit > 0 ? std::min<double>(room, std::floor(s.specular[k] * strength)) : 0.0);
    }
    m.texture = texture;
    m.envMap = environment;
    // Sub-spans of 2, 4, 8, 16 or 32 pixels: the value's bit count is log2.
    if (fill == Fill::perspective) {
      m.perspective = static_cast<uint8_t>(std::clamp(settings_.subSpan, 2, 32) / 2);
    }
  }

  palette_.fill(0);
  std::copy(kBackground, kBackground + 3, palette_.begin());
  std::copy(kEdgeColour, kEdgeColour + 3, palette_.begin() + 3 * kEdgeIndex);
  std::vector<Material*> all;
  for (auto& mm : materials_) all.push_back(&mm->material);
  veldo::buildPalette(palette_, 1, 255, std::span<Material* const>(all));
  ++paletteVersion_;
  built_ = true;
}

void ModelView::resetView() {
  yaw_ = kStartYaw;
  pitch_ = kStartPitch;
  fitView();
}

void ModelView::fitView() {
  zoom_ = 1;
  fit(fitDistance_, panX_, panY_);
  placeCamera();
}

// The distance at which the model's box, turned as the view turns it,
// spans the fit share of the frame's width or height (the other no more),
// and the sideways shift that centres it. The projection shrinks as the
// distance grows, so halving the interval finds the distance; the shift is
// made good in two steps, since it changes the projection a little.
void ModelView::fit(double& distance, double& shiftX, double& shiftY) const {
  const int w = std::max(width_, 1), h = std::max(height_, 1);
  const double projScale = w / std::tan(kFov * 0.5 * degToRad);
  Matrix4 m = rotation(Axis::y, yaw_);
  composeMatrix(m, rotation(Axis::x, pitch_));
  double corner[8][3];
  double deepest = 0;
  for (int c = 0; c < 8; ++c) {
    transformPoint(m, box_[(c & 1) ? 3 : 0], box_[(c & 2) ? 4 : 1], box_[(c & 4) ? 5 : 2],
                   &corner[c][0], &corner[c][1], &corner[c][2]);
    deepest = std::max(deepest, -corner[c][2]);
  }
  // The projected rectangle (centre-relative pixels) at distance d and shift.
  auto project = [&](double d, double sx, double sy, double r[4]) {
    r[0] = r[1] = HUGE_VAL;
    r[2] = r[3] = -HUGE_VAL;
    for (const auto& p : corner) {
      const double z = p[2] + d;
      const double x = projScale * (p[0] + sx) / z, y = projScale * (p[1] + sy) / z;
      r[0] = std::min(r[0], x);
      r[1] = std::min(r[1], y);
      r[2] = std::max(r[2], x);
      r[3] = std::max(r[3], y);
    }
  };
  auto fits = [&](double d, double sx, double sy) {
    double r[4];
    project(d, sx, sy, r);
    return r[2] - r[0] <= kFitShare * w && r[3] - r[1] <= kFitShare * h &&
           std::max(-r[0], r[2]) <= 0.5 * w && std::max(-r[1], r[3]) <= 0.5 * h;
  };
  auto spans = [&](double d) {
    double r[4];
    project(d, 0, 0, r);
    return r[2] - r[0] <= kFitShare * w && r[3] - r[1] <= kFitShare * h;
  };
  double lo = deepest + 1.0, hi = std::max(2 * lo, 4 * radius_);
  for (int i = 0; i < 60 && !spans(hi); ++i) hi *= 2;
  if (!spans(lo)) {
    for (int i = 0; i < 60; ++i) {
      const double mid = 0.5 * (lo + hi);
      (spans(mid) ? hi : lo) = mid;
    }
    lo = hi;
  }
  distance = lo;
  shiftX = shiftY = 0;
  for (int step = 0; step < 2; ++step) {
    double r[4];
    project(distance, shiftX, shiftY, r);
    shiftX -= 0.5 * (r[0] + r[2]) * distance / projScale;
    shiftY -= 0.5 * (r[1] + r[3]) * distance / projScale;
  }
  // Whatever the shift left over, the whole box stays in the frame.
  for (int i = 0; i < 60 && !fits(distance, shiftX, shiftY); ++i) distance *= 1.02;
}

double ModelView::distance() const {
  return zoom_ * fitDistance_;
}

void ModelView::orbit(double yawDegrees, double pitchDegrees) {
  yaw_ = std::fmod(yaw_ + yawDegrees, 360.0);
  pitch_ = std::clamp(pitch_ + pitchDegrees, -90.0, 90.0);
  placeCamera();
}

void ModelView::zoom(double factor) {
  zoom_ = std::clamp(zoom_ * factor, 0.02, 100.0);
  placeCamera();
}

void ModelView::pan(double dx, double dy) {
  const double projScale = std::max(width_, 1) / std::tan(kFov * 0.5 * degToRad);
  panX_ += dx * distance() / projScale;
  panY_ -= dy * distance() / projScale;
  placeCamera();
}

// The model turns about its own vertical axis (yaw), the pivot tilts it
// towards the viewer (pitch) and carries it in front of the camera.
void ModelView::placeCamera() {
  if (pivot_ == nullptr) return;
  model_->rotX = model_->rotZ = 0;
  model_->rotY = yaw_;
  pivot_->rotX = pitch_;
  pivot_->rotY = pivot_->rotZ = 0;
  pivot_->posX = panX_;
  pivot_->posY = panY_;
  pivot_->posZ = distance();
}

void ModelView::render() {
  if (!camera_ || !pivot_) return;
  beginFrame(frame_, camera_->get());
  addLight(frame_, &lights_[0]);
  addLight(frame_, &lights_[1]);
  addObject(frame_, pivot_.get());
  // Without a span table every row of the frame is handed over and cleared,
  // so the next frame starts from a clear frame and depth buffer. Each run
  // is one row's, touched by one thread.
  uint8_t* const frame = camera_->frameBuffer().data();
  float* const depth = camera_->depthBuffer().data();
  const int width = width_;
  endFrameAndPresent(
      frame_,
      [&](int32_t at, int32_t n) {
        std::memcpy(shown_.data() + at, frame + at, static_cast<size_t>(n));
        if (screen_ == nullptr) return;
        auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(screen_) +
                                                static_cast<ptrdiff_t>(at / width) * screenPitch_);
        toScreenColors(screenColors_, frame + at, row + at % width, n);
      },
      [&](int32_t at, int32_t n) {
        std::memset(frame + at, 0, static_cast<size_t>(n));
        std::fill_n(depth + at, n, 0.0f);
      });
  if (settings_.edges) drawEdges();
}

// The outlines of the faces that face the camera (of every face where both
// sides are seen), one pixel wide, over the presented frame and the screen.
void ModelView::drawEdges() {
  const int w = width_, h = height_;
  auto plot = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    shown_[static_cast<size_t>(y) * w + x] = kEdgeIndex;
    if (screen_ != nullptr) {
      reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(screen_) +
                                  static_cast<ptrdiff_t>(y) * screenPitch_)[x] =
          colors_[kEdgeIndex];
    }
  };
  // Lines between 16.16 screen points, clipped to a margin around the frame
  // so that a corner far outside costs no more than the frame's size.
  auto line = [&](const Vertex& a, const Vertex& b) {
    double x0 = a.screenX / 65536.0, y0 = a.screenY / 65536.0;
    double x1 = b.screenX / 65536.0, y1 = b.screenY / 65536.0;
    const double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
    if (steps > 4.0 * (w + h)) return;  // far beyond the frame: left out
    for (int i = 0; i <= static_cast<int>(steps); ++i) {
      const double t = steps > 0 ? i / steps : 0;
      plot(static_cast<int>(std::floor(x0 + (x1 - x0) * t)),
           static_cast<int>(std::floor(y0 + (y1 - y0) * t)));
    }
  };
  forEachMesh(model_, [&](Object* o) {
    const bool bothSides = !o->cullBackfaces;
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      const Face& f = o->faces[i];
      const Vertex& a = *f.vertices[0];
      const Vertex& b = *f.vertices[1];
      const Vertex& c = *f.vertices[2];
      if (a.screenX == noProjection || b.screenX == noProjection || c.screenX == noProjection) {
        continue;
      }
      // Screen y grows downwards: a face seen from the front turns clockwise.
      const double area = (double(b.screenX) - a.screenX) * (double(c.screenY) - a.screenY) -
                          (double(b.screenY) - a.screenY) * (double(c.screenX) - a.screenX);
      if (!bothSides && area <= 0) continue;
      line(a, b);
      line(b, c);
      line(c, a);
    }
  });
}

void ModelView::printScene(std::FILE* out) const {
  std::fprintf(out, "%s: %d meshes, %llu vertices, %llu faces, %zu materials, %s up\n",
               escapedText(path_).c_str(), meshCount_,
               static_cast<unsigned long long>(vertexCount_),
               static_cast<unsigned long long>(faceCount_), materials_.size(), upName(up_));
  size_t mesh = 0;
  forEachMesh(model_, [&](Object* o) {
    std::set<std::string> names;
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      for (const auto& mm : materials_) {
        if (&mm->material == o->faces[i].material) names.insert(mm->source.name);
      }
    }
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + escapedText(n);
    std::fprintf(out, "  mesh %zu%s%s: %u vertices, %u faces, %s%s; material %s\n", mesh + 1,
                 mesh < meshNames_.size() ? " " : "",
                 mesh < meshNames_.size() ? escapedText(meshNames_[mesh]).c_str() : "",
                 o->vertexCount, o->faceCount, closed_[mesh] ? "closed" : "open",
                 twoSided_[mesh] ? ", two-sided" : "", list.empty() ? "(none)" : list.c_str());
    ++mesh;
  });
  for (const auto& mm : materials_) {
    const FileMaterial& s = mm->source;
    std::string texture = "no texture";
    if (mm->embedded) {
      texture = "texture embedded in the file";
    } else if (s.textureFile[0] != 0) {
      texture = "texture " + escapedText(s.textureFile) +
                (mm->haveImage ? " found as " + escapedText(mm->textureFound) : " missing");
    } else if (mm->haveImage) {
      texture = "texture " + escapedText(mm->textureFound) + " (--texture)";
    }
    std::fprintf(out, "  material %s: diffuse %d %d %d, %s\n", escapedText(s.name).c_str(),
                 s.diffuse[0], s.diffuse[1], s.diffuse[2], texture.c_str());
  }
}

void ModelView::projectedBounds(double& x0, double& y0, double& x1, double& y1) const {
  // The same transformation the renderer makes: the model's turn, then the
  // pivot's turn and position; the camera sits at the origin, unturned.
  Matrix4 m = rotation(Axis::y, yaw_);
  composeMatrix(m, rotation(Axis::x, pitch_));
  Matrix4 t;
  buildTranslation(t, panX_, panY_, distance());
  composeMatrix(m, t);
  const double projScale = std::max(width_, 1) / std::tan(kFov * 0.5 * degToRad);
  x0 = y0 = HUGE_VAL;
  x1 = y1 = -HUGE_VAL;
  for (int c = 0; c < 8; ++c) {
    double x, y, z;
    transformPoint(m, box_[(c & 1) ? 3 : 0], box_[(c & 2) ? 4 : 1], box_[(c & 4) ? 5 : 2], &x, &y,
                   &z);
    if (z <= 0.01) {  // behind the near plane: anywhere
      x0 = y0 = -HUGE_VAL;
      x1 = y1 = HUGE_VAL;
      return;
    }
    const double sx = (width_ >> 1) + projScale * x / z;
    const double sy = (height_ >> 1) - projScale * y / z;
    x0 = std::min(x0, sx);
    x1 = std::max(x1, sx);
    y0 = std::min(y0, sy);
    y1 = std::max(y1, sy);
  }
}

}  // namespace veldo::view
