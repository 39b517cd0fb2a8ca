/*
 * Turns left-button drags on a mesh actor into landmark drags of a borrowed mesh deformer, and
 * falls back to the trackball camera whenever there is no deformer, no actor or no hit on the
 * mesh. A press picks a vertex and records both its display position and the press position. Each
 * mouse move maps the cursor's offset back to world space at the grabbed vertex's display depth
 * and hands that point to the deformer; the release ends the drag. Keys change the radius, undo,
 * clear or save through the same deformer, and the status line is rewritten after each change. The
 * picker and the two text actors are owned and deleted in the destructor.
 */
#include "vtkCSRBFDeformStyle.h"

#include "mesh_deformer.h"
#include "mesh_io.h"

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCellPicker.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>

#include <cstdio>
#include <iostream>

// Provides New(), which asks VTK's object factory first and otherwise builds the object with the
// protected constructor.
vtkStandardNewMacro(vtkCSRBFDeformStyle);

namespace
{
// Shown as it stands when h is pressed; the keys are padded into one column, which lines up
// because the constructor sets a Courier font.
const char* const help_text = "drag on the surface   pull it\n"
                              "drag elsewhere        rotate the camera\n"
                              "z                     undo the last drag\n"
                              "c                     clear all\n"
                              "+ / -                 larger / smaller radius\n"
                              "o                     save\n"
                              "h                     hide this help\n"
                              "w / s                 wireframe / surface\n"
                              "r                     reset the camera\n"
                              "q / e                 quit";
}

//------------------------------------------------------------------------------
vtkCSRBFDeformStyle::vtkCSRBFDeformStyle()
  : Deformer(nullptr)
  , MeshActor(nullptr)
  , SaveMesh(nullptr)
  , Picker(vtkCellPicker::New())
  , StatusText(vtkTextActor::New())
  , HelpText(vtkTextActor::New())
  , Dragging(false)
  , GrabDisplay{ 0, 0, 0 }
  , PressPosition{ 0, 0 }
  , RadiusStep(1.25)
{
  // The tolerance is a fraction of the render window size, so only presses very near the surface
  // grab. PickFromList limits picks to the actors added in OnLeftButtonDown.
  this->Picker->SetTolerance(0.0005);
  this->Picker->PickFromListOn();
  for (vtkTextActor* text : { this->StatusText, this->HelpText })
  {
    text->GetTextProperty()->SetFontSize(14);
    text->GetTextProperty()->SetColor(1, 1, 1);
    text->GetTextProperty()->SetFontFamilyToCourier();
    text->GetTextProperty()->SetVerticalJustificationToTop();
    text->GetTextProperty()->SetBackgroundColor(0.1, 0.1, 0.15);
    text->GetTextProperty()->SetBackgroundOpacity(0.7);
  }
  // Normalized viewport coordinates keep both overlays at the top left at any window size; with
  // top justification the status line hangs from 0.985 and the help text from 0.93, below it.
  this->StatusText->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  this->StatusText->GetPositionCoordinate()->SetValue(0.01, 0.985);
  this->HelpText->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  this->HelpText->GetPositionCoordinate()->SetValue(0.01, 0.93);
  this->HelpText->SetInput(help_text);
  // Stays hidden until the h key toggles it.
  this->HelpText->SetVisibility(false);
}

