// Entry points of the file readers that work on bytes already in memory.
// The public loaders read the whole file and hand its bytes to these; the
// fuzz targets call them directly. Not installed.
#pragma once

#include <veldo/io/materials3ds.h>
#include <veldo/io/texture.h>
#include <veldo/scene/object.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veldo {

/// Reads the whole file into `bytes`. False when it cannot be opened or read.
bool readWholeFile(const char* filename, std::vector<uint8_t>& bytes);

/// load3ds on the bytes of a file.
Object* load3dsFromMemory(const uint8_t* data, size_t size, Material* material);

/// load3dsMaterials on the bytes of a file.
FileMaterials* load3dsMaterialsFromMemory(const uint8_t* data, size_t size);

/// loadPcxTexture on the bytes of a file.
Texture* loadPcxTextureFromMemory(const uint8_t* data, size_t size);

}  // namespace veldo
