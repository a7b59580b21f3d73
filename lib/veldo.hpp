// Veldo 3D for C++ programs: owning handles, enums and spans over the
// library's records (veldo.h).
//
// The records stay what they are: plain structs whose fields a program reads
// and writes directly, and every record function remains available. This
// layer adds what a C++ program expects around them:
// - handles (std::unique_ptr with the library's own release functions), so
//   that nothing needs a free* call: ObjectPtr, TexturePtr, CameraPtr,
//   LightPtr, FileMaterialsPtr;
// - enums for the numeric codes (fill type, shading, light type, rotation
//   axis, sort order) and bool for the bytes that are switches;
// - lights made from what their numbers mean (a vector light's turn, a
//   point light's position);
// - loaders from a path or from bytes in memory that return the object or
//   the reader's reason for refusing it;
// - presentSpans and endFrameAndPresent with any callables, and cameras that
//   borrow their buffers as spans or own them.
//
// Errors: functions that make a record return an empty handle when memory
// runs out (or, for a camera, when a buffer is too small); loaders return
// a Loaded with the reader's reason, the way for C++ code to get a read
// error (io/read_error.h lists the others, for code on the records). OwnedCamera's constructor
// throws std::bad_alloc and std::invalid_argument, as a standard container would.
#pragma once

#include <veldo/veldo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace veldo {

// ---- codes -----------------------------------------------------------------
//
// The records keep their byte codes (Material::fillType, Light::type, ...),
// which the library reads and writes; these enums are the typed view over
// them, with the record field's own type as their underlying type. code()
// gives an enumerator's byte, and the static_asserts below tie every
// enumerator to the code its record documents.

/// A material's fill (Material::fillType).
enum class FillType : uint8_t {
  solid = 0,
  texture = 1,
  environment = 2,
  textureEnvironment = 3,
  translucent = 4,
};

/// Shading requested (Material::shadeMode) or used (Material::fillShade).
enum class Shading : uint8_t { none = 0, flat = 1, gouraud = 2 };

/// Light::type.
enum class LightType : uint8_t { off = 0, vector = 1, point = 2 };

/// The axis of buildRotation.
enum class Axis : uint8_t { x = 1, y = 2, z = 3 };

/// Camera::sortOrder.
enum class SortOrder : int8_t { submission = 0, farToNear = 1, nearToFar = -1 };

/// The record's byte for an enumerator.
template <class E>
requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> code(E e) noexcept {
  return static_cast<std::underlying_type_t<E>>(e);
}

static_assert(std::is_same_v<std::underlying_type_t<FillType>, decltype(Material::fillType)>);
static_assert(code(FillType::solid) == 0 && code(FillType::texture) == 1 &&
              code(FillType::environment) == 2 && code(FillType::textureEnvironment) == 3 &&
              code(FillType::translucent) == 4);
static_assert(std::is_same_v<std::underlying_type_t<Shading>, decltype(Material::fillShade)> &&
              std::is_same_v<std::underlying_type_t<Shading>, decltype(Material::shadeMode)>);
static_assert(code(Shading::none) == 0 && code(Shading::flat) == 1 && code(Shading::gouraud) == 2);
static_assert(std::is_same_v<std::underlying_type_t<LightType>, decltype(Light::type)>);
static_assert(code(LightType::off) == 0 && code(LightType::vector) == 1 &&
              code(LightType::point) == 2);
// buildRotation takes the axis as Axis's underlying type (the cast names an
// overload of exactly that signature, or does not compile).
static_assert(
    sizeof(static_cast<void (*)(Matrix4&, std::underlying_type_t<Axis>, double)>(&buildRotation)));
static_assert(code(Axis::x) == 1 && code(Axis::y) == 2 && code(Axis::z) == 3);
static_assert(std::is_same_v<std::underlying_type_t<SortOrder>, decltype(Camera::sortOrder)>);
static_assert(code(SortOrder::submission) == 0 && code(SortOrder::farToNear) == 1 &&
              code(SortOrder::nearToFar) == -1);

/// The fill prepareMaterial chose (Material::fillType).
inline FillType fillType(const Material& m) {
  return static_cast<FillType>(m.fillType);
}
/// The shading prepareMaterial chose (Material::fillShade).
inline Shading shading(const Material& m) {
  return static_cast<Shading>(m.fillShade);
}
/// Requests a shading (Material::shadeMode).
inline void setShading(Material& m, Shading s) {
  m.shadeMode = code(s);
}
/// Material::transparency as a switch.
inline void setTranslucent(Material& m, bool on) {
  m.transparency = on ? 1 : 0;
}
/// Material::perspective as a switch.
inline void setPerspective(Material& m, bool on) {
  m.perspective = on ? 1 : 0;
}

