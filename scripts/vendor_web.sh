#!/usr/bin/env bash
# Vendors the site page's plot library (uPlot, MIT) from the npm registry into src/site/web/vendor/.
# Run by hand when the version changes: the files are kept in the repository, so neither a build
# nor a site ever needs npm. The package's integrity is checked against the one written here.
set -euo pipefail
cd "$(dirname "$0")/.."
version=1.6.32
integrity='sha512-KIMVnG68zvu5XXUbC4LQEPnhwOxBuLyW1AHtpm6IKTXImkbLgkMy+jabjLgSLMasNuGGzQm/ep3tOkyTxpiQIw=='
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "uplot@$version" >/dev/null)
tarball="$work/uplot-$version.tgz"
got="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
[ "$got" = "$integrity" ] || { echo "uplot $version: integrity $got, expected $integrity" >&2; exit 1; }
tar -xzf "$tarball" -C "$work"
out=src/site/web/vendor
install -m 0644 "$work/package/dist/uPlot.iife.min.js" "$out/uPlot.iife.min.js"
install -m 0644 "$work/package/dist/uPlot.min.css" "$out/uPlot.min.css"
install -m 0644 "$work/package/LICENSE" "$out/uPlot.LICENSE"
echo "uplot $version vendored into $out"
