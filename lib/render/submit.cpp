// STUB: replaced by object submission.
#include "render/submit.h"
namespace veldo {
void addObject(Object*) {}
void submitObject(Object*, const Matrix4*, const Matrix4*) {}
int8_t screenOutcode(int32_t, int32_t) { return 0; }
}  // namespace veldo
