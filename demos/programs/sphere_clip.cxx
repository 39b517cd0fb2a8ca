// A red sphere presses the faces of a translucent blue cube cut open by the plane y = 0.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "sphere_clip", Family::A, nullptr, render_clip_plane, false, MotionVariant::A
  };
  return run_program(program);
}
