/*
 * Warps the points of a point set (input 0) with a vtkCSRBFTransform whose landmarks are the
 * points of a second point set (input 1) plus a selected displacement array. RequestData runs
 * CheckProperties, ReadLandmarks, GatherLandmarks, SolveField and WarpPoints in that order.
 * GatherLandmarks is collective, so every process reaches it even after a local refusal.
 * SourcePoints and TargetPoints are shared with the transform, which reads them during its update.
 * Two observers feed the transform's errors into TransformError and its progress into the solve's
 * share of the filter's progress, SolveProgressShare; the block-wise warp fills the rest.
 */
#include "vtkCSRBFWarpFilter.h"
#include "vtk_message_text.h"

#include "vtkAbstractArray.h"
#include "vtkCallbackCommand.h"
#include "vtkCellData.h"
#include "vtkCommand.h"
#include "vtkDataArray.h"
#include "vtkDataObject.h"
#include "vtkDataSetAttributes.h"
#include "vtkDoubleArray.h"
#include "vtkInformation.h"
#include "vtkInformationVector.h"
#include "vtkMultiProcessController.h"
#include "vtkNew.h"
#include "vtkObjectFactory.h"
#include "vtkPointData.h"
#include "vtkPointSet.h"
#include "vtkPoints.h"
#include "vtkSmartPointer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

//------------------------------------------------------------------------------
// Make `points` (double precision) hold the n points of p (x y z after each other). The points
// object and its MTime stay as they are when it holds those bits already.
void store_points(vtkPoints* points, const std::vector<double>& p)
{
  // Only whole triples count, for example 9 doubles give 3 points.
  const vtkIdType n = static_cast<vtkIdType>(p.size() / 3);
  // Null when the array is not double, so a float points object is always rewritten as double.
  vtkDoubleArray* data = vtkDoubleArray::SafeDownCast(points->GetData());
  if (data && points->GetNumberOfPoints() == n &&
    (n == 0 || std::memcmp(data->GetPointer(0), p.data(), p.size() * sizeof(double)) == 0))
  {
    // Returning before any Modified() keeps the MTime, which is what lets an unchanged set of
    // source landmarks reuse the transform's factorisation.
    return;
  }
  // Changing the data type can replace the data array, so the array is fetched again below.
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(n);
  data = vtkDoubleArray::SafeDownCast(points->GetData());
  if (n > 0)
  {
    // The double array is contiguous with 3 components per point, so one copy of 3n doubles fills
    // it.
    std::memcpy(data->GetPointer(0), p.data(), p.size() * sizeof(double));
  }
  // Writing through the raw pointer does not bump any MTime, so both objects are marked modified
  // here.
  data->Modified();
  points->Modified();
}

//------------------------------------------------------------------------------
// A copy of points [begin, begin + count) of `from`, of its type.
vtkSmartPointer<vtkPoints> points_block(vtkPoints* from, vtkIdType begin, vtkIdType count)
{
  auto block = vtkSmartPointer<vtkPoints>::New();
  block->SetDataType(from->GetDataType());
  block->SetNumberOfPoints(count);
  // Copies source tuples begin ... begin + count - 1 into positions 0 ... count - 1 of the block.
  block->GetData()->InsertTuples(0, count, begin, from->GetData());
  return block;
}

//------------------------------------------------------------------------------
// A copy of tuples [begin, begin + count) of `from` (nullptr stays nullptr).
vtkSmartPointer<vtkDataArray> tuples_block(vtkDataArray* from, vtkIdType begin, vtkIdType count)
{
  if (!from)
  {
    return nullptr;
  }
  // NewInstance gives the same concrete array type; Take adopts its reference so nothing leaks.
  vtkSmartPointer<vtkDataArray> block = vtkSmartPointer<vtkDataArray>::Take(from->NewInstance());
  block->SetNumberOfComponents(from->GetNumberOfComponents());
  block->SetNumberOfTuples(count);
  block->InsertTuples(0, count, begin, from);
  return block;
}

