#!/usr/bin/python3
"""Draw the pieces of a .pvtp, one colour per piece, into a PNG (needs a display, or xvfb-run).

    xvfb-run -a /usr/bin/python3 examples/show_pieces.py OUTPUT.pvtp PICTURE.png
"""

import os
import sys
import xml.etree.ElementTree as ElementTree

from vtkmodules.vtkIOImage import vtkPNGWriter
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
from vtkmodules.vtkRenderingCore import (
    vtkActor,
    vtkPolyDataMapper,
    vtkRenderer,
    vtkRenderWindow,
    vtkWindowToImageFilter,
)
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401 (the rendering back end)

COLOURS = [(0.90, 0.35, 0.25), (0.25, 0.55, 0.85), (0.95, 0.75, 0.25), (0.45, 0.75, 0.40),
           (0.65, 0.45, 0.80), (0.40, 0.80, 0.80)]


def main(pvtp, picture):
    pieces = [p.get("Source") for p in ElementTree.parse(pvtp).getroot().iter("Piece")]
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(720, 360)
    # Two views, z up: from the side, over the seam of the first two pieces; and from the top.
    views = [((0.0, 0.0, 0.5, 1.0), (-1.8, 3.1, 1.0), (0.0, 0.0, 1.0), 1.0),
             ((0.5, 0.0, 1.0, 1.0), (0.0, 0.0, 4.0), (0.0, 1.0, 0.0), 1.5)]
    for viewport, position, up, zoom in views:
        renderer = vtkRenderer()
        renderer.SetViewport(viewport)
        renderer.SetBackground(1, 1, 1)
        for piece, name in enumerate(pieces):
            reader = vtkXMLPolyDataReader()
            reader.SetFileName(os.path.join(os.path.dirname(pvtp), name))
            mapper = vtkPolyDataMapper()
            mapper.SetInputConnection(reader.GetOutputPort())
            actor = vtkActor()
            actor.SetMapper(mapper)
            actor.GetProperty().SetColor(COLOURS[piece % len(COLOURS)])
            renderer.AddActor(actor)
        camera = renderer.GetActiveCamera()
        camera.SetPosition(position)
        camera.SetFocalPoint(0.0, 0.0, 0.2)
        camera.SetViewUp(up)
        renderer.ResetCamera()
        camera.Zoom(zoom)
        window.AddRenderer(renderer)
    window.Render()
    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    writer = vtkPNGWriter()
    writer.SetInputConnection(grab.GetOutputPort())
    writer.SetFileName(picture)
    writer.Write()
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
