/*
 * Turns a model file that Assimp can read into a chain of the library's Objects plus one material
 * record per scene material. A name check by extension decides whether a path is accepted at all.
 * The import reads the scene, converts the materials first, then walks the node tree and adds an
 * Object for each triangle mesh a node refers to. Results gather in a local scene that replaces
 * the caller's only at the end, so a failed import leaves the caller's scene as it was.
 */
#include "scene_import.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace veldo::import {
namespace {

// The result keeps its dot: "Model.OBJ" gives ".obj", and a name without an extension gives "".
// The cast to unsigned char matters because tolower is undefined for negative values.
std::string lowerExtension(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Infinities count as 0 just as NaN does, so +inf gives 0, not 255; 0.5 gives 127.5, rounded to
// 128.
uint8_t byte(float v) {
  return static_cast<uint8_t>(
      std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255));
}

// A mapping coordinate in 16.16 (65536 spans the image once), wrapped to
// 32 bits as the library's fixed-point values are.
Fixed fixedCoordinate(float v) {
  if (!std::isfinite(v)) return 0;
  // The reduction comes before the integer cast, which would be undefined for a double out of
  // range. For example 40000.0 becomes 2621440000, which is over 2^31 and ends as -1673527296,
  // while -0.25 ends as -16384.
  const double t = std::fmod(std::trunc(static_cast<double>(v) * 65536.0), 4294967296.0);
  const double wrapped = t < 0 ? t + 4294967296.0 : t;
  return static_cast<Fixed>(static_cast<int64_t>(wrapped) -
                            (wrapped >= 2147483648.0 ? 4294967296LL : 0));
}

// Copies at most size - 1 bytes over a zeroed field, so the text is always terminated and a longer
// name is cut. `size` must be at least 1.
void copyName(char* out, size_t size, const std::string& s) {
  std::memset(out, 0, size);
  std::memcpy(out, s.data(), std::min(size - 1, s.size()));
}

ImportedMaterial material(const aiScene& scene, const aiMaterial& m) {
  ImportedMaterial im;
  FileMaterial& f = im.file;
  aiString name;
  if (m.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) copyName(f.name, sizeof f.name, name.C_Str());
  aiColor4D c(0.7f, 0.7f, 0.7f, 1.0f);
  f.hasDiffuse = m.Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS;
  if (!f.hasDiffuse) {
    // glTF keeps its colour as the base colour.
    f.hasDiffuse = m.Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS;
  }
  f.diffuse[0] = byte(c.r);
  f.diffuse[1] = byte(c.g);
  f.diffuse[2] = byte(c.b);
  aiColor4D s(0.2f, 0.2f, 0.2f, 1.0f);
  f.hasSpecular = m.Get(AI_MATKEY_COLOR_SPECULAR, s) == AI_SUCCESS;
  f.specular[0] = byte(s.r);
  f.specular[1] = byte(s.g);
  f.specular[2] = byte(s.b);
  aiColor4D a(0.1f, 0.1f, 0.1f, 1.0f);
  f.hasAmbient = m.Get(AI_MATKEY_COLOR_AMBIENT, a) == AI_SUCCESS;
  f.ambient[0] = byte(a.r);
  f.ambient[1] = byte(a.g);
  f.ambient[2] = byte(a.b);
  // Phong exponents run to about 1000 (glTF none); 3DS percentages to 100.
  float shininess = 20;
  m.Get(AI_MATKEY_SHININESS, shininess);
  // An exponent of 1000 maps to 100 and the default 20 to 2, which is also what a non-finite value
  // gets.
  f.shininess = std::clamp(std::isfinite(shininess) ? shininess / 10.0f : 2.0f, 0.0f, 100.0f);
  f.shininessStrength = f.hasSpecular ? 50 : 20;
  float opacity = 1;
  if (m.Get(AI_MATKEY_OPACITY, opacity) != AI_SUCCESS || !std::isfinite(opacity)) opacity = 1;
  f.transparency = std::clamp((1 - opacity) * 100.0f, 0.0f, 100.0f);

  aiString path;
  if (m.GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS &&
      m.GetTexture(aiTextureType_BASE_COLOR, 0, &path) != AI_SUCCESS) {
    return im;
  }
  if (const aiTexture* t = scene.GetEmbeddedTexture(path.C_Str()); t != nullptr) {
    // A height of 0 is Assimp's mark for a compressed image, whose mWidth is then its length in
    // bytes. The embedded sizes stay 0 to pass that on.
    if (t->mHeight == 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(t->pcData);
      im.embedded.assign(bytes, bytes + t->mWidth);
    } else {
      im.embeddedWidth = static_cast<int>(t->mWidth);
      im.embeddedHeight = static_cast<int>(t->mHeight);
      im.embedded.resize(static_cast<size_t>(t->mWidth) * t->mHeight * 4);
      // Texels are not laid out in r, g, b, a order in memory, so the channels are copied by name
      // rather than as a block.
      for (size_t i = 0; i < static_cast<size_t>(t->mWidth) * t->mHeight; ++i) {
        im.embedded[4 * i] = t->pcData[i].r;
        im.embedded[4 * i + 1] = t->pcData[i].g;
        im.embedded[4 * i + 2] = t->pcData[i].b;
        im.embedded[4 * i + 3] = t->pcData[i].a;
      }
    }
  } else {
    copyName(f.textureFile, sizeof f.textureFile, path.C_Str());
  }
  return im;
}

// Assimp 5.2 reads a PLY header without end_header forever: such a file is
// refused here first.
bool plyHeaderEnds(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return true;  // the importer says why
  std::string head(65536, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  // A file that does not start with "ply" passes, leaving the importer to judge it.
  return head.rfind("ply", 0) != 0 || head.find("end_header") != std::string::npos;
}

}  // namespace

bool importable(const std::string& path) {
  const std::string e = lowerExtension(path);
  if (e.empty() || e == ".3ds") return false;
  Assimp::Importer importer;
  return importer.IsExtensionSupported(e.c_str());
}

bool importScene(const std::string& path, ImportedScene& out, std::string& error) {
  if (lowerExtension(path) == ".ply" && !plyHeaderEnds(path)) {
    error = "the PLY header has no end_header";
    return false;
  }
  Assimp::Importer importer;
  // Points and lines are of no use here: only triangles stay.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // The sort step splits meshes by primitive type and applies the removal set above, so the
  // property must be set before this call. The importer owns the scene, so whatever outlives this
  // function has to be copied out.
  const aiScene* scene =
      importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                  aiProcess_SortByPType | aiProcess_ValidateDataStructure);
  if (scene == nullptr) {
    std::string why = importer.GetErrorString();
    std::replace(why.begin(), why.end(), '\n', ' ');
    error = why.empty() ? "cannot read the model" : why;
    return false;
  }
  if (scene->mRootNode == nullptr || scene->mNumMeshes == 0) {
    error = "the file holds no meshes";
    return false;
  }
  ImportedScene s;
  s.format = lowerExtension(path).substr(1);
  for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
    s.materials.push_back(material(*scene, *scene->mMaterials[i]));
  }

  // Every node, with its transform onto its parent's, without recursion.
  Object* last = nullptr;
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack{{scene->mRootNode, aiMatrix4x4()}};
  while (!stack.empty()) {
    // A copy, not a reference: pop_back destroys the entry.
    const auto [node, parent] = stack.back();
    stack.pop_back();
    const aiMatrix4x4 world = parent * node->mTransformation;
    // Pushed last to first, so that the first child is popped first and the Objects follow the
    // file's depth-first order.
    for (unsigned c = node->mNumChildren; c-- > 0;) stack.push_back({node->mChildren[c], world});
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
      const aiMesh* m = scene->mMeshes[node->mMeshes[k]];
      if (m == nullptr || m->mNumVertices == 0) continue;
      uint32_t faces = 0;
      // This count sizes the face array, so its test must stay the same as the one in the filling
      // loop below.
      for (unsigned f = 0; f < m->mNumFaces; ++f) faces += m->mFaces[f].mNumIndices == 3;
      if (faces == 0) continue;
      ObjectPtr o = makeObject(m->mNumVertices, faces);
      if (!o) {
        error = "out of memory";
        return false;
      }
      for (unsigned v = 0; v < m->mNumVertices; ++v) {
        const aiVector3D p = world * m->mVertices[v];
        o->vertices[v].x = p.x;
        o->vertices[v].y = p.y;
        o->vertices[v].z = p.z;
      }
      const aiVector3D* uv = m->HasTextureCoords(0) ? m->mTextureCoords[0] : nullptr;
      uint32_t at = 0;
      for (unsigned f = 0; f < m->mNumFaces; ++f) {
        const aiFace& face = m->mFaces[f];
        if (face.mNumIndices != 3) continue;
        Face& out = o->faces[at++];
        for (int c = 0; c < 3; ++c) {
          // An index out of range falls back to the last vertex; the mesh has at least one, since
          // empty ones were skipped above.
          const unsigned index = std::min(face.mIndices[c], m->mNumVertices - 1);
          out.vertices[c] = &o->vertices[index];
          if (uv != nullptr) {
            out.texU[c] = fixedCoordinate(uv[index].x);
            out.texV[c] = fixedCoordinate(uv[index].y);
          }
        }
      }
      // Pushed only for meshes that become Objects, which keeps both lists in step with the chain.
      // A bad material index becomes 0.
      s.meshMaterial.push_back(m->mMaterialIndex < s.materials.size() ? m->mMaterialIndex : 0);
      s.meshNames.push_back(std::string(node->mName.C_Str()) +
                            (m->mName.length > 0 ? std::string(" / ") + m->mName.C_Str() : ""));
      // Ownership passes to the chain: the first Object goes to the root, each later one into slot
      // 0 of the Object before it.
      Object* raw = o.release();
      if (last == nullptr) {
        s.root.reset(raw);
      } else {
        last->children[0] = raw;
      }
      last = raw;
    }
  }
  if (!s.root) {
    error = "the file holds no faces";
    return false;
  }
  // Without materials each entry of meshMaterial is 0, so one default record makes that index
  // valid.
  if (s.materials.empty()) s.materials.emplace_back();
  out = std::move(s);
  return true;
}

}  // namespace veldo::import
