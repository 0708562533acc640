#!/usr/bin/env python3
"""Independent reader of nav mesh sets ("MSET" of "DNAV" tiles).

Runs the fixture writer, then parses every set it wrote with `struct` alone and
checks the layout and the tile contents (welded vertices, neighbours, border
edges, detail meshes, bounding-volume tree, off-mesh connections). The
byte-swapped copy is parsed big-endian and must decode to the same values,
with the fields that stay unswapped compared byte for byte.
"""
import math
import os
import struct
import subprocess
import sys

SET_MAGIC = 0x4D534554
TILE_MAGIC = 0x444E4156
TILE_HEADER = "IiiiiIiiiiiiiiiIffffffffff"   # 26 words, 104 bytes


class CheckError(Exception):
    pass


def require(cond, what):
    if not cond:
        raise CheckError(what)


def align4(n):
    return (n + 3) & ~3


def parse_tile(data, e):
    h = struct.unpack_from(e + TILE_HEADER, data, 0)
    names = ["magic", "version", "x", "y", "layer", "user", "npolys", "nverts", "nlinks", "ndmesh", "ndverts",
             "ndtris", "nbv", "ncons", "conbase", "flags", "wheight", "wradius", "wclimb"]
    hd = dict(zip(names, h[:19]))
    hd["bmin"] = h[19:22]
    hd["bmax"] = h[22:25]
    hd["quant"] = h[25]
    require(hd["magic"] == TILE_MAGIC, "tile magic")
    require(hd["version"] == 13, "tile version")
    off = 104
    t = {"header": hd}
    t["verts"] = [struct.unpack_from(e + "fff", data, off + 12 * i) for i in range(hd["nverts"])]
    off += align4(12 * hd["nverts"])
    polys = []
    for i in range(hd["npolys"]):
        p = off + 36 * i
        polys.append({
            "firstlink_raw": data[p:p + 4],
            "verts": struct.unpack_from(e + "6H", data, p + 4),
            "neis": struct.unpack_from(e + "6H", data, p + 16),
            "flags": struct.unpack_from(e + "I", data, p + 28)[0],
            "nv": data[p + 32],
            "area": data[p + 33] & 0x3F,
            "type": data[p + 33] >> 6,
            "reserved_raw": data[p + 34:p + 36],
        })
    t["polys"] = polys
    off += align4(36 * hd["npolys"])
    t["links_raw"] = data[off:off + 12 * hd["nlinks"]]
    off += align4(12 * hd["nlinks"])
    t["dmeshes"] = [struct.unpack_from(e + "IIHH", data, off + 12 * i) for i in range(hd["ndmesh"])]
    off += align4(12 * hd["ndmesh"])
    t["dverts"] = [struct.unpack_from(e + "fff", data, off + 12 * i) for i in range(hd["ndverts"])]
    off += align4(12 * hd["ndverts"])
    t["dtris"] = [struct.unpack_from(e + "4H", data, off + 8 * i) for i in range(hd["ndtris"])]
    off += align4(8 * hd["ndtris"])
    t["bv"] = [struct.unpack_from(e + "6Hi", data, off + 16 * i) for i in range(hd["nbv"])]
    off += align4(16 * hd["nbv"])
    cons = []
    for i in range(hd["ncons"]):
        p = off + 40 * i
        vals = struct.unpack_from(e + "8fH", data, p)
        cons.append({"pos": vals[0:6], "rad": vals[6], "cost": vals[7], "poly": vals[8],
                     "flags": data[p + 34], "side": data[p + 35],
                     "user": struct.unpack_from(e + "I", data, p + 36)[0]})
    t["cons"] = cons
    off += align4(40 * hd["ncons"])
    require(off == len(data), "tile sections add up to %d, record holds %d" % (off, len(data)))
    return t


def parse_set(data, e):
    require(len(data) >= 40, "set header")
    magic, version, ntiles = struct.unpack_from(e + "Iii", data, 0)
    require(magic == SET_MAGIC, "set magic")
    require(version == 1, "set version")
    params = struct.unpack_from(e + "5f2i", data, 12)
    off = 40
    tiles = []
    for _ in range(ntiles):
        ref, size = struct.unpack_from(e + "Ii", data, off)
        off += 8
        require(size >= 0 and off + size <= len(data), "record size")
        tile = parse_tile(data[off:off + size], e) if size else None
        tiles.append((ref, size, tile))
        off += size
    require(off == len(data), "set length")
    return {"params": params, "tiles": tiles}


def bits_for(v):
    p, b = 1, 0
    while p < v:
        p <<= 1
        b += 1
    return b


def tri_area(a, b, c):
    return (c[0] - a[0]) * (b[2] - a[2]) - (b[0] - a[0]) * (c[2] - a[2])


def near(a, b):
    return abs(a - b) < 1e-4


