#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_landmark_text and fuzz_landmark_mesh (tests/fuzz/corpus/).

    tests/fuzz/make_landmark_seeds.py [CORPUS_DIR]

Small real inputs of csrbf_warp, each a few hundred bytes to a few KB:

  landmark_text/   landmark files as the README describes them: its example (comments, a
                   header, commas), blanks and tabs, CRLF line ends, exponents, a last line
                   without a newline, a ring of 24 landmarks; and two that csrbf_warp refuses
                   (a word in a number's place, a NaN), as its tests have them, and one
                   whose landmarks are too far apart (found by fuzzing).
  landmark_mesh/   the boundary of a small sphere (20 points, 36 triangles) with a point array
                   "displacement" (a bend, the poles fixed), in the formats csrbf_warp reads
                   landmark meshes from: VTK XML polydata (ascii, inline base64, appended raw,
                   zlib-compressed), unstructured and structured grids (legacy files are
                   left out: fuzz_landmark_mesh.cxx says why); one with two 3-component
                   arrays (only --array chooses), one whose displacements are the active
                   vectors under another name; and a
                   compressed file whose header_type was lost (found by fuzzing: VTK's reader
                   divided by zero), which csrbf_warp refuses.

Plain Python (no VTK needed): the files are written in the layouts VTK 9.1's writers use.
"""
import base64
import math
import os
import struct
import sys
import zlib


def sphere(theta=6, phi=5):
    """Points and triangles of a UV sphere of radius 1 (the poles first)."""
    points = [(0.0, 0.0, 1.0), (0.0, 0.0, -1.0)]
    for j in range(1, phi - 1):
        p = math.pi * j / (phi - 1)
        for i in range(theta):
            t = 2 * math.pi * i / theta
            points.append((math.sin(p) * math.cos(t), math.sin(p) * math.sin(t), math.cos(p)))
    rings = phi - 2
    ring = lambda j, i: 2 + j * theta + i % theta
    tris = []
    for i in range(theta):
        tris.append((0, ring(0, i), ring(0, i + 1)))
        tris.append((1, ring(rings - 1, i + 1), ring(rings - 1, i)))
    for j in range(rings - 1):
        for i in range(theta):
            tris.append((ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)))
            tris.append((ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)))
    return points, tris


def bend(points):
    """A smooth displacement with the poles fixed."""
    return [(0.0, 0.0, 0.0) if abs(z) == 1.0 else (0.05 * z, 0.02 * x, 0.1 * x * x)
            for x, y, z in points]


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def flat(rows):
    return [v for row in rows for v in row]


# ---- XML ------------------------------------------------------------------------------------
def xml_array(kind, name, comps, values, encoding, appended, offset):
    """One DataArray element; for "appended", the block goes to `appended` (a bytearray)."""
    type_name, code = {"Float64": ("Float64", "d"), "Float32": ("Float32", "f"),
                       "Int64": ("Int64", "q")}[kind]
    head = '<DataArray type="%s"%s NumberOfComponents="%d" format="%s"' % (
        type_name, ' Name="%s"' % name if name else "", comps,
        "appended" if encoding == "appended" else ("ascii" if encoding == "ascii" else "binary"))
    if encoding == "ascii":
        body = " ".join(str(int(v)) for v in values) if kind == "Int64" else fmt(values)
        return head + ">\n" + body, offset
    raw = struct.pack("<%d%s" % (len(values), code), *values)
    if encoding == "appended":
        appended += struct.pack("<Q", len(raw)) + raw
        return head + ' offset="%d"/>' % offset, offset + 8 + len(raw)
    if encoding == "zlib":
        packed = zlib.compress(raw)
        header = struct.pack("<QQQQ", 1, len(raw), len(raw), len(packed))
        return head + ">\n" + base64.b64encode(header).decode() + \
            base64.b64encode(packed).decode(), offset
    return head + ">\n" + base64.b64encode(struct.pack("<Q", len(raw)) + raw).decode(), offset


def close(text):
    return text if text.endswith("/>") else text + "\n</DataArray>"


def vtp(points, tris, arrays, encoding="ascii", vectors=None):
    appended = bytearray()
    offset = 0
    parts = []

    def add(kind, name, comps, values):
        nonlocal offset
        text, offset = xml_array(kind, name, comps, values, encoding, appended, offset)
        parts.append(close(text))

    compressor = ' compressor="vtkZLibDataCompressor"' if encoding == "zlib" else ""
    out = ['<?xml version="1.0"?>',
           '<VTKFile type="PolyData" version="1.0" byte_order="LittleEndian" '
           'header_type="UInt64"%s>' % compressor,
           "<PolyData>",
           '<Piece NumberOfPoints="%d" NumberOfVerts="0" NumberOfLines="0" NumberOfStrips="0" '
           'NumberOfPolys="%d">' % (len(points), len(tris))]
    parts.append('<PointData%s>' % (' Vectors="%s"' % vectors if vectors else ""))
    for kind, name, comps, values in arrays:
        add(kind, name, comps, values)
    parts.append("</PointData>")
    parts.append("<Points>")
    add("Float64", "Points", 3, flat(points))
    parts.append("</Points>")
    parts.append("<Polys>")
    add("Int64", "connectivity", 1, flat(tris))
    add("Int64", "offsets", 1, [3 * (i + 1) for i in range(len(tris))])
    parts.append("</Polys>")
    out += parts + ["</Piece>", "</PolyData>"]
    data = ("\n".join(out) + "\n").encode()
    if encoding == "appended":
        data += b'<AppendedData encoding="raw">\n_' + bytes(appended) + b"\n</AppendedData>\n"
    return data + b"</VTKFile>\n"


def vtu(points, tris, arrays):
    out = ['<?xml version="1.0"?>',
           '<VTKFile type="UnstructuredGrid" version="1.0" byte_order="LittleEndian" '
           'header_type="UInt64">',
           "<UnstructuredGrid>",
           '<Piece NumberOfPoints="%d" NumberOfCells="%d">' % (len(points), len(tris)),
           "<PointData>"]
    for kind, name, comps, values in arrays:
        out.append(close(xml_array(kind, name, comps, values, "ascii", None, 0)[0]))
    out += ["</PointData>", "<Points>",
            close(xml_array("Float64", "Points", 3, flat(points), "ascii", None, 0)[0]),
            "</Points>", "<Cells>",
            close(xml_array("Int64", "connectivity", 1, flat(tris), "ascii", None, 0)[0]),
            close(xml_array("Int64", "offsets", 1, [3 * (i + 1) for i in range(len(tris))],
                            "ascii", None, 0)[0]),
            '<DataArray type="UInt8" Name="types" format="ascii">\n' +
            " ".join("5" for _ in tris) + "\n</DataArray>",
            "</Cells>", "</Piece>", "</UnstructuredGrid>", "</VTKFile>"]
    return ("\n".join(out) + "\n").encode()


def vts(nx, ny, nz):
    points = [(-1 + 2 * i / (nx - 1), -1 + 2 * j / (ny - 1), -0.5 + k / max(nz - 1, 1))
              for k in range(nz) for j in range(ny) for i in range(nx)]
    d = bend(points)
    extent = "0 %d 0 %d 0 %d" % (nx - 1, ny - 1, nz - 1)
    out = ['<?xml version="1.0"?>',
           '<VTKFile type="StructuredGrid" version="1.0" byte_order="LittleEndian" '
           'header_type="UInt64">',
           '<StructuredGrid WholeExtent="%s">' % extent,
           '<Piece Extent="%s">' % extent,
           '<PointData Vectors="displacement">',
           close(xml_array("Float32", "displacement", 3, flat(d), "ascii", None, 0)[0]),
           "</PointData>", "<Points>",
           close(xml_array("Float32", "Points", 3, flat(points), "ascii", None, 0)[0]),
           "</Points>", "</Piece>", "</StructuredGrid>", "</VTKFile>"]
    return ("\n".join(out) + "\n").encode()


# ---- text -----------------------------------------------------------------------------------
def text_seeds():
    ring = ["# a ring of 24 landmarks about the equator, pulled outwards by 5 %"]
    for i in range(24):
        t = 2 * math.pi * i / 24
        x, y = math.cos(t), math.sin(t)
        ring.append("%.6f %.6f 0 %.6f %.6f 0.01" % (x, y, 1.05 * x, 1.05 * y))
    return {
        "readme_example.txt":
            "# pull one point outwards, hold two others where they are\n"
            "sx, sy, sz, tx, ty, tz\n"
            "0.0, 0.1, 0.9,   0.0, 0.1, 1.05\n"
            "-0.8, 0.2, 0.0,  -0.8, 0.2, 0.0\n"
            " 0.8, 0.2, 0.0,   0.8, 0.2, 0.0\n",
        "blanks_and_tabs.txt":
            "0 0 1 0 0 1.1\n0\t0\t-1\t0\t0\t-0.95\n\n   \n1 0 0   1.05 0.02 0\n"
            "0 1 0 0 1 0\n-1 0 0 -1 0 0\n",
        "crlf.txt": "# written on Windows\r\nx y z X Y Z\r\n0 0 1 0 0.05 1.02\r\n"
                    "0 0 -1 0 0 -1\r\n0.7071 0.7071 0 0.75 0.75 0\r\n",
        "exponents.txt": "1e0 0 0 1.0E+00 -2.5e-2 +0\n-0 -1e-0 0 -0.0 -1 1e-3\n"
                         "0 0 .5 0 0 5e-1\n0x1p-1 0 0 0.5 0 0.01\n",
        "no_final_newline.txt": "0 0 1, 0 0 1.1\n1 0 0, 1 0 0\n0 1 0, 0 1 0",
        "ring.txt": "\n".join(ring) + "\n",
        "refused_word.txt": "# header comes next\nsx sy sz tx ty tz\n0 0 0.5 0 0 0.6\n\n"
                            "0.5 0 0 0.6 zero 0\n",
        "refused_nan.txt": "0 0 0.5 0 0 0.6\n0.5 0 0 nan 0 0\n",
        # Finite, but too far apart for their squared distances (the update never ended).
        "refused_far_apart.txt": "1e308 0 0 1e308 0 0\n-1e308 0 0 -1e308 0 0\n0 1 0 0 1.1 0\n",
    }


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "corpus")
    points, tris = sphere()
    d = bend(points)
    height = [p[2] for p in points]
    pull = [(0.0, 0.0, 0.1 * z) for x, y, z in points]
    mesh = {
        "sphere_ascii.vtp": vtp(points, tris, [("Float64", "displacement", 3, flat(d))]),
        "sphere_base64.vtp": vtp(points, tris, [("Float32", "height", 1, height),
                                                ("Float64", "displacement", 3, flat(d))],
                                 "binary"),
        "sphere_appended.vtp": vtp(points, tris, [("Float64", "displacement", 3, flat(d))],
                                   "appended"),
        "sphere_zlib.vtp": vtp(points, tris, [("Float64", "displacement", 3, flat(d))], "zlib"),
        # header_type lost: 32-bit header words, block size 0 (VTK's reader divided by it).
        "refused_zlib_header.vtp": vtp(points, tris, [("Float64", "displacement", 3, flat(d))],
                                       "zlib").replace(b' header_type="UInt64"', b""),
        "two_vectors.vtp": vtp(points, tris, [("Float64", "displacement", 3, flat(d)),
                                              ("Float64", "pull", 3, flat(pull))]),
        "active_vectors.vtp": vtp(points, tris, [("Float64", "pull", 3, flat(pull)),
                                                 ("Float32", "height", 1, height)],
                                  vectors="pull"),
        "sphere.vtu": vtu(points, tris, [("Float64", "displacement", 3, flat(d))]),
        "grid.vts": vts(3, 3, 2),
    }
    for corpus, files in (("landmark_text", {k: v.encode() for k, v in text_seeds().items()}),
                          ("landmark_mesh", mesh)):
        os.makedirs(os.path.join(root, corpus), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(root, corpus, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
