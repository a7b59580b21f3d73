// STUB: replaced by frame setup, lights and the face queue.
#include "render/frame.h"
namespace veldo {
RenderState renderState{};
Light* newLight() { return nullptr; }
void freeLight(Light*) {}
Light* setLight(Light* l, uint8_t, double, double, double, double) { return l; }
void beginFrame(Camera*) {}
void addLight(Light*) {}
void endFrame() {}
}  // namespace veldo
