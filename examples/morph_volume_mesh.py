#!/usr/bin/python3
"""Morph a tetrahedral mesh from its boundary's displacement with csrbf_warp, and check the result.

    /usr/bin/python3 examples/morph_volume_mesh.py CSRBF_WARP WORK_DIR
        [--surface NAME] [--tetgen SWITCHES] [--max-volume V] [--radius-fraction F]
        [--coarse-fraction C] [--picture PNG]

The surface is NAME.off from CGAL's demo data (Debian's libcgal-demo; default fandisk, a CAD
part), tetrahedralised by tetgen (Debian's tetgen) with SWITCHES (default pq1.4: a quality mesh)
and, when given, a largest tetrahedron volume V. The mesh (WORK_DIR/mesh.vtu) gets a point array
and a cell array to follow through the warp. Its boundary surface (WORK_DIR/boundary.vtp) carries
a point array "displacement", as a solver would hand it over, in two cases, each warped with a
support radius of F times the mesh's diagonal (default 0; 0 gives csrbf_warp no radius option,
so that it takes its default for a landmark mesh: a multilevel field reaching a quarter of the
diagonal) and, with C > 0, a multilevel field reaching C times the diagonal:

  moderate  the part bends (its far end rises by 5 % of the diagonal) and twists (by up to 10
            degrees about x): csrbf_warp must write the morphed mesh with every boundary point
            within 1e-9 of the diagonal of its target, the cells and data unchanged, and no cell
            inverted (by VTK's mesh quality filter, measured here);
  extreme   the upper half of the boundary moves down by 1.5 times the height, through the
            lower half: csrbf_warp must refuse it, exit 3 and write nothing.

Prints the figures (cells, time, boundary error, what csrbf_warp reports) and exits 0 when every
check holds, 1 otherwise. With --picture it also draws the README's picture (run it under
xvfb-run): the cells behind a cut through the mesh, before and after the moderate morph,
coloured by their scaled Jacobian.
"""

import argparse
import math
import os
import subprocess
import sys
import tarfile
import time

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonDataModel import VTK_TETRA
from vtkmodules.vtkFiltersGeometry import vtkDataSetSurfaceFilter
from vtkmodules.vtkFiltersVerdict import vtkMeshQuality
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridReader
from vtkmodules.vtkIOXML import (
    vtkXMLPolyDataWriter,
    vtkXMLUnstructuredGridReader,
    vtkXMLUnstructuredGridWriter,
)

CGAL_DATA = "/usr/share/doc/libcgal-demo/data.tar.gz"


def tetrahedralise(name, switches, max_volume, work):
    """NAME.off from CGAL's data through tetgen; the tetrahedral mesh, as an unstructured grid."""
    surface = os.path.join(work, name + ".off")
    with tarfile.open(CGAL_DATA) as data:
        member = data.extractfile("data/meshes/%s.off" % name)
        with open(surface, "wb") as out:
            out.write(member.read())
    if max_volume:
        switches += "a%g" % max_volume
    subprocess.run(["tetgen", "-" + switches + "kQ", surface], check=True,
                   stdout=subprocess.DEVNULL)
    reader = vtkUnstructuredGridReader()
    reader.SetFileName(os.path.join(work, name + ".1.vtk"))
    reader.Update()
    return reader.GetOutput()


def write(writer_class, data, path):
    writer = writer_class()
    writer.SetInputData(data)
    writer.SetFileName(path)
    assert writer.Write() == 1, path


def scaled_jacobians(grid):
    quality = vtkMeshQuality()
    quality.SetInputData(grid)
    quality.SetTetQualityMeasureToScaledJacobian()
    quality.Update()
    return vtk_to_numpy(quality.GetOutput().GetCellData().GetArray("Quality"))


def moderate(points, bounds):
    """A bend (the far end rises by 5 % of the diagonal) and a twist of up to 10 degrees."""
    low, high = np.array(bounds[0::2]), np.array(bounds[1::2])
    centre = (low + high) / 2
    t = (points[:, 0] - low[0]) / (high[0] - low[0])
    angle = math.radians(10) * t
    y, z = points[:, 1] - centre[1], points[:, 2] - centre[2]
    d = np.zeros_like(points)
    d[:, 1] = np.cos(angle) * y - np.sin(angle) * z - y
    d[:, 2] = np.sin(angle) * y + np.cos(angle) * z - z
    d[:, 2] += 0.05 * np.linalg.norm(high - low) * t**2
    return d


