// veldo-view and veldo-info on formats read through Assimp: OBJ with its
// MTL and a texture beside it, glTF 2 with separate buffer and image files
// and as one binary file with the image inside, STL and PLY; a broken file
// of each kind is refused with one line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/gif_frames.h"
#include "support/temp_dir.h"

#if defined(VELDO_VIEW_EXE) && defined(VELDO_INFO_EXE)

namespace veldo {
namespace {

namespace fs = std::filesystem;

using testio::slurp;
using testio::TempDir;

// Builds the same small cube as OBJ, glTF and GLB, plus a wedge as STL and a pyramid as PLY, then
// runs the viewer and the info program on each as separate processes. The helpers turn the
// geometry into file bytes, the test writes those into a temporary directory, and the checks read
// exit codes, captured output and the colours of a screenshot. Cube feeds three of the formats, so
// its array order and sizes must agree with what gltfJson() declares. Every program run overwrites
// the same two capture files, so runs must follow one another. The last part feeds damaged files
// to both programs and expects exit code 1.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ProgramRun {
  // The exit code, or -1 when the shell did not exit normally; -1 equals neither the 0 nor the 1
  // that the test expects.
  int status;
  std::string out, err;
};

// Goes through the shell, so the program and each argument are quoted. Output lands in the files
// out and err under scratch and is read back only after the process has ended; scratch must
// already exist.
ProgramRun run(const std::string& exe, const std::vector<std::string>& args,
               const fs::path& scratch) {
  std::string command = quote(exe);
  for (const std::string& a : args) command += " " + quote(a);
  command += " </dev/null >" + quote((scratch / "out").string()) + " 2>" +
             quote((scratch / "err").string());
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(scratch / "out"), slurp(scratch / "err")};
}

// A cube of 24 corners (four per side, each side mapped over the whole
// image) and 36 indices, corners counter-clockwise seen from outside.
struct Cube {
  // Three floats per corner in positions and two in uvs, both in the same corner order, so one
  // index serves both.
  std::vector<float> positions, uvs;
  std::vector<uint16_t> indices;
  Cube() {
    // The first two entries are the axes a side spans, the third is the axis it is perpendicular
    // to. Each row is a cyclic order of x, y, z, which lets one winding rule hold for all three
    // pairs of sides.
    const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
    for (int side = 0; side < 6; ++side) {
      const float out = side % 2 ? 1.0f : 0.0f;
      // Taken before this side's corners are appended, so it is the index of its first corner: 0
      // for side 0, 4 for side 1, 20 for side 5.
      const auto base = static_cast<uint16_t>(positions.size() / 3);
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& c : corners) {
        float p[3];
        p[axes[side][0]] = c[0];
        p[axes[side][1]] = c[1];
        p[axes[side][2]] = out;
        positions.insert(positions.end(), p, p + 3);
        uvs.insert(uvs.end(), c, c + 2);
      }
      // Outward for the far side of each pair, the other way for the near one.
      const uint16_t a[6] = {0, 1, 2, 0, 2, 3}, b[6] = {0, 2, 1, 0, 3, 2};
      // Side 1 has base 4 and uses a, giving 4 5 6 and 4 6 7; side 0 uses b, giving 0 2 1 and 0 3
      // 2.
      for (uint16_t k : (side % 2 ? a : b)) indices.push_back(static_cast<uint16_t>(base + k));
    }
  }
  // Lays the arrays end to end without gaps: 288 bytes of positions, 192 of uvs, 72 of indices,
  // 552 in all. gltfJson() computes its offsets from this order, so the two must change together.
  std::string bytes() const {
    std::string b;
    b.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 4);
    b.append(reinterpret_cast<const char*>(uvs.data()), uvs.size() * 4);
    b.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 2);
    return b;
  }
};

