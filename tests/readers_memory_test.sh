#!/usr/bin/env bash
# The readers' memory follows what a file's headers allow, not the file's
# size: veldo-info runs under a small address-space limit (ulimit -v) on
# hostile inputs far larger than that limit (sparse files, so they cost no
# disk), on devices and through a pipe, and must give the expected result or
# reason. Skipped for sanitizer builds, which reserve far more address
# space than any such limit.
# Argument: the directory holding veldo-info.
set -uo pipefail
bin=$(cd "${1:?usage: readers_memory_test.sh BIN_DIR}" && pwd) || exit 1
info="$bin/veldo-info"
[ -x "$info" ] || { echo "SKIP: $info not built"; exit 77; }
if grep -qa '__asan_init\|__tsan_init\|__msan_init' "$info"; then
  echo "SKIP: sanitizer build"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 128 MiB of address space: the program itself takes about 15; each input
# below is at least twice the limit, and a result takes at most 16 MiB.
limit_kib=131072

# check NAME EXPECTED-OUTPUT COMMAND... : stdout and stderr together.
check() {
  local name=$1 expected=$2
  shift 2
  local got
  got=$( (ulimit -v $limit_kib && "$@") 2>&1)
  [ "$got" = "$expected" ] || fail "$name: expected
$expected
got
$got"
}

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# A 3DS triangle mesh chunk: three vertices, one face.
one_mesh() {
  le16 0x4100; le32 66
  le16 0x4110; le32 44; le16 3
  printf '\0\0\0\0\0\0\0\0\0\0\0\0'          # (0, 0, 0)
  printf '\0\0\x80\x3f\0\0\0\0\0\0\0\0'      # (1, 0, 0)
  printf '\0\0\0\0\0\0\x80\x3f\0\0\0\0'      # (0, 1, 0)
  le16 0x4120; le32 16; le16 1; le16 0; le16 1; le16 2; le16 0
}

# 1. 512 MiB of zeros: the first header (length 0) decides.
truncate -s 512M "$work/zeros.3ds"
check "zeros as 3DS" \
  "veldo-info: $work/zeros.3ds: no triangle mesh: chunk 0x0000 at byte 0 has length 0, which ends its level" \
  "$info" "$work/zeros.3ds"
cp --sparse=always "$work/zeros.3ds" "$work/zeros.pcx"
check "zeros as PCX" "veldo-info: $work/zeros.pcx: version is 0, not 5" "$info" "$work/zeros.pcx"

# 2. Devices are refused at once, endless ones included.
for device in /dev/zero /dev/urandom; do
  for type in 3ds pcx; do
    check "$device as $type" "veldo-info: $device: is a character device, not a file" \
      "$info" --type $type $device
  done
done

# 3. A main chunk whose first subchunk (an unknown one) is 256 MiB of zeros,
# then a mesh: the unknown chunk is skipped, by seeking in the file and by
# reading through it in a pipe.
skip=$((256 * 1024 * 1024))
{ le16 0x4D4D; le32 $((6 + 6 + skip + 66)); le16 0x1234; le32 $((6 + skip)); } >"$work/skip.3ds"
truncate -s $((6 + 6 + skip)) "$work/skip.3ds"
one_mesh >>"$work/skip.3ds"
expected="  mesh 1: 3 vertices, 1 face, box (0, 0, 0) to (1, 1, 0)"
check "large skipped chunk" "$work/skip.3ds: 3DS, 1 mesh
$expected" "$info" "$work/skip.3ds"
check "large skipped chunk through a pipe" "/dev/stdin: 3DS, 1 mesh
$expected" bash -c "cat '$work/skip.3ds' | '$info' --type 3ds /dev/stdin"

# 4. A 4096 x 4096 PCX (16 MiB of pixels) in a 256 MiB file: zeros decode as
# single pixels, the rest is padding before the palette.
{
  printf '\x0a\x05\x01\x08'; le16 0; le16 0; le16 4095; le16 4095
  head -c 116 /dev/zero
} >"$work/big.pcx"
truncate -s $((skip - 769)) "$work/big.pcx"
{ printf '\x0c'; head -c 768 /dev/zero; } >>"$work/big.pcx"
check "large PCX" "$work/big.pcx: PCX, 4096 x 4096, 1 colour" "$info" "$work/big.pcx"
check "large PCX through a pipe" "/dev/stdin: PCX, 4096 x 4096, 1 colour" \
  bash -c "cat '$work/big.pcx' | '$info' --type pcx /dev/stdin"

