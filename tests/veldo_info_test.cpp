// veldo-info run as a program: its text and JSON reports, failures, exit
// codes and PNG export, on small files written here byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/io_fixtures.h"
#include "support/temp_dir.h"

namespace veldo {
namespace {

#ifdef VELDO_INFO_EXE
const char* const kInfo = VELDO_INFO_EXE;
#else
const char* const kInfo = nullptr;
#endif

using testio::Bytes;
using testio::slurp;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two meshes in one file: the second hangs below the first.
Bytes twoMeshes() {
  using namespace testio;
  return mainChunk({meshData({
      named("a", {mesh({vertexList({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}), faceList({{0, 1, 2}})})}),
      named("b", {mesh({vertexList({{-1.5f, -2, 0.25f}, {1, 0, 0.25f}, {0, 3, 0.25f}, {0, 0, 1}}),
                        faceList({{0, 1, 2}, {0, 2, 3}})})}),
  })});
}

// A 4 x 2 image using the colour indices 0, 5 and 200, which the reader packs
// to 0, 2 and 1 (the highest used colour moves into the lowest free slot).
Bytes smallPcx() {
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  b[8] = 3;   // xMax
  b[10] = 1;  // yMax
  b[65] = 1;
  b[66] = 4;
  const Bytes rows = {0xC2, 0,   5,    5,   // row 0: 0 0 5 5
                      0xC1, 200, 0xC3, 5};  // row 1: 200 5 5 5
  b.insert(b.end(), rows.begin(), rows.end());
  b.push_back(0x0C);
  Bytes palette(768, 0);
  for (int c = 0; c < 3; ++c) {
    palette[0 * 3 + c] = uint8_t(10 + c);
    palette[5 * 3 + c] = uint8_t(50 + c);
    palette[200 * 3 + c] = uint8_t(200 + c);
  }
  b.insert(b.end(), palette.begin(), palette.end());
  return b;
}

class VeldoInfo : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out, err;
  };

  void SetUp() override {
    if (kInfo == nullptr) GTEST_SKIP() << "veldo-info is not built (VELDO_BUILD_TOOLS is off)";
  }

  std::string put(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }

