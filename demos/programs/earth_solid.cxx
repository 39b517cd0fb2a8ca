// An earth-textured sphere presses the faces of a translucent blue cube.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "earth_solid", Family::A, "earth.bmp", render_solid, false, MotionVariant::A
  };
  return run_program(program);
}
