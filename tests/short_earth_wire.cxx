// earth_wire cut short: the same program, scene and interaction, but only 30 frames of
// animation, so that tests can drive it as a person would in a few seconds.
#include "driver.h"

int main()
{
  using namespace csrbf::demo;
  static const Program program = {
    "earth_wire", Family::A, "earth.bmp", render_wireframe, false, MotionVariant::A
  };
  DriverOptions options;
  options.frame_limit = 30;
  return run_program(program, options);
}
