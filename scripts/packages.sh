# Debian packages the project needs, and a helper that installs the missing ones.
# Sourced by ./run, ./test and bench/run.

CSRBF_PACKAGES=(
  cmake g++ libvtk9-dev libgtest-dev
  xvfb xauth xdotool x11-apps imagemagick
  libbenchmark-dev libeigen3-dev python3-matplotlib
  clang libclang-rt-14-dev valgrind
  python3-vtk9 python3-pytest python3-numpy openmpi-bin
  libsuitesparse-dev libopenblas0-pthread
  tetgen libcgal-demo
  openfoam openfoam-examples zlib1g-dev
  libgmsh-dev gmsh libexodusii-dev libnetcdf-dev netcdf-bin
)

# Only the benchmarks need these (bench/run adds them): perf and strace are the tools of the
# large systems' profiles (bench/notes-large.md). CGAL's demo data (the scanned surface of the
# large-system benchmark) is in the list above: the tests need it too, for the volume morph.
# OpenFOAM and its tutorials are there too: the tests of the OpenFOAM case reader make their
# cases with OpenFOAM's tools (foamFormatConvert, decomposePar, blockMesh, checkMesh); zlib reads
# and writes gzipped case files.
CSRBF_BENCH_PACKAGES=(linux-perf strace)

# bench/run --morph adds these: GNU time (OpenFOAM's moveMesh, the peer of the volume morph, is
# in the list above).
CSRBF_MORPH_PACKAGES=(time)

# bench/run --cases adds these: GNU time (OpenFOAM, its tutorial cases airFoil2D and
# floatingObject, and the CFD-scale mesh's makers, tetgen and CGAL's demo data, are in the list
# above).
CSRBF_CASES_PACKAGES=(time)

# ./test adds these: ParaView 5.11 (GUI, pvbatch, pvserver) and its SDK, for the plugin, with the
# Qt and HDF5 development files its CMake package looks for. Installed without recommends, as
# ensure_packages installs everything: ParaView recommends python3-paraview, which conflicts
# with python3-vtk9 and would remove libvtk9-dev (the plugin's build unpacks python3-paraview
# into the build tree instead, see paraview/FindParaViewSDK.cmake).
CSRBF_PARAVIEW_PACKAGES=(paraview paraview-dev qtbase5-dev qttools5-dev libqt5svg5-dev
  qtxmlpatterns5-dev-tools libqt5opengl5-dev libhdf5-openmpi-dev)

# ensure_packages: install what is missing (as root), or print the apt-get line to run.
ensure_packages()
{
  local missing=() p
  for p in "${CSRBF_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:"
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    return 1
  fi
  echo "Installing ${missing[*]} ..."
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null &&
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || {
    echo "apt-get failed to install: ${missing[*]}"
    return 1
  }
}

# configure_and_build BUILD_DIR [cmake args...]: Release build of everything into BUILD_DIR.
# The build's own output goes to BUILD_DIR/build.log; its tail is shown when it fails.
configure_and_build()
{
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { cmake -S "$CSRBF_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$(nproc)"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    echo "Build failed; the whole log is $dir/build.log"
    return 1
  fi
}

# configure_and_build_target BUILD_DIR TARGET [cmake args...]: configure BUILD_DIR and build
# only TARGET (and what it needs). Output as configure_and_build.
configure_and_build_target()
{
  local dir=$1 target=$2
  shift 2
  mkdir -p "$dir"
  if ! { cmake -S "$CSRBF_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$(nproc)" --target "$target"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    echo "Build failed; the whole log is $dir/build.log"
    return 1
  fi
}
