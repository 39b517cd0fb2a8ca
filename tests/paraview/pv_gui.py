"""CSRBF Warp in ParaView's GUI, run with `paraview --script=pv_gui.py` (the plugin loaded from
PV_PLUGIN_PATH, as a user's ParaView loads it). Paths come from the environment:
CSRBF_PV_MESH and CSRBF_PV_LANDMARKS (read), CSRBF_PV_VIEW (the view's picture, written) and
CSRBF_PV_DONE (written last: the number of warped points, or the error). The filter stays selected, so
that the Properties panel shows it."""

import os
import traceback

from paraview.simple import *  # noqa: F401,F403

try:
    mesh = OpenDataFile(os.environ["CSRBF_PV_MESH"], registrationName="mesh.pvtu")
    landmarks = OpenDataFile(os.environ["CSRBF_PV_LANDMARKS"], registrationName="landmarks.pvtp")
    landmarks.UpdatePipeline()
    warp = CSRBFWarp(registrationName="CSRBFWarp1", Input=mesh, Landmarks=landmarks)
    warp.Displacements = ["POINTS", "Displacement"]
    warp.SupportRadius = 0.35
    warp.AffineMode = "None"

    view = GetActiveViewOrCreate("RenderView")
    view.ViewSize = [800, 600]
    view.OrientationAxesVisibility = 0
    view.Background = [1.0, 1.0, 1.0]
    try:
        view.UseColorPaletteForBackground = 0
    except AttributeError:
        pass
    before = Show(mesh, view)
    before.SetRepresentationType("Wireframe")
    before.AmbientColor = before.DiffuseColor = [0.55, 0.55, 0.55]
    after = Show(warp, view)
    after.AmbientColor = after.DiffuseColor = [0.95, 0.45, 0.1]
    points = Show(landmarks, view)
    points.SetRepresentationType("Points")
    points.PointSize = 8
    points.RenderPointsAsSpheres = 1
    points.AmbientColor = points.DiffuseColor = [0.1, 0.2, 0.9]
    after.ColorArrayName = ["POINTS", ""]
    points.ColorArrayName = ["POINTS", ""]
    view.CameraPosition = [1.6, -2.2, 1.2]
    view.CameraFocalPoint = [0.05, 0.0, 0.1]
    view.CameraViewUp = [0.0, 0.0, 1.0]
    view.ResetCamera()
    Render(view)
    SaveScreenshot(os.environ["CSRBF_PV_VIEW"], view, ImageResolution=[800, 600])
    SetActiveSource(warp)
    result = "points %d\n" % warp.GetDataInformation().GetNumberOfPoints()
except Exception:  # the GUI would only show it in its output window
    result = "error: " + traceback.format_exc()
with open(os.environ["CSRBF_PV_DONE"], "w") as done:
    done.write(result)
