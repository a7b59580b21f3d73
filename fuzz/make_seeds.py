#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz targets into seeds/3ds and seeds/pcx.

Run from anywhere: python3 fuzz/make_seeds.py. The files are committed; this
script documents how they were made and remakes them after a change.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, *parts):
    body = b"".join(parts)
    return struct.pack("<HI", cid, len(body) + 6) + body


def vertices(vs):
    return chunk(0x4110, struct.pack("<H", len(vs)), *(struct.pack("<3f", *v) for v in vs))


def faces(fs, *sub):
    return chunk(0x4120, struct.pack("<H", len(fs)),
                 *(struct.pack("<4H", *f) for f in fs), *sub)


def mapping(uvs):
    return chunk(0x4140, struct.pack("<H", len(uvs)), *(struct.pack("<2f", *t) for t in uvs))


def named(name, *parts):
    return chunk(0x4000, name + b"\0", *parts)


def material_block():
    return chunk(0xAFFF, chunk(0xA000, b"mat\0"),
                 chunk(0xA010, chunk(0x0011, b"\x10\x20\x30")),
                 chunk(0xA020, chunk(0x0010, struct.pack("<3f", 1, 0.5, 0))),
                 chunk(0xA030, chunk(0x0011, b"\xff\xff\xff")),
                 chunk(0xA200, chunk(0xA300, b"tex.pcx\0")))


SQUARE = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
TRIS = [(0, 1, 2, 7), (0, 2, 3, 0)]
UVS = [(0, 0), (1, 0), (1, 1), (0, 1)]

PYRAMID = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
PYRAMID_TRIS = [(0, 2, 1, 0), (0, 1, 3, 0), (0, 3, 2, 0), (1, 2, 3, 0)]


def write(folder, name, data):
    path = os.path.join(HERE, "seeds", folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def seeds_3ds():
    square = chunk(0x4100, vertices(SQUARE), mapping(UVS),
                   faces(TRIS, chunk(0x4130, b"mat\0", struct.pack("<3H", 2, 0, 1))))
    pyramid = chunk(0x4100, faces(PYRAMID_TRIS), vertices(PYRAMID), mapping(UVS))
    write("3ds", "scene.3ds", chunk(0x4D4D, chunk(0x0002, struct.pack("<I", 3)),
                                    chunk(0x3D3D, material_block(), named(b"square", square),
                                          named(b"pyramid", pyramid))))
    # A keyframer: the pyramid instanced twice, the second below the first,
    # turned, scaled and pivoted, with a camera and its target; smoothing
    # groups and a mesh matrix on the square.
    def track(tid, keys, values):
        body = struct.pack("<H8xI", 0, len(keys))
        for frame, flags, params, value in keys:
            body += struct.pack("<IH", frame, flags) + struct.pack("<%df" % len(params), *params)
            body += struct.pack("<%df" % values, *value)
        return chunk(tid, body)

    def node(kind, name, parent, *parts):
        return chunk(kind, chunk(0xB010, name + b"\0" + struct.pack("<3H", 0, 0, parent)), *parts)

    smooth_square = chunk(0x4100, vertices(SQUARE), mapping(UVS),
                          faces(TRIS, chunk(0x4150, struct.pack("<2I", 1, 2))),
                          chunk(0x4160, struct.pack("<12f", 0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 0, 0)))
    keyframer = chunk(
        0xB000, chunk(0xB008, struct.pack("<2I", 0, 30)),
        node(0xB002, b"pyramid", 0xFFFF, chunk(0xB030, struct.pack("<H", 0)),
             track(0xB020, [(0, 0, (), (1, 2, 3)), (10, 7, (0.5, 0, -0.5), (4, 5, 6)),
                            (30, 0, (), (0, 0, 0))], 3),
             track(0xB021, [(0, 0, (), (0.5, 0, 0, 1)), (20, 0, (), (1.0, 1, 0, 0))], 4)),
        node(0xB002, b"pyramid", 0, chunk(0xB030, struct.pack("<H", 1)),
             chunk(0xB011, b"copy\0"), chunk(0xB013, struct.pack("<3f", 0.5, 0.5, 0)),
             track(0xB022, [(0, 0, (), (2, 1, -1))], 3)),
        node(0xB002, b"square", 1, chunk(0xB030, struct.pack("<H", 2))),
        node(0xB003, b"eye", 0xFFFF, track(0xB020, [(0, 0, (), (0, -10, 0))], 3),
             track(0xB024, [(0, 0, (), (15,))], 1)),
        node(0xB004, b"eye", 0xFFFF, track(0xB020, [(0, 0, (), (0, 0, 0))], 3)))
    write("3ds", "keyframer.3ds",
          chunk(0x4D4D, chunk(0x3D3D, material_block(), named(b"square", smooth_square),
                              named(b"pyramid", pyramid)), keyframer))
    write("3ds", "lone_mesh.3ds", square)
    write("3ds", "three_meshes.3ds",
          chunk(0x4D4D, chunk(0x3D3D, named(b"a", square), named(b"b", pyramid),
                              named(b"c", chunk(0x4100)))))


def pcx(width, height, data, palette):
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[4:12] = struct.pack("<4H", 0, 0, width - 1, height - 1)
    header[65] = 1
    struct.pack_into("<H", header, 66, width)
    return bytes(header) + data + b"\x0c" + palette


def encode(rows):
    out = bytearray()
    for row in rows:
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 63 and row[x + run] == row[x]:
                run += 1
            if run > 1 or row[x] >= 0xC0:
                out += bytes([0xC0 | run, row[x]])
            else:
                out.append(row[x])
            x += run
    return bytes(out)


def seeds_pcx():
    gray = bytes(v for i in range(256) for v in (i, i, 255 - i))
    checker = [[(x // 2 + y // 2) % 2 * 200 + (x % 3) for x in range(8)] for y in range(4)]
    write("pcx", "checker_8x4.pcx", pcx(8, 4, encode(checker), gray))
    write("pcx", "one_1x1.pcx", pcx(1, 1, b"\x07", gray))
    allc = [[y * 16 + x for x in range(16)] for y in range(16)]
    write("pcx", "all256_16x16.pcx", pcx(16, 16, encode(allc), gray))
    write("pcx", "wide_run_512x2.pcx", pcx(512, 2, b"\xc0\x05\xc0\x06\xc0\x07\xc3\x08\xc0\x09", gray))


if __name__ == "__main__":
    seeds_3ds()
    seeds_pcx()
