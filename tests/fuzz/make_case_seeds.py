#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_case_files into a directory, at run time.

    tests/fuzz/make_case_seeds.py CORPUS_DIR

Small real files of the two formats, each under 10 KB:

  gmsh_*.msh     meshes the gmsh program makes from the .geo text below (MSH 4.1): tetrahedra in
                 a box with named and unnamed physical groups (ASCII, binary), second-order
                 prisms, triangles with parametric coordinates and the elements of no group, and
                 one in MSH 2.2 (which the reader refuses);
  exodus_*.exo   Exodus II files ncgen (netcdf-bin) makes from the CDL text written here: a
                 hexahedron, a wedge and a tetrahedron with a named node set, a side set and a
                 nodal variable over two time steps, in the three classic formats (CDF-1, 2, 5)
                 and in single precision; a 2-D mesh of a quadrangle and a triangle; and one cut
                 short (which the reader refuses).

Needs gmsh and ncgen on PATH. Exits non-zero if either fails.
"""
import os
import subprocess
import sys
import tempfile

BOX = """
Point(1) = {0, 0, 0, s}; Point(2) = {1, 0, 0, s}; Point(3) = {1, 1, 0, s};
Point(4) = {0, 1, 0, s};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
"""

GEO = {
    "tetrahedra": "s = 0.7;" + BOX + """
out[] = Extrude{0, 0, 1}{ Surface{1}; };
Physical Surface("bottom") = {1};
Physical Surface(9) = {out[0]};
Physical Volume("solid") = {out[1]};
""",
    "prisms": "s = 0.8;" + BOX + """
out[] = Extrude{0.1, 0, 1}{ Surface{1}; Layers{1}; Recombine; };
Physical Volume("solid") = {out[1]};
""",
    "triangles": "s = 0.5;" + BOX + """
