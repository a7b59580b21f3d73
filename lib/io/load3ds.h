// The 3DS mesh reader: triangle meshes only (positions, faces, mapping
// coordinates); names, materials and every other chunk are skipped.
#pragma once

#include <veldo/io/read_error.h>
#include <veldo/scene/object.h>

#include <cstddef>
#include <cstdint>

namespace veldo {

/// Limits beyond which load3ds refuses a file (ReadErrorKind::tooLarge).
/// They keep what a file can make the reader hold in proportion to the file:
/// a mesh costs one Object record (208 bytes) for its 6-byte chunk, a vertex
/// 104 bytes for 12 bytes of file, a face 88 for 8. Real files stay far
/// below both: a mesh holds at most 65535 vertices and 65535 faces.
inline constexpr uint32_t maxMeshesPer3dsFile = 65536;
inline constexpr uint32_t maxEntriesPer3dsFile = uint32_t(1) << 24;  ///< vertices + faces

/// Reads every triangle mesh of the file. The first is returned; each next
/// one hangs in child slot 0 of the one before. Every face gets `material`
/// (pointed at, not copied: it must outlive the object and its copies).
/// Null when the file cannot be opened or holds no triangle mesh. The file
/// is closed before returning; nothing is printed.
Object* load3ds(const char* filename, Material* material);

/// load3ds that also says why it refused the file (see read_error.h);
/// `error` may be null.
Object* load3ds(const char* filename, Material* material, ReadError* error);

/// load3ds on the bytes of a file held in memory (`size` bytes at `data`).
Object* load3dsFromMemory(const uint8_t* data, size_t size, Material* material,
                          ReadError* error = nullptr);

}  // namespace veldo