# 5. 8 MiB of empty mesh chunks: refused once the mesh limit is passed,
# before the objects outgrow the limit.
le16 0x4100 >"$work/empty.3ds"; le32 6 >>"$work/empty.3ds"
for _ in $(seq 20); do cat "$work/empty.3ds" "$work/empty.3ds" >"$work/twice" && mv "$work/twice" "$work/empty.3ds"; done
check "many empty meshes" \
  "veldo-info: $work/empty.3ds: more than 65536 meshes in the file (mesh chunk at byte 393216)" \
  "$info" "$work/empty.3ds"

# 6. A vertex list of 65535 declared vertices cut by the end of the file
# right after its count keeps that count (7 MiB of zero vertices); only one
# list per file can be cut so.
{ le16 0x4100; le32 4000000000; le16 0x4110; le32 4000000000; le16 65535; } >"$work/cut.3ds"
check "cut vertex list" "$work/cut.3ds: 3DS, 1 mesh
  mesh 1: 65535 vertices, 0 faces, no bounding box
veldo-info: $work/cut.3ds: warning: file ends at byte 14 inside chunk 0x4110 at byte 6" \
  "$info" "$work/cut.3ds"

# 7. Floods of what costs the reader more than it costs the file: 1 MiB and
# 8 MiB of empty material blocks after one mesh, and 8 MiB of empty face
# material lists inside one face list, are refused at the documented limit
# without holding what they would have cost.
# repeat FILE N: FILE's bytes N times (N a power of two), by doubling.
repeat() {
  local part="$work/part" n=1
  cp "$1" "$part"
  while [ $n -lt "$2" ]; do cat "$part" "$part" >"$part.2" && mv "$part.2" "$part"; n=$((n * 2)); done
  cat "$part"
}
{ le16 0xAFFF; le32 6; } >"$work/material"
{ one_mesh; repeat "$work/material" 262144 | head -c $((6 * 174762)); } >"$work/flood1.3ds"
check "1 MiB of empty materials" \
  "veldo-info: $work/flood1.3ds: more than 4096 materials in the file (material at byte 24642)" \
  "$info" "$work/flood1.3ds"
{ one_mesh; repeat "$work/material" 2097152 | head -c $((8 * 1024 * 1024)); } >"$work/flood8.3ds"
check "8 MiB of empty materials" \
  "veldo-info: $work/flood8.3ds: more than 4096 materials in the file (material at byte 24642)" \
  "$info" "$work/flood8.3ds"
groups=932064  # 9 bytes each: 8 MiB of them
{ le16 0x4130; le32 9; printf '\0\0\0'; } >"$work/group"
{
  le16 0x4100; le32 $((6 + 44 + 16 + 9 * groups))
  le16 0x4110; le32 44; le16 3
  printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x3f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x3f\0\0\0\0'
  le16 0x4120; le32 $((16 + 9 * groups)); le16 1; le16 0; le16 1; le16 2; le16 0
  repeat "$work/group" 1048576 | head -c $((9 * groups))
} >"$work/groups.3ds"
check "8 MiB of empty face material lists" \
  "veldo-info: $work/groups.3ds: more than 65536 face material lists in the file (chunk at byte 589890)" \
  "$info" "$work/groups.3ds"

# 8. A few bytes of keyframer node each instance a mesh of 65535 vertices
# once more: the copies stop at the documented limit.
list=$((6 + 2 + 65535 * 12))
{
  le16 0x4D4D; le32 $((6 + 6 + 8 + 6 + list + 6 + 512 * 20))
  le16 0x3D3D; le32 $((6 + 8 + 6 + list))
  le16 0x4000; le32 $((8 + 6 + list)); printf 'm\0'
  le16 0x4100; le32 $((6 + list))
  le16 0x4110; le32 $list; le16 65535
  head -c $((65535 * 12)) /dev/zero
  le16 0xB000; le32 $((6 + 512 * 20))
  { le16 0xB002; le32 20; le16 0xB010; le32 14; printf 'm\0'; le16 0; le16 0; le16 65535; } >"$work/node"
  repeat "$work/node" 512
} >"$work/instances.3ds"
check "instances beyond the limit" \
  "veldo-info: $work/instances.3ds: the scene's instances would draw more than 16777216 vertices and faces" \
  "$info" "$work/instances.3ds"

[ $failures -eq 0 ] || exit 1
echo "readers memory: all checks passed"
