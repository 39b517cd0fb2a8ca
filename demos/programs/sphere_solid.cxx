// A red sphere presses the faces of a translucent blue cube.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "sphere_solid", Family::A, nullptr, render_solid, false, MotionVariant::A
  };
  return run_program(program);
}
