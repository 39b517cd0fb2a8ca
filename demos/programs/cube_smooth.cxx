// A smooth-shaded white cube pulsates, all faces in step.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "cube_smooth", Family::B, nullptr, render_solid, true, MotionVariant::B2
  };
  return run_program(program);
}
