// veldo-view as a program: every model of the third-party test data in every
// fill and shading, textures found as model packs keep them, GIF capture,
// and the errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/gif_frames.h"
#include "support/io_fixtures.h"
#include "support/temp_dir.h"

#ifdef VELDO_VIEW_EXE

namespace veldo {
namespace {

namespace fs = std::filesystem;

using testio::slurp;
using testio::TempDir;

struct ViewRun {
  int status;
  std::string out, err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ViewRun view(const std::vector<std::string>& args, const fs::path& scratch) {
  std::string command = quote(VELDO_VIEW_EXE);
  for (const std::string& a : args) command += " " + quote(a);
  command += " </dev/null >" + quote((scratch / "out").string()) + " 2>" +
             quote((scratch / "err").string());
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(scratch / "out"), slurp(scratch / "err")};
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 768> palette{};
};

Picture picture(const fs::path& p) {
  Picture pic;
  EXPECT_TRUE(testgif::readIndexedPng(p.string(), pic.width, pic.height, pic.pixels, pic.palette))
      << p;
  return pic;
}

int colours(const Picture& p) {
  return static_cast<int>(std::set<uint8_t>(p.pixels.begin(), p.pixels.end()).size());
}

// The "box X0 Y0 X1 Y1" of the report line.
bool reportedBox(const std::string& out, double box[4]) {
  const size_t at = out.find("; box ");
  if (at == std::string::npos) return false;
  std::istringstream s(out.substr(at + 6));
  return static_cast<bool>(s >> box[0] >> box[1] >> box[2] >> box[3]);
}

struct ManifestRow {
  std::string file, kind, expect;
};

std::vector<ManifestRow> manifest(const fs::path& dir) {
  std::ifstream in(dir / "MANIFEST.tsv");
  std::vector<ManifestRow> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream s(line);
    ManifestRow r;
    std::getline(s, r.file, '\t');
    std::getline(s, r.kind, '\t');
    std::getline(s, r.expect, '\t');
    if (r.kind == "3ds") rows.push_back(r);
  }
  return rows;
}

// 18 frames: the fills in turn (f each frame), under each shading (s after
// every six frames: Gouraud, none, flat); from frame 10 on sorted instead of
// the depth buffer.
const char* const kEveryFillScript =
    "2:f,3:f,4:f,5:f,6:f,7:f,7:s,8:f,9:f,10:f,10:z,11:f,12:f,13:f,13:s,14:f,15:f,16:f,17:f,18:f";
constexpr int kScriptFrames = 18;

TEST(ViewTestData, EveryModelInEveryFillAndShadingLiesInItsBox) {
  const fs::path dir = testio::testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found (../shared/testdata)";
  TempDir tmp;
  int models = 0;
  for (const ManifestRow& row : manifest(dir)) {
    if (row.expect != "accept") continue;
    SCOPED_TRACE(row.file);
    const fs::path frames = tmp.path / fs::path(row.file).stem();
    const ViewRun r = view({(dir / row.file).string(), "--headless", "--size", "96x72", "--frames",
                            std::to_string(kScriptFrames), "--keys", kEveryFillScript,
                            "--dump-frames", frames.string()},
                           tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    double box[4];
    ASSERT_TRUE(reportedBox(r.out, box)) << r.out;
    // The camera is fitted: the whole box is in the frame, and fills most
    // of it one way.
    EXPECT_GE(box[0], 0);
    EXPECT_GE(box[1], 0);
    EXPECT_LE(box[2], 96);
    EXPECT_LE(box[3], 72);
    EXPECT_GE(std::max((box[2] - box[0]) / 96, (box[3] - box[1]) / 72), 0.8);
    for (int f = 1; f <= kScriptFrames; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%04d.png", f);
      const Picture p = picture(frames / name);
      ASSERT_EQ(p.width, 96);
      ASSERT_EQ(p.height, 72);
      int drawn = 0, outside = 0;
      for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
          if (p.pixels[static_cast<size_t>(y) * p.width + x] == 0) continue;  // background
          ++drawn;
          outside += x < std::floor(box[0]) - 1 || x > std::ceil(box[2]) + 1 ||
                     y < std::floor(box[1]) - 1 || y > std::ceil(box[3]) + 1;
        }
      }
      EXPECT_GT(drawn, 0) << name;
      EXPECT_EQ(outside, 0) << name << " box " << box[0] << " " << box[1] << " " << box[2] << " "
                            << box[3];
    }
    ++models;
  }
  EXPECT_GT(models, 20);
}

