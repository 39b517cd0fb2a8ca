// A skull-textured sphere presses the faces of a translucent blue cube.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "scull_solid", Family::A, "earth_scull.bmp", render_solid, false, MotionVariant::A
  };
  return run_program(program);
}
