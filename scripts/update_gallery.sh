#!/usr/bin/env bash
# update_gallery.sh: copy the last pictures of the end-to-end run (build/e2e/*.png, made by
# `ctest -L e2e` in build/), ParaView's window with the plugin's filter (build/paraview-gui.png,
# made by `ctest -L paraview`) and the two textures (build/bin/*.bmp) into docs/ as PNGs.
# Metadata such as time stamps is stripped, so unchanged pictures make no diff.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
convert=/usr/bin/convert # a stand-in convert may come first on PATH
for program in sphere_clip earth_wire cube_wire_cos scull_wire earth_solid sphere_solid \
  cube_wire_sin cube_smooth scull_solid; do
  picture="$root/build/e2e/$program.png"
  if [ -f "$picture" ]; then
    "$convert" "$picture" -strip "PNG24:$root/docs/$program.png"
  else
    echo "no $picture: run ctest -L e2e in build/ first" >&2
  fi
done
if [ -f "$root/build/paraview-gui.png" ]; then
  "$convert" "$root/build/paraview-gui.png" -strip "PNG24:$root/docs/paraview.png"
else
  echo "no $root/build/paraview-gui.png: run ctest -L paraview in build/ first" >&2
fi
for texture in earth earth_scull; do
  "$convert" "$root/build/bin/$texture.bmp" -strip "PNG24:$root/docs/$texture.png"
done