  Run run(const std::vector<std::string>& args) {
    std::string command = quote(kInfo);
    for (const std::string& a : args) command += " " + quote(a);
    const std::filesystem::path out = dir_ / "stdout", err = dir_ / "stderr";
    command += " >" + quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  testio::TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path;
};

TEST_F(VeldoInfo, TextReportsMeshChainAndImage) {
  const std::string mesh = put("two.3ds", twoMeshes());
  const std::string image = put("small.PCX", smallPcx());  // the extension in any case
  const Run r = run({mesh, image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, mesh + ": 3DS, 2 meshes\n" +
                       "  mesh 1: 3 vertices, 1 face, box (0, 0, 0) to (1, 2, 0)\n" +
                       "  mesh 2: 4 vertices, 2 faces, box (-1.5, -2, 0.25) to (1, 3, 1)\n" +
                       image + ": PCX, 4 x 2, 3 colours\n");
}

TEST_F(VeldoInfo, JsonOneObjectPerLine) {
  const std::string mesh = put("two.3ds", twoMeshes());
  const std::string image = put("small.pcx", smallPcx());
  const std::string bad = put("bad.pcx", Bytes(40, 0x55));
  const Run r = run({"--json", mesh, image, bad});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_EQ(got[0],
            "{\"file\": \"" + mesh + "\", \"type\": \"3ds\", \"ok\": true, \"meshes\": [" +
                "{\"vertices\": 3, \"faces\": 1, \"nonFiniteVertices\": 0, \"min\": [0, 0, 0], "
                "\"max\": [1, 2, 0]}, " +
                "{\"vertices\": 4, \"faces\": 2, \"nonFiniteVertices\": 0, \"min\": [-1.5, -2, "
                "0.25], " +
                "\"max\": [1, 3, 1]}], \"nodes\": []}");
  EXPECT_EQ(got[1], "{\"file\": \"" + image +
                        "\", \"type\": \"pcx\", \"ok\": true, \"width\": 4, \"height\": 2, "
                        "\"colors\": 3}");
  EXPECT_EQ(
      got[2].rfind(
          "{\"file\": \"" + bad + "\", \"type\": \"pcx\", \"ok\": false, " + "\"error\": \"", 0),
      0u)
      << got[2];
}

// Names are kept exact: a byte that is not UTF-8 becomes \udcXX, which
// decodes back to the byte (Python's surrogateescape), also in the picture's
// path.
TEST_F(VeldoInfo, JsonEscapesStrings) {
  const std::string image = put("we\"ird\\name\x01\xff\xc3\xa9.pcx", smallPcx());
  const Run r = run({"--json", "--png", dir_.string(), image});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string escaped = dir_.string() + "/we\\\"ird\\\\name\\u0001\\udcff\xc3\xa9";
  EXPECT_NE(r.out.find("{\"file\": \"" + escaped + ".pcx\", \"type\": \"pcx\", \"ok\": true"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"png\": \"" + escaped + ".png\"}"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "we\"ird\\name\x01\xff\xc3\xa9.png"));
}

// Pictures of inputs that share a name never overwrite one another: the
// second gets -2, and each report names its own picture.
TEST_F(VeldoInfo, PngNamesNeverClash) {
  std::filesystem::create_directories(dir_ / "a");
  std::filesystem::create_directories(dir_ / "b");
  Bytes other = smallPcx();
  other[128 + 1] = 7;  // row 0 starts 7 7 instead of 0 0: another picture
  const std::string first = put("a/x.pcx", smallPcx());
  const std::string second = put("b/x.pcx", other);
  const std::string third = put("x-2.pcx", smallPcx());
  const std::filesystem::path out = dir_ / "out";
  const Run r = run({"--json", "--png", out.string(), first, second, third});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  const std::string names[3] = {"x.png", "x-2.png", "x-2-2.png"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(got[size_t(i)].find("\"png\": \"" + (out / names[i]).string() + "\""),
              std::string::npos)
        << got[size_t(i)];
  }
  EXPECT_NE(slurp(out / "x.png"), slurp(out / "x-2.png"));
  EXPECT_EQ(slurp(out / "x.png"), slurp(out / "x-2-2.png"));
}

// The box covers the vertices the faces use: a used vertex with a coordinate
// that is not finite is left out wherever it stands, and counted; an unused
// one (vertex 0 here) plays no part at all.
TEST_F(VeldoInfo, BoundingBoxIgnoresNonFiniteVertices) {
  using namespace testio;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string file =
      put("odd.3ds", mainChunk({meshData({named(
                         "a", {mesh({vertexList({{nan, 0, 0}, {1, 2, 3}, {-1, 5, inf}, {0, -2, 1}}),
                                     faceList({{1, 2, 3}})})})})}));
  const std::string nothing =
      put("nothing.3ds", mesh({vertexList({{nan, nan, nan}}), faceList({{0, 0, 0}})}));
  const Run r = run({"--json", file, nothing});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_NE(got[0].find("\"vertices\": 4, \"faces\": 1, \"nonFiniteVertices\": 1, \"min\": [0, "
                        "-2, 1], \"max\": [1, 2, 3]"),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[1].find("\"nonFiniteVertices\": 1, \"min\": null, \"max\": null"),
            std::string::npos)
      << got[1];
  const Run text = run({file});
  EXPECT_EQ(text.out, file +
                          ": 3DS, 1 mesh\n  mesh 1: 4 vertices, 1 face, 1 non-finite vertex "
                          "left out of the box, box (0, -2, 1) to (1, 2, 3)\n");
}

// The keyframer's nodes as a tree with each node's world box at frame 0:
// a cube instanced at (10,0,0) and (0,20,0), the second with a child at
// (0,0,5) from it; a camera without a mesh.
TEST_F(VeldoInfo, NodeTreeWithWorldBoxes) {
  using namespace testio;
  const Bytes file = mainChunk(
      {meshData({named("cube", {mesh({cubeLists()})})}),
       keyframer(
           {objectNode("cube", 0, 0xFFFF, {position({{0, {10, 0, 0}}})}),
            objectNode("cube", 1, 0xFFFF, {position({{0, {0, 20, 0}}})}),
            objectNode("cube", 2, 1, {position({{0, {0, 0, 5}}})}),
            chunk(0xB003, {chunk(0xB010, {cstr("eye"), u16le(0), u16le(0), u16le(0xFFFF)})})})});
  const std::string path = put("scene.3ds", file);
  const Run text = run({path});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, path + ": 3DS, 1 mesh\n" +
                          "  mesh 1: 8 vertices, 12 faces, box (0, 0, 0) to (1, 1, 1)\n"
                          "  nodes at frame 0:\n"
                          "    node 1: object \"cube\", mesh 1, box (10, 0, 0) to (11, 1, 1)\n"
                          "    node 2: object \"cube\", mesh 1, box (0, 20, 0) to (1, 21, 1)\n"
                          "      node 3: object \"cube\", mesh 1, box (0, 20, 5) to (1, 21, 6)\n"
                          "    node 4: camera \"eye\"\n");
  const Run json = run({"--json", path});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"nodes\": [{\"name\": \"cube\", \"kind\": \"object\", \"id\": 0, "
                          "\"parent\": null, \"instance\": \"\", \"mesh\": 0, \"min\": [10, 0, 0], "
                          "\"max\": [11, 1, 1]}, "),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("{\"name\": \"cube\", \"kind\": \"object\", \"id\": 2, \"parent\": 1, "
                    "\"instance\": \"\", \"mesh\": 0, \"min\": [0, 20, 5], \"max\": [1, 21, 6]}"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"eye\", \"kind\": \"camera\", \"id\": 3, \"parent\": null, "
                          "\"instance\": \"\", \"mesh\": null, \"min\": null, \"max\": null}]"),
            std::string::npos)
      << json.out;
}

