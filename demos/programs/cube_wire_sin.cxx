// A white wireframe cube pulsates, all faces in step.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "cube_wire_sin", Family::B, nullptr, render_wireframe, false, MotionVariant::B2
  };
  return run_program(program);
}