TEST(ViewTestData, RefusedAndDamagedFilesGiveAReason) {
  const fs::path dir = testio::testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found (../shared/testdata)";
  TempDir tmp;
  for (const ManifestRow& row : manifest(dir)) {
    if (row.expect == "accept") continue;
    SCOPED_TRACE(row.file);
    const ViewRun r = view({(dir / row.file).string(), "--headless", "--size", "64x48"}, tmp.path);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (row.expect == "refuse") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("veldo-view: " + (dir / row.file).string() + ": ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    }
  }
}

// A texture named in one letter case, stored in another, in a sibling maps
// folder; the same model without it warns once and draws plain colours.
TEST(ViewTextures, FoundInAnyCaseBesideTheModelOrReplacedByOneWarning) {
  const fs::path dir = testio::testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found (../shared/testdata)";
  TempDir tmp;
  // The sphere names texture.pcx and has mapping coordinates; the cube
  // names TEST.PNG.
  const fs::path pack = tmp.path / "pack";
  fs::create_directories(pack / "Maps");
  fs::create_directories(pack / "TEXTURES");
  fs::copy_file(dir / "3ds/gen_lib3ds_sphere_8x16.3ds", pack / "sphere.3ds");
  fs::copy_file(dir / "3ds/assimp_cube_with_diffuse_texture.3DS", pack / "cube.3ds");
  fs::copy_file(fs::path(VELDO_ASSET_DIR) / "texture1.pcx", pack / "Maps" / "Texture.PCX");
  // A PNG texture made by the viewer itself: a picture of the sphere.
  ASSERT_EQ(view({(pack / "sphere.3ds").string(), "--headless", "--size", "64x64", "--fill",
                  "texture", "--screenshot", (pack / "TEXTURES" / "test.png").string()},
                 tmp.path)
                .status,
            0);

  struct Case {
    std::string model;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{"sphere.3ds", {"--fill", "texture"}},
                        Case{"sphere.3ds", {"--fill", "perspective", "--sub-span", "4"}},
                        Case{"sphere.3ds", {"--fill", "texture-env", "--shade", "none"}},
                        Case{"cube.3ds", {"--fill", "perspective", "--sub-span", "32"}}}) {
    SCOPED_TRACE(c.model + " " + c.extra[1]);
    std::vector<std::string> args{
        (pack / c.model).string(),           "--headless", "--size", "96x72", "--screenshot",
        (tmp.path / "textured.png").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ViewRun r = view(args, tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Picture textured = picture(tmp.path / "textured.png");

    // Elsewhere, without its folders, the texture is missing.
    const fs::path alone = tmp.path / "alone";
    fs::create_directories(alone);
    fs::copy_file(pack / c.model, alone / c.model, fs::copy_options::overwrite_existing);
    args[0] = (alone / c.model).string();
    args[5] = (tmp.path / "plain.png").string();
    r = view(args, tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
    const Picture plain = picture(tmp.path / "plain.png");
    // The texture shows: the colours differ, not only in where they are.
    std::set<std::array<uint8_t, 3>> seenTextured, seenPlain;
    for (uint8_t i : textured.pixels) {
      seenTextured.insert(
          {textured.palette[3 * i], textured.palette[3 * i + 1], textured.palette[3 * i + 2]});
    }
    for (uint8_t i : plain.pixels) {
      seenPlain.insert({plain.palette[3 * i], plain.palette[3 * i + 1], plain.palette[3 * i + 2]});
    }
    EXPECT_NE(seenTextured, seenPlain);

    // --textures names the folder.
    args.push_back("--textures");
    args.push_back((pack / (c.model == "cube.3ds" ? "TEXTURES" : "Maps")).string());
    args[5] = (tmp.path / "named.png").string();
    r = view(args, tmp.path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(tmp.path / "named.png"), slurp(tmp.path / "textured.png"));
  }
}

// An uncompressed 24-bit TGA of w x h pixels in stripes of two colours.
void writeTga(const fs::path& p, int w, int h) {
  std::string b(18, '\0');
  b[2] = 2;  // true colour
  b[12] = static_cast<char>(w & 255);
  b[13] = static_cast<char>(w >> 8);
  b[14] = static_cast<char>(h & 255);
  b[15] = static_cast<char>(h >> 8);
  b[16] = 24;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool on = ((x / 4) + (y / 4)) % 2 == 0;
      b += on ? std::string("\x20\xc0\xf0", 3) : std::string("\xf0\x30\x20", 3);
    }
  }
  std::ofstream(p, std::ios::binary) << b;
}

// The sphere of the test data names texture.pcx; here it names TEXTURE.RGB,
// as models from other packages name SGI images that ship as TGA.
void writeSphereNaming(const fs::path& p, const std::string& name11) {
  std::string bytes = slurp(testio::testdataDir() / "3ds/gen_lib3ds_sphere_8x16.3ds");
  const size_t at = bytes.find("texture.pcx");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 11, name11);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Package layouts: models/ beside textures/ (or maps/, images/, tex/) up to
// three levels up, names in another case and another extension. Found
// without options and drawn by default in the perspective fill; four levels
// up is too far, and --verbose says where each was looked for.
TEST(ViewTextures, FoundWherePackagesKeepThemAndDrawnByDefault) {
  if (testio::testdataDir().empty()) GTEST_SKIP() << "third-party test files not found";
  TempDir tmp;
  struct Case {
    const char* model;    // below the package
    const char* texture;  // below the package
    bool found;
  };
  for (const Case& c : {Case{"models/sphere.3ds", "textures/texture.tga", true},
                        Case{"Models/sphere.3ds", "Maps/TEXTURE.tga", true},
                        Case{"models/sphere.3ds", "models/Texture.Rgb.png", false},
                        Case{"sphere.3ds", "tex/texture.png", true},
                        Case{"data/models/jets/sphere.3ds", "IMAGES/texture.bmp", true},
                        Case{"data/models/jets/sphere.3ds", "data/models/texture.jpg", true},
                        Case{"a/b/c/d/sphere.3ds", "textures/texture.tga", false}}) {
    SCOPED_TRACE(std::string(c.model) + " with " + c.texture);
    const fs::path pack = tmp.path / "pack";
    fs::remove_all(pack);
    writeSphereNaming(pack / c.model, "TEXTURE.RGB");
    fs::create_directories((pack / c.texture).parent_path());
    const fs::path tga = tmp.path / "stripes.tga";
    writeTga(tga, 48, 40);
    if (fs::path(c.texture).extension() == ".tga") {
      fs::copy_file(tga, pack / c.texture);
    } else {  // the other kinds converted by the viewer's own reader's peer
      ASSERT_EQ(std::system(("convert " + quote(tga.string()) + " " +
                             quote((pack / c.texture).string()) + " 2>/dev/null")
                                .c_str()),
                0);
    }
    const fs::path shot = tmp.path / "shot.png";
    const ViewRun r = view({(pack / c.model).string(), "--headless", "--size", "96x72", "--verbose",
                            "--screenshot", shot.string()},
                           tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("texture TEXTURE.RGB: looked in "), std::string::npos) << r.out;
    if (c.found) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("; found " + (pack / c.texture).lexically_normal().string()),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("; perspective, "), std::string::npos) << r.out;
      EXPECT_GT(colours(picture(shot)), 12);
    } else {
      EXPECT_NE(r.err.find("texture TEXTURE.RGB not found"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("; solid, "), std::string::npos) << r.out;
    }
  }
}

