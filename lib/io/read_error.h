// Why a reader refused its input.
//
// The loaders (load3ds, loadPcxTexture and their FromMemory forms) return
// null for every failure. Each of them also says why, in two ways:
// - the overloads that take a `ReadError*` fill it in (null is allowed);
// - every call, with or without that argument, records its outcome for the
//   calling thread, which lastReadError() answers until the thread's next
//   load.
// After a successful load the record is cleared: kind none, offset 0,
// systemError 0, an empty reason.
//
// Which to use
// - C++ code: the C++ layer's loaders (veldo.hpp: loadMesh, loadTexture,
//   loadMaterials) return a Loaded, which holds the record or this reason.
// - Code on the records: the overloads that take a `ReadError*`, so that the
//   reason travels with the call that failed.
// - lastReadError() is for the forms without that argument (the plain
//   load3ds(path, material) and loadPcxTexture(path)), read on the same
//   thread before its next load.
//
// Conventions
// - `reason` is one short line in lower case, without the file name and
//   without a final full stop, meant to follow "FILE: " in a message, e.g.
//   "width 100 is not a power of two" or "file ends inside a vertex list at
//   byte 4120". Its wording may change between versions; `kind` is the part
//   to test in code.
// - `offset` is the byte of the input at which the failing check looked
//   (0 when the failure is not tied to a place, such as a file that cannot
//   be opened).
#pragma once

#include <cstdint>
#include <string>

namespace veldo {

/// Why a load failed, for code to test.
enum class ReadErrorKind : uint8_t {
  none,         ///< the load succeeded
  cannotOpen,   ///< the file could not be opened; systemError holds errno
  notAFile,     ///< a directory, or something else that holds no bytes to read
  readFailed,   ///< the system reported an error while reading; systemError holds errno
  truncated,    ///< the input ends before something the format needs
  malformed,    ///< a field holds a value the format does not allow
  unsupported,  ///< a variant of the format this reader does not read
  tooLarge,     ///< beyond the reader's documented limits
  noMesh,       ///< a 3DS input that holds no triangle mesh
  outOfMemory,  ///< memory ran out while the result was being built
};

/// The outcome of a load: a success, or why and where it failed.
struct ReadError {
  ReadErrorKind kind = ReadErrorKind::none;  ///< none after a success
  uint64_t offset = 0;                       ///< byte of the input where the failing check looked
  int systemError = 0;                       ///< errno for cannotOpen and readFailed, otherwise 0
  std::string reason;                        ///< one line, see above; empty after a success
};

/// The outcome of the calling thread's most recent load (any loader, any
/// overload). Valid until that thread's next load.
const ReadError& lastReadError();

/// A short name of the kind ("truncated", "cannot open", ...), as veldo-info
/// writes it in JSON ("errorKind").
const char* readErrorKindName(ReadErrorKind kind);

}  // namespace veldo
