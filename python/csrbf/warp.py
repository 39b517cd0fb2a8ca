"""csrbf.Warp: the landmark warp of vtkCSRBFTransform for numpy arrays."""

import numbers

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkPoints

from . import _warp
from .csrbf import VTK_CSRBF_AFFINE_GLOBAL, VTK_CSRBF_AFFINE_NONE, vtkCSRBFTransform

_AFFINE_MODES = {"global": VTK_CSRBF_AFFINE_GLOBAL, "none": VTK_CSRBF_AFFINE_NONE}


def _float64(name, value):
    """value as a float64 ndarray (no copy when it is one), or ValueError."""
    try:
        array = np.asarray(value)
        if not np.iscomplexobj(array):
            return np.asarray(array, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise ValueError("%s: not an array of numbers (%s)" % (name, error)) from None
    raise ValueError("%s: complex values; coordinates must be real" % name)


def _rows_of_three(name, value):
    """value as a C-ordered (n, 3) float64 array of finite numbers, or ValueError."""
    array = _float64(name, value)
    if array.shape == (0,):  # [] : no rows
        array = array.reshape(0, 3)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError("%s must have shape (n, 3), not %s" % (name, array.shape))
    finite = np.isfinite(array).all(axis=1)
    if not finite.all():
        row = int(np.argmin(finite))
        raise ValueError("%s[%d] is not finite: %s" % (name, row, array[row]))
    return np.ascontiguousarray(array)


def _setting(name, value):
    """A finite number >= 0, or ValueError."""
    if not isinstance(value, numbers.Real) or not np.isfinite(value) or value < 0:
        raise ValueError("%s must be a finite number >= 0, not %r" % (name, value))
    return float(value)


class Warp:
    """The warp of space that takes each source landmark to its target.

        warp = csrbf.Warp(source, target)      # two (n, 3) array-likes, row j goes to row j
        moved = warp(points)                   # (m, 3) -> (m, 3) float64
        J = warp.jacobian(points)              # (m, 3, 3): J[p, i, k] = d out_i / d x_k

    It is vtkCSRBFTransform's field x + u(x) (Wendland's compactly supported function; see that
    class for the mathematics): radius is the support radius R (0: automatic, about 30
    landmarks within reach of each), affine is "global" (an affine part that applies
    everywhere, as with the thin-plate spline) or "none" (strictly local: a point farther than
    R from every source landmark stays put), regularization lambda > 0 approximates noisy
    landmarks instead of interpolating them. coarse_radius larger than R makes a multilevel
    field (vtkCSRBFTransform.SetCoarseRadius): levels from coarse_radius down to R, which reach
    as far as coarse_radius at about the cost of one level at R; warp.levels lists them.

    The landmarks are solved once, here; the Warp does not change afterwards (the landmarks are
    copied, so later edits of the caller's arrays change nothing). Calls read the points in
    place when they are a C-ordered float64 array (any other array-like is converted once),
    run in parallel over the points (vtkSMPTools), and release the GIL while they compute, as
    does the solve. A point's result is vtkCSRBFTransform.TransformPoint's, bit for bit.

    Bad input raises ValueError with the reason, and nothing is printed: landmark arrays that
    are not (n, 3) or differ in shape, an empty set, values that are not finite, an unknown
    affine mode, a negative radius, coarse radius or regularization, points that are not
    (m, 3), a level whose matrix would not fit in memory (with its estimate). Source
    landmarks closer than 1e-6 R to each other count as one; when their targets differ, a
    RuntimeWarning says so and the merged landmark goes to the mean of their targets.
    """

    def __init__(self, source, target, radius=0.0, affine="global", regularization=0.0,
                 coarse_radius=0.0):
        source = _rows_of_three("source", source)
        target = _rows_of_three("target", target)
        if source.shape != target.shape:
            raise ValueError("source has %d landmarks and target %d: they go in pairs"
                             % (len(source), len(target)))
        if len(source) == 0:
            raise ValueError("no landmarks: source and target are empty")
        if affine not in _AFFINE_MODES:
            raise ValueError("affine must be 'global' or 'none', not %r" % (affine,))
        transform = vtkCSRBFTransform()
        transform.SetSupportRadius(_setting("radius", radius))
        transform.SetAffineMode(_AFFINE_MODES[affine])
        transform.SetRegularization(_setting("regularization", regularization))
        transform.SetCoarseRadius(_setting("coarse_radius", coarse_radius))
        # Copies the transform reads in place (numpy_to_vtk without a deep copy keeps them).
        self._landmarks = []
        for array, setter in ((source, transform.SetSourceLandmarks),
                              (target, transform.SetTargetLandmarks)):
            points = vtkPoints()
            points.SetData(numpy_to_vtk(array.copy(), deep=False))
            setter(points)
            self._landmarks.append(points)
        _warp.solve(transform)
        self._transform = transform

    @property
    def radius(self):
        """The support radius in use: the one given, or the automatic one."""
        return self._transform.GetSupportRadiusInUse()

    @property
    def levels(self):
        """The levels of the field, coarsest first: (radius, landmarks) each; one for one level."""
        t = self._transform
        return [(t.GetLevelRadius(l), t.GetLevelNumberOfLandmarks(l))
                for l in range(t.GetNumberOfLevels())]

    def __call__(self, points):
        """The warped points: an (m, 3) float64 array for (m, 3) points."""
        points = _rows_of_three("points", points)
        out = np.empty_like(points)
        _warp.evaluate(self._transform, points, out, None)
        return out

    def jacobian(self, points):
        """The Jacobian at each point: (m, 3, 3), entry [p, i, k] = d out_i / d x_k."""
        points = _rows_of_three("points", points)
        jacobian = np.empty((len(points), 3, 3))
        _warp.evaluate(self._transform, points, None, jacobian)
        return jacobian

    def __repr__(self):
        text = "csrbf.Warp(%d landmarks, radius=%.6g, affine=%r, regularization=%g" % (
            self._landmarks[0].GetNumberOfPoints(), self.radius,
            "global" if self._transform.GetAffineMode() == VTK_CSRBF_AFFINE_GLOBAL else "none",
            self._transform.GetRegularization())
        if self._transform.GetCoarseRadius() > 0:
            text += ", coarse_radius=%.6g, %d levels" % (self._transform.GetCoarseRadius(),
                                                        len(self.levels))
        return text + ")"
