#!/usr/bin/env bash
# package.sh [-b BUILD_DIR] [-o OUT_DIR]: builds the Debian package
# plumora-soundboard_<version>_<arch>.deb into OUT_DIR (default build/) and
# prints its path. The program is a release build in BUILD_DIR (default
# build/package) with Debian's hardening flags; the package holds what the
# CMake install rules install under /usr (the program, its desktop entry,
# icons, AppStream metainfo and manual page), the copyright and changelog,
# and a Depends line that dpkg-shlibdeps works out from the program's
# shared libraries. Installs what is missing first (the run and package sets
# of scripts/packages).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$top/build/package
out=$top/build
while getopts "b:o:" option; do
  case $option in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-o OUT_DIR]" >&2; exit 2 ;;
  esac
done
name=$(sed -n "s/^Package: //p" "$top/packaging/control")

"$top/scripts/install-deps.sh" run package >&2

# The build flags a Debian package build passes (hardening on), without -g:
# the program is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF -DPLUMORA_AUTOMATION=OFF -DPLUMORA_WERROR=OFF \
  "-DCMAKE_C_FLAGS=$cppflags $(dpkg-buildflags --get CFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "package.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$top/src/app/com.plumora.soundboard.metainfo.xml" | head -n1)
if [ "$release" != "$version" ]; then
  echo "package.sh: the metainfo's newest release is \"$release\", the program's version \"$version\"" >&2
  exit 1
fi
# The files' times, the changelog's date: the last commit's, so that the same
# tree packs the same way.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The package's tree where dpkg-shlibdeps looks for it: below a debian/ with
# the control file it reads the package's name from, with a DEBIAN/ of its own.
root=$stage/debian/$name
mkdir -p "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$stage/debian/control"
DESTDIR=$root cmake --install "$build" >&2
# As dh_strip strips: the symbols, and the compiler's notes and comments.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/PlumoraSoundBoard"

for path in usr/bin/PlumoraSoundBoard usr/share/applications/com.plumora.soundboard.desktop \
            usr/share/metainfo/com.plumora.soundboard.metainfo.xml usr/share/man/man1/PlumoraSoundBoard.1 \
            usr/share/icons/hicolor/scalable/apps/com.plumora.soundboard.svg \
            usr/share/icons/hicolor/48x48/apps/com.plumora.soundboard.png; do
  [ -f "$root/$path" ] || { echo "package.sh: the install left no /$path" >&2; exit 1; }
done

maintainer=$(sed -n 's/^Maintainer: //p' "$top/packaging/control")
doc=$root/usr/share/doc/$name
mkdir -p "$doc"
cp "$top/packaging/copyright" "$doc/copyright"
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' "$name" "$version" "$version" \
  "$maintainer" "$(date -R -u -d "@$SOURCE_DATE_EPOCH")" | gzip -9n >"$doc/changelog.gz"
gzip -9n "$root/usr/share/man/man1/PlumoraSoundBoard.1"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/PlumoraSoundBoard"

mkdir "$root/DEBIAN"
depends=$(cd "$stage" && dpkg-shlibdeps -O "debian/$name/usr/bin/PlumoraSoundBoard" |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
{
  echo "Package: $name"
  echo "Version: $version"
  echo "Architecture: $arch"
  grep -E '^(Maintainer|Section|Priority):' "$top/packaging/control"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
  echo "Depends: $depends"
  sed -n '/^Description:/,$p' "$top/packaging/control"
} >"$root/DEBIAN/control"

mkdir -p "$out"
deb=$(cd "$out" && pwd)/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >&2
echo "$deb"
