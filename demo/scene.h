// The scene that the frame loop shows: six operations called at fixed points
// of the program's start-up, of every frame and of its end.
#pragma once

#include <veldo/veldo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace veldo::demo {

/// How the frame loop has a frame end: its copy of each run to the display
/// and its clear, handed to the scene's drawScene. The scene ends its frame
/// with finish(), which draws the frame and presents it in one pass: each
/// band of rows is handed to the display and cleared as soon as its faces
/// are drawn, on the threads that drew it. A scene that never calls it
/// leaves the presenting to the frame loop.
struct FrameEnd {
  SpanVisitor copy = nullptr;
  SpanVisitor clear = nullptr;
  void* user = nullptr;
  bool finished = false;  ///< finish() has presented the frame

  /// endFrameAndPresent on `frame` with the loop's copy and clear.
  void finish(FrameContext& frame) {
    endFrameAndPresent(frame, copy, clear, user);
    finished = true;
  }
};

struct Scene {
  /// Before any output. False: the scene cannot be shown and the program
  /// exits with status 1 (the scene says why on standard error).
  bool (*loadScene)();
  /// Prints the scene's own lines after the banner.
  void (*describeScene)();
  /// After the camera exists and both buffers are cleared; sets the palette.
  void (*startScene)(Camera* camera, Platform& platform);
  /// Advances the animation and draws one frame into the camera's buffers,
  /// ending it with end.finish().
  void (*drawScene)(Camera* camera, FrameEnd& end);
  /// Every key that the frame loop does not handle itself.
  void (*sceneKey)(Camera* camera, int key, Platform& platform);
  /// Releases what the scene allocated.
  void (*releaseScene)();
};

/// A scene that loads successfully and does nothing else: a black picture.
Scene emptyScene();

/// The demonstration: a textured arrowhead and a translucent sphere spinning
/// in front of the camera, lit by two vector lights.
Scene demoScene();

/// The folder the demonstration's four files (object1.3ds, object2.3ds,
/// texture1.pcx, texture2.pcx) are read from, and every folder looked in
/// to choose it, for the message when a mesh is missing.
struct DataFolder {
  std::string path;                ///< empty: the current directory, names as they are
  std::vector<std::string> tried;  ///< the folders looked in, in order
};

/// Chooses the folder: `given` (--data) when not empty; otherwise the
/// current directory when it holds any of the four files; otherwise
/// `installed` (the package's data folder) when that holds any; otherwise
/// the current directory again, so the error names every place tried.
DataFolder chooseDataFolder(const std::string& given, const std::string& installed);

/// The folder loadScene reads from; the current directory until set.
void setDemoDataFolder(DataFolder folder);

/// Everything the demonstration scene holds for the run. Materials start
/// zeroed; the meshes and textures are read by loadScene from the data
/// folder (by default the current directory).
struct DemoScene {
  Light light1, light2;
  Material material1;  ///< every face of object1 (the arrowhead)
  Material material2;  ///< every face of object2 (the sphere)
  Object* object1;
  Object* object2;
  Texture* texture1;     ///< material1's texture, or null when unreadable
  Texture* texture2;     ///< attached to material1 as environment map by 'e', or null
  uint8_t palette[768];  ///< the palette of the last setupMaterials, 6-bit
};

extern DemoScene demoSceneState;

/// Sets the fixed fields of both materials, builds the palette from them,
/// shifts it to 6-bit components and uploads it.
void setupMaterials(Platform& platform);

// The pieces of the scene's operations, for programs that drive the scene
// without a platform (the benchmarks).

/// The material set-up and palette build of setupMaterials, without the upload.
void buildDemoPalette();
/// What startScene does before uploading the palette: the sphere
/// translucent, no environment maps, the palette built, both objects in
/// their start pose.
void prepareDemoStart();
/// One frame of the animation.
void animateDemo();
/// One frame up to its end: beginFrame, the two lights, the two objects.
void submitDemo(Camera* camera);
/// One frame: submitDemo, then endFrame.
void renderDemo(Camera* camera);

}  // namespace veldo::demo
