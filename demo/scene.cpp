#include "scene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace veldo::demo {

DemoScene demoSceneState;

namespace {

bool emptyLoad() {
  return true;
}
void emptyDescribe() {}
void emptyStart(Camera*, Platform&) {}
void emptyDraw(Camera*, FrameEnd&) {}
void emptyKey(Camera*, int, Platform&) {}
void emptyRelease() {}

constexpr const char* dataFiles[] = {"object1.3ds", "object2.3ds", "texture1.pcx", "texture2.pcx"};

DataFolder dataFolder;

std::string currentDirectory() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return "(current directory unknown)";
  return buffer;
}

// A file's name in the data folder; in the current directory the bare name.
std::string dataPath(const char* name) {
  if (dataFolder.path.empty()) return name;
  return dataFolder.path + "/" + name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool holdsDataFiles(const std::string& folder) {
  for (const char* name : dataFiles) {
    if (exists(folder + "/" + name)) return true;
  }
  return false;
}

// "A", "A or B", "A, B or C".
std::string placesTried() {
  const std::vector<std::string>& t = dataFolder.tried;
  if (t.empty()) return currentDirectory();
  std::string text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0) text += i + 1 == t.size() ? " or " : ", ";
    text += t[i];
  }
  return text;
}

// The folder a data file was read from, for messages.
std::string folderShown() {
  return dataFolder.path.empty() ? currentDirectory() : dataFolder.path;
}

// Say which file, where it was looked for (the folder is chosen by what it
// holds) and, for a file that is there, why the reader refused it.
Object* loadMesh(const char* name, Material* material) {
  const std::string path = dataPath(name);
  ReadError error;
  Object* object = load3ds(path.c_str(), material, &error);
  if (object == nullptr) {
    if (exists(path)) {
      std::fprintf(stderr, "veldo-demo: cannot read the mesh %s in %s: %s\n", name,
                   folderShown().c_str(), error.reason.c_str());
    } else {
      std::fprintf(stderr,
                   "veldo-demo: cannot find the mesh %s in %s (--data DIR names the folder)\n",
                   name, placesTried().c_str());
    }
  }
  return object;
}

// The textures are optional, so a missing one is no error; one that is there
// but cannot be read is reported, since the picture then lacks it.
Texture* loadTexture(const char* name) {
  const std::string path = dataPath(name);
  ReadError error;
  Texture* texture = loadPcxTexture(path.c_str(), &error);
  if (texture == nullptr && exists(path)) {
    std::fprintf(stderr, "veldo-demo: cannot read the texture %s in %s: %s (drawn without it)\n",
                 name, folderShown().c_str(), error.reason.c_str());
  }
  return texture;
}

bool loadDemo() {
  DemoScene& s = demoSceneState;
  // A previous run in this process (tests run several) leaves its textures.
  freeTexture(s.texture1);
  freeTexture(s.texture2);
  freeObject(s.object1);
  freeObject(s.object2);
  s = DemoScene{};

  setLight(&s.light1, 1, 0, 0, 0, 0.77);
  setLight(&s.light2, 1, 85, 0, 0, 0.69);

  s.object1 = loadMesh("object1.3ds", &s.material1);
  if (s.object1 == nullptr) return false;
  scaleObject(s.object1, 20.0);
  moveObject(s.object1, -10.0, 60.0, 0.0);

  s.object2 = loadMesh("object2.3ds", &s.material2);
  if (s.object2 == nullptr) {
    freeObject(s.object1);
    s.object1 = nullptr;
    return false;
  }
  scaleObject(s.object2, 20.0);
  moveObject(s.object2, 40.0, -40.0, 40.0);

  // The textures are optional: without them the arrowhead is a solid mesh
  // and 'e' has nothing to attach.
  s.texture1 = loadTexture("texture1.pcx");
  s.material1.texture = s.texture1;
  s.texture2 = loadTexture("texture2.pcx");

  s.material1.shadeMode = 2;  // Gouraud
  s.material2.shadeMode = 1;  // flat
  return true;
}

void describeDemo() {
  const DemoScene& s = demoSceneState;
  std::printf("Object 1:: Points: %d, Faces: %d\n", static_cast<int>(s.object1->vertexCount),
              static_cast<int>(s.object1->faceCount));
  std::printf("Object 2:: Points: %d, Faces: %d\n", static_cast<int>(s.object2->vertexCount),
              static_cast<int>(s.object2->faceCount));
}

void placeForStart(Object* object) {
  object->posX = 0;
  object->posY = 0;
  object->posZ = 1024;
  object->rotX = object->rotY = object->rotZ = 0;
  object->cullBackfaces = 1;
  object->lightBackfaces = 0;
}