def check_polys(t):
    hd, verts, polys = t["header"], t["verts"], t["polys"]
    ground = hd["conbase"]
    require(hd["npolys"] == ground + hd["ncons"], "connection polygons follow the ground polygons")
    used = set()
    for i, p in enumerate(polys[:ground]):
        require(p["type"] == 0 and 3 <= p["nv"] <= 6, "ground polygon %d shape" % i)
        require(p["flags"] == 1 << p["area"], "ground polygon %d flags" % i)
        vs = [verts[v] for v in p["verts"][:p["nv"]]]
        used.update(p["verts"][:p["nv"]])
        for k in range(p["nv"]):
            require(tri_area(vs[k], vs[(k + 1) % p["nv"]], vs[(k + 2) % p["nv"]]) > 0, "polygon %d convex, wound" % i)
    positions = [tuple(round(c, 4) for c in verts[v]) for v in used]
    require(len(positions) == len(set(positions)), "ground vertices welded")
    # Edges: internal neighbours match both ways, border edges lie on the tile bounds.
    edge_owner = {}
    for i, p in enumerate(polys[:ground]):
        for k in range(p["nv"]):
            a, b = p["verts"][k], p["verts"][(k + 1) % p["nv"]]
            edge_owner[(a, b)] = (i, k)
    bmin, bmax = hd["bmin"], hd["bmax"]
    for i, p in enumerate(polys[:ground]):
        for k in range(p["nv"]):
            a, b = p["verts"][k], p["verts"][(k + 1) % p["nv"]]
            nei = p["neis"][k]
            va, vb = verts[a], verts[b]
            if nei & 0x8000:
                side = nei & 0xFF
                require(side in (0, 2, 4, 6), "border side")
                coord = {0: (0, bmax[0]), 4: (0, bmin[0]), 2: (2, bmax[2]), 6: (2, bmin[2])}[side]
                require(near(va[coord[0]], coord[1]) and near(vb[coord[0]], coord[1]), "border edge on bounds")
            elif nei:
                require(nei - 1 < ground, "neighbour index")
                back = edge_owner.get((b, a))
                require(back is not None and back[0] == nei - 1, "neighbour shares the edge")
                require(polys[nei - 1]["neis"][back[1]] == i + 1, "neighbour points back")
            else:
                require((b, a) not in edge_owner, "shared edge without neighbour")
                on_bounds = ((near(va[0], bmax[0]) and near(vb[0], bmax[0])) or (near(va[0], bmin[0]) and near(vb[0], bmin[0]))
                             or (near(va[2], bmax[2]) and near(vb[2], bmax[2])) or (near(va[2], bmin[2]) and near(vb[2], bmin[2])))
                require(not on_bounds, "edge on the bounds not marked as border")


def point_in_poly(p, vs):
    inside = False
    j = len(vs) - 1
    for i in range(len(vs)):
        if (vs[i][2] > p[2]) != (vs[j][2] > p[2]) and p[0] < (vs[j][0] - vs[i][0]) * (p[2] - vs[i][2]) / (vs[j][2] - vs[i][2]) + vs[i][0]:
            inside = not inside
        j = i
    return inside


def check_detail(t):
    hd, polys = t["header"], t["polys"]
    ground = hd["conbase"]
    if hd["flags"] & 1:
        require(hd["ndmesh"] == 0, "no detail meshes with flag bit 0")
        return
    require(hd["ndmesh"] == ground, "one detail mesh per ground polygon")
    for i, (vb, tb, vc, tc) in enumerate(t["dmeshes"]):
        p = polys[i]
        require(vb + vc <= hd["ndverts"] and tb + tc <= hd["ndtris"], "detail ranges")
        pverts = [t["verts"][v] for v in p["verts"][:p["nv"]]]
        for dv in t["dverts"][vb:vb + vc]:
            require(point_in_poly(dv, pverts), "detail vertex inside its polygon")
        covered = 0.0
        for tri in t["dtris"][tb:tb + tc]:
            pts = []
            for idx in tri[:3]:
                require(idx < p["nv"] + vc, "detail triangle index")
                pts.append(pverts[idx] if idx < p["nv"] else t["dverts"][vb + idx - p["nv"]])
            covered += abs(tri_area(*pts))
        area = sum(abs(tri_area(pverts[0], pverts[k], pverts[k + 1])) for k in range(1, p["nv"] - 1))
        require(abs(covered - area) < 1e-3 * max(1.0, area), "detail triangles cover the polygon")


def check_tree(t):
    hd, nodes = t["header"], t["bv"]
    ground = hd["conbase"]
    if hd["nbv"] == 0:
        return
    require(hd["nbv"] == 2 * ground - 1, "node count")
    q = hd["quant"]
    seen = set()

    def walk(i):
        node = nodes[i]
        if node[6] >= 0:
            poly = t["polys"][node[6]]
            vs = [t["verts"][v] for v in poly["verts"][:poly["nv"]]]
            for a in range(3):
                lo = math.floor((min(v[a] for v in vs) - hd["bmin"][a]) * q)
                hi = math.ceil((max(v[a] for v in vs) - hd["bmin"][a]) * q)
                require(node[a] <= lo and node[3 + a] >= hi, "leaf box covers its polygon")
            require(node[6] not in seen, "polygon in one leaf")
            seen.add(node[6])
            return 1
        escape = -node[6]
        require(i + escape <= len(nodes), "escape inside the tree")
        j = i + 1
        while j < i + escape:
            child = nodes[j]
            for a in range(3):
                require(node[a] <= child[a] and node[3 + a] >= child[3 + a], "node box holds its children")
            j += walk(j)
        require(j == i + escape, "escape count equals subtree size")
        return escape

    require(walk(0) == len(nodes), "root covers the tree")
    require(seen == set(range(ground)), "every ground polygon in the tree")