/// Light::type as its enum.
inline LightType lightType(const Light& l) {
  return static_cast<LightType>(l.type);
}

/// Object::cullBackfaces as a switch (this object only).
inline void setCullBackfaces(Object& o, bool on) {
  o.cullBackfaces = on ? 1 : 0;
}
/// Object::lightBackfaces as a switch (this object only).
inline void setLightBackfaces(Object& o, bool on) {
  o.lightBackfaces = on ? 1 : 0;
}

/// Camera::vertexLighting as a switch.
inline void setVertexLighting(Camera& c, bool on) {
  c.vertexLighting = on ? 1 : 0;
}
/// Camera::envMapping as a switch.
inline void setEnvMapping(Camera& c, bool on) {
  c.envMapping = on ? 1 : 0;
}
/// Camera::sortOrder as its enum.
inline void setSortOrder(Camera& c, SortOrder order) {
  c.sortOrder = code(order);
}

/// buildRotation with the axis as its enum.
inline void buildRotation(Matrix4& m, Axis axis, double degrees) {
  buildRotation(m, code(axis), degrees);
}
/// A rotation about `axis` by `degrees`.
inline Matrix4 rotation(Axis axis, double degrees) {
  Matrix4 m;
  buildRotation(m, axis, degrees);
  return m;
}

// ---- handles ---------------------------------------------------------------

/// ObjectPtr's deleter: freeObject.
struct ObjectRelease {
  /// Releases the record; null is ignored.
  void operator()(Object* o) const noexcept { freeObject(o); }
};
/// TexturePtr's deleter: freeTexture.
struct TextureRelease {
  /// Releases the record; null is ignored.
  void operator()(Texture* t) const noexcept { freeTexture(t); }
};
/// CameraPtr's deleter: freeCamera.
struct CameraRelease {
  /// Releases the record; null is ignored.
  void operator()(Camera* c) const noexcept { freeCamera(c); }
};
/// LightPtr's deleter: freeLight.
struct LightRelease {
  /// Releases the record; null is ignored.
  void operator()(Light* l) const noexcept { freeLight(l); }
};
/// FileMaterialsPtr's deleter: freeFileMaterials.
struct FileMaterialsRelease {
  /// Releases the record; null is ignored.
  void operator()(FileMaterials* m) const noexcept { freeFileMaterials(m); }
};

/// An object tree (the root owns its children).
using ObjectPtr = std::unique_ptr<Object, ObjectRelease>;
/// A texture and its palette.
using TexturePtr = std::unique_ptr<Texture, TextureRelease>;
/// A camera; the buffers it points at are not its own (see OwnedCamera).
using CameraPtr = std::unique_ptr<Camera, CameraRelease>;
/// A light.
using LightPtr = std::unique_ptr<Light, LightRelease>;
/// What load3dsMaterials read from a 3DS file.
using FileMaterialsPtr = std::unique_ptr<FileMaterials, FileMaterialsRelease>;
/// ScenePtr's deleter: freeScene3ds.
struct SceneRelease {
  /// Releases the record; null is ignored.
  void operator()(Scene3ds* s) const noexcept { freeScene3ds(s); }
};
/// What load3dsScene read from a 3DS file.
using ScenePtr = std::unique_ptr<Scene3ds, SceneRelease>;

/// newObject: zero-filled arrays, cullBackfaces on. Empty when memory runs out.
inline ObjectPtr makeObject(uint32_t vertexCount, uint32_t faceCount) {
  return ObjectPtr(newObject(vertexCount, faceCount));
}
/// copyObject: a deep copy sharing the materials. Empty when memory runs out.
inline ObjectPtr copy(const Object& object) {
  return ObjectPtr(copyObject(&object));
}

// ---- lights ----------------------------------------------------------------
//
// A Light record's x, y, z hold what the renderer reads: for a vector light
// the unit vector from the scene toward the light, for a point light its
// position, both in world space. setLight fills them from what a caller
// thinks in: a vector light from three turns in degrees, a point light from
// its position. The functions below keep those two apart.

/// A vector light's turn, in degrees: (0, 0, -1) turned about x first, then
/// y, then z (buildRotation's axes 1, 2, 3) is the direction toward the
/// light. All zero: the light is on the camera's side of a scene in front of
/// the camera, and shines along +z.
struct LightAngles {
  double aboutX = 0;  ///< degrees about x (axis 1), turned first
  double aboutY = 0;  ///< degrees about y (axis 2), turned next
  double aboutZ = 0;  ///< degrees about z (axis 3), turned last
};

