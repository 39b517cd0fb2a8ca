// A white wireframe cube pulsates; its negative faces follow the cosine.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "cube_wire_cos", Family::B, nullptr, render_wireframe, false, MotionVariant::B1
  };
  return run_program(program);
}
