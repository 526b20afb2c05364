#!/usr/bin/env bash
# Builds the release packages into dist/: quorrel-ostrelle_<version>_<arch>.deb and a
# .tar.gz of the same tree, from a Release build in build-package/ (or $BUILD_DIR) with
# Debian's hardening flags, then checks them (packaging/check_package.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
build_dir=${BUILD_DIR:-$root/build-package}
dist=$root/dist

# The distribution's compiler and linker flags (stack protector, fortify, relro, bindnow),
# without debug information: the package ships stripped programs.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
BUILD_DIR=$build_dir bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_TESTS=OFF \
  -DQO_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"

rm -rf "$dist"
cpack --config "$build_dir/CPackConfig.cmake" -B "$dist"
rm -rf "$dist/_CPack_Packages"
bash "$root/packaging/check_package.sh" --artifacts "$build_dir/test-artifacts" "$dist"/*.deb "$dist"/*.tar.gz
ls -l "$dist"