// Textures too large to be worth their memory are refused from the header,
// with the reason; a file name with a newline stays on its one line.
TEST(ViewTextures, OversizedImagesAreRefusedAndNamesEscaped) {
  if (testio::testdataDir().empty()) GTEST_SKIP() << "third-party test files not found";
  TempDir tmp;
  const fs::path dir = tmp.path / "odd\nfolder";
  writeSphereNaming(dir / "sphere.3ds", "TEXTURE.PCX");
  // A PCX header that declares 16384 x 16384 pixels, and little else.
  std::string pcx(128, '\0');
  pcx[0] = 10;
  pcx[1] = 5;
  pcx[2] = 1;
  pcx[3] = 8;
  pcx[8] = pcx[10] = static_cast<char>(0xFF);
  pcx[9] = pcx[11] = 0x3F;
  pcx[65] = 1;
  pcx[67] = 0x40;
  std::ofstream(dir / "texture.pcx", std::ios::binary) << pcx;
  const ViewRun r =
      view({(dir / "sphere.3ds").string(), "--headless", "--size", "64x48"}, tmp.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("odd\\nfolder/texture.pcx"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("16384 x 16384 pixels; textures are read up to 8192 pixels a side"),
            std::string::npos)
      << r.err;
  // 4096 x 4096 is read, brought down to 1024 x 1024 before it is reduced
  // (the ASan build checks that nothing leaks on the way).
  std::string big(128, '\0');
  big[0] = 10;
  big[1] = 5;
  big[2] = 1;
  big[3] = 8;
  big[8] = big[10] = static_cast<char>(0xFF);
  big[9] = big[11] = 0x0F;
  big[65] = 1;
  big[67] = 0x10;
  for (int y = 0; y < 4096; ++y) {
    for (int x = 0; x < 4096; x += 64) {
      big += static_cast<char>(0xC0 | 63);
      big += static_cast<char>((x / 64 + y / 64) % 2 ? 40 : 200);
      big += static_cast<char>(0xC1);
      big += static_cast<char>(7);
    }
  }
  big += '\x0C';
  for (int i = 0; i < 768; ++i) big += static_cast<char>(i / 3);
  std::ofstream(dir / "texture.pcx", std::ios::binary | std::ios::trunc) << big;
  const ViewRun large =
      view({(dir / "sphere.3ds").string(), "--headless", "--size", "64x48"}, tmp.path);
  EXPECT_EQ(large.status, 0) << large.err;
  EXPECT_EQ(large.err, "");
  EXPECT_NE(large.out.find("; perspective, "), std::string::npos) << large.out;
  const ViewRun missing = view({(dir / "missing.3ds").string(), "--headless"}, tmp.path);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

// A 3DS file of one mesh whose faces all use one material of the given
// diffuse and specular colour.
testio::Bytes modelWithMaterial(const std::vector<testio::V3>& vertices,
                                const std::vector<testio::Tri>& faces, uint8_t diffuse,
                                uint8_t specular) {
  using namespace testio;
  auto colour = [](uint16_t id, uint8_t v) { return chunk(id, {chunk(0x0011, {u8s({v, v, v})})}); };
  const Bytes material =
      chunk(0xAFFF, {chunk(0xA000, {u8s({'m', 0})}), colour(0xA010, 40), colour(0xA020, diffuse),
                     colour(0xA030, specular), chunk(0xA040, {chunk(0x0030, {u16le(40)})}),
                     chunk(0xA041, {chunk(0x0030, {u16le(60)})})});
  std::vector<uint16_t> all(faces.size());
  std::iota(all.begin(), all.end(), 0);
  return mainChunk(
      {meshData({material, named("shape", {mesh({vertexList(vertices),
                                                 faceList(faces, {faceMaterials("m", all)})})})})});
}

// A closed sphere of `rings` x `segments` quads, two triangles each, facing
// out (corners counter-clockwise seen from outside, as 3DS files have them).
void sphere(int rings, int segments, std::vector<testio::V3>& v, std::vector<testio::Tri>& f) {
  for (int r = 0; r <= rings; ++r) {
    const double a = M_PI * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double b = 2 * M_PI * s / segments;
      v.push_back({static_cast<float>(std::sin(a) * std::cos(b)),
                   static_cast<float>(std::sin(a) * std::sin(b)), static_cast<float>(std::cos(a))});
    }
  }
  auto at = [&](int r, int s) { return static_cast<uint16_t>(r * segments + s % segments); };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      if (r > 0) f.push_back({at(r, s), at(r + 1, s), at(r, s + 1)});
      if (r + 1 < rings) f.push_back({at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
    }
  }
}

void writeBytes(const fs::path& p, const testio::Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A white sphere under the default lights keeps its shading: hardly any of
// its pixels reach full brightness, and it shows many shades.
TEST(ViewColours, AWhiteSphereKeepsItsShading) {
  TempDir tmp;
  std::vector<testio::V3> v;
  std::vector<testio::Tri> f;
  sphere(24, 48, v, f);
  writeBytes(tmp.path / "white.3ds", modelWithMaterial(v, f, 255, 255));
  for (const char* shade : {"gouraud", "flat"}) {
    SCOPED_TRACE(shade);
    const fs::path shot = tmp.path / "white.png";
    const ViewRun r = view({(tmp.path / "white.3ds").string(), "--headless", "--size", "200x160",
                            "--shade", shade, "--screenshot", shot.string()},
                           tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = picture(shot);
    int drawn = 0, clipped = 0;
    for (uint8_t i : p.pixels) {
      if (i == 0) continue;
      ++drawn;
      const uint8_t* c = &p.palette[3 * i];
      clipped += c[0] == 255 || c[1] == 255 || c[2] == 255;
    }
    ASSERT_GT(drawn, 2000);
    EXPECT_LE(clipped, drawn * 3 / 100) << clipped << " of " << drawn;
    EXPECT_GT(colours(p), 40);
  }
}

// Models that used to give an empty frame: a cube with unused vertices
// far away (the view fits the vertices faces use), and a lone quad whose
// front faces away from the camera, either way round (an open mesh is seen
// from both sides); turned half round, both still show.
TEST(ViewFraming, StrayVerticesAndALoneQuadFacingAwayAreSeen) {
  using testio::Tri;
  using testio::V3;
  TempDir tmp;
  std::vector<V3> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<Tri> cubeFaces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                      {0, 1, 5}, {0, 5, 4}, {2, 3, 7}, {2, 7, 6},
                                      {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}};
  for (int i = 0; i < 24; ++i) {
    const float far = (i % 2 ? -2e35f : 2e35f) / static_cast<float>(1 + i);
    cube.push_back({i % 3 == 0 ? far : 0.5f, i % 3 == 1 ? far : 0.5f, i % 3 == 2 ? far : 0.5f});
  }
  writeBytes(tmp.path / "stray.3ds", modelWithMaterial(cube, cubeFaces, 200, 100));
  const std::vector<V3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  writeBytes(tmp.path / "front.3ds", modelWithMaterial(quad, {{0, 1, 2}, {0, 2, 3}}, 200, 100));
  writeBytes(tmp.path / "back.3ds", modelWithMaterial(quad, {{0, 2, 1}, {0, 3, 2}}, 200, 100));
  for (const char* model : {"stray.3ds", "front.3ds", "back.3ds"}) {
    SCOPED_TRACE(model);
    const fs::path frames = tmp.path / (std::string(model) + ".frames");
    const ViewRun r = view({(tmp.path / model).string(), "--headless", "--size", "80x60",
                            "--frames", "2", "--orbit", "180", "--dump-frames", frames.string()},
                           tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"frame-0001.png", "frame-0002.png"}) {
      const Picture p = picture(frames / name);
      const auto drawn =
          std::count_if(p.pixels.begin(), p.pixels.end(), [](uint8_t i) { return i != 0; });
      EXPECT_GT(drawn, 80 * 60 / 8) << name;
    }
  }
}

// The keys of a model viewer, pressed by script: e draws the faces'
// outlines in the edge colour, c saves numbered screenshots named after the
// model beside what is there without overwriting it, i prints the scene.
TEST(ViewKeys, EdgesScreenshotsAndTheSceneListing) {
  TempDir tmp;
  const fs::path model = tmp.path / "object1.3ds";
  fs::copy_file(fs::path(VELDO_ASSET_DIR) / "object1.3ds", model);
  std::ofstream(tmp.path / "object1-001.png") << "kept";
  const std::string command = "cd " + quote(tmp.path.string()) + " && " + quote(VELDO_VIEW_EXE) +
                              " object1.3ds --headless --size 96x72 --frames 4 --keys "
                              "2:c,3:e,3:i,4:c >out 2>err";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(tmp.path / "err");
  const std::string out = slurp(tmp.path / "out");
  EXPECT_EQ(slurp(tmp.path / "object1-001.png"), "kept");
  EXPECT_NE(out.find("veldo-view: screenshot object1-002.png\n"), std::string::npos) << out;
  EXPECT_NE(out.find("veldo-view: screenshot object1-003.png\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  mesh 1: "), std::string::npos) << out;
  EXPECT_NE(out.find("  material "), std::string::npos) << out;
  // Frame 1 without edges, frame 3 with them in the edge colour.
  auto edgePixels = [](const Picture& p) {
    return std::count_if(p.pixels.begin(), p.pixels.end(), [&](uint8_t i) {
      return i == 255 && p.palette[765] == 255 && p.palette[766] == 210 && p.palette[767] == 90;
    });
  };
  EXPECT_EQ(edgePixels(picture(tmp.path / "object1-002.png")), 0);
  EXPECT_GT(edgePixels(picture(tmp.path / "object1-003.png")), 100);
}

// The file is read once: through a pipe on standard input, or a FIFO
// written once, the model comes with its materials (a red cube is drawn
// red), the same picture as from the file.
TEST(ViewInput, PipeAndFifoBringTheMaterials) {
  using namespace testio;
  TempDir tmp;
  const Bytes red = chunk(
      0xAFFF, {chunk(0xA000, {cstr("red")}), chunk(0xA020, {chunk(0x0011, {u8s({220, 20, 20})})})});
  const Bytes cube = mainChunk({meshData(
      {red,
       named("cube",
             {mesh({cubeLists(
                 0, 0, 0, {faceMaterials("red", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})})})})})});
  const fs::path file = tmp.path / "red.3ds";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(cube.data()), std::streamsize(cube.size()));
  }
  const std::vector<std::string> common = {"--headless", "--size", "64x48", "--screenshot"};
  std::vector<std::string> args = {file.string()};
  args.insert(args.end(), common.begin(), common.end());
  args.push_back((tmp.path / "file.png").string());
  ASSERT_EQ(view(args, tmp.path).status, 0);
  const Picture fromFile = picture(tmp.path / "file.png");
  // Red: some drawn colour has far more red than green.
  bool reddish = false;
  for (uint8_t px : fromFile.pixels) {
    const uint8_t* c = &fromFile.palette[3 * px];
    reddish = reddish || (c[0] > 60 && c[0] > 3 * c[1]);
  }
  EXPECT_TRUE(reddish);

  auto run = [&](const std::string& feed, const std::string& model, const std::string& shot) {
    std::string command = feed + quote(VELDO_VIEW_EXE) + " " + quote(model);
    for (const std::string& a : common) command += " " + quote(a);
    command += " " + quote((tmp.path / shot).string()) + " 2>" + quote((tmp.path / "err").string());
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << slurp(tmp.path / "err");
    EXPECT_EQ(slurp(tmp.path / "err"), "");
  };
  run("cat " + quote(file.string()) + " | ", "/dev/stdin", "pipe.png");
  EXPECT_EQ(slurp(tmp.path / "pipe.png"), slurp(tmp.path / "file.png"));
  const fs::path fifo = tmp.path / "fifo.3ds";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  run("(cat " + quote(file.string()) + " >" + quote(fifo.string()) + " &); ", fifo.string(),
      "fifo.png");
  EXPECT_EQ(slurp(tmp.path / "fifo.png"), slurp(tmp.path / "file.png"));
}

