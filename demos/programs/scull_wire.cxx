// A skull-textured sphere presses the faces of a blue wireframe cube.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "scull_wire", Family::A, "earth_scull.bmp", render_wireframe, false, MotionVariant::A
  };
  return run_program(program);
}