def classify(p, bmin, bmax):
    code = (p[0] >= bmax[0]) | ((p[2] >= bmax[2]) << 1) | ((p[0] < bmin[0]) << 2) | ((p[2] < bmin[2]) << 3)
    return {1: 0, 3: 1, 2: 2, 6: 3, 4: 4, 12: 5, 8: 6, 9: 7}.get(code, 0xFF)


def check_cons(t):
    hd = t["header"]
    for i, c in enumerate(t["cons"]):
        require(c["poly"] == hd["conbase"] + i, "connection polygon index")
        p = t["polys"][c["poly"]]
        require(p["type"] == 1 and p["nv"] == 2, "connection polygon shape")
        require(t["verts"][p["verts"][0]] == tuple(c["pos"][0:3]) and t["verts"][p["verts"][1]] == tuple(c["pos"][3:6]),
                "connection polygon vertices are its end points")
        require(c["side"] == classify(c["pos"][3:6], hd["bmin"], hd["bmax"]), "connection side")
        require(c["flags"] in (0, 1) and c["rad"] >= 0, "connection flags and radius")


def check_set(parsed):
    tile_w, tile_h = parsed["params"][3], parsed["params"][4]
    max_tiles, max_polys = parsed["params"][5], parsed["params"][6]
    require(tile_w > 0 and tile_h > 0, "tile size")
    tile_bits, poly_bits = bits_for(max_tiles), bits_for(max_polys)
    cells = set()
    for i, (ref, size, t) in enumerate(parsed["tiles"]):
        require(ref == (1 << (tile_bits + poly_bits)) | (i << poly_bits), "tile record reference")
        hd = t["header"]
        require(hd["npolys"] <= 1 << poly_bits, "polygons fit the reference")
        key = (hd["x"], hd["y"], hd["layer"])
        require(key not in cells, "one tile per cell and layer")
        cells.add(key)
        ground_links = sum(1 for p in t["polys"][:hd["conbase"]] for k in range(p["nv"]) if p["neis"][k])
        require(hd["nlinks"] >= ground_links + 2 * hd["ncons"], "link capacity")
        check_polys(t)
        check_detail(t)
        check_tree(t)
        check_cons(t)


def compare_swapped(le, be):
    require(le["params"] == be["params"], "swapped set header")
    for (lr, ls, lt), (br, bs, bt) in zip(le["tiles"], be["tiles"]):
        require(lr == br and ls == bs, "swapped record header")
        require(lt["header"] == bt["header"], "swapped tile header")
        for key in ("verts", "dmeshes", "dverts", "dtris", "bv", "cons"):
            require(lt[key] == bt[key], "swapped " + key)
        require(lt["links_raw"] == bt["links_raw"], "link section left alone")
        for lp, bp in zip(lt["polys"], bt["polys"]):
            require(lp == bp, "swapped polygon (first link and bytes left alone)")


def expect_rejected(data, what):
    """The checks must catch a planted fault, or a passing run proves nothing."""
    try:
        check_set(parse_set(bytes(data), "<"))
    except CheckError:
        return 0
    print("FAIL self-check: %s went unnoticed" % what)
    return 1


def self_check(folder):
    with open(os.path.join(folder, "two_by_two.navset"), "rb") as f:
        good = bytearray(f.read())
    tile = 40 + 8
    polys = tile + 104 + align4(12 * struct.unpack_from("<i", good, tile + 28)[0])
    failures = 0
    planted = bytearray(good)
    struct.pack_into("<H", planted, polys + 16, 0)            # a border edge left unmarked
    failures += expect_rejected(planted, "unmarked border edge")
    planted = bytearray(good)
    struct.pack_into("<H", planted, polys + 4, 1)             # a vertex index repeated
    failures += expect_rejected(planted, "broken polygon")
    planted = bytearray(good)
    planted[-20] ^= 0xFF                                      # an index of the last detail triangle
    failures += expect_rejected(planted, "detail triangle index")
    return failures


def main():
    writer, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    names = subprocess.run([writer, folder], check=True, capture_output=True, text=True).stdout.split()
    require(len(names) >= 7, "every scene written")
    failures = 0
    for name in names:
        try:
            with open(os.path.join(folder, name + ".navset"), "rb") as f:
                le = parse_set(f.read(), "<")
            check_set(le)
            with open(os.path.join(folder, name + ".swapped.navset"), "rb") as f:
                raw = f.read()
            require(raw[:4] == b"MSET", "swapped magic reads MSET in file order")
            compare_swapped(le, parse_set(raw, ">"))
            print("ok   %s (%d tiles)" % (name, len(le["tiles"])))
        except CheckError as err:
            failures += 1
            print("FAIL %s: %s" % (name, err))
    failures += self_check(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