def extreme(points, bounds):
    """The upper half of the boundary moves down by 1.5 times the height."""
    height = bounds[5] - bounds[4]
    d = np.zeros_like(points)
    d[points[:, 2] > (bounds[4] + bounds[5]) / 2, 2] = -1.5 * height
    return d


def boundary_with(boundary, displacement):
    """A copy of the boundary surface with the point array "displacement"."""
    surface = boundary.NewInstance()
    surface.DeepCopy(boundary)
    array = numpy_to_vtk(displacement, deep=True)
    array.SetName("displacement")
    surface.GetPointData().AddArray(array)
    return surface


def draw(before, after, picture):
    """The cells on one side of a plane through the middle, before and after, side by side."""
    draw_panels([(before, "before"), (after, "after the moderate morph")], picture)


def draw_panels(panels, picture, slab=False, focus=None, face_on=False):
    """Meshes of the same cells side by side, each cut by the plane y = middle of the first
    mesh's bounds, coloured by scaled Jacobian, with a colour bar: panels is a list of (mesh,
    title). Shown are the cells on one side of the plane (in the first mesh), or with slab only
    the cells the plane cuts; the camera frames focus (bounds; default what the first panel
    shows) from an angle, or with face_on along the plane's normal."""
    from vtkmodules.vtkCommonCore import vtkIdList
    from vtkmodules.vtkCommonDataModel import vtkPlane
    from vtkmodules.vtkFiltersCore import vtkIdFilter
    from vtkmodules.vtkFiltersExtraction import vtkExtractCells, vtkExtractGeometry
    from vtkmodules.vtkIOImage import vtkPNGWriter
    from vtkmodules.vtkRenderingAnnotation import vtkScalarBarActor
    from vtkmodules.vtkRenderingCore import (
        vtkActor,
        vtkDataSetMapper,
        vtkRenderer,
        vtkRenderWindow,
        vtkTextActor,
        vtkWindowToImageFilter,
    )
    from vtkmodules.vtkRenderingCore import vtkColorTransferFunction
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401 (the rendering back end)
    import vtkmodules.vtkRenderingFreeType  # noqa: F401 (text)

    first = panels[0][0]
    bounds = first.GetBounds()
    plane = vtkPlane()
    plane.SetOrigin([(bounds[2 * i] + bounds[2 * i + 1]) / 2 for i in range(3)])
    plane.SetNormal(0, 1, 0)
    ids = vtkIdFilter()
    ids.SetInputData(first)
    ids.PointIdsOff()
    ids.SetCellIdsArrayName("drawn_cell_id")
    cut = vtkExtractGeometry()
    cut.SetInputConnection(ids.GetOutputPort())
    cut.SetImplicitFunction(plane)
    cut.ExtractInsideOn()
    cut.ExtractBoundaryCellsOn()
    cut.SetExtractOnlyBoundaryCells(slab)
    cut.Update()
    kept = vtkIdList()
    for i in vtk_to_numpy(cut.GetOutput().GetCellData().GetArray("drawn_cell_id")):
        kept.InsertNextId(int(i))
    colours = vtkColorTransferFunction()
    colours.AddRGBPoint(0.0, 0.8, 0.0, 0.0)
    colours.AddRGBPoint(0.2, 1.0, 0.6, 0.1)
    colours.AddRGBPoint(0.5, 0.9, 0.9, 0.6)
    colours.AddRGBPoint(0.8, 0.3, 0.6, 0.9)
    colours.AddRGBPoint(1.0, 0.2, 0.4, 0.8)
    width = 0.86 / len(panels)
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(int(round(600 * len(panels) / 0.86)), 640)  # 600 pixels a panel
    camera = None
    for k, (mesh, title) in enumerate(panels):
        quality = vtkMeshQuality()
        quality.SetInputData(mesh)
        quality.SetTetQualityMeasureToScaledJacobian()
        cells = vtkExtractCells()
        cells.SetInputConnection(quality.GetOutputPort())
        cells.SetCellList(kept)
        mapper = vtkDataSetMapper()
        mapper.SetInputConnection(cells.GetOutputPort())
        mapper.SetScalarModeToUseCellFieldData()
        mapper.SelectColorArray("Quality")
        mapper.SetLookupTable(colours)
        mapper.SetScalarRange(0, 1)
        actor = vtkActor()
        actor.SetMapper(mapper)
        actor.GetProperty().EdgeVisibilityOn()
        actor.GetProperty().SetEdgeColor(0.15, 0.15, 0.15)
        actor.GetProperty().SetLineWidth(0.5)
        actor.GetProperty().SetAmbient(0.5)
        actor.GetProperty().SetDiffuse(0.5)
        renderer = vtkRenderer()
        renderer.SetViewport(k * width, 0, (k + 1) * width, 1)
        renderer.SetBackground(1, 1, 1)
        renderer.AddActor(actor)
        text = vtkTextActor()
        text.SetInput(title)
        text.GetTextProperty().SetColor(0, 0, 0)
        text.GetTextProperty().SetFontSize(22)
        text.SetPosition(20, 600 - 26 * title.count("\n"))
        renderer.AddActor2D(text)
        if camera is None:
            # Frames focus, or what the panel shows.
            reset = (lambda: renderer.ResetCamera(focus)) if focus else renderer.ResetCamera
            reset()
            camera = renderer.GetActiveCamera()
            camera.SetPosition(camera.GetFocalPoint()[0], camera.GetFocalPoint()[1] + 3,
                               camera.GetFocalPoint()[2])
            camera.SetViewUp(0, 0, 1)
            if not face_on:
                camera.Azimuth(25)
                camera.Elevation(20)
            reset()
            camera.Zoom(1.3)
        else:
            renderer.SetActiveCamera(camera)
        window.AddRenderer(renderer)
    legend = vtkRenderer()
    legend.SetViewport(0.86, 0, 1, 1)
    legend.SetBackground(1, 1, 1)
    bar = vtkScalarBarActor()
    bar.SetLookupTable(colours)
    bar.SetTitle("scaled\nJacobian")
    for text in (bar.GetTitleTextProperty(), bar.GetLabelTextProperty()):
        text.SetColor(0, 0, 0)
        text.ItalicOff()
        text.ShadowOff()
        text.SetFontSize(18)
    bar.UnconstrainedFontSizeOn()
    bar.SetNumberOfLabels(6)
    bar.SetLabelFormat("%.1f")
    bar.SetPosition(0.1, 0.1)
    bar.SetWidth(0.7)
    bar.SetHeight(0.8)
    legend.AddActor2D(bar)
    window.AddRenderer(legend)
    window.Render()
    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    writer = vtkPNGWriter()
    writer.SetInputConnection(grab.GetOutputPort())
    writer.SetFileName(picture)
    writer.Write()