//------------------------------------------------------------------------------
vtkCSRBFDeformStyle::~vtkCSRBFDeformStyle()
{
  // Only the three objects made with New() in the constructor are released; the deformer, the
  // actor and the save mesh are borrowed and are left alone.
  this->Picker->Delete();
  this->StatusText->Delete();
  this->HelpText->Delete();
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::AddOverlays(vtkRenderer* renderer)
{
  // The status text is filled before the first render so the overlay is not blank; it stays empty
  // while no deformer is set.
  this->UpdateStatus();
  renderer->AddViewProp(this->StatusText);
  renderer->AddViewProp(this->HelpText);
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::UpdateStatus()
{
  if (!this->Deformer)
  {
    return;
  }
  // snprintf truncates to the 160 bytes, terminator included. Example: radius 0.25 on a diagonal
  // of 2 reads "radius 0.25 (0.125 of the diagonal)".
  char line[160];
  std::snprintf(line,
    sizeof line,
    "radius %.4g (%.3g of the diagonal)   landmarks %zu   h: help",
    this->Deformer->radius(),
    this->Deformer->radius() / this->Deformer->diagonal(),
    this->Deformer->landmarks().size());
  this->StatusText->SetInput(line);
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::DisplayToWorld(double x, double y, double z, double world[3])
{
  // Uses the renderer's current camera, so CurrentRenderer must be set, as OnLeftButtonDown makes
  // sure before any drag.
  this->CurrentRenderer->SetDisplayPoint(x, y, z);
  this->CurrentRenderer->DisplayToWorld();
  double homogeneous[4];
  this->CurrentRenderer->GetWorldPoint(homogeneous);
  for (int k = 0; k < 3; ++k)
  {
    // The renderer returns a homogeneous point, so dividing by w gives world coordinates; a w of 0
    // leaves the components undivided rather than dividing by zero.
    world[k] = homogeneous[3] != 0 ? homogeneous[k] / homogeneous[3] : homogeneous[k];
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::OnLeftButtonDown()
{
  const int* position = this->Interactor->GetEventPosition();
  // Chooses the renderer under the press. Without a renderer, a deformer or an actor, the press
  // goes to camera rotation.
  this->FindPokedRenderer(position[0], position[1]);
  if (!this->CurrentRenderer || !this->Deformer || !this->MeshActor)
  {
    this->Superclass::OnLeftButtonDown();
    return;
  }
  // The pick list is rebuilt on every press, so only the current mesh actor can be hit even after
  // SetMeshActor has replaced it.
  this->Picker->InitializePickList();
  this->Picker->AddPickList(this->MeshActor);
  // A miss, or a hit that yields no point id, rotates the camera instead.
  if (!this->Picker->Pick(position[0], position[1], 0, this->CurrentRenderer) ||
    this->Picker->GetPointId() < 0)
  {
    this->Superclass::OnLeftButtonDown();
    return;
  }

  // The vertex of the picked cell nearest to the picked point, where it is now.
  const vtkIdType vertex = this->Picker->GetPointId();
  double grabbed[3];
  this->Deformer->output()->GetPoint(vertex, grabbed);
  // Projects the vertex to the display; the z value recorded here is the depth OnMouseMove reuses
  // for every motion.
  this->CurrentRenderer->SetWorldPoint(grabbed[0], grabbed[1], grabbed[2], 1);
  this->CurrentRenderer->WorldToDisplay();
  this->CurrentRenderer->GetDisplayPoint(this->GrabDisplay);
  // Motion is measured from the press, not from the vertex's projection, so the vertex does not
  // jump to the cursor when the press lands a few pixels off it.
  this->PressPosition[0] = position[0];
  this->PressPosition[1] = position[1];
  this->Dragging = true;
  this->Deformer->begin_drag(vertex, grabbed);
  this->UpdateStatus();
  // GrabFocus sends the following mouse events to this style alone until ReleaseFocus in
  // OnLeftButtonUp.
  this->GrabFocus(this->EventCallbackCommand);
  this->Interactor->Render();
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::OnMouseMove()
{
  if (!this->Dragging)
  {
    this->Superclass::OnMouseMove();
    return;
  }
  // The vertex keeps its offset from the cursor and its depth: it moves in the plane through it
  // parallel to the view.
  const int* position = this->Interactor->GetEventPosition();
  double target[3];
  // Example: a vertex grabbed at display (300, 200, 0.4), a press at (305, 198) and the cursor now
  // at (325, 190) give the display target (320, 192, 0.4).
  this->DisplayToWorld(this->GrabDisplay[0] + (position[0] - this->PressPosition[0]),
    this->GrabDisplay[1] + (position[1] - this->PressPosition[1]),
    this->GrabDisplay[2],
    target);
  // Renders after every drag_to so the mesh follows the cursor while the button is held.
  this->Deformer->drag_to(target);
  this->Interactor->Render();
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::OnLeftButtonUp()
{
  // A release with no drag in progress, such as the end of a camera rotation, goes to the
  // superclass.
  if (!this->Dragging)
  {
    this->Superclass::OnLeftButtonUp();
    return;
  }
  // Clearing Dragging and releasing focus hand mouse and key events back to the normal handling;
  // the dragged vertex stays where it was left.
  this->Dragging = false;
  this->ReleaseFocus();
  this->UpdateStatus();
  this->Interactor->Render();
}

//------------------------------------------------------------------------------
bool vtkCSRBFDeformStyle::Save()
{
  // Save returns false and does nothing until the deformer, the save mesh and the file name are
  // all set.
  if (!this->Deformer || !this->SaveMesh || this->SaveFileName.empty())
  {
    return false;
  }
  std::string error;
  // Writes SaveMesh warped by warp(), not the displayed output. Failures go to standard error,
  // because the o key has no other way to report them.
  if (!csrbf::apps::write_mesh(this->Deformer->warp(this->SaveMesh), this->SaveFileName, error))
  {
    std::cerr << "csrbf_deform: " << this->SaveFileName << ": " << error << "\n";
    return false;
  }
  std::cerr << "csrbf_deform: wrote " << this->SaveFileName << "\n";
  return true;
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::OnChar()
{
  // While a drag is in progress, or with no deformer, every key goes to the superclass, so undo
  // and radius changes cannot happen in the middle of a drag.
  if (!this->Deformer || this->Dragging)
  {
    this->Superclass::OnChar();
    return;
  }
  switch (this->Interactor->GetKeyCode())
  {
    case 'h':
      this->HelpText->SetVisibility(!this->HelpText->GetVisibility());
      break;
    case 'z':
      this->Deformer->undo();
      break;
    case 'c':
      this->Deformer->clear();
      break;
    // Example: with a step of 1.25, a radius of 0.2 becomes 0.25, and '-' brings it back to 0.2.
    case '+':
    case '=':
      this->Deformer->set_radius(this->Deformer->radius() * this->RadiusStep);
      break;
    case '-':
    case '_':
      this->Deformer->set_radius(this->Deformer->radius() / this->RadiusStep);
      break;
    case 'o':
      this->Save();
      break;
    // Unlisted keys return before the status update and render, which leaves them entirely to the
    // trackball style.
    default:
      this->Superclass::OnChar();
      return;
  }
  // Undo, clear and radius changes alter the numbers on the status line, so it is rewritten and
  // the scene rendered after each key handled here.
  this->UpdateStatus();
  this->Interactor->Render();
}

//------------------------------------------------------------------------------
void vtkCSRBFDeformStyle::PrintSelf(ostream& os, vtkIndent indent)
{
  // The owned picker and texts are printed in full; the borrowed pointers are printed only as
  // addresses.
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Deformer: " << this->Deformer << "\n";
  os << indent << "MeshActor: " << this->MeshActor << "\n";
  os << indent << "SaveMesh: " << this->SaveMesh << "\n";
  os << indent << "SaveFileName: " << this->SaveFileName << "\n";
  os << indent << "Picker:\n";
  this->Picker->PrintSelf(os, indent.GetNextIndent());
  os << indent << "StatusText:\n";
  this->StatusText->PrintSelf(os, indent.GetNextIndent());
  os << indent << "HelpText:\n";
  this->HelpText->PrintSelf(os, indent.GetNextIndent());
  os << indent << "Dragging: " << this->Dragging << "\n";
  os << indent << "GrabDisplay: (" << this->GrabDisplay[0] << ", " << this->GrabDisplay[1] << ", "
     << this->GrabDisplay[2] << ")\n";
  os << indent << "PressPosition: (" << this->PressPosition[0] << ", " << this->PressPosition[1]
     << ")\n";
  os << indent << "RadiusStep: " << this->RadiusStep << "\n";
}