Physical Curve("edge") = {1};
Physical Surface("plate") = {1};
""",
}

SEEDS = [
    ("gmsh_tetrahedra.msh", "tetrahedra", ["-3"]),
    ("gmsh_tetrahedra_binary.msh", "tetrahedra", ["-3", "-bin"]),
    ("gmsh_prisms_order2.msh", "prisms", ["-3", "-order", "2"]),
    ("gmsh_triangles_parametric.msh", "triangles",
     ["-2", "-setnumber", "Mesh.SaveParametric", "1", "-setnumber", "Mesh.SaveAll", "1"]),
    ("gmsh_refused_msh22.msh", "tetrahedra", ["-3", "-format", "msh22"]),
]


def cdl(title, dim, coords, blocks, node_sets, side_sets, word=8, steps=2):
    """CDL text of an Exodus II file: coords a list of points, blocks (id, type, connectivity
    rows), node_sets (id, name, nodes), side_sets (id, name, elements, sides)."""
    real = "double" if word == 8 else "float"
    n = len(coords)
    elements = sum(len(rows) for _, _, rows in blocks)
    d = ["len_string = 33 ;", "len_line = 81 ;", "four = 4 ;", "len_name = 33 ;",
         "time_step = UNLIMITED ;", f"num_dim = {dim} ;", f"num_nodes = {n} ;",
         f"num_elem = {elements} ;", f"num_el_blk = {len(blocks)} ;",
         f"num_node_sets = {len(node_sets)} ;", f"num_side_sets = {len(side_sets)} ;",
         "num_nod_var = 1 ;"]
    v = [f"{real} time_whole(time_step) ;", "int eb_status(num_el_blk) ;",
         "int eb_prop1(num_el_blk) ;", "eb_prop1:name = \"ID\" ;",
         "int ns_status(num_node_sets) ;", "int ns_prop1(num_node_sets) ;",
         "ns_prop1:name = \"ID\" ;", "int ss_status(num_side_sets) ;",
         "int ss_prop1(num_side_sets) ;", "ss_prop1:name = \"ID\" ;"]
    axes = "xyz"[:dim]
    for a in axes:
        v.append(f"{real} coord{a}(num_nodes) ;")
    v += ["char eb_names(num_el_blk, len_name) ;", "char ns_names(num_node_sets, len_name) ;",
          "char ss_names(num_side_sets, len_name) ;"]
    data = [f"time_whole = {', '.join(str(0.5 * (t + 1)) for t in range(steps))} ;",
            f"eb_status = {', '.join('1' for _ in blocks)} ;",
            f"eb_prop1 = {', '.join(str(b[0]) for b in blocks)} ;",
            f"ns_status = {', '.join('1' for _ in node_sets)} ;",
            f"ns_prop1 = {', '.join(str(s[0]) for s in node_sets)} ;",
            f"ss_status = {', '.join('1' for _ in side_sets)} ;",
            f"ss_prop1 = {', '.join(str(s[0]) for s in side_sets)} ;"]
    for k, a in enumerate(axes):
        data.append(f"coord{a} = {', '.join(repr(p[k]) for p in coords)} ;")
    data.append("eb_names = " + ", ".join('""' for _ in blocks) + " ;")
    data.append("ns_names = " + ", ".join(f'"{s[1]}"' for s in node_sets) + " ;")
    data.append("ss_names = " + ", ".join(f'"{s[1]}"' for s in side_sets) + " ;")
    for i, (_, kind, rows) in enumerate(blocks, 1):
        d += [f"num_el_in_blk{i} = {len(rows)} ;", f"num_nod_per_el{i} = {len(rows[0])} ;"]
        v += [f"int connect{i}(num_el_in_blk{i}, num_nod_per_el{i}) ;",
              f"connect{i}:elem_type = \"{kind}\" ;"]
        data.append(f"connect{i} = " + ", ".join(str(x) for r in rows for x in r) + " ;")
    for i, (_, _, nodes) in enumerate(node_sets, 1):
        d.append(f"num_nod_ns{i} = {len(nodes)} ;")
        v.append(f"int node_ns{i}(num_nod_ns{i}) ;")
        data.append(f"node_ns{i} = {', '.join(str(x) for x in nodes)} ;")
    for i, (_, _, elems, sides) in enumerate(side_sets, 1):
        d.append(f"num_side_ss{i} = {len(elems)} ;")
        v += [f"int elem_ss{i}(num_side_ss{i}) ;", f"int side_ss{i}(num_side_ss{i}) ;"]
        data.append(f"elem_ss{i} = {', '.join(str(x) for x in elems)} ;")
        data.append(f"side_ss{i} = {', '.join(str(x) for x in sides)} ;")
    v += [f"{real} vals_nod_var1(time_step, num_nodes) ;",
          "char name_nod_var(num_nod_var, len_name) ;"]
    data.append("vals_nod_var1 = " + ", ".join(
        str(t + 0.25 * i) for t in range(steps) for i in range(n)) + " ;")
    data.append('name_nod_var = "temperature" ;')
    header = [":api_version = 6.02f ;", ":version = 6.02f ;",
              f":floating_point_word_size = {word} ;", ":file_size = 1 ;",
              ":maximum_name_length = 32 ;", ":int64_status = 0 ;", f':title = "{title}" ;']
    return ("netcdf seed {\ndimensions:\n  " + "\n  ".join(d) + "\nvariables:\n  " +
            "\n  ".join(v) + "\n  " + "\n  ".join(header) + "\ndata:\n  " +
            "\n  ".join(data) + "\n}\n")


def solid():
    # A hexahedron (1-8), a wedge on its top (5-8 and 9-11), a tetrahedron beside it.
    coords = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1),
              (0, 1, 1), (0, 0, 2), (1, 0, 2), (1, 1, 2), (2, 0, 0), (1.5, 0.5, 1)]
    blocks = [(10, "HEX8", [[1, 2, 3, 4, 5, 6, 7, 8]]), (20, "WEDGE", [[5, 6, 7, 9, 10, 11]]),
              (30, "TETRA", [[2, 12, 3, 13]])]
    return coords, blocks, [(1, "inlet", [1, 4, 5, 8])], [(3, "walls", [1, 2], [1, 5])]


def plane():
    coords = [(0, 0), (1, 0), (1, 1), (0, 1), (0.5, 1.8)]
    blocks = [(1, "QUAD4", [[1, 2, 3, 4]]), (2, "TRI3", [[4, 3, 5]])]
    return coords, blocks, [(1, "fixed", [1, 4])], [(5, "", [1], [1])]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name, geo, options in SEEDS:
            script = os.path.join(work, name + ".geo")
            with open(script, "w") as f:
                f.write(GEO[geo])
            subprocess.run(["gmsh", "-format", "msh41"] + options +
                           ["-o", os.path.join(out, name), script],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        exodus = [("exodus_classic.exo", "classic", solid(), 3, 8),
                  ("exodus_64bit_offset.exo", "64-bit-offset", solid(), 3, 8),
                  ("exodus_cdf5.exo", "cdf5", solid(), 3, 8),
                  ("exodus_float.exo", "classic", solid(), 3, 4),
                  ("exodus_plane.exo", "classic", plane(), 2, 8)]
        for name, kind, (coords, blocks, nsets, ssets), dim, word in exodus:
            text = os.path.join(work, name + ".cdl")
            with open(text, "w") as f:
                f.write(cdl(name, dim, coords, blocks, nsets, ssets, word))
            subprocess.run(["ncgen", "-k", kind, "-o", os.path.join(out, name), text],
                           check=True)
        with open(os.path.join(out, "exodus_classic.exo"), "rb") as f:
            whole = f.read()
        with open(os.path.join(out, "exodus_refused_cut_short.exo"), "wb") as f:
            f.write(whole[:len(whole) - 64])


if __name__ == "__main__":
    main()
