// csrbf._warp: the compiled half of csrbf.Warp (python/csrbf/warp.py). Two functions, each taking
// the vtkCSRBFTransform that a Warp keeps:
//
//   solve(transform)                     update the transform; its error, if any, raises
//                                        ValueError with the message, and its warnings become
//                                        Python warnings (RuntimeWarning). VTK prints nothing.
//   evaluate(transform, points, out, jacobian)
//                                        points: (m, 3) float64, C order, read in place (input);
//                                        out: (m, 3) float64, C order, or None (output: x + u(x));
//                                        jacobian: (m, 3, 3) float64, C order, or None (output:
//                                        entry [i][a][b] = d out_a / d x_b at point i).
//
// Both release the GIL while the transform computes: VTK's generated wrappers (Debian's VTK 9.1
// is built without VTK_PYTHON_FULL_THREADSAFE) hold it through every call, so a long solve or
// evaluation through them would stop every other Python thread. evaluate runs in parallel over
// the points with vtkSMPTools; each point's result is TransformPoint's, bit for bit (the
// evaluation reads only what the update wrote, which is what makes concurrent calls safe).
//
// Not checked here (python/csrbf/warp.py does it, with clearer messages): that the points are
// finite. Checked here: the buffers' type, layout and shapes, which would otherwise be read or
// written out of bounds.
#include "vtkCSRBFTransform.h"
#include "vtk_message_text.h"

#include "vtkCommand.h"
#include "vtkNew.h"
#include "vtkPython.h" // first of the Python headers, as VTK's wrappers do
#include "vtkPythonUtil.h"
#include "vtkSMPTools.h"

#include <string>
#include <vector>

namespace
{

//------------------------------------------------------------------------------
// Keeps the errors and warnings an object reports while it observes it (instead of VTK's
// output window printing them).
class MessageKeeper : public vtkCommand
{
public:
  static MessageKeeper* New() { return new MessageKeeper; }
  void Execute(vtkObject*, unsigned long event, void* callData) override
  {
    const std::string text = csrbf::vtk_message_text(static_cast<const char*>(callData));
    (event == vtkCommand::ErrorEvent ? this->Errors : this->Warnings).push_back(text);
  }
  std::vector<std::string> Errors, Warnings;
};

//------------------------------------------------------------------------------
// The transform behind a Python object, or nullptr with a TypeError set.
vtkCSRBFTransform* transform_of(PyObject* object)
{
  return static_cast<vtkCSRBFTransform*>(
    vtkPythonUtil::GetPointerFromObject(object, "vtkCSRBFTransform"));
}

//------------------------------------------------------------------------------
// A buffer of doubles in C order whose shape is (m, 3) or (m, 3, 3) (trailing = 1 or 2 threes);
// m is the first extent, or must equal `m` when that is not negative. Sets a Python exception
// and returns false otherwise; on success the caller releases the view.
bool get_array(PyObject* object,
  bool writable,
  int trailing,
  Py_ssize_t m,
  const char* name,
  Py_buffer* view)
{
  const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
  if (PyObject_GetBuffer(object, view, flags) != 0)
  {
    return false;
  }
  bool ok = view->itemsize == static_cast<Py_ssize_t>(sizeof(double)) && view->format &&
    (std::string(view->format) == "d" || std::string(view->format) == "<d" ||
      std::string(view->format) == "=d") &&
    view->ndim == 1 + trailing && (m < 0 || view->shape[0] == m);
  for (int k = 1; ok && k <= trailing; ++k)
  {
    ok = view->shape[k] == 3;
  }
  if (!ok)
  {
    PyErr_Format(PyExc_ValueError,
      "%s: expected a C-ordered float64 array of shape (m%s)",
      name,
      trailing == 1 ? ", 3" : ", 3, 3");
    PyBuffer_Release(view);
  }
  return ok;
}

//------------------------------------------------------------------------------
// Update the transform without the GIL; its messages as Python exceptions and warnings.
bool solve_transform(vtkCSRBFTransform* transform)
{
  vtkNew<MessageKeeper> keeper;
  const unsigned long errorTag = transform->AddObserver(vtkCommand::ErrorEvent, keeper);
  const unsigned long warningTag = transform->AddObserver(vtkCommand::WarningEvent, keeper);
  Py_BEGIN_ALLOW_THREADS;
  transform->Update();
  Py_END_ALLOW_THREADS;
  transform->RemoveObserver(errorTag);
  transform->RemoveObserver(warningTag);
  for (const std::string& warning : keeper->Warnings)
  {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 2) != 0)
    {
      return false; // warnings turned into errors
    }
  }
  if (!keeper->Errors.empty())
  {
    PyErr_SetString(PyExc_ValueError, keeper->Errors.front().c_str());
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
PyObject* solve(PyObject*, PyObject* args)
{
  PyObject* object = nullptr;
  if (!PyArg_ParseTuple(args, "O:solve", &object))
  {
    return nullptr;
  }
  vtkCSRBFTransform* transform = transform_of(object);
  if (!transform || !solve_transform(transform))
  {
    return nullptr;
  }
  Py_RETURN_NONE;
}

//------------------------------------------------------------------------------
// x + u(x) for each point (out), or its Jacobian (jacobian), or both, in parallel.
void evaluate_points(vtkCSRBFTransform* transform,
  const double* x,
  vtkIdType m,
  double* out,
  double* jacobian)
{
  vtkSMPTools::For(0,
    m,
    [=](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        if (out)
        {
          transform->InternalTransformPoint(x + 3 * i, out + 3 * i);
        }
        if (jacobian)
        {
          double y[3], J[3][3];
          transform->InternalTransformDerivative(x + 3 * i, y, J);
          for (int a = 0; a < 3; ++a)
          {
            for (int b = 0; b < 3; ++b)
            {
              jacobian[9 * i + 3 * a + b] = J[a][b];
            }
          }
        }
      }
    });
}