/// A position in world units.
struct WorldPoint {
  double x = 0;  ///< world units
  double y = 0;  ///< world units
  double z = 0;  ///< world units
};

/// Makes `light` a vector light: setLight(type 1) with the turn's angles,
/// which stores the unit vector toward the light in x, y, z.
inline Light& setVectorLight(Light& light, LightAngles turn, double intensity) {
  setLight(&light, code(LightType::vector), turn.aboutX, turn.aboutY, turn.aboutZ, intensity);
  return light;
}
/// Makes `light` a point light at `position`.
inline Light& setPointLight(Light& light, WorldPoint position, double intensity) {
  setLight(&light, code(LightType::point), position.x, position.y, position.z, intensity);
  return light;
}
/// A new vector light (setVectorLight). Empty when memory runs out.
inline LightPtr makeVectorLight(LightAngles turn, double intensity) {
  LightPtr light(newLight());
  if (light) setVectorLight(*light, turn, intensity);
  return light;
}
/// A new point light (setPointLight). Empty when memory runs out.
inline LightPtr makePointLight(WorldPoint position, double intensity) {
  LightPtr light(newLight());
  if (light) setPointLight(*light, position, intensity);
  return light;
}
/// A vector light's unit vector from the scene toward the light, world
/// space, as the renderer reads it (the record's x, y, z).
inline std::array<double, 3> towardLight(const Light& vectorLight) noexcept {
  return {vectorLight.x, vectorLight.y, vectorLight.z};
}
/// A point light's position, world units (the record's x, y, z).
inline WorldPoint lightPosition(const Light& pointLight) noexcept {
  return {pointLight.x, pointLight.y, pointLight.z};
}

// ---- loading ---------------------------------------------------------------

/// What a loader gives: the record, or the reader's reason for refusing it.
template <class Handle>
class Loaded {
 public:
  /// The loader's result: a handle (empty after a refusal) and its outcome.
  Loaded(Handle value, ReadError error) : value_(std::move(value)), error_(std::move(error)) {}

  /// True when the load succeeded.
  explicit operator bool() const noexcept { return value_ != nullptr; }
  /// The record (null after a refusal).
  auto* operator->() const noexcept { return value_.get(); }
  /// The record; only after a success.
  auto& operator*() const noexcept { return *value_; }
  /// The record, still owned here (null after a refusal).
  auto* get() const noexcept { return value_.get(); }
  /// The handle, moved out (empty after a refusal).
  Handle take() noexcept { return std::move(value_); }
  /// Why the file was refused; kind none after a success.
  const ReadError& error() const noexcept { return error_; }

 private:
  Handle value_;
  ReadError error_;
};

/// The meshes of a 3DS file (load3ds), every face with `material`.
///
/// The faces point at `material` (which may be null); it is not copied, so
/// it must outlive the mesh and every copy made of it: keep the Material in
/// something that lives longer than the ObjectPtr, or declare it first.
inline Loaded<ObjectPtr> loadMesh(const std::filesystem::path& file, Material* material) {
  ReadError error;
  ObjectPtr object(load3ds(file.string().c_str(), material, &error));
  return {std::move(object), std::move(error)};
}
/// The meshes of 3DS bytes held in memory; `material` as above (the bytes
/// are not needed once it returns).
inline Loaded<ObjectPtr> loadMesh(std::span<const std::byte> bytes, Material* material) {
  ReadError error;
  ObjectPtr object(load3dsFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     material, &error));
  return {std::move(object), std::move(error)};
}

/// An 8-bit PCX image (loadPcxTexture).
inline Loaded<TexturePtr> loadTexture(const std::filesystem::path& file) {
  ReadError error;
  TexturePtr texture(loadPcxTexture(file.string().c_str(), &error));
  return {std::move(texture), std::move(error)};
}
/// An 8-bit PCX image held in memory.
inline Loaded<TexturePtr> loadTexture(std::span<const std::byte> bytes) {
  ReadError error;
  TexturePtr texture(loadPcxTextureFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), &error));
  return {std::move(texture), std::move(error)};
}

/// The materials and face groups of a 3DS file (load3dsMaterials).
inline Loaded<FileMaterialsPtr> loadMaterials(const std::filesystem::path& file) {
  ReadError error;
  FileMaterialsPtr materials(load3dsMaterials(file.string().c_str(), &error));
  return {std::move(materials), std::move(error)};
}

