// STUB: replaced by the scene implementation.
#include "scene/object.h"
namespace veldo {
Object* newObject(uint32_t, uint32_t) { return nullptr; }
void freeObject(Object*) {}
Object* copyObject(const Object*) { return nullptr; }
Object* scaleObject(Object* o, double) { return o; }
Object* stretchObject(Object* o, double, double, double, uint8_t) { return o; }
Object* moveObject(Object* o, double, double, double) { return o; }
Object* flipObject(Object* o) { return o; }
Object* scaleTexCoords(Object* o, double, double) { return o; }
void assignMaterial(Object*, Material*, uint8_t) {}
void recomputeNormals(Object*) {}
}  // namespace veldo