//------------------------------------------------------------------------------
PyObject* evaluate(PyObject*, PyObject* args)
{
  PyObject *object = nullptr, *points = nullptr, *out = nullptr, *jacobian = nullptr;
  if (!PyArg_ParseTuple(args, "OOOO:evaluate", &object, &points, &out, &jacobian))
  {
    return nullptr;
  }
  vtkCSRBFTransform* transform = transform_of(object);
  if (!transform)
  {
    return nullptr;
  }
  Py_buffer x, y, J;
  if (!get_array(points, false, 1, -1, "points", &x))
  {
    return nullptr;
  }
  const Py_ssize_t m = x.shape[0];
  const bool wantPoints = out != Py_None, wantJacobian = jacobian != Py_None;
  if (wantPoints && !get_array(out, true, 1, m, "out", &y))
  {
    PyBuffer_Release(&x);
    return nullptr;
  }
  if (wantJacobian && !get_array(jacobian, true, 2, m, "jacobian", &J))
  {
    PyBuffer_Release(&x);
    if (wantPoints)
    {
      PyBuffer_Release(&y);
    }
    return nullptr;
  }
  const double* xp = static_cast<const double*>(x.buf);
  double* yp = wantPoints ? static_cast<double*>(y.buf) : nullptr;
  double* Jp = wantJacobian ? static_cast<double*>(J.buf) : nullptr;
  Py_BEGIN_ALLOW_THREADS;
  evaluate_points(transform, xp, static_cast<vtkIdType>(m), yp, Jp);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&x);
  if (wantPoints)
  {
    PyBuffer_Release(&y);
  }
  if (wantJacobian)
  {
    PyBuffer_Release(&J);
  }
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
  { "solve", solve, METH_VARARGS, "solve(transform): update; errors raise ValueError." },
  { "evaluate",
    evaluate,
    METH_VARARGS,
    "evaluate(transform, points, out, jacobian): warp (m, 3) points, or their Jacobians." },
  { nullptr, nullptr, 0, nullptr },
};

PyModuleDef module = {
  PyModuleDef_HEAD_INIT,
  "_warp",
  "The compiled half of csrbf.Warp: solve and evaluate without the GIL.",
  -1,
  methods,
  nullptr,
  nullptr,
  nullptr,
  nullptr,
};

} // namespace

//------------------------------------------------------------------------------
PyMODINIT_FUNC PyInit__warp()
{
  return PyModule_Create(&module);
}
