// STUB: replaced by the 3DS reader.
#include "io/load3ds.h"
namespace veldo {
Object* load3ds(const char*, Material*) { return nullptr; }
}  // namespace veldo
