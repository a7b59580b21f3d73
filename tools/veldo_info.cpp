// veldo-info: loads 3DS meshes and PCX textures with the library's own readers
// and prints what they found, as text or as one JSON object per file.
//
// Exit status: 0 when every file loaded (and every requested PNG was
// written), 1 when any file failed, 2 for a usage error.

#include <veldo/io/load3ds.h>
#include <veldo/io/scene3ds.h>
#include <veldo/io/texture.h>
#include <veldo/material/material.h>
#include <veldo/scene/bounds.h>
#include <veldo/scene/object.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "escaped_text.h"
#include "indexed_png.h"
#include "scene_import.h"

namespace {

constexpr const char kUsage[] =
    "usage: veldo-info [--type 3ds|pcx] [--json] [--png DIR] FILE...\n"
    "\n"
    "Loads each 3DS mesh or PCX texture with the Veldo 3D readers (and each\n"
    "model in a format Assimp reads, such as OBJ, glTF, STL, PLY, Collada or\n"
    "FBX, as veldo-view does) and prints what they found: for a model every\n"
    "mesh with its vertex and face counts and the bounding box of the\n"
    "vertices its faces use, and for a 3DS file the keyframer's nodes as a\n"
    "tree, each with its box at frame 0; for a PCX file its width, height and\n"
    "the number of colours it uses.\n"
    "\n"
    "  --type 3ds|pcx  read every FILE as this kind (default: by extension,\n"
    "                  .3ds, .pcx or a model kind Assimp reads, in any case)\n"
    "  --json          one JSON object per file, one per line\n"
    "  --png DIR       also write each loaded image as DIR/NAME.png with its\n"
    "                  palette applied (DIR is created when missing); a name\n"
    "                  already written in this run becomes NAME-2.png, ...\n"
    "  --help          show this text\n"
    "\n"
    "A file that cannot be read is reported with the reader's reason; one that\n"
    "ends inside a chunk is read as far as it goes, with a warning that says\n"
    "where it ended (on standard error; in JSON as \"warning\"). In JSON, a\n"
    "file a reader refused also has \"errorKind\", the kind of failure\n"
    "(\"cannot open\", \"not a file\", \"read failed\", \"truncated\",\n"
    "\"malformed\", \"unsupported\", \"too large\", \"no mesh\", \"out of memory\"),\n"
    "and a byte of a file name that is not UTF-8 is written as \\udcXX (its\n"
    "value in hex), so the name can be recovered exactly.\n"
    "\n"
    "Exit status: 0 all files loaded, 1 some file failed, 2 usage error.\n";

enum class Kind { unknown, mesh, image };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::mesh:
      return "3ds";
    case Kind::image:
      return "pcx";
    case Kind::unknown:
      break;
  }
  return "unknown";
}

Kind kindFromExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".3ds") return Kind::mesh;
  if (ext == ".pcx") return Kind::image;
  return Kind::unknown;
}

// ---- JSON ------------------------------------------------------------------

using Json = nlohmann::ordered_json;

