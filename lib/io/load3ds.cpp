/*
 * Reads 3DS meshes by wrapping a file or memory block in a ByteSource and running one mesh-only
 * walk inside runRead, which is handed the error pointer.
 */
#include <veldo/io/load3ds.h>

#include "reader3ds.h"

namespace veldo {
namespace {

Object* loadFrom(ByteSource& in, Material* material, ReadError* error) {
  return runRead(in, error, [&]() -> Object* {
    read3ds::Result r;
    read3ds::walk(in, material, read3ds::keepMeshes, r);
    Object* chain = r.first;
    // Detached before r goes out of scope, so the returned chain is the caller's alone.
    r.first = nullptr;
    return chain;
  });
}

}  // namespace

Object* load3dsFromMemory(const uint8_t* data, size_t size, Material* material, ReadError* error) {
  ByteSource in(data, size);
  return loadFrom(in, material, error);
}

Object* load3ds(const char* filename, Material* material, ReadError* error) {
  ByteSource in(filename);
  return loadFrom(in, material, error);
}

Object* load3ds(const char* filename, Material* material) {
  return load3ds(filename, material, nullptr);
}

}  // namespace veldo
