// The 3DS mesh reader: triangle meshes only (positions, faces, mapping
// coordinates); names, materials and every other chunk are skipped.
#pragma once

#include <veldo/scene/object.h>

namespace veldo {

/// Reads every triangle mesh of the file. The first is returned; each next
/// one hangs in child slot 0 of the one before. Every face gets `material`.
/// Null when the file cannot be opened or holds no triangle mesh. The file
/// is closed before returning; nothing is printed.
Object* load3ds(const char* filename, Material* material);

}  // namespace veldo
