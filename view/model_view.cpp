#include "model_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "escaped_text.h"

namespace veldo::view {
namespace {

using cli::escapedText;

constexpr double kFov = 60.0;
constexpr double kModelRadius = 100.0;  // the model is scaled to this bounding sphere
constexpr double kFitShare = 0.45;      // of the smaller side, for the sphere's radius
constexpr uint8_t kBackground[3] = {16, 16, 24};
constexpr double kStartYaw = 30.0;
constexpr double kStartPitch = 20.0;

template <class F>
void forEachMesh(Object* root, F f) {
  for (Object* o = root; o != nullptr; o = o->children[0]) f(o);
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
  TextureCache cache;
};

ModelView::ModelView() = default;
ModelView::~ModelView() = default;

bool ModelView::load(const std::string& path, const Sources& sources, std::string& error) {
  path_ = path;
  auto fallback = std::make_unique<ModelMaterial>();
  Loaded<ObjectPtr> loaded = loadMesh(path, &fallback->material);
  if (!loaded) {
    error = loaded.error().reason.empty() ? "cannot read the model" : loaded.error().reason;
    return false;
  }
  ObjectPtr model = loaded.take();
  // Without the file's materials (a reader refusal) every face keeps the default.
  const FileMaterialsPtr file = loadMaterials(path).take();

  // The file's materials that some face uses, in the order faces first use
  // them; faces that name none keep the default material.
  std::vector<std::unique_ptr<ModelMaterial>> used;
  bool fallbackUsed = file == nullptr;
  if (file) {
    applyFileMaterials(*model, *file, [&](uint16_t k) -> Material* {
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
  }
  forEachMesh(model.get(), [&](Object* o) {
    ++meshCount_;
    vertexCount_ += o->vertexCount;
    faceCount_ += o->faceCount;
  });
  if (fallbackUsed || used.empty()) {
    // Grey, with a soft highlight.
    FileMaterial& s = fallback->source;
    std::strcpy(s.name, "default");
    s.diffuse[0] = s.diffuse[1] = s.diffuse[2] = 170;
    s.specular[0] = s.specular[1] = s.specular[2] = 200;
    s.ambient[0] = s.ambient[1] = s.ambient[2] = 40;
    s.shininess = 30;
    s.shininessStrength = 40;
    used.push_back(std::move(fallback));
  }
  // The fallback moved into `used` (or is released here); its Material
  // keeps its address either way, since it lives on the heap.

  // Textures, each file read once; one warning per name that cannot be used.
  std::map<std::string, const Image*> seen;
  std::set<std::string> warned;
  for (auto& mm : used) {
    const std::string name = mm->source.textureFile;
    if (name.empty()) continue;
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
      }
      continue;
    }
    std::string why;
    if (loadImage(found, mm->image, why)) {
      mm->haveImage = true;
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
        }
      }
    } else {
      std::fprintf(stderr, "veldo-view: cannot read the texture %s (%s)\n",
                   escapedText(sources.defaultTexture).c_str(), escapedText(why).c_str());
    }
  }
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

  // 3DS files are right-handed, mostly with z up (some with y up); the
  // camera's space is left-handed with y up and z into the screen.
  // Exchanging y and z (or negating z) turns one into the other, mirror and
  // all, so the model is seen as its author saw it; the mirror turns the
  // corners' order, which flipObject turns back.
  forEachMesh(model.get(), [&](Object* o) {
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      Vertex& v = o->vertices[i];
      if (sources.yUp) {
        v.z = -v.z;
      } else {
        std::swap(v.y, v.z);
      }
    }
  });
  const Bounds box = treeBounds(model.get());
  if (boundsEmpty(box)) {
    error = "the model has no faces with finite corners";
    return false;
  }
  const double* lo = box.min;
  const double* hi = box.max;
  const double half =
      0.5 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
  const double scale = half > 1e-12 ? kModelRadius / half : 1.0;
  moveObject(model.get(), -0.5 * (lo[0] + hi[0]), -0.5 * (lo[1] + hi[1]), -0.5 * (lo[2] + hi[2]));
  scaleObject(model.get(), scale);
  flipObject(model.get());
  recomputeNormals(model.get());
  for (int k = 0; k < 3; ++k) {
    box_[k] = (lo[k] - 0.5 * (lo[k] + hi[k])) * scale;
    box_[k + 3] = (hi[k] - 0.5 * (lo[k] + hi[k])) * scale;
  }
  radius_ = half > 1e-12 ? kModelRadius : 1.0;

  pivot_ = makeObject(0, 0);
  if (!pivot_) {
    error = "out of memory";
    return false;
  }
  model_ = model.release();
  pivot_->children[0] = model_;
  materials_ = std::move(used);

  setVectorLight(lights_[0], {.aboutX = 25, .aboutY = -35}, 0.85);
  setVectorLight(lights_[1], {.aboutX = -60, .aboutY = 50}, 0.35);
  built_ = false;
  resetView();
  return true;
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
  } catch (const std::exception&) {
    camera_.reset();
    return false;
  }
  width_ = width;
  height_ = height;
  apply(settings_);
  placeCamera();  // the fitted distance follows the frame's size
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
  forEachMesh(model_, [&](Object* o) {
    setCullBackfaces(*o, settings.cull);
    setLightBackfaces(*o, !settings.cull);  // both sides lit when both are seen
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
    if (texture != nullptr || environment != nullptr) {
      lit = shaded ? 0.45 : 0.0;
      m.ambient = 0;
    }
    for (int k = 0; k < 3; ++k) {
      m.diffuse[k] = static_cast<int16_t>(m.diffuse[k] * lit);
      m.specular[k] = static_cast<int16_t>(m.specular[k] * (lit > 0 ? 1.0 : 0.0));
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
  std::vector<Material*> all;
  for (auto& mm : materials_) all.push_back(&mm->material);
  veldo::buildPalette(palette_, 1, 255, std::span<Material* const>(all));
  ++paletteVersion_;
  built_ = true;
}

void ModelView::resetView() {
  yaw_ = kStartYaw;
  pitch_ = kStartPitch;
  panX_ = panY_ = 0;
  zoom_ = 1;
  placeCamera();
}

// The bounding sphere, seen from distance d, covers a disc of radius
// projScale * r / sqrt(d^2 - r^2) pixels; the fitted distance makes that
// disc the fit share of the frame's smaller side.
double ModelView::distance() const {
  const int w = std::max(width_, 1), h = std::max(height_, 1);
  const double projScale = w / std::tan(kFov * 0.5 * degToRad);
  const double disc = kFitShare * std::min(w, h);
  return zoom_ * radius_ * std::sqrt(1.0 + (projScale / disc) * (projScale / disc));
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
  camera_->clear();
  beginFrame(frame_, camera_->get());
  addLight(frame_, &lights_[0]);
  addLight(frame_, &lights_[1]);
  addObject(frame_, pivot_.get());
  endFrame(frame_);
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
