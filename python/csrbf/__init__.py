"""Landmark warps with compactly supported radial basis functions, for VTK and numpy.

    import csrbf
    warp = csrbf.Warp(source, target)   # two (n, 3) arrays: landmark j goes from source[j]
    moved = warp(points)                # to target[j]; (m, 3) points in, (m, 3) float64 out

    from csrbf import vtkCSRBFTransform, vtkCSRBFWarpFilter

vtkCSRBFTransform is a vtkWarpTransform used like vtkThinPlateSplineTransform: set the source
and target landmarks (vtkPoints) and put it in any VTK pipeline. vtkCSRBFWarpFilter warps a
point set with landmarks (and their displacement array) from a second input, also across MPI
processes. Warp is the same field for numpy arrays.
"""
from .csrbf import *
from .warp import Warp