// The warp runs in blocks of at least this many points, and in at most WarpBlocks blocks: enough
// progress reports for a progress bar, each block long enough for every thread.
constexpr vtkIdType MinWarpBlock = 32768;
constexpr vtkIdType WarpBlocks = 50;
// A landmark costs the solve about as much as this many points cost the warp (assembly and
// factorisation against one evaluation; measured on the sphere at 10^4 to 10^6 landmarks to
// within a factor of 3): it sets the solve's share of the progress.
constexpr double LandmarkCostInPoints = 20.0;

} // namespace

vtkStandardNewMacro(vtkCSRBFWarpFilter);
// The setter counts its reference; the destructor drops it with SetController(nullptr).
vtkCxxSetObjectMacro(vtkCSRBFWarpFilter, Controller, vtkMultiProcessController);

//------------------------------------------------------------------------------
vtkCSRBFWarpFilter::vtkCSRBFWarpFilter()
  : SupportRadius(0.0)
  , CoarseRadius(0.0)
  , AffineMode(VTK_CSRBF_AFFINE_GLOBAL)
  , Regularization(0.0)
  , Controller(nullptr)
  , Transform(vtkCSRBFTransform::New())
  , SourcePoints(vtkPoints::New())
  , TargetPoints(vtkPoints::New())
  , TransformObserver(vtkCallbackCommand::New())
  , ProgressObserver(vtkCallbackCommand::New())
  , SolveProgressShare(0.5)
{
  // Port 0 is the point set to warp, port 1 the landmarks.
  this->SetNumberOfInputPorts(2);
  // The default selection is the active point vectors on port 1; ReadLandmarks reads it from the
  // landmarks whatever port it names.
  this->SetInputArrayToProcess(
    0, 1, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, vtkDataSetAttributes::VECTORS);
  this->SetController(vtkMultiProcessController::GetGlobalController());
  this->SourcePoints->SetDataTypeToDouble();
  this->TargetPoints->SetDataTypeToDouble();
  // The transform holds these very objects, and store_points edits them in place, so they are
  // never replaced.
  this->Transform->SetSourceLandmarks(this->SourcePoints);
  this->Transform->SetTargetLandmarks(this->TargetPoints);
  // The client data is this filter; the static callbacks cast it back.
  this->TransformObserver->SetCallback(&vtkCSRBFWarpFilter::RelayTransformMessage);
  this->TransformObserver->SetClientData(this);
  this->Transform->AddObserver(vtkCommand::ErrorEvent, this->TransformObserver);
  this->Transform->AddObserver(vtkCommand::WarningEvent, this->TransformObserver);
  this->ProgressObserver->SetCallback(&vtkCSRBFWarpFilter::RelayTransformProgress);
  this->ProgressObserver->SetClientData(this);
  this->Transform->AddObserver(vtkCommand::ProgressEvent, this->ProgressObserver);
}

//------------------------------------------------------------------------------
vtkCSRBFWarpFilter::~vtkCSRBFWarpFilter()
{
  this->SetController(nullptr);
  // The transform may still be referenced elsewhere (GetTransform), so the observers are removed
  // before the filter goes away and its events stop reaching it.
  this->Transform->RemoveObserver(this->TransformObserver);
  this->Transform->RemoveObserver(this->ProgressObserver);
  this->TransformObserver->Delete();
  this->ProgressObserver->Delete();
  this->Transform->Delete();
  this->SourcePoints->Delete();
  this->TargetPoints->Delete();
}

//------------------------------------------------------------------------------
void vtkCSRBFWarpFilter::SetLandmarksConnection(vtkAlgorithmOutput* output)
{
  this->SetInputConnection(1, output);
}

//------------------------------------------------------------------------------
void vtkCSRBFWarpFilter::SetLandmarksData(vtkDataObject* landmarks)
{
  this->SetInputData(1, landmarks);
}

//------------------------------------------------------------------------------
const char* vtkCSRBFWarpFilter::GetAffineModeAsString()
{
  // The clamped setter keeps AffineMode to the two values, so anything but NONE reads "Global".
  return this->AffineMode == VTK_CSRBF_AFFINE_NONE ? "None" : "Global";
}

