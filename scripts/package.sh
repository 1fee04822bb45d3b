#!/usr/bin/env bash
# Builds the three Debian packages with CPack (a release build without tests, in build-package/):
# quavi-utility_<version>_amd64.deb (the window and the simulated reader) and
# quavi-cli_<version>_amd64.deb (the companion, for gateways: no desktop library) and
# quavi-site_<version>_amd64.deb (the site service: no desktop library, no serial port). Then checks
# them: their fields and dependencies (dpkg-deb -I), their files (dpkg-deb -c), that quavi-cli
# depends on no desktop library, the desktop entry and the AppStream metainfo. The packages land
# in the project's folder. --install also installs both with apt-get and runs the programs'
# --version.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh desktop-file-utils appstream
B=build-package
rm -f "$B"/quavi-*.deb
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DQUAVI_BUILD_TESTS=OFF >/dev/null
cmake --build "$B" -j"$(nproc)"
(cd "$B" && cpack -G DEB >/dev/null)
fail=0
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt | head -n1)
check() { # package, files..., then "--" and the libraries it must depend on
  local name=$1; shift
  local deb
  deb=$(ls "$B"/"${name}"_*_amd64.deb)
  cp "$deb" .
  deb=$(basename "$deb")
  echo "== $deb"
  dpkg-deb -I "$deb"
  local contents
  contents=$(dpkg-deb -c "$deb")
  echo "$contents"
  while [ "$1" != -- ]; do
    grep -q " \./$1\$" <<<"$contents" || { echo "missing from $name: $1" >&2; fail=1; }
    shift
  done
  shift
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in "$@"; do
    grep -q "$lib" <<<"$depends" || { echo "not among the dependencies of $name: $lib ($depends)" >&2; fail=1; }
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "$name: version is not the project's $version" >&2; fail=1; }
  DEPENDS=$depends
}
check quavi-utility usr/bin/quavi-utility usr/bin/quavi-reader-sim \
      usr/share/applications/quavi-utility.desktop \
      usr/share/icons/hicolor/scalable/apps/quavi-utility.svg \
      usr/share/metainfo/io.github.quavi.QuaviUtility.metainfo.xml \
      usr/share/man/man1/quavi-utility.1.gz usr/share/man/man1/quavi-reader-sim.1.gz \
      -- libqt6widgets6 libqt6serialport6 libasound2
check quavi-cli usr/bin/quavi-cli \
      usr/share/man/man1/quavi-cli.1.gz usr/share/man/man1/quavi-cli-read.1.gz \
      usr/share/man/man1/quavi-cli-send.1.gz usr/share/man/man1/quavi-cli-tag.1.gz \
      usr/share/man/man1/quavi-cli-ports.1.gz usr/share/man/man1/quavi-cli-gateway.1.gz \
      usr/lib/systemd/system/quavi-gateway@.service usr/lib/sysusers.d/quavi-cli.conf \
      usr/share/doc/quavi-cli/examples/hall-b.conf.example \
      -- libqt6core6 libqt6serialport6 libmosquitto1 libsystemd0
# A gateway installs no desktop library with the companion.
for lib in libqt6widgets6 libqt6gui6 libqt6charts6 libasound2 libgl1 libx11 libxcb; do
  grep -q "$lib" <<<"$DEPENDS" && { echo "quavi-cli depends on a desktop library: $lib ($DEPENDS)" >&2; fail=1; }
done
check quavi-site usr/bin/quavi-site usr/share/man/man1/quavi-site.1.gz \
      usr/lib/systemd/system/quavi-site.service usr/lib/sysusers.d/quavi-site.conf \
      usr/share/doc/quavi-site/examples/site.conf.example \
      -- libqt6core6 libqt6sql6 libqt6httpserver6 libmosquitto1 libqt6sql6-sqlite
for lib in libqt6widgets6 libqt6gui6 libqt6charts6 libqt6serialport6 libasound2 libgl1 libx11 libxcb; do
  grep -q "$lib" <<<"$DEPENDS" && { echo "quavi-site depends on a desktop library or the serial port: $lib" >&2; fail=1; }
done
dpkg-deb -c quavi-cli_"$version"_amd64.deb | grep -q "usr/bin/quavi-utility" && { echo "quavi-cli holds the window" >&2; fail=1; }
# The service unit as systemd reads it (where systemd-analyze can run).
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no packaging/cli/quavi-gateway@.service 2>&1 | grep -v -e "quavi-cli" -e "Failed to" || true
  systemd-analyze verify --man=no packaging/site/quavi-site.service 2>&1 | grep -v -e "quavi-site" -e "Failed to" || true
fi
for script in postinst prerm postrm; do
  for package in cli site; do
    dpkg-deb -I quavi-${package}_"$version"_amd64.deb $script >/dev/null || { echo "quavi-$package has no $script" >&2; fail=1; }
    sh -n packaging/$package/$script || fail=1
  done
done
desktop-file-validate packaging/quavi-utility.desktop
appstreamcli validate --no-net "$B"/packaging/io.github.quavi.QuaviUtility.metainfo.xml || fail=1
if [ "${1:-}" = --install ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./quavi-utility_${version}_amd64.deb" \
    "./quavi-cli_${version}_amd64.deb" "./quavi-site_${version}_amd64.deb" >/dev/null
  /usr/bin/quavi-utility --version
  /usr/bin/quavi-cli --version
  /usr/bin/quavi-site --version
  grep -q '^Exec=quavi-utility$' /usr/share/applications/quavi-utility.desktop
  man -w quavi-cli-read >/dev/null
fi
[ $fail -eq 0 ] && echo "== package checks passed: quavi-utility, quavi-cli and quavi-site $version"
exit $fail