// A file that ends inside a chunk is read as far as it goes, and the
// warning says where: on standard error after the report, in JSON beside it.
TEST_F(VeldoInfo, PartialReadIsReportedAsAWarning) {
  using namespace testio;
  const Bytes whole = mainChunk(
      {meshData({named("a", {mesh({cubeLists()})}), named("b", {mesh({cubeLists(5, 0, 0)})})})});
  const std::string path = put("cut.3ds", Bytes(whole.begin(), whole.begin() + 260));
  const Run text = run({path});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find(": 3DS, 2 meshes\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "veldo-info: " + path +
                          ": warning: file ends at byte 260 inside chunk 0x4110 at byte 248\n");
  const Run json = run({"--json", path});
  EXPECT_NE(json.out.find(", \"warning\": {\"offset\": 260, \"reason\": \"file ends at byte 260 "
                          "inside chunk 0x4110 at byte 248\"}}"),
            std::string::npos)
      << json.out;
}

// Each refused file gets one line with the reader's reason, in text and in
// JSON, and the others are still read.
TEST_F(VeldoInfo, RefusedFilesGiveOneLineEachAndExitOne) {
  const std::string good = put("small.pcx", smallPcx());
  const std::string bad = put("bad.3ds", Bytes{0x4D, 0x4D, 0x06, 0, 0, 0});  // no mesh inside
  Bytes square = smallPcx();
  square[8] = 2;  // xMax 2: width 3
  const std::string odd = put("odd.pcx", square);
  const std::string missing = (dir_ / "missing.pcx").string();
  const std::string folder = (dir_ / "folder.pcx").string();
  std::filesystem::create_directories(folder);
  const std::string plainFolder = dir_.string();
  const Run r = run({bad, good, odd, missing, folder, plainFolder});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, good + ": PCX, 4 x 2, 3 colours\n");  // the others do not stop it
  EXPECT_EQ(r.err, "veldo-info: " + bad + ": no triangle mesh (chunk 0x4100) in the file\n" +
                       "veldo-info: " + odd + ": width 3 is not a power of two\n" +
                       "veldo-info: " + missing + ": cannot open: No such file or directory\n" +
                       "veldo-info: " + folder + ": is a directory\n" +
                       "veldo-info: " + plainFolder + ": is a directory\n");
  // In JSON each refusal also names the reader's kind of failure.
  const Run json = run({"--json", odd, missing, folder, bad});
  const auto line = [](const std::string& file, const char* type, const std::string& error,
                       const char* kind) {
    return "{\"file\": \"" + file + "\", \"type\": \"" + type + "\", \"ok\": false, \"error\": \"" +
           error + "\", \"errorKind\": \"" + kind + "\"}\n";
  };
  EXPECT_EQ(json.out,
            line(odd, "pcx", "width 3 is not a power of two", "unsupported") +
                line(missing, "pcx", "cannot open: No such file or directory", "cannot open") +
                line(folder, "pcx", "is a directory", "not a file") +
                line(bad, "3ds", "no triangle mesh (chunk 0x4100) in the file", "no mesh"));
}