/// A number as JSON: enough digits to give back the float the file held;
/// JSON has no NaN or infinity, so those become null.
Json jsonNumber(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

/// One JSON value on one line, `{"key": value, ...}`. nlohmann's writer
/// would give a double's 17 digits for a float and cannot keep a name that
/// is not UTF-8, so strings and numbers are written here: a byte that is not
/// part of a well-formed UTF-8 sequence becomes the escape \udcXX (XX its
/// value, 80 to FF), the lone surrogate that Python's "surrogateescape"
/// error handler uses, so the exact name can be recovered (in Python:
/// json.loads(line)["file"].encode("utf-8", "surrogateescape")).
void writeJson(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      const char* separator = "";
      out += '{';
      for (const auto& [key, value] : v.items()) {
        out += separator;
        out += "\"" + veldo::cli::escapedText(key) + "\": ";
        writeJson(value, out);
        separator = ", ";
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      const char* separator = "";
      out += '[';
      for (const Json& value : v) {
        out += separator;
        writeJson(value, out);
        separator = ", ";
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      out += "\"" + veldo::cli::escapedText(v.get_ref<const std::string&>()) + "\"";
      break;
    case Json::value_t::number_float: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.9g", v.get<double>());
      out += buf;
      break;
    }
    default:  // whole numbers, true, false, null
      out += v.dump();
      break;
  }
}

// ---- what a file holds -------------------------------------------------------

struct MeshInfo {
  uint32_t vertices = 0, faces = 0;
  veldo::Bounds box{};  // over the vertices the faces use; non-finite ones counted apart
  bool hasBox() const { return !veldo::boundsEmpty(box); }
};

struct NodeInfo {
  std::string name, instance;
  const char* kind = "object";
  uint32_t id = 0;
  int64_t parent = -1;  // node index, -1 for none
  int64_t mesh = -1;    // mesh index, -1 for none
  int depth = 0;        // in the tree: how many parents above
  veldo::Bounds box{};  // of its own mesh in the scene's space at frame 0
};

struct Report {
  std::string file;
  Kind kind = Kind::unknown;
  std::string format;  // a mesh read through Assimp: its extension ("obj", ...)
  bool ok = false;
  std::string error;
  const char* errorKind = nullptr;  // the reader's kind of failure, when a reader refused
  std::vector<MeshInfo> meshes;
  std::vector<NodeInfo> nodes;
  std::string warning;  // a partial read: where the file ended
  uint64_t warningOffset = 0;
  uint32_t width = 0, height = 0, colors = 0;
  std::string png;  // the picture written, if any
};

struct SceneDeleter {
  void operator()(veldo::Scene3ds* s) const { veldo::freeScene3ds(s); }
};
struct TextureDeleter {
  void operator()(veldo::Texture* t) const { veldo::freeTexture(t); }
};

const char* nodeKindName(veldo::SceneNodeKind k) {
  switch (k) {
    case veldo::SceneNodeKind::object:
      return "object";
    case veldo::SceneNodeKind::camera:
      return "camera";
    case veldo::SceneNodeKind::cameraTarget:
      return "camera target";
    case veldo::SceneNodeKind::light:
      return "light";
    case veldo::SceneNodeKind::lightTarget:
      return "light target";
    case veldo::SceneNodeKind::spot:
      return "spot";
    case veldo::SceneNodeKind::ambient:
      return "ambient";
  }
  return "object";
}

// A model in another format, through Assimp: each mesh placed by its
// nodes, in the order of the file's node tree.
void readImported(Report& r) {
  veldo::import::ImportedScene scene;
  if (!veldo::import::importScene(r.file, scene, r.error)) return;
  for (const veldo::Object* o = scene.root.get(); o != nullptr; o = o->children[0]) {
    MeshInfo m;
    m.vertices = o->vertexCount;
    m.faces = o->faceCount;
    m.box = veldo::meshBounds(o);
    r.meshes.push_back(m);
  }
  r.ok = true;
}

void readMesh(Report& r) {
  if (!r.format.empty()) {
    readImported(r);
    return;
  }
  veldo::Material material{};
  veldo::ReadError error;
  // One read of the file for all of it, so that a pipe or a FIFO works.
  std::unique_ptr<veldo::Scene3ds, SceneDeleter> scene(
      veldo::load3dsScene(r.file.c_str(), &material, &error));
  if (!scene) {
    r.error = error.reason;
    r.errorKind = veldo::readErrorKindName(error.kind);
    return;
  }
  // The meshes are those of load3ds's chain, in its order.
  for (uint32_t i = 0; i < scene->meshCount; ++i) {
    const veldo::Object* o = scene->meshes[i].object;
    MeshInfo m;
    m.vertices = o->vertexCount;
    m.faces = o->faceCount;
    m.box = veldo::meshBounds(o);
    r.meshes.push_back(m);
  }
  veldo::poseScene(scene.get(), 0);
  for (uint32_t i = 0; i < scene->nodeCount; ++i) {
    const veldo::SceneNode& n = scene->nodes[i];
    NodeInfo info;
    info.name = n.name;
    info.instance = n.instance;
    info.kind = nodeKindName(n.kind);
    info.id = n.id;
    info.parent = n.parent == veldo::noSceneIndex ? -1 : int64_t(n.parent);
    info.mesh = n.mesh == veldo::noSceneIndex ? -1 : int64_t(n.mesh);
    info.box = veldo::meshBounds(n.object);
    for (uint32_t up = n.parent; up != veldo::noSceneIndex && info.depth <= int(scene->nodeCount);
         up = scene->nodes[up].parent) {
      ++info.depth;
    }
    r.nodes.push_back(info);
  }
  if (scene->warning.kind != veldo::ReadErrorKind::none) {
    r.warning = scene->warning.reason;
    r.warningOffset = scene->warning.offset;
  }
  r.ok = true;
}

/// Writes the texture as an indexed PNG whose palette is the texture's own:
/// after loading the pixels use exactly the indices 0 .. colours - 1.
bool writePng(const veldo::Texture& t, const std::string& path, std::string& error) {
  return veldo::png::writeIndexedPng(path, t.pixels, 1 << t.widthLog2, 1 << t.heightLog2, t.palette,
                                     error, 0, 0, static_cast<int>(veldo::textureColors(&t)));
}

/// The picture's file name: the input's stem, and on a clash with a picture
/// already written in this run, the stem with -2, -3, ... added.
std::string pictureName(const std::string& file, std::set<std::string>& taken) {
  const std::string stem = std::filesystem::path(file).stem().string();
  std::string name = stem + ".png";
  for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n) + ".png";
  return name;
}

