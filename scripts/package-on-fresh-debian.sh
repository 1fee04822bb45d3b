#!/usr/bin/env bash
# Installs the packages built by scripts/package.sh on a fresh minimal Debian 12 (debootstrap
# minbase, in a temporary folder; run as root, a few minutes), then starts the window the way the
# menu does, from the Exec line of the installed desktop entry, under Xvfb, and keeps a
# screenshot (build-package/menu-entry.png). Also runs quavi-cli against quavi-reader-sim there.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls quavi-utility_*_amd64.deb 2>/dev/null | head -n1)
cli=$(ls quavi-cli_*_amd64.deb 2>/dev/null | head -n1)
[ -n "$deb" ] && [ -n "$cli" ] || { echo "no packages: run scripts/package.sh first" >&2; exit 1; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list)
root=$(mktemp -d)
cleanup() { umount -R "$root/dev" "$root/proc" 2>/dev/null || true; rm -rf --one-file-system "$root"; }
trap cleanup EXIT
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || { tail -3 "$root.log"; exit 1; }
mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
cp /etc/resolv.conf "$root/etc/" 2>/dev/null || true
cp "$deb" "$cli" "$root/root/"
in_root() { chroot "$root" /bin/bash -c "cd /root && export HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin && $1"; }
in_root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./$cli >/dev/null"
echo "== installed $cli alone on a fresh Debian 12: $(in_root "dpkg -l | grep -c -E 'libqt6widgets6|libasound2|libqt6gui6'" || true) desktop libraries"
in_root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./$deb >/dev/null"
echo "== installed $deb on a fresh Debian 12"
in_root "quavi-utility --version && quavi-cli --version"
exec_line=$(in_root "sed -n 's/^Exec=//p' /usr/share/applications/quavi-utility.desktop")
echo "== menu entry: Exec=$exec_line"
in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xvfb xauth imagemagick >/dev/null"
in_root "xvfb-run -a -s '-screen 0 1280x900x24' bash -c '$exec_line & app=\$!; sleep 4; import -window root /root/menu-entry.png; kill \$app'"
mkdir -p build-package
cp "$root/root/menu-entry.png" build-package/menu-entry.png
echo "== screenshot of the window started from the menu entry: build-package/menu-entry.png"
in_root "quavi-reader-sim --tags 3 > /root/sim.txt & sleep 1; quavi-cli read --device \$(head -n1 /root/sim.txt) --count 3 --format jsonl; kill %1"