def same(a, b):
    return a.shape == b.shape and np.array_equal(a, b)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("csrbf_warp")
    parser.add_argument("work")
    parser.add_argument("--surface", default="fandisk")
    parser.add_argument("--tetgen", default="pq1.4")
    parser.add_argument("--max-volume", type=float, default=0)
    parser.add_argument("--radius-fraction", type=float, default=0.0)
    parser.add_argument("--coarse-fraction", type=float, default=0.0)
    parser.add_argument("--picture")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures = []

    def check(ok, what):
        print(("  ok    " if ok else "  FAIL  ") + what)
        if not ok:
            failures.append(what)

    grid = tetrahedralise(args.surface, args.tetgen, args.max_volume, args.work)
    points = vtk_to_numpy(grid.GetPoints().GetData()).astype(np.float64)
    diagonal = grid.GetLength()
    radius = []
    if args.radius_fraction > 0:
        radius += ["--radius", "%.17g" % (args.radius_fraction * diagonal)]
    if args.coarse_fraction > 0:
        radius += ["--coarse-radius", "%.17g" % (args.coarse_fraction * diagonal)]
    # Data to follow through the warp: a point array and a cell array.
    height = numpy_to_vtk(points[:, 2].copy(), deep=True)
    height.SetName("height")
    grid.GetPointData().AddArray(height)
    cell_id = numpy_to_vtk(np.arange(grid.GetNumberOfCells(), dtype=np.int64), deep=True)
    cell_id.SetName("cell_id")
    grid.GetCellData().AddArray(cell_id)
    mesh = os.path.join(args.work, "mesh.vtu")
    write(vtkXMLUnstructuredGridWriter, grid, mesh)
    before = scaled_jacobians(grid)
    print("%s: %d points, %d cells (%d tetrahedra), diagonal %.4g" % (
        args.surface, grid.GetNumberOfPoints(), grid.GetNumberOfCells(),
        int(np.sum(vtk_to_numpy(grid.GetCellTypesArray()) == VTK_TETRA)), diagonal))
    check(np.all(before > 0), "tetgen's mesh: no cell with a scaled Jacobian <= 0 (smallest %.3g)"
          % before.min())

    surface_filter = vtkDataSetSurfaceFilter()
    surface_filter.SetInputData(grid)
    surface_filter.PassThroughPointIdsOn()
    surface_filter.Update()
    boundary = surface_filter.GetOutput()
    ids = vtk_to_numpy(boundary.GetPointData().GetArray("vtkOriginalPointIds"))
    at = points[ids]
    print("boundary: %d points (the landmarks)" % len(ids))

    # The moderate case: written, the boundary on its targets, cells and data unchanged.
    displacement = moderate(at, grid.GetBounds())
    write(vtkXMLPolyDataWriter, boundary_with(boundary, displacement),
          os.path.join(args.work, "moderate.vtp"))
    output = os.path.join(args.work, "morphed.vtu")
    start = time.monotonic()
    run = subprocess.run([args.csrbf_warp, mesh, os.path.join(args.work, "moderate.vtp"), output,
                          "--array", "displacement"] + radius, capture_output=True, text=True)
    seconds = time.monotonic() - start
    print("moderate: csrbf_warp exit %d in %.2f s; it reports:" % (run.returncode, seconds))
    sys.stdout.write("".join("    " + line + "\n" for line in run.stderr.splitlines()))
    check(run.returncode == 0, "moderate: exit 0")
    if run.returncode == 0:
        reader = vtkXMLUnstructuredGridReader()
        reader.SetFileName(output)
        reader.Update()
        morphed = reader.GetOutput()
        moved = vtk_to_numpy(morphed.GetPoints().GetData())
        error = np.abs(moved[ids] - (at + displacement)).max() / diagonal
        check(error <= 1e-9, "moderate: boundary within %.3g of the diagonal of its targets" % error)
        check(same(vtk_to_numpy(morphed.GetCells().GetConnectivityArray()),
                   vtk_to_numpy(grid.GetCells().GetConnectivityArray()))
              and same(vtk_to_numpy(morphed.GetCellTypesArray()),
                       vtk_to_numpy(grid.GetCellTypesArray())),
              "moderate: cells and cell types unchanged")
        check(same(vtk_to_numpy(morphed.GetPointData().GetArray("height")), points[:, 2])
              and same(vtk_to_numpy(morphed.GetCellData().GetArray("cell_id")),
                       vtk_to_numpy(cell_id)), "moderate: point and cell data unchanged")
        after = scaled_jacobians(morphed)
        check(np.all(after > 0), "moderate: no cell inverted (smallest scaled Jacobian %.3g, "
              "was %.3g)" % (after.min(), before.min()))
        if args.picture:
            draw(grid, morphed, args.picture)

    # The extreme case: refused, nothing written.
    write(vtkXMLPolyDataWriter, boundary_with(boundary, extreme(at, grid.GetBounds())),
          os.path.join(args.work, "extreme.vtp"))
    output = os.path.join(args.work, "extreme.vtu")
    run = subprocess.run([args.csrbf_warp, mesh, os.path.join(args.work, "extreme.vtp"), output]
                         + radius, capture_output=True, text=True)
    print("extreme: csrbf_warp exit %d; it reports:" % run.returncode)
    sys.stdout.write("".join("    " + line + "\n" for line in run.stderr.splitlines()))
    check(run.returncode == 3 and "cells turned inside out" in run.stderr,
          "extreme: refused with exit 3, naming the cells turned inside out")
    check(not os.path.exists(output)
          and not any(n.startswith(".extreme.vtu") for n in os.listdir(args.work)),
          "extreme: nothing written")

    print("all checks hold" if not failures else "%d checks failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
