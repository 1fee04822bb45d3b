#!/usr/bin/env bash
# Builds the Debian package quavi-utility_<version>_amd64.deb with CPack (a release build without
# tests, in build-package/), then checks it: its fields and dependencies (dpkg-deb -I), its files
# (dpkg-deb -c), the desktop entry and the AppStream metainfo. The package lands in the project's
# folder. --install also installs it with apt-get and runs both programs' --version.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh desktop-file-utils appstream
B=build-package
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DQUAVI_BUILD_TESTS=OFF >/dev/null
cmake --build "$B" -j"$(nproc)"
(cd "$B" && cpack -G DEB >/dev/null)
deb=$(ls "$B"/quavi-utility_*_amd64.deb)
cp "$deb" .
deb=$(basename "$deb")
echo "== $deb"
dpkg-deb -I "$deb"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
fail=0
for f in usr/bin/quavi-utility usr/bin/quavi-cli usr/bin/quavi-reader-sim \
         usr/share/applications/quavi-utility.desktop \
         usr/share/icons/hicolor/scalable/apps/quavi-utility.svg \
         usr/share/metainfo/io.github.quavi.QuaviUtility.metainfo.xml \
         usr/share/man/man1/quavi-utility.1.gz usr/share/man/man1/quavi-cli.1.gz \
         usr/share/man/man1/quavi-cli-read.1.gz usr/share/man/man1/quavi-cli-send.1.gz \
         usr/share/man/man1/quavi-cli-tag.1.gz usr/share/man/man1/quavi-cli-ports.1.gz \
         usr/share/man/man1/quavi-reader-sim.1.gz; do
  grep -q " \./$f\$" <<<"$contents" || { echo "missing from the package: $f" >&2; fail=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6serialport6 libasound2 libmosquitto1; do
  grep -q "$lib" <<<"$depends" || { echo "not among the dependencies: $lib ($depends)" >&2; fail=1; }
done
version=$(dpkg-deb -f "$deb" Version)
grep -q "VERSION $version " CMakeLists.txt || { echo "package version $version is not the project's" >&2; fail=1; }
desktop-file-validate packaging/quavi-utility.desktop
appstreamcli validate --no-net "$B"/packaging/io.github.quavi.QuaviUtility.metainfo.xml || fail=1
if [ "${1:-}" = --install ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./$deb" >/dev/null
  /usr/bin/quavi-utility --version
  /usr/bin/quavi-cli --version
  grep -q '^Exec=quavi-utility$' /usr/share/applications/quavi-utility.desktop
  man -w quavi-cli-read >/dev/null
fi
[ $fail -eq 0 ] && echo "== package checks passed: $deb"
exit $fail