// glTF 2: the cube with a base colour texture, its buffer and image in
// files of their own (`embedded` false) or in the binary chunk.
std::string gltfJson(const Cube& c, size_t bufferBytes, bool embedded, size_t imageBytes) {
  // With the cube's 24 corners and 36 indices the views start at 0, 288 and 480. The accessors
  // below carry the counts 24 and 36 as fixed text, so a change to Cube has to be made there too.
  const size_t pos = c.positions.size() * 4, uv = c.uvs.size() * 4, idx = c.indices.size() * 2;
  std::string views = "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(pos) +
                      "},{\"buffer\":0,\"byteOffset\":" + std::to_string(pos) +
                      ",\"byteLength\":" + std::to_string(uv) +
                      "},{\"buffer\":0,\"byteOffset\":" + std::to_string(pos + uv) +
                      ",\"byteLength\":" + std::to_string(idx) + "}";
  if (embedded) {
    // The image must be the last thing in the buffer, as its offset is counted back from the end:
    // a 100-byte image in a buffer of 652 bytes starts at 552. This becomes view 3, which the
    // images entry names.
    views += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(bufferBytes - imageBytes) +
             ",\"byteLength\":" + std::to_string(imageBytes) + "}";
  }
  // The node moves the cube to x from 5 to 6, while the accessor's min and max stay those of the
  // unmoved corners.
  return std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],") +
         "\"nodes\":[{\"mesh\":0,\"translation\":[5,0,0]}]," +
         "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":1}," +
         "\"indices\":2,\"material\":0}]}]," +
         "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}]," +
         "\"textures\":[{\"source\":0}]," +
         (embedded ? "\"images\":[{\"bufferView\":3,\"mimeType\":\"image/png\"}],"
                   : "\"images\":[{\"uri\":\"stripes.png\"}],") +
         "\"buffers\":[{" + (embedded ? "" : "\"uri\":\"cube.bin\",") +
         "\"byteLength\":" + std::to_string(bufferBytes) + "}]," + "\"bufferViews\":[" + views +
         "]," +
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"," +
         "\"min\":[0,0,0],\"max\":[1,1,1]}," +
         "{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC2\"}," +
         "{\"bufferView\":2,\"componentType\":5123,\"count\":36,\"type\":\"SCALAR\"}]}";
}

// Copies the value in the host's byte order, which on a little-endian machine is the order that
// GLB and binary STL use.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// Both chunks are padded to a multiple of four, JSON with spaces so that it still parses, and the
// chunk lengths include the padding: 653 bytes of data become 656. The total adds 12 for the file
// header. The chunk name BIN needs its explicit length 4, or the string would stop before its zero
// byte.
std::string glb(const std::string& json, const std::string& bin) {
  std::string j = json, b = bin;
  while (j.size() % 4) j += ' ';
  while (b.size() % 4) b += '\0';
  const std::string body = u32(static_cast<uint32_t>(j.size())) + "JSON" + j +
                           u32(static_cast<uint32_t>(b.size())) + std::string("BIN\0", 4) + b;
  return "glTF" + u32(2) + u32(static_cast<uint32_t>(12 + body.size())) + body;
}

