#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_foam_case (tests/fuzz/corpus/foam_case/).

    tests/fuzz/make_foam_seeds.py [CORPUS_DIR]

Each seed is one byte choosing a file of the harness's cases (fuzz_foam_case.cxx) and then that
file: every file of the serial case of two hexahedra and of its decomposition into two
processors, in ASCII as the harness has them; the polyMesh files in OpenFOAM's binary form too
(LSB, 32-bit labels and 64-bit scalars, and 64-bit labels, and 32-bit scalars; faces as a
faceCompactList, as OpenFOAM writes them in binary); gzipped files where the byte chooses one;
and text in the other forms OpenFOAM reads (uniform lists, lists without their size, comments).

Plain Python: the files are written in the layouts OpenFOAM 1912 writes.
"""
import gzip
import os
import struct
import sys

POINTS = [(i, j, k) for k in (0, 1) for j in (0, 1) for i in (0, 1, 2)]
FACES = [(1, 4, 10, 7), (0, 6, 9, 3), (2, 5, 11, 8), (0, 1, 7, 6), (1, 2, 8, 7), (3, 9, 10, 4),
         (4, 10, 11, 5), (0, 3, 4, 1), (1, 4, 5, 2), (6, 7, 10, 9), (7, 8, 11, 10)]
OWNER = [0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1]
NEIGHBOUR = [1]
MAP = [[0, 1, 3, 4, 6, 7, 9, 10], [1, 2, 4, 5, 7, 8, 10, 11]]
BOUNDARY = ("4\n(\ninlet\n{\n    type patch;\n    nFaces 1;\n    startFace 1;\n}\n"
            "outlet\n{\n    type patch;\n    nFaces 1;\n    startFace 2;\n}\n"
            "walls\n{\n    type wall;\n    inGroups List<word> 2(wall solid);\n    nFaces 4;\n"
            "    startFace 3;\n}\n"
            "frontAndBack\n{\n    type empty;\n    nFaces 4;\n    startFace 7;\n}\n)\n")
PIECE_FACES = [[(0, 4, 6, 2), (0, 1, 5, 4), (2, 6, 7, 3), (0, 2, 3, 1), (4, 5, 7, 6), (1, 3, 7, 5)],
               [(1, 3, 7, 5), (0, 1, 5, 4), (2, 6, 7, 3), (0, 2, 3, 1), (4, 5, 7, 6), (4, 6, 2, 0)]]


def header(cls, obj, binary=False, label=32, scalar=64):
    text = "FoamFile\n{\n    version     2.0;\n    format      %s;\n    class       %s;\n" % (
        "binary" if binary else "ascii", cls)
    if binary:
        text += '    arch        "LSB;label=%d;scalar=%d";\n' % (label, scalar)
    return text + "    object      %s;\n}\n\n" % obj


def ascii_points(points):
    return "%d\n(\n%s)\n" % (len(points), "".join("(%r %r %r)\n" % p for p in points))


def ascii_labels(labels):
    return "%d\n(\n%s)\n" % (len(labels), "".join("%d\n" % v for v in labels))


def ascii_faces(faces):
    return "%d\n(\n%s)\n" % (len(faces), "".join(
        "%d(%s)\n" % (len(f), " ".join(str(v) for v in f)) for f in faces))


def raw(values, code):
    return ("\n%d\n(" % len(values)).encode() + struct.pack("<%d%s" % (len(values), code),
                                                            *values) + b")\n"


def binary_points(points, scalar=64):
    flat = [x for p in points for x in p]
    return header("vectorField", "points", True, 32, scalar).encode() + raw(
        [float(x) for x in flat], "d" if scalar == 64 else "f")


def binary_labels(labels, obj, label=32):
    return header("labelList", obj, True, label).encode() + raw(labels, "i" if label == 32 else "q")


def binary_faces(faces, label=32):
    offsets = [0]
    for f in faces:
        offsets.append(offsets[-1] + len(f))
    code = "i" if label == 32 else "q"
    return (header("faceCompactList", "faces", True, label).encode() + raw(offsets, code) +
            raw([v for f in faces for v in f], code))


def piece_boundary(k):
    other = 1 - k
    return ("5\n(\ninlet\n{\n    type patch;\n    nFaces %d;\n    startFace 0;\n}\n"
            "outlet\n{\n    type patch;\n    nFaces %d;\n    startFace %d;\n}\n"
            "walls\n{\n    type wall;\n    inGroups List<word> 2(wall solid);\n    nFaces 2;\n"
            "    startFace 1;\n}\nfrontAndBack\n{\n    type empty;\n    nFaces 2;\n"
            "    startFace 3;\n}\nprocBoundary%dto%d\n{\n    type processor;\n    nFaces 1;\n"
            "    startFace 5;\n    myProcNo %d;\n    neighbProcNo %d;\n}\n)\n") % (
                1 - k, k, 1 - k, k, other, k, other)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "foam_case")
    os.makedirs(corpus, exist_ok=True)
    seeds = {}

    def add(name, choice, data):
        seeds[name] = bytes([choice]) + (data.encode() if isinstance(data, str) else data)

    # The serial case: 0 points, 1 faces, 2 owner, 3 neighbour, 4 boundary; 5 to 9 gzipped.
    serial = {
        "points": (0, header("vectorField", "points") + ascii_points(POINTS)),
        "faces": (1, header("faceList", "faces") + ascii_faces(FACES)),
        "owner": (2, header("labelList", "owner") + ascii_labels(OWNER)),
        "neighbour": (3, header("labelList", "neighbour") + ascii_labels(NEIGHBOUR)),
        "boundary": (4, header("polyBoundaryMesh", "boundary") + BOUNDARY),
    }
    binary = {
        "points": binary_points(POINTS),
        "faces": binary_faces(FACES),
        "owner": binary_labels(OWNER, "owner"),
        "neighbour": binary_labels(NEIGHBOUR, "neighbour"),
    }
    for name, (choice, text) in serial.items():
        add("serial-%s" % name, choice, text)
        add("serial-%s-gz" % name, choice + 5, gzip.compress(text.encode(), mtime=0))
        if name in binary:
            add("serial-%s-binary" % name, choice, binary[name])
            add("serial-%s-binary-gz" % name, choice + 5, gzip.compress(binary[name], mtime=0))
    add("serial-points-scalar32", 0, binary_points(POINTS, 32))
    add("serial-faces-label64", 1, binary_faces(FACES, 64))
    add("serial-owner-label64", 2, binary_labels(OWNER, "owner", 64))
    # Other text forms: uniform lists, lists without their size, comments, compact faces.
    add("serial-owner-open", 2, header("labelList", "owner") +
        "// owners\n(0 0 1 0 1 0 1 /* c */ 0 1 0 1)\n")
    add("serial-neighbour-uniform", 3, header("labelList", "neighbour") + "1{1}\n")
    add("serial-points-open", 0, header("vectorField", "points") +
        "(\n%s)\n" % "".join("(%r %r %r)\n" % p for p in POINTS))
    add("serial-faces-compact", 1, header("faceCompactList", "faces") +
        ascii_labels([4 * i for i in range(12)]) +
        ascii_labels([v for f in FACES for v in f]))
    add("serial-faces-open", 1, header("faceList", "faces") +
        "(\n%s)\n" % "".join("(%s)\n" % " ".join(str(v) for v in f) for f in FACES))
    add("serial-no-header", 2, ascii_labels(OWNER))
    # A binary faceList: the list of faces in text, each face's labels raw.
    add("serial-faces-binary-list", 1, header("faceList", "faces", True).encode() +
        ("%d\n(" % len(FACES)).encode() + b"".join(raw(list(f), "i") for f in FACES) + b")\n")

    # The decomposed case: processor1's 16 points, 17 faces, 18 owner, 19 neighbour,
    # 20 boundary, 21 pointProcAddressing; 22 processor0's points gzipped; 23 decomposeParDict.
    pieces = {
        "points": (16, header("vectorField", "points") + ascii_points([POINTS[g] for g in MAP[1]])),
        "faces": (17, header("faceList", "faces") + ascii_faces(PIECE_FACES[1])),
        "owner": (18, header("labelList", "owner") + "6{0}\n"),
        "neighbour": (19, header("labelList", "neighbour") + "0()\n"),
        "boundary": (20, header("polyBoundaryMesh", "boundary") + piece_boundary(1)),
        "pointProcAddressing": (21, header("labelList", "pointProcAddressing") +
                                ascii_labels(MAP[1])),
    }
    for name, (choice, text) in pieces.items():
        add("processor1-%s" % name, choice, text)
    add("processor1-points-binary", 16, binary_points([POINTS[g] for g in MAP[1]]))
    add("processor1-faces-binary", 17, binary_faces(PIECE_FACES[1]))
    add("processor1-owner-binary", 18, binary_labels([0] * 6, "owner"))
    add("processor1-neighbour-binary", 19, header("labelList", "neighbour", True) + "\n0\n")
    add("processor1-map-binary", 21, binary_labels(MAP[1], "pointProcAddressing"))
    p0 = header("vectorField", "points") + ascii_points([POINTS[g] for g in MAP[0]])
    add("processor0-points-gz", 22, gzip.compress(p0.encode(), mtime=0))
    add("decomposeParDict", 23, header("dictionary", "decomposeParDict") +
        "numberOfSubdomains 2;\nmethod simple;\nsimpleCoeffs\n{\n    n (2 1 1);\n}\n")

    for name in os.listdir(corpus):
        os.remove(os.path.join(corpus, name))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds), corpus))


if __name__ == "__main__":
    main()
