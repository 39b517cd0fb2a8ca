"""Landmark warps with compactly supported radial basis functions, for VTK.

    from csrbf import vtkCSRBFTransform

vtkCSRBFTransform is a vtkWarpTransform used like vtkThinPlateSplineTransform: set the source
and target landmarks (vtkPoints) and put it in any VTK pipeline.
"""
from .csrbf import *