void readImage(Report& r, const std::string& pngDir, std::set<std::string>& taken) {
  veldo::ReadError error;
  std::unique_ptr<veldo::Texture, TextureDeleter> t(veldo::loadPcxTexture(r.file.c_str(), &error));
  if (!t) {
    r.error = error.reason;
    r.errorKind = veldo::readErrorKindName(error.kind);
    return;
  }
  r.width = 1u << t->widthLog2;
  r.height = 1u << t->heightLog2;
  r.colors = veldo::textureColors(t.get());
  if (!pngDir.empty()) {
    const std::string name = pictureName(r.file, taken);
    const std::string path = (std::filesystem::path(pngDir) / name).string();
    std::error_code ec;
    std::filesystem::create_directories(pngDir, ec);
    if (!writePng(*t, path, r.error)) return;
    r.png = path;
  }
  r.ok = true;
}

Report inspect(const std::string& file, Kind forced, const std::string& pngDir,
               std::set<std::string>& taken) {
  Report r;
  r.file = file;
  r.kind = forced != Kind::unknown ? forced : kindFromExtension(file);
  if (r.kind == Kind::unknown && veldo::import::importable(file)) {
    r.kind = Kind::mesh;
    r.format = std::filesystem::path(file).extension().string().substr(1);
    for (char& c : r.format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Each file is opened once, by the reader, which names what went wrong
  // (a FIFO would block a second open). Only a directory is recognised
  // here, from its name, so that it is not called an unknown kind of file.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    r.error = "is a directory";  // as the readers say it
    r.errorKind = veldo::readErrorKindName(veldo::ReadErrorKind::notAFile);
  } else if (r.kind == Kind::unknown) {
    r.error =
        "unknown kind of file (name it .3ds, .pcx or a model kind Assimp reads, such as .obj, "
        ".gltf, .glb, .stl, .ply, .dae or .fbx, or use --type)";
  } else if (r.kind == Kind::mesh) {
    readMesh(r);
  } else {
    readImage(r, pngDir, taken);
  }
  return r;
}

// ---- output ------------------------------------------------------------------

// A box as "min": [x, y, z], "max": [x, y, z], or both null when empty.
void putBox(Json& j, const veldo::Bounds& b) {
  if (veldo::boundsEmpty(b)) {
    j["min"] = nullptr;
    j["max"] = nullptr;
    return;
  }
  j["min"] = {jsonNumber(b.min[0]), jsonNumber(b.min[1]), jsonNumber(b.min[2])};
  j["max"] = {jsonNumber(b.max[0]), jsonNumber(b.max[1]), jsonNumber(b.max[2])};
}

Json meshJson(const MeshInfo& m) {
  Json j = {{"vertices", m.vertices}, {"faces", m.faces}, {"nonFiniteVertices", m.box.nonFinite}};
  putBox(j, m.box);
  return j;
}

Json nodeJson(const NodeInfo& n) {
  Json j = {{"name", n.name}, {"kind", n.kind}, {"id", n.id}};
  j["parent"] = n.parent < 0 ? Json(nullptr) : Json(n.parent);
  j["instance"] = n.instance;
  j["mesh"] = n.mesh < 0 ? Json(nullptr) : Json(n.mesh);
  putBox(j, n.box);
  return j;
}

Json reportJson(const Report& r) {
  Json j = {
      {"file", r.file}, {"type", r.format.empty() ? kindName(r.kind) : r.format}, {"ok", r.ok}};
  if (!r.ok) {
    j["error"] = r.error;
    if (r.errorKind != nullptr) j["errorKind"] = r.errorKind;
  } else if (r.kind == Kind::mesh) {
    Json& meshes = j["meshes"] = Json::array();
    for (const MeshInfo& m : r.meshes) meshes.push_back(meshJson(m));
    Json& nodes = j["nodes"] = Json::array();
    for (const NodeInfo& n : r.nodes) nodes.push_back(nodeJson(n));
    if (!r.warning.empty()) j["warning"] = {{"offset", r.warningOffset}, {"reason", r.warning}};
  } else {
    j["width"] = r.width;
    j["height"] = r.height;
    j["colors"] = r.colors;
    if (!r.png.empty()) j["png"] = r.png;
  }
  return j;
}

void printJson(const Report& r) {
  std::string line;
  writeJson(reportJson(r), line);
  std::printf("%s\n", line.c_str());
}

void printText(const Report& r) {
  if (!r.ok) {
    std::fprintf(stderr, "veldo-info: %s: %s\n", r.file.c_str(), r.error.c_str());
    return;
  }
  if (r.kind == Kind::image) {
    std::printf("%s: PCX, %u x %u, %u colour%s\n", r.file.c_str(), r.width, r.height, r.colors,
                r.colors == 1 ? "" : "s");
    if (!r.png.empty()) std::printf("  written to %s\n", r.png.c_str());
    return;
  }
  std::string format = r.format.empty() ? "3DS" : r.format;
  for (char& c : format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::printf("%s: %s, %zu mesh%s\n", r.file.c_str(), format.c_str(), r.meshes.size(),
              r.meshes.size() == 1 ? "" : "es");
  for (size_t i = 0; i < r.meshes.size(); ++i) {
    const MeshInfo& m = r.meshes[i];
    std::printf("  mesh %zu: %u vert%s, %u face%s", i + 1, m.vertices,
                m.vertices == 1 ? "ex" : "ices", m.faces, m.faces == 1 ? "" : "s");
    if (m.box.nonFinite > 0) {
      std::printf(", %llu non-finite vert%s left out of the box",
                  static_cast<unsigned long long>(m.box.nonFinite),
                  m.box.nonFinite == 1 ? "ex" : "ices");
    }
    if (!m.hasBox()) {
      std::printf(", no bounding box\n");
    } else {
      const veldo::Bounds& b = m.box;
      std::printf(", box (%g, %g, %g) to (%g, %g, %g)\n", b.min[0], b.min[1], b.min[2], b.max[0],
                  b.max[1], b.max[2]);
    }
  }
  // The keyframer's nodes as a tree, each below its parent.
  if (!r.nodes.empty()) std::printf("  nodes at frame 0:\n");
  std::vector<std::vector<size_t>> children(r.nodes.size());
  std::vector<size_t> roots;
  for (size_t i = 0; i < r.nodes.size(); ++i) {
    (r.nodes[i].parent < 0 ? roots : children[size_t(r.nodes[i].parent)]).push_back(i);
  }
  std::vector<size_t> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    const NodeInfo& n = r.nodes[i];
    std::printf("  %*snode %zu: %s \"%s\"", 2 + 2 * n.depth, "", i + 1, n.kind, n.name.c_str());
    if (!n.instance.empty()) std::printf(" instance \"%s\"", n.instance.c_str());
    if (n.mesh >= 0) std::printf(", mesh %lld", static_cast<long long>(n.mesh) + 1);
    if (veldo::boundsEmpty(n.box)) {
      std::printf("\n");
    } else {
      const veldo::Bounds& b = n.box;
      std::printf(", box (%g, %g, %g) to (%g, %g, %g)\n", b.min[0], b.min[1], b.min[2], b.max[0],
                  b.max[1], b.max[2]);
    }
    stack.insert(stack.end(), children[i].rbegin(), children[i].rend());
  }
  if (!r.warning.empty()) {
    std::fflush(stdout);  // after the report it belongs to
    std::fprintf(stderr, "veldo-info: %s: warning: %s\n", r.file.c_str(), r.warning.c_str());
  }
}

int usageError(const std::string& message) {
  std::fprintf(stderr,
               "veldo-info: %s\nusage: veldo-info [--type 3ds|pcx] [--json] [--png DIR] FILE...\n"
               "Try 'veldo-info --help' for more.\n",
               message.c_str());
  return 2;
}

struct Options {
  bool help = false;
  Kind forced = Kind::unknown;
  bool json = false;
  std::string pngDir;
  std::vector<std::string> files;
};

Kind typeOption(const std::string& value) {
  if (value == "3ds") return Kind::mesh;
  if (value == "pcx") return Kind::image;
  throw veldo::cli::Refusal("--type needs 3ds or pcx");
}

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  veldo::cli::CommandLine line;
  line.flag("-h,--help", [&] { o.help = true; });
  line.flag("--json", [&] { o.json = true; });
  line.option("--type", [&](const std::string& v) { o.forced = typeOption(v); });
  line.option("--png", [&](const std::string& v) {
    o.pngDir = veldo::cli::nonEmptyOption("--png", v, "a directory");
  });
  line.operands([&](const std::string& v) { o.files.push_back(v); });
  if (!line.parse(argc, argv, error)) return false;
  if (!o.help && o.files.empty()) {
    error = "no files given";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (std::string error; !parseOptions(argc, argv, o, error)) return usageError(error);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool allOk = true;
  std::set<std::string> pictures;  // names written in this run
  for (const std::string& file : o.files) {
    const Report r = inspect(file, o.forced, o.pngDir, pictures);
    if (o.json) {
      printJson(r);
    } else {
      printText(r);
    }
    std::fflush(stdout);
    allOk = allOk && r.ok;
  }
  return allOk ? 0 : 1;
}