//------------------------------------------------------------------------------
int vtkCSRBFWarpFilter::FillInputPortInformation(int port, vtkInformation* info)
{
  if (port == 1)
  {
    // Port 0 keeps the superclass's requirement.
    info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkPointSet");
    return 1;
  }
  return this->Superclass::FillInputPortInformation(port, info);
}

//------------------------------------------------------------------------------
void vtkCSRBFWarpFilter::RelayTransformMessage(vtkObject*,
  unsigned long event,
  void* self,
  void* message)
{
  vtkCSRBFWarpFilter* filter = static_cast<vtkCSRBFWarpFilter*>(self);
  if (event == vtkCommand::ErrorEvent)
  {
    // Errors are stored, not shown; SolveField reports the last one with context. A later error
    // overwrites an earlier one.
    filter->TransformError = csrbf::vtk_message_text(static_cast<const char*>(message));
  }
  else
  {
    // Warnings do not stop the solve, so they are passed on at once.
    vtkWarningWithObjectMacro(
      filter, << "Landmarks: " << csrbf::vtk_message_text(static_cast<const char*>(message)));
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFWarpFilter::RelayTransformProgress(vtkObject*,
  unsigned long,
  void* self,
  void* progress)
{
  vtkCSRBFWarpFilter* filter = static_cast<vtkCSRBFWarpFilter*>(self);
  // Clamped to [0, 1]. With a share of 0.25 and the transform at 0.5, the filter reports 0.125.
  const double done = std::min(std::max(*static_cast<double*>(progress), 0.0), 1.0);
  filter->UpdateProgress(filter->SolveProgressShare * done);
}

//------------------------------------------------------------------------------
bool vtkCSRBFWarpFilter::CheckProperties()
{
  // Written so that NaN fails too.
  if (!(this->SupportRadius >= 0.0))
  {
    vtkErrorMacro("SupportRadius is " << this->SupportRadius
                                      << "; it must be 0 (automatic) or positive: no output.");
    return false;
  }
  if (!(this->CoarseRadius >= 0.0))
  {
    vtkErrorMacro("CoarseRadius is " << this->CoarseRadius
                                     << "; it must be 0 (one level) or positive: no output.");
    return false;
  }
  if (!(this->Regularization >= 0.0))
  {
    vtkErrorMacro(
      "Regularization is " << this->Regularization << "; it must be 0 or positive: no output.");
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
int vtkCSRBFWarpFilter::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPointSet* input = vtkPointSet::GetData(inputVector[0], 0);
  vtkPointSet* landmarks = vtkPointSet::GetData(inputVector[1], 0);
  vtkPointSet* output = vtkPointSet::GetData(outputVector, 0);
  // Missing landmarks are not refused here; ReadLandmarks treats them as a process with no
  // landmark points.
  if (!input || !output)
  {
    vtkErrorMacro("Input 0 and the output must be point sets.");
    return 0;
  }
  // Empty until the warp succeeds.
  output->Initialize();

  std::vector<double> s, d;
  this->UpdateProgress(0.0);
  // Every process checks the same properties; a refusal still goes through the gathering, so
  // that no process waits for another.
  const bool usable = this->CheckProperties() && this->ReadLandmarks(landmarks, s, d);
  // Every process goes through the gathering, usable landmarks or not, and all agree.
  if (!this->GatherLandmarks(usable, s, d))
  {
    // The failure has already been reported and the output stays empty; returning 1 keeps the
    // pipeline request itself successful.
    return 1;
  }
  // These are the gathered landmarks of all processes. For example, 1000 landmarks cost 20000;
  // with 60000 points the share is 20000 / 80000 = 0.25.
  const double landmarkCost = LandmarkCostInPoints * static_cast<double>(s.size() / 3);
  const double pointCost = static_cast<double>(input->GetNumberOfPoints());
  this->SolveProgressShare =
    landmarkCost + pointCost > 0 ? landmarkCost / (landmarkCost + pointCost) : 0.5;
  if (!this->SolveField(s, d))
  {
    return 1;
  }
  this->WarpPoints(input, output);
  this->UpdateProgress(1.0);
  return 1;
}

//------------------------------------------------------------------------------
bool vtkCSRBFWarpFilter::ReadLandmarks(vtkPointSet* landmarks,
  std::vector<double>& s,
  std::vector<double>& d)
{
  // Every false return below leaves s and d empty: the early ones come before the resize, and the
  // loop clears them.
  s.clear();
  d.clear();
  const vtkIdType n = landmarks ? landmarks->GetNumberOfPoints() : 0;
  if (n == 0)
  {
    return true; // nothing here; other processes may have landmarks
  }

  // The displacements: the selected array, by name or as the active vectors, looked up in the
  // landmarks whatever port the selection names. An empty name is no name.
  vtkInformation* selection = this->GetInputArrayInformation(0);
  // FIELD_NAME is present only for a selection by name; the default selection by attribute type
  // has none, so name is null.
  const char* name = selection && selection->Has(vtkDataObject::FIELD_NAME())
    ? selection->Get(vtkDataObject::FIELD_NAME())
    : nullptr;
  const bool unnamed = name && !*name;
  if (unnamed)
  {
    name = nullptr;
  }
  const std::string what = name ? std::string("The displacement array \"") + name + "\""
                                : std::string("The displacement array (the active vectors)");
  // An empty name takes the active vectors directly. Otherwise the landmarks object is passed
  // explicitly, so the port recorded in the selection does not matter.
  vtkAbstractArray* found = unnamed ? landmarks->GetPointData()->GetVectors()
                                    : this->GetInputAbstractArrayToProcess(0, landmarks);
  if (!found)
  {
    if (name)
    {
      vtkErrorMacro("The landmarks have no point-data array named \""
        << name << "\" (their displacements): no output.");
    }
    else
    {
      vtkErrorMacro("The landmarks have no active vectors (their displacements; choose an array "
                    "with SetInputArrayToProcess): no output.");
    }
    return false;
  }
  // A non-numeric array, such as a string array, is not a vtkDataArray and fails this cast.
  vtkDataArray* displacements = vtkDataArray::SafeDownCast(found);
  if (!displacements)
  {
    vtkErrorMacro(<< what << " is not numeric (" << found->GetClassName() << "): no output.");
    return false;
  }
  if (displacements->GetNumberOfComponents() != 3)
  {
    vtkErrorMacro(<< what << " has " << displacements->GetNumberOfComponents()
                  << " components; displacements need 3: no output.");
    return false;
  }
  if (displacements->GetNumberOfTuples() != n)
  {
    vtkErrorMacro(<< what << " has " << displacements->GetNumberOfTuples() << " tuples for " << n
                  << " landmark points: no output.");
    return false;
  }

  s.resize(3 * n);
  d.resize(3 * n);
  vtkPoints* points = landmarks->GetPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    // Landmark i fills s[3i] ... s[3i + 2] and d[3i] ... d[3i + 2].
    points->GetPoint(i, &s[3 * i]);
    displacements->GetTuple(i, &d[3 * i]);
    for (int k = 0; k < 3; ++k)
    {
      if (!std::isfinite(s[3 * i + k]) || !std::isfinite(d[3 * i + k]))
      {
        // When the coordinate is finite, the displacement must be the bad value, which picks the
        // wording.
        vtkErrorMacro(<< (std::isfinite(s[3 * i + k]) ? what + " has a" : "Landmark point has a")
                      << " value that is not finite (NaN or infinite), at landmark " << i
                      << ": no output.");
        s.clear();
        d.clear();
        return false;
      }
    }
  }
  return true;
}

//------------------------------------------------------------------------------
bool vtkCSRBFWarpFilter::GatherLandmarks(bool usable,
  std::vector<double>& s,
  std::vector<double>& d)
{
  vtkMultiProcessController* controller = this->Controller;
  // Serially, the local verdict is the result.
  if (!controller || controller->GetNumberOfProcesses() <= 1)
  {
    return usable;
  }
  const int size = controller->GetNumberOfProcesses();

  // Every process's landmark count, -1 for unusable landmarks.
  const long long mine = usable ? static_cast<long long>(s.size() / 3) : -1;
  std::vector<long long> counts(size);
  // Collective: each process sends one value and receives all of them, in process order.
  controller->AllGather(&mine, counts.data(), 1);
  for (int p = 0; p < size; ++p)
  {
    if (counts[p] < 0)
    {
      // Every process sees the same counts and returns false together. Only usable processes add
      // this message, because the others have reported their own reason.
      if (usable)
      {
        vtkErrorMacro("The landmarks of process " << p << " are unusable (that process reports "
                                                  << "why): no output.");
      }
      return false;
    }
  }

  // Process p's landmarks go to [offsets[p], offsets[p] + lengths[p]): process order.
  std::vector<vtkIdType> lengths(size), offsets(size);
  vtkIdType total = 0;
  for (int p = 0; p < size; ++p)
  {
    // Counts {2, 0, 3} give lengths {6, 0, 9}, offsets {0, 6, 6} and a total of 15.
    lengths[p] = static_cast<vtkIdType>(3 * counts[p]);
    offsets[p] = total;
    total += lengths[p];
  }
  if (total == 0)
  {
    // Every process computes the same total, so all of them skip the exchange together.
    return true; // SolveField reports it, on every process
  }
  std::vector<double> allS(total), allD(total);
  const vtkIdType sent = static_cast<vtkIdType>(s.size());
  // A process with no landmarks sends 0 values, but it still joins both calls.
  controller->AllGatherV(s.data(), allS.data(), sent, lengths.data(), offsets.data());
  controller->AllGatherV(d.data(), allD.data(), sent, lengths.data(), offsets.data());
  // After the swap, s and d hold every process's landmarks in process order, identical on each
  // process.
  s.swap(allS);
  d.swap(allD);
  return true;
}

//------------------------------------------------------------------------------
bool vtkCSRBFWarpFilter::SolveField(const std::vector<double>& s, const std::vector<double>& d)
{
  // An empty s here means that no process had landmark points, so every process reports it.
  if (s.empty())
  {
    vtkErrorMacro("The landmark input has no points: no output.");
    return false;
  }
  std::vector<double> t(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
  {
    t[i] = s[i] + d[i];
  }
  // Same source points, same object and MTime: the transform keeps its factorisation.
  store_points(this->SourcePoints, s);
  // The targets change with the displacements, so a new displacement array rewrites only
  // TargetPoints.
  store_points(this->TargetPoints, t);
  this->Transform->SetSupportRadius(this->SupportRadius);
  this->Transform->SetCoarseRadius(this->CoarseRadius);
  this->Transform->SetAffineMode(this->AffineMode);
  this->Transform->SetRegularization(this->Regularization);

  // Cleared first, so that only an error raised by this update counts.
  this->TransformError.clear();
  // During the update, RelayTransformProgress reports progress and RelayTransformMessage fills
  // TransformError.
  this->Transform->Update();
  if (!this->TransformError.empty())
  {
    vtkErrorMacro("The landmarks cannot be solved: " << this->TransformError << " No output.");
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
void vtkCSRBFWarpFilter::WarpPoints(vtkPointSet* input, vtkPointSet* output)
{
  // CopyStructure also sets the input's points; SetPoints below replaces them with the warped
  // ones.
  output->CopyStructure(input);
  output->GetCellData()->PassData(input->GetCellData());
  output->GetFieldData()->PassData(input->GetFieldData());
  vtkPoints* inPoints = input->GetPoints();
  vtkPointData* inData = input->GetPointData();
  vtkPointData* outData = output->GetPointData();
  if (!inPoints)
  {
    // Without points there is nothing to warp, so every point array passes unchanged.
    outData->PassData(inData);
    return;
  }

  // The active normals and vectors go through the Jacobian, into arrays of their own type.
  vtkDataArray* inNormals = inData->GetNormals();
  vtkDataArray* inVectors = inData->GetVectors();
  const vtkIdType n = inPoints->GetNumberOfPoints();
  // Builds an empty 3-component array of the same type and name, with room for n tuples; a missing
  // array stays null.
  auto like = [n](vtkDataArray* array) -> vtkSmartPointer<vtkDataArray>
  {
    if (!array)
    {
      return nullptr;
    }
    vtkSmartPointer<vtkDataArray> made = vtkSmartPointer<vtkDataArray>::Take(array->NewInstance());
    made->SetNumberOfComponents(3);
    made->SetName(array->GetName());
    made->Allocate(3 * n);
    return made;
  };
  vtkSmartPointer<vtkDataArray> outNormals = like(inNormals);
  vtkSmartPointer<vtkDataArray> outVectors = like(inVectors);
  vtkNew<vtkPoints> outPoints;
  // Float input points give float output points.
  outPoints->SetDataType(inPoints->GetDataType());
  outPoints->Allocate(n);
  // In blocks, each appended to the output, with a progress report after each; every point's
  // result depends on its coordinates alone, so the bits are those of one pass.
  const vtkIdType blocks = std::max<vtkIdType>(1, std::min(WarpBlocks, n / MinWarpBlock));
  const double share = this->SolveProgressShare;
  for (vtkIdType b = 0; b < blocks; ++b)
  {
    // The integer split covers 0 ... n - 1 exactly. For n = 100000 in 3 blocks, the begins are 0,
    // 33333 and 66666, and the counts are 33333, 33333 and 33334.
    const vtkIdType begin = n * b / blocks;
    const vtkIdType count = n * (b + 1) / blocks - begin;
    if (blocks == 1)
    {
      // A single block uses the input arrays directly, without copies.
      this->Transform->TransformPointsNormalsVectors(
        inPoints, outPoints, inNormals, outNormals, inVectors, outVectors);
    }
    else
    {
      // Each block is copied out of the input, and its results are appended after the previous
      // blocks' in outPoints and the output arrays.
      this->Transform->TransformPointsNormalsVectors(points_block(inPoints, begin, count),
        outPoints,
        tuples_block(inNormals, begin, count),
        outNormals,
        tuples_block(inVectors, begin, count),
        outVectors);
    }
    // Progress runs from the solve's share up to 1.0 after the last block.
    this->UpdateProgress(share + (1.0 - share) * static_cast<double>(b + 1) / blocks);
  }

  output->SetPoints(outPoints);
  // Turned off so that PassData does not copy the unwarped normals and vectors, which are replaced
  // just below.
  outData->CopyNormalsOff();
  outData->CopyVectorsOff();
  outData->PassData(inData);
  if (outNormals)
  {
    outData->SetNormals(outNormals);
  }
  if (outVectors)
  {
    outData->SetVectors(outVectors);
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFWarpFilter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SupportRadius: " << this->SupportRadius
     << (this->SupportRadius > 0 ? "" : " (automatic)") << "\n";
  os << indent << "CoarseRadius: " << this->CoarseRadius
     << (this->CoarseRadius > 0 ? "" : " (one level)") << "\n";
  os << indent << "AffineMode: " << this->GetAffineModeAsString() << "\n";
  os << indent << "Regularization: " << this->Regularization << "\n";
  os << indent << "Controller: " << this->Controller << "\n";
  os << indent << "Transform: " << this->Transform << "\n";
  // The transform's own state is printed one level deeper.
  this->Transform->PrintSelf(os, indent.GetNextIndent());
  os << indent << "SourcePoints: " << this->SourcePoints->GetNumberOfPoints() << " points\n";
  os << indent << "TargetPoints: " << this->TargetPoints->GetNumberOfPoints() << " points\n";
  os << indent << "TransformObserver: " << this->TransformObserver << "\n";
  os << indent << "ProgressObserver: " << this->ProgressObserver << "\n";
  os << indent << "SolveProgressShare: " << this->SolveProgressShare << "\n";
  os << indent
     << "TransformError: " << (this->TransformError.empty() ? "(none)" : this->TransformError)
     << "\n";
}
