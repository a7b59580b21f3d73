// STUB: replaced by the material builders.
#include "material/material.h"
namespace veldo {
void prepareMaterial(uint8_t*, Material*, uint8_t) {}
}  // namespace veldo
