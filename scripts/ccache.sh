# The compiler cache for the build scripts: sets `launcher` to the CMake
# argument that compiles through ccache, or to nothing without ccache.
# Three builds (gcc, clang with the sanitizers, the fuzz targets) share it.
# The cache's settings go into the launcher itself, so a `ninja` run by hand in
# a build directory stores objects under the same keys as the scripts: paths
# relative to the checkout, and no build directory in the hash, so every clone
# hits what another one compiled (the debug information then names the first
# one's build directory). Sourced from the checkout, not run.
launcher=()
if command -v ccache >/dev/null; then
  ccache --max-size=20G >/dev/null
  launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;ccache")
fi