/// A texture made from pixels in memory (newTexture): (1 << widthLog2) x
/// (1 << heightLog2) texels row by row, and 768 bytes of palette; both are
/// copied. `colors` 0 counts them from the pixels. Empty when the sides or
/// the spans do not fit, or memory runs out.
inline TexturePtr textureFromPixels(uint8_t widthLog2, uint8_t heightLog2,
                                    std::span<const uint8_t> pixels,
                                    std::span<const uint8_t> palette, uint32_t colors = 0) {
  if (widthLog2 > maxTextureSideLog2 || heightLog2 > maxTextureSideLog2) return nullptr;
  if (pixels.size() != (size_t{1} << (widthLog2 + heightLog2)) || palette.size() != 768) {
    return nullptr;
  }
  return TexturePtr(newTexture(widthLog2, heightLog2, pixels.data(), palette.data(), colors));
}

/// applyFileMaterials with any callable `pick(index) -> Material*` as the
/// mapping (index is noFileMaterial for faces without a file material).
template <class Pick>
uint32_t applyFileMaterials(Object& meshes, const FileMaterials& file, Pick&& pick) {
  auto call = [](void* context, const FileMaterials&, uint16_t index) -> Material* {
    return (*static_cast<std::remove_reference_t<Pick>*>(context))(index);
  };
  return applyFileMaterials(&meshes, file, call, &pick);
}

/// A 3DS file's whole scene (load3dsScene), every face with `material`.
inline Loaded<ScenePtr> loadScene(const std::filesystem::path& file, Material* material) {
  ReadError error;
  ScenePtr scene(load3dsScene(file.string().c_str(), material, &error));
  return {std::move(scene), std::move(error)};
}

/// applySceneMaterials with any callable `pick(index) -> Material*`.
template <class Pick>
uint32_t applySceneMaterials(Scene3ds& scene, Pick&& pick) {
  auto call = [](void* context, const FileMaterials&, uint16_t index) -> Material* {
    return (*static_cast<std::remove_reference_t<Pick>*>(context))(index);
  };
  return applySceneMaterials(&scene, call, &pick);
}

// ---- palette ---------------------------------------------------------------

/// 256 entries of (red, green, blue).
using Palette = std::array<uint8_t, 768>;

/// One whole palette build into entries first .. last - 1, with a builder of
/// its own: beginPalette, the materials in order, endPalette.
inline void buildPalette(std::span<uint8_t, 768> palette, uint8_t first, uint8_t last,
                         std::span<Material* const> materials) {
  PaletteBuilder builder;
  beginPalette(builder, palette.data(), first, last);
  for (Material* m : materials) addPaletteMaterial(builder, m);
  endPalette(builder);
}
/// buildPalette with the materials listed in braces: {&a, &b}.
inline void buildPalette(std::span<uint8_t, 768> palette, uint8_t first, uint8_t last,
                         std::initializer_list<Material*> materials) {
  buildPalette(palette, first, last,
               std::span<Material* const>(materials.begin(), materials.size()));
}

// ---- cameras and presenting --------------------------------------------------

/// A camera (newCamera) that borrows its buffers: `frameBuffer` and, when
/// not empty, `depthBuffer` must hold width * height entries and outlive the
/// camera. Empty when a size is out of range (width and height positive,
/// width below 65536), a buffer is too small, or memory runs out.
inline CameraPtr makeCamera(int32_t width, int32_t height, double aspect, double fov,
                            bool trackSpans, std::span<uint8_t> frameBuffer,
                            std::span<float> depthBuffer = {}) {
  if (width <= 0 || height <= 0 || width > 0xFFFF) return nullptr;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (frameBuffer.size() < pixels) return nullptr;
  if (!depthBuffer.empty() && depthBuffer.size() < pixels) return nullptr;
  return CameraPtr(newCamera(width, height, aspect, fov, trackSpans ? 1 : 0, frameBuffer.data(),
                             depthBuffer.empty() ? nullptr : depthBuffer.data()));
}

/// How OwnedCamera sets its camera up.
struct CameraOptions {
  /// Keep a line-span table (newCamera's trackSpans), so that presentSpans
  /// hands over only the columns that changed.
  bool trackSpans = true;
  /// Attach the depth buffer from the start (see OwnedCamera::setDepthTest).
  bool depthTest = true;
};