// The keyframer's animation: --frame shows a frame, the k key plays it on,
// and a model without one ignores both.
TEST(ViewAnimation, FrameOptionAndPlayKey) {
  const fs::path dir = testio::testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found (../shared/testdata)";
  TempDir tmp;
  const std::string cube = (dir / "3ds/assimp_RotatingCube.3DS").string();
  auto shot = [&](const std::string& model, std::vector<std::string> extra,
                  const std::string& name) {
    std::vector<std::string> args = {model,   "--headless",   "--size",
                                     "64x48", "--screenshot", (tmp.path / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ViewRun r = view(args, tmp.path);
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(tmp.path / name);
  };
  const std::string first = shot(cube, {}, "first.png");
  EXPECT_TRUE(shot(cube, {"--frame", "0"}, "zero.png") == first);
  const std::string later = shot(cube, {"--frame", "30"}, "thirty.png");
  EXPECT_TRUE(later != first);
  // Played from the second of 71 frames at 70 a second: 30 keyframes on.
  EXPECT_TRUE(shot(cube, {"--keys", "1:k", "--frames", "71"}, "played.png") == later);
  EXPECT_TRUE(shot(cube, {"--keys", "1:k,1:k", "--frames", "71"}, "paused.png") == first);
  const std::string still = (dir / "3ds/gen_assimp_box.3ds").string();
  EXPECT_TRUE(shot(still, {"--frame", "40", "--keys", "1:k", "--frames", "5"}, "box.png") ==
              shot(still, {}, "box0.png"));
}

TEST(ViewGif, FramesAndPalettesAreTheRunsOwn) {
  TempDir tmp;
  const fs::path model = fs::path(VELDO_ASSET_DIR) / "object1.3ds";
  const fs::path gif = tmp.path / "view.gif";
  const fs::path frames = tmp.path / "frames";
  const int n = 12;
  // Fill changes rebuild the palette; the orbit changes the picture.
  const ViewRun r = view(
      {model.string(), "--headless", "--size", "80x60", "--frames", std::to_string(n), "--orbit",
       "7", "--keys", "4:f,8:f,8:s", "--gif", gif.string(), "--dump-frames", frames.string()},
      tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  testgif::Frames g;
  ASSERT_EQ(testgif::readFrames(gif.string(), g), "");
  EXPECT_TRUE(g.loopsForever);
  EXPECT_GT(g.localMaps, 0);
  std::vector<testgif::RunFrame> run;
  for (int f = 1; f <= n; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", f);
    const Picture p = picture(frames / name);
    run.push_back({p.pixels, p.palette, (f - 1) * 100.0 / 70.0});
  }
  // Headless frames are 1/70 s apart: some are dropped so that none is
  // shown for less than 2/100 s.
  EXPECT_EQ(testgif::playsLikeRun(g, run, n * 100.0 / 70.0, 100.0 / 70.0), "");
  EXPECT_LT(g.pictures.size(), static_cast<size_t>(n));
}

TEST(ViewThreads, EveryThreadCountDrawsTheSamePictures) {
  TempDir tmp;
  const std::string model = (fs::path(VELDO_ASSET_DIR) / "object2.3ds").string();
  std::string first;
  for (const char* threads : {"1", "3", "0"}) {
    const fs::path shot = tmp.path / (std::string("t") + threads + ".png");
    const ViewRun r = view({model, "--headless", "--size", "120x90", "--frames", "3", "--keys",
                            "2:f,3:z", "--threads", threads, "--screenshot", shot.string()},
                           tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    if (first.empty()) first = slurp(shot);
    EXPECT_EQ(slurp(shot), first) << threads << " threads";
  }
}

TEST(ViewOptions, BadOptionsExit2AndUnreadableModelsExit1) {
  TempDir tmp;
  const std::string model = (fs::path(VELDO_ASSET_DIR) / "object1.3ds").string();
  const std::vector<std::vector<std::string>> bad = {
      {},
      {model, "--fill", "wireframe"},
      {model, "--sub-span", "3"},
      {model, "--size", "0x10"},
      {model, "--shade", "phong"},
      {model, "--keys", "x"},
      {model, "--scale", "17"},
      {model, "--threads", "-1"},
      {model, "--bogus"},
      {model, model},
      {model, "--headless", "--screenshot", "/nonexistent/dir/a.png"},
      {model, "--headless", "--gif-every", "1"},
  };
  for (const auto& args : bad) {
    const ViewRun r = view(args, tmp.path);
    EXPECT_EQ(r.status, 2) << (args.size() > 1 ? args[1] : "(none)");
    EXPECT_EQ(r.err.rfind("veldo-view: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  const std::string notModel = (tmp.path / "notes.3ds").string();
  std::ofstream(notModel) << "not a model at all";
  for (const std::string& path : {(tmp.path / "missing.3ds").string(), notModel}) {
    const ViewRun r = view({path, "--headless"}, tmp.path);
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err.rfind("veldo-view: " + path + ": ", 0), 0u) << r.err;
  }
  const ViewRun help = view({"--help"}, tmp.path);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--fill NAME"), std::string::npos);
}

// Without a display SDL would fall back to a driver that draws into memory,
// and the viewer would draw for nobody until killed; it refuses instead.
TEST(ViewOptions, NoReachableDisplayRefusesNamingHeadless) {
  TempDir tmp;
  const std::string model = (fs::path(VELDO_ASSET_DIR) / "object1.3ds").string();
  const std::vector<std::string> environments = {
      "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
      // Both announced, neither there: SDL tries every driver, memory ones
      // last (a runtime directory keeps the Wayland library quiet).
      "env -u SDL_VIDEODRIVER DISPLAY=:65000 WAYLAND_DISPLAY=veldo-nowhere-0 XDG_RUNTIME_DIR=" +
          quote(tmp.path.string()),
  };
  // The D-Bus library behind SDL keeps memory to the end of the process, so
  // leak checking is off here as in the window tests; the rest stays on.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string noLeaks =
      " ASAN_OPTIONS=" + quote((asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
  for (const std::string& environment : environments) {
    const std::string command = environment + noLeaks + " timeout 20 " + quote(VELDO_VIEW_EXE) +
                                " " + quote(model) + " </dev/null >" +
                                quote((tmp.path / "out").string()) + " 2>" +
                                quote((tmp.path / "err").string());
    const int raw = std::system(command.c_str());
    const std::string err = slurp(tmp.path / "err");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << environment << ": " << err;
    EXPECT_EQ(err.rfind("veldo-view: cannot open a window (", 0), 0u) << err;
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(slurp(tmp.path / "out").empty());
  }
}

}  // namespace
}  // namespace veldo

#endif  // VELDO_VIEW_EXE