// Text STL has no shared vertices, so each of the four faces spells out its own three corners. The
// zero normals leave the facing to be worked out from the corner order.
std::string stl() {
  std::string s = "solid wedge\n";
  const float t[4][3][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                            {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                            {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                            {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
  for (const auto& f : t) {
    s += " facet normal 0 0 0\n  outer loop\n";
    for (const auto& v : f) {
      s += "   vertex " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
           std::to_string(v[2]) + "\n";
    }
    s += "  endloop\n endfacet\n";
  }
  return s + "endsolid wedge\n";
}

// Five coloured corners and six triangles, two for the square base and four up to the tip; the
// counts in the header must match the lines after it.
std::string ply() {
  return "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
         "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
         "element face 6\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 200 40 40\n1 0 0 40 200 40\n1 1 0 40 40 200\n0 1 0 200 200 40\n0.5 0.5 1 200 "
         "200 200\n"
         "3 0 2 1\n3 0 3 2\n3 0 1 4\n3 1 2 4\n3 2 3 4\n3 3 0 4\n";
}

// Index 0 is the background and is skipped. Pixels are counted in drawn, while palette entries of
// equal colour merge into one packed value, red in the high bits and blue in the low.
std::set<int> coloursOf(const fs::path& png, int& drawn) {
  int w = 0, h = 0;
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 768> palette{};
  EXPECT_TRUE(testgif::readIndexedPng(png.string(), w, h, pixels, palette)) << png;
  std::set<int> colours;
  drawn = 0;
  for (uint8_t i : pixels) {
    if (i == 0) continue;
    ++drawn;
    colours.insert(palette[3 * i] << 16 | palette[3 * i + 1] << 8 | palette[3 * i + 2]);
  }
  return colours;
}

TEST(ViewFormats, OtherFormatsOpenAndDrawAndBrokenOnesAreRefused) {
  TempDir tmp;
  const fs::path stripes = tmp.path / "stripes.png";
  // Needs ImageMagick's convert on the path; the test stops here without it, since the textured
  // cases all use this image.
  ASSERT_EQ(std::system(("convert -size 32x32 xc:'#e06010' -fill '#301808' -draw 'rectangle 0,0 "
                         "7,31' -draw 'rectangle 16,0 23,31' " +
                         quote(stripes.string()) + " 2>/dev/null")
                            .c_str()),
            0);
  const Cube cube;
  const std::string bin = cube.bytes();
  const std::string png = slurp(stripes);

  // OBJ and MTL in models/, the texture named in upper case in textures/.
  std::string obj = "mtllib cube.mtl\nusemtl painted\n";
  for (size_t i = 0; i < cube.positions.size(); i += 3) {
    obj += "v " + std::to_string(cube.positions[i]) + " " + std::to_string(cube.positions[i + 1]) +
           " " + std::to_string(cube.positions[i + 2]) + "\n";
  }
  for (size_t i = 0; i < cube.uvs.size(); i += 2) {
    obj += "vt " + std::to_string(cube.uvs[i]) + " " + std::to_string(cube.uvs[i + 1]) + "\n";
  }
  for (size_t i = 0; i < cube.indices.size(); i += 3) {
    obj += "f";
    for (int k = 0; k < 3; ++k) {
      // OBJ counts from 1, so the cube's first triangle 0 2 1 is written as f 1/1 3/3 2/2.
      const std::string n = std::to_string(cube.indices[i + k] + 1);
      obj += " " + n + "/" + n;
    }
    obj += "\n";
  }
  put(tmp.path / "pack/models/cube.obj", obj);
  // The extension differs from the stored file as well as the letter case and the folder, so the
  // viewer has to match on the bare name.
  put(tmp.path / "pack/models/cube.mtl", "newmtl painted\nKd 0.9 0.9 0.9\nmap_Kd STRIPES.JPG\n");
  put(tmp.path / "pack/textures/stripes.png", png);
  put(tmp.path / "sep/cube.gltf", gltfJson(cube, bin.size(), false, 0));
  put(tmp.path / "sep/cube.bin", bin);
  put(tmp.path / "sep/stripes.png", png);
  // The image follows the cube's bytes, as the offset in gltfJson() requires.
  put(tmp.path / "bin/cube.glb",
      glb(gltfJson(cube, bin.size() + png.size(), true, png.size()), bin + png));
  put(tmp.path / "wedge.stl", stl());
  put(tmp.path / "pyramid.ply", ply());

  struct Case {
    std::string model;
    bool textured;
  };
  for (const Case& c :
       {Case{"pack/models/cube.obj", true}, Case{"sep/cube.gltf", true}, Case{"bin/cube.glb", true},
        Case{"wedge.stl", false}, Case{"pyramid.ply", false}}) {
    SCOPED_TRACE(c.model);
    const fs::path model = tmp.path / c.model;
    const fs::path shot = tmp.path / "shot.png";
    ProgramRun r = run(
        VELDO_VIEW_EXE,
        {model.string(), "--headless", "--size", "96x72", "--screenshot", shot.string()}, tmp.path);
    // Stops the test at once, because shot.png is shared by all cases and would still hold the
    // previous model's picture.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.textured ? "; perspective, " : "; solid, "), std::string::npos) << r.out;
    int drawn = 0;
    const std::set<int> colours = coloursOf(shot, drawn);

    // More than 864 of the 6912 pixels, so a frame that is empty or nearly so fails.
    EXPECT_GT(drawn, 96 * 72 / 8);
    // A grey has equal red and blue and can never pass the test below, whereas the unshaded orange
    // does, with 224 against 2 * 16 + 40 = 72. One such colour is enough.
    if (c.textured) {
      // The stripes' orange and their dark lines, shaded: reds well above blues.
      const bool orange = std::any_of(colours.begin(), colours.end(),
                                      [](int rgb) { return (rgb >> 16) > 2 * (rgb & 255) + 40; });
      EXPECT_TRUE(orange);
    }
    r = run(VELDO_INFO_EXE, {model.string()}, tmp.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 mesh"), std::string::npos) << r.out;
  }

  // Broken files: cut short, or not what their name says.
  put(tmp.path / "broken/cube.obj", obj.substr(0, 0) + "v 1 2\nf 9 9 9\n");
  // The cut falls inside the JSON, leaving its brackets open.
  put(tmp.path / "broken/cube.gltf", gltfJson(cube, bin.size(), false, 0).substr(0, 200));
  // The 300 bytes are 20 of headers and 280 of JSON, far less than the lengths in those headers
  // announce.
  put(tmp.path / "broken/cube.glb", glb(gltfJson(cube, bin.size(), true, 0), bin).substr(0, 300));
  // A binary STL that promises four triangles and holds one and a bit (a
  // cut text STL would do as well, but Assimp 5.2 leaks on that path).
  put(tmp.path / "broken/wedge.stl", std::string(80, '\0') + u32(4) + std::string(60, '\1'));
  put(tmp.path / "broken/pyramid.ply", "ply\nformat ascii 1.0\nelement vertex 5\n");
  for (const char* name : {"cube.obj", "cube.gltf", "cube.glb", "wedge.stl", "pyramid.ply"}) {
    SCOPED_TRACE(name);
    const std::string model = (tmp.path / "broken" / name).string();
    ProgramRun r = run(VELDO_VIEW_EXE, {model, "--headless", "--size", "32x24"}, tmp.path);
    EXPECT_EQ(r.status, 1) << r.out;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the program's name and the path.
    EXPECT_EQ(r.err.rfind("veldo-view: " + model + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    r = run(VELDO_INFO_EXE, {model}, tmp.path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace veldo

#endif