// A FIFO is opened once (a second open would block) and read as a stream;
// devices are refused.
TEST_F(VeldoInfo, FifosAndDevicesAreReadOnce) {
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string source = put("source.pcx", smallPcx());
  const std::filesystem::path out = dir_ / "stdout";
  const std::string command = "(cat " + quote(source) + " > " + quote(fifo) + " &); timeout 20 " +
                              quote(kInfo) + " --type pcx " + quote(fifo) + " >" +
                              quote(out.string()) + " 2>&1";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0);
  EXPECT_EQ(slurp(out), fifo + ": PCX, 4 x 2, 3 colours\n");

  // A device is refused before anything is read from it.
  const Run zero = run({"--type", "3ds", "/dev/zero", "/dev/urandom"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err,
            "veldo-info: /dev/zero: is a character device, not a file\n"
            "veldo-info: /dev/urandom: is a character device, not a file\n");
}

TEST_F(VeldoInfo, TypeOptionOverridesTheExtension) {
  const std::string image = put("image.dat", smallPcx());
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{image}, 1},                   // unknown extension
      {{"--type", "pcx", image}, 0},  // read as PCX
      {{"--type=pcx", image}, 0},
      {{"--type", "3ds", image}, 1},  // read as 3DS: no mesh in it
  };
  for (const Case& c : cases) {
    const Run r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
  }
}

TEST_F(VeldoInfo, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--bogus", "x.pcx"}, {"--type"}, {"--type", "bmp", "x.pcx"}, {"--png"}, {"--json"}};
  for (const auto& args : cases) {
    const Run r = run(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(no arguments)" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  const Run help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: veldo-info"), std::string::npos);
}

TEST_F(VeldoInfo, PngExportWritesIndexedImageWithThePalette) {
  const std::string image = put("small.pcx", smallPcx());
  const std::filesystem::path pngDir = dir_ / "png" / "out";  // created when missing
  const Run r = run({"--png", pngDir.string(), image});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string png = slurp(pngDir / "small.png");
  ASSERT_GT(png.size(), 33u + 21u) << "no PNG written";
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x04\0\0\0\x02", 8));  // 4 x 2
  EXPECT_EQ(png[24], 8);                                                 // bit depth
  EXPECT_EQ(png[25], 3);                                                 // indexed colour
  // The palette as packed by the reader: old entries 0, 200, 5.
  const size_t plte = png.find("PLTE");
  ASSERT_NE(plte, std::string::npos);
  EXPECT_EQ(png.substr(plte - 4, 4), std::string("\0\0\0\x09", 4));
  EXPECT_EQ(png.substr(plte + 4, 9), std::string("\x0a\x0b\x0c\xc8\xc9\xca\x32\x33\x34", 9));
  EXPECT_NE(png.find("IDAT"), std::string::npos);
}

TEST_F(VeldoInfo, ReportsTheGeneratedAssets) {
  const std::filesystem::path assets = VELDO_ASSET_DIR;
  const Run r = run({"--json", (assets / "object1.3ds").string(), (assets / "object2.3ds").string(),
                     (assets / "texture1.pcx").string(), (assets / "texture2.pcx").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 4u) << r.out;
  for (const std::string& line : got) EXPECT_NE(line.find("\"ok\": true"), std::string::npos);
  EXPECT_NE(got[2].find("\"colors\": 16"), std::string::npos) << got[2];
  EXPECT_NE(got[3].find("\"colors\": 12"), std::string::npos) << got[3];
}

}  // namespace
}  // namespace veldo