void startDemo(Camera*, Platform& platform) {
  prepareDemoStart();
  platform.uploadPalette(demoSceneState.palette);
}

void drawDemo(Camera* camera, FrameEnd& end) {
  animateDemo();
  submitDemo(camera);
  end.finish(defaultFrameContext());
}

// Shading modes run 0 (none), 1 (flat), 2 (Gouraud), then back to 0.
uint8_t nextShadeMode(uint8_t mode) {
  return mode + 1 > 2 ? 0 : static_cast<uint8_t>(mode + 1);
}

void demoKey(Camera*, int key, Platform& platform) {
  DemoScene& s = demoSceneState;
  switch (key) {
    case 't':
      s.material1.texture = s.material1.texture != nullptr ? nullptr : s.texture1;
      break;
    case 'e':
      s.material1.envMap = s.material1.envMap != nullptr ? nullptr : s.texture2;
      break;
    case '1':
      s.material1.shadeMode = nextShadeMode(s.material1.shadeMode);
      break;
    case '2':
      s.material2.shadeMode = nextShadeMode(s.material2.shadeMode);
      break;
    case 'l':
      s.material2.transparency ^= 1;
      break;
    default:
      return;
  }
  setupMaterials(platform);
}

void releaseDemo() {
  DemoScene& s = demoSceneState;
  freeObject(s.object1);
  s.object1 = nullptr;
  freeObject(s.object2);
  s.object2 = nullptr;
  // The textures stay until the end of the process (or the next load).
}

}  // namespace

DataFolder chooseDataFolder(const std::string& given, const std::string& installed) {
  if (!given.empty()) return DataFolder{given, {given}};
  DataFolder folder{"", {currentDirectory()}};
  if (holdsDataFiles(".") || installed.empty()) return folder;
  folder.tried.push_back(installed);
  if (holdsDataFiles(installed)) folder.path = installed;
  return folder;
}

void setDemoDataFolder(DataFolder folder) {
  dataFolder = std::move(folder);
}

Scene emptyScene() {
  return Scene{emptyLoad, emptyDescribe, emptyStart, emptyDraw, emptyKey, emptyRelease};
}

Scene demoScene() {
  return Scene{loadDemo, describeDemo, startDemo, drawDemo, demoKey, releaseDemo};
}

void setupMaterials(Platform& platform) {
  buildDemoPalette();
  platform.uploadPalette(demoSceneState.palette);
}

void buildDemoPalette() {
  DemoScene& s = demoSceneState;
  Material& m1 = s.material1;
  m1.perspective = 0;
  m1.shadeCount = 200;
  m1.diffuse[0] = 108;
  m1.diffuse[1] = 68;
  m1.diffuse[2] = 108;
  m1.specular[0] = m1.specular[1] = m1.specular[2] = 130;
  m1.shininess = 10;
  m1.ambient = 0;
  m1.transparency = 0;
  m1.envScale = 1.0;
  m1.priority = 1;

  Material& m2 = s.material2;
  m2.shadeCount = 50;
  m2.shininess = 2;
  m2.ambient = 35;
  m2.diffuse[0] = 102;
  m2.diffuse[1] = 128;
  m2.diffuse[2] = 48;
  m2.specular[0] = m2.specular[1] = m2.specular[2] = 64;
  m2.priority = 0;

  // Entry 0, the colour of an erased pixel, stays black.
  std::memset(s.palette, 0, sizeof s.palette);
  beginPalette(s.palette, 1, 255);
  addPaletteMaterial(&m1);
  addPaletteMaterial(&m2);
  endPalette();
  // The display takes 6-bit components.
  for (uint8_t& c : s.palette) c = static_cast<uint8_t>(c >> 2);
}

void prepareDemoStart() {
  DemoScene& s = demoSceneState;
  s.material2.transparency = 1;
  s.material2.envMap = nullptr;
  s.material1.envMap = nullptr;
  buildDemoPalette();
  placeForStart(s.object1);
  placeForStart(s.object2);
}

void animateDemo() {
  DemoScene& s = demoSceneState;
  s.object1->rotX -= 3.0;
  s.object1->rotY += 1.0;
  s.object1->rotZ -= 0.5;
  s.object2->rotX += 1.0;
  s.object2->rotY += 1.0;
  s.object2->rotZ += 1.0;
}

void submitDemo(Camera* camera) {
  DemoScene& s = demoSceneState;
  beginFrame(camera);
  addLight(&s.light1);
  addLight(&s.light2);
  addObject(s.object1);
  addObject(s.object2);
}

void renderDemo(Camera* camera) {
  submitDemo(camera);
  endFrame();
}

}  // namespace veldo::demo
