"""CSRBF Warp in pvbatch, serially or on several MPI ranks: the plugin's filter as a user's
script drives it.

    [mpirun -np N] pvbatch pv_warp.py PLUGIN MESH LANDMARKS OUTPUT [--array NAME]
                                      [--radius R] [--coarse-radius C]
                                      [--affine Global|None]

Loads PLUGIN, reads MESH and LANDMARKS with ParaView's readers (in pieces, one share a rank),
warps the mesh with the landmarks' array NAME (default: the filter's default, the active
vectors), writes OUTPUT and prints "points N" (over every rank) and the filter's label and menu
category. The exit status is 0
when the output was written, whatever it holds.
"""

import argparse

from paraview.simple import *  # noqa: F401,F403 (pvbatch's usual start)
from paraview import servermanager

parser = argparse.ArgumentParser()
parser.add_argument("plugin")
parser.add_argument("mesh")
parser.add_argument("landmarks")
parser.add_argument("output")
parser.add_argument("--array")
parser.add_argument("--radius", type=float)
parser.add_argument("--coarse-radius", type=float)
parser.add_argument("--affine", choices=["Global", "None"])
args = parser.parse_args()

LoadPlugin(args.plugin, remote=False, ns=globals())
mesh = OpenDataFile(args.mesh)
landmarks = OpenDataFile(args.landmarks)
# The array list of a filter's panel comes from its input's data, as in the GUI after Apply.
landmarks.UpdatePipeline()
warp = CSRBFWarp(Input=mesh, Landmarks=landmarks)
if args.array:
    warp.Displacements = ["POINTS", args.array]
if args.radius is not None:
    warp.SupportRadius = args.radius
if args.coarse_radius is not None:
    warp.CoarseRadius = args.coarse_radius
if args.affine:
    warp.AffineMode = args.affine
warp.UpdatePipeline()
SaveData(args.output, proxy=warp)
if servermanager.vtkProcessModule.GetProcessModule().GetPartitionId() == 0:
    print("points %d" % warp.GetDataInformation().GetNumberOfPoints(), flush=True)
    # Where the GUI lists the filter: its label, and its menu category.
    hints = warp.SMProxy.GetHints()
    menu = hints.FindNestedElementByName("ShowInMenu") if hints else None
    print("label %s, category %s" % (warp.SMProxy.GetXMLLabel(),
                                     menu.GetAttribute("category") if menu else None), flush=True)
