/*
 * Keeps a warped copy of a rest surface as the output of one vtkTransformPolyDataFilter, switching
 * its transform between an identity and a vtkCSRBFTransform. The landmark list is authoritative.
 * `install_landmarks` copies it, in the same order, into two point objects that the transform
 * holds from construction. Marking those objects modified and updating the filter is how a change
 * reaches the output. A snapshot of the list is pushed before each drag or clear, so `undo`
 * restores the list as it was before that action.
 */
#include "mesh_deformer.h"

#include "vtkCSRBFTransform.h"

#include <vtkIdentityTransform.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>

namespace csrbf::apps
{

//------------------------------------------------------------------------------
MeshDeformer::MeshDeformer(vtkPolyData* rest)
  : rest_(rest)
  , diagonal_(rest->GetLength())
  , transform_(vtkSmartPointer<vtkCSRBFTransform>::New())
  , identity_(vtkSmartPointer<vtkIdentityTransform>::New())
  , filter_(vtkSmartPointer<vtkTransformPolyDataFilter>::New())
  , sources_(vtkSmartPointer<vtkPoints>::New())
  , targets_(vtkSmartPointer<vtkPoints>::New())
{
  // Landmarks are kept in double precision whatever the rest mesh's point type.
  this->sources_->SetDataTypeToDouble();
  this->targets_->SetDataTypeToDouble();
  this->transform_->SetAffineModeToNone();
  // For example, a rest mesh with a diagonal of 10 starts with a support radius of 2.
  this->transform_->SetSupportRadius(default_radius_fraction * this->diagonal_);
  // The transform keeps these two objects; every later landmark change is written into them rather
  // than set anew.
  this->transform_->SetSourceLandmarks(this->sources_);
  this->transform_->SetTargetLandmarks(this->targets_);
  this->filter_->SetInputData(rest);
  // There are no landmarks yet, so the filter starts on the identity. Updating here gives
  // output_port's consumers a warped mesh equal to the rest mesh from the start.
  this->filter_->SetTransform(this->identity_);
  this->filter_->SetOutputPointsPrecision(vtkAlgorithm::DEFAULT_PRECISION);
  this->filter_->Update();
}

//------------------------------------------------------------------------------
MeshDeformer::~MeshDeformer() = default;

//------------------------------------------------------------------------------
vtkAlgorithmOutput* MeshDeformer::output_port()
{
  return this->filter_->GetOutputPort();
}

//------------------------------------------------------------------------------
vtkPolyData* MeshDeformer::output()
{
  // update() already runs the filter after each change; this pull is cheap when nothing has
  // changed.
  this->filter_->Update();
  return this->filter_->GetOutput();
}

//------------------------------------------------------------------------------
double MeshDeformer::radius() const
{
  return this->transform_->GetSupportRadius();
}

//------------------------------------------------------------------------------
void MeshDeformer::set_radius(double radius)
{
  // The filter is run again so the output reflects the new radius at once.
  this->transform_->SetSupportRadius(radius);
  this->update();
}

//------------------------------------------------------------------------------
void MeshDeformer::begin_drag(vtkIdType vertex, const double start[3])
{
  // The snapshot is taken once per drag, before anything changes. Undo after a drag of many
  // drag_to steps therefore returns to the state before the drag began.
  this->history_.push_back(this->landmarks_);
  auto same = std::find_if(this->landmarks_.begin(),
    this->landmarks_.end(),
    [vertex](const DragLandmark& l) { return l.vertex == vertex; });
  if (same == this->landmarks_.end())
  {
    // The target starts at `start`, where the vertex is currently shown, so grabbing it does not
    // move it.
    DragLandmark landmark{ vertex, { 0, 0, 0 }, { start[0], start[1], start[2] } };
    // The source is always the vertex's rest position, whatever `start` is.
    this->rest_->GetPoint(vertex, landmark.source);
    this->landmarks_.push_back(landmark);
    // Iterators taken before push_back may be invalid after it, so the new element is addressed
    // from end().
    same = this->landmarks_.end() - 1;
  }
  else
  {
    // Grabbing a vertex that is already a landmark keeps its source and one entry per vertex; only
    // the target moves to `start`.
    std::copy(start, start + 3, same->target);
  }
  // This index also addresses sources_ and targets_, because install_landmarks copies the list in
  // order.
  this->dragged_ = static_cast<int>(same - this->landmarks_.begin());
  this->install_landmarks();
}

//------------------------------------------------------------------------------
void MeshDeformer::drag_to(const double target[3])
{
  // Without a drag in progress (before any begin_drag, or after undo or clear), the call is
  // ignored.
  if (this->dragged_ < 0)
  {
    return;
  }
  DragLandmark& landmark = this->landmarks_[this->dragged_];
  std::copy(target, target + 3, landmark.target);
  // Same sources: the transform keeps its factorisation and only solves again.
  this->targets_->SetPoint(this->dragged_, landmark.target);
  // vtkPoints::SetPoint does not mark the points modified; without this the transform would not
  // see the new target.
  this->targets_->Modified();
  this->update();
}

//------------------------------------------------------------------------------
bool MeshDeformer::undo()
{
  if (this->history_.empty())
  {
    return false;
  }
  // dragged_ is reset, so a drag_to arriving after undo changes nothing. The whole list is
  // reinstalled because the source set may differ.
  this->landmarks_ = this->history_.back();
  this->history_.pop_back();
  this->dragged_ = -1;
  this->install_landmarks();
  return true;
}

//------------------------------------------------------------------------------
bool MeshDeformer::clear()
{
  // Clearing an empty list pushes no snapshot, so undo is not filled with no-op entries.
  if (this->landmarks_.empty())
  {
    return false;
  }
  this->history_.push_back(this->landmarks_);
  this->landmarks_.clear();
  this->dragged_ = -1;
  this->install_landmarks();
  return true;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> MeshDeformer::warp(vtkPolyData* mesh)
{
  // A separate filter leaves the interactive output untouched. It shares the transform the main
  // filter holds now: the identity when there are no landmarks.
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(this->filter_->GetTransform());
  filter->Update();
  auto warped = vtkSmartPointer<vtkPolyData>::New();
  // The shallow copy keeps the result alive after the local filter is destroyed at return.
  warped->ShallowCopy(filter->GetOutput());
  return warped;
}

//------------------------------------------------------------------------------
void MeshDeformer::install_landmarks()
{
  const vtkIdType n = static_cast<vtkIdType>(this->landmarks_.size());
  // Resizing to n = 0 empties both sets; update() then switches to the identity.
  this->sources_->SetNumberOfPoints(n);
  this->targets_->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    this->sources_->SetPoint(i, this->landmarks_[i].source);
    this->targets_->SetPoint(i, this->landmarks_[i].target);
  }
  this->sources_->Modified();
  this->targets_->Modified();
  this->update();
}

//------------------------------------------------------------------------------
void MeshDeformer::update()
{
  // With no landmarks the CSRBF transform is not used; the identity gives back the rest mesh.
  if (this->landmarks_.empty())
  {
    this->filter_->SetTransform(this->identity_);
  }
  else
  {
    this->filter_->SetTransform(this->transform_);
  }
  this->filter_->Update();
}

} // namespace csrbf::apps