/// A camera with a frame buffer and a depth buffer of its own, both cleared.
/// Movable; the camera keeps pointing at the same buffers. A const
/// OwnedCamera gives only const access to its camera and buffers.
class OwnedCamera {
 public:
  /// Throws std::invalid_argument for sizes out of range (width and height
  /// positive, width below 65536) and std::bad_alloc when memory runs out.
  /// For example OwnedCamera(320, 200, 1.2, 40.0, {.trackSpans = false}).
  OwnedCamera(int32_t width, int32_t height, double aspect, double fov,
              CameraOptions options = {}) {
    if (width <= 0 || height <= 0 || width > 0xFFFF) {
      throw std::invalid_argument("camera size out of range");
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    frame_.assign(pixels, 0);
    depth_.assign(pixels, 0.0f);
    camera_.reset(newCamera(width, height, aspect, fov, options.trackSpans ? 1 : 0, frame_.data(),
                            options.depthTest ? depth_.data() : nullptr));
    if (!camera_) throw std::bad_alloc();
  }

  /// The camera record.
  Camera& camera() noexcept { return *camera_; }
  /// The camera record, read only.
  const Camera& camera() const noexcept { return *camera_; }
  /// The camera record, for the functions that take a pointer.
  Camera* get() noexcept { return camera_.get(); }
  /// The camera record, read only, as a pointer.
  const Camera* get() const noexcept { return camera_.get(); }
  /// The camera record's fields.
  Camera* operator->() noexcept { return camera_.get(); }
  /// The camera record's fields, read only.
  const Camera* operator->() const noexcept { return camera_.get(); }

  /// The frame buffer: width * height palette indices, row-major.
  std::span<uint8_t> frameBuffer() noexcept { return frame_; }
  /// The frame buffer, read only.
  std::span<const uint8_t> frameBuffer() const noexcept { return frame_; }
  /// The depth buffer: width * height values of 1/z, 0 where nothing is drawn
  /// (kept while detached).
  std::span<float> depthBuffer() noexcept { return depth_; }
  /// The depth buffer, read only.
  std::span<const float> depthBuffer() const noexcept { return depth_; }

  /// Attaches the depth buffer (cleared first) or detaches it.
  void setDepthTest(bool on) noexcept {
    if (on && camera_->zBuffer == nullptr) {
      std::fill(depth_.begin(), depth_.end(), 0.0f);
      camera_->zBuffer = depth_.data();
    } else if (!on) {
      camera_->zBuffer = nullptr;
    }
  }
  /// True when the depth buffer is attached.
  bool depthTest() const noexcept { return camera_->zBuffer != nullptr; }

  /// Both buffers back to empty (colour 0, depth 0).
  void clear() noexcept {
    std::fill(frame_.begin(), frame_.end(), uint8_t{0});
    std::fill(depth_.begin(), depth_.end(), 0.0f);
  }

 private:
  std::vector<uint8_t> frame_;
  std::vector<float> depth_;
  CameraPtr camera_;
};

namespace detail {

/// A copy and a clear callable behind the record interface's callbacks,
/// which pass a pointer to this as their `user`.
template <class Copy, class Clear>
struct SpanCallables {
  Copy& copy;
  Clear& clear;
  static void copyRun(void* user, int32_t offset, int32_t length) {
    static_cast<SpanCallables*>(user)->copy(offset, length);
  }
  static void clearRun(void* user, int32_t offset, int32_t length) {
    static_cast<SpanCallables*>(user)->clear(offset, length);
  }
};

}  // namespace detail

/// presentSpans with callables: copy(offset, length) for every run to bring
/// to the display, all rows first, then clear(offset, length) for every run
/// drawn in this frame. Offsets are pixel indices (row * screenWidth +
/// column).
template <class Copy, class Clear>
void presentSpans(Camera& camera, Copy&& copy, Clear&& clear) {
  using Both = detail::SpanCallables<Copy, Clear>;
  Both both{copy, clear};
  presentSpans(&camera, Both::copyRun, Both::clearRun, &both);
}

/// presentSpans with callables on the frame context's threads: the same
/// calls for every row, copy before clear, but rows of different bands at the
/// same time on different threads. Each call must touch only the pixels of
/// its own run (in whatever buffers) and nothing shared that is unsafe from
/// several threads, and must not throw. With one thread it is presentSpans.
template <class Copy, class Clear>
void presentSpans(FrameContext& frame, Camera& camera, Copy&& copy, Clear&& clear) {
  using Both = detail::SpanCallables<Copy, Clear>;
  Both both{copy, clear};
  presentSpans(frame, &camera, Both::copyRun, Both::clearRun, &both);
}

/// endFrameAndPresent with callables: the frame's camera presented band by
/// band as soon as each band is drawn, on the context's threads or the
/// calling thread. The calls are those of endFrame followed by presentSpans;
/// each must touch only the pixels of its own run and must not throw.
template <class Copy, class Clear>
void endFrameAndPresent(FrameContext& frame, Copy&& copy, Clear&& clear) {
  using Both = detail::SpanCallables<Copy, Clear>;
  Both both{copy, clear};
  endFrameAndPresent(frame, Both::copyRun, Both::clearRun, &both);
}

}  // namespace veldo
