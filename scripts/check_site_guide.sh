#!/usr/bin/env bash
# Runs the gateway guide's site guide (docs/guide/gateway.md) (steps 1 to 3: the broker with TLS, users and an ACL; a gateway as
# the package installs it) word for word, in a private mount and network namespace, so that the
# guide cannot drift from what works. Nothing outside the namespace changes: /etc/mosquitto,
# /etc/quavi, /var/lib/quavi, the user database, /usr (an overlay holding the installed companion)
# and the broker's folders are private views; the broker listens in a network of its own.
#
# What a machine in the namespace cannot do is played, and only that:
#   apt-get install ...                      skipped (the packages are there; quavi-cli is
#                                            installed from the build with cmake --install, and
#                                            its postinst is run)
#   mosquitto_passwd FILE USER  (it asks)    the same with -b and a password of the check's
#   systemctl restart mosquitto              mosquitto -d with Debian's configuration
#   scp broker.site:PATH DEST                cp PATH DEST (the broker is this machine)
#   install ...example /etc/quavi/NAME.conf  the same, then the one edit a site makes: its reader
#                                            (port=COM5 becomes the simulated reader's device)
#   systemctl enable --now quavi-gateway@X   the unit's ExecStart, as its User, Group and
#                                            SupplementaryGroups, with its Environment and state
#                                            folder, in the background
#   journalctl ...                           skipped
# Then it checks what the guide promises: the broker reads its files as the user mosquitto, the
# gateway is online over TLS with its login, its tags and discovery reach Home Assistant's user,
# and another gateway's user cannot write this gateway's discovery.
#
# Needs root and unshare; exits 77 (skipped) where namespaces cannot be made.
# Usage: scripts/check_site_guide.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
BUILD=$(realpath "${1:-build}")
if [ "${QUAVI_GUIDE_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the guide's check needs root (it runs the guide as root does)"; exit 77; fi
  if ! unshare --mount --net --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: this machine cannot make mount and network namespaces"; exit 77
  fi
  for tool in mosquitto mosquitto_passwd mosquitto_sub openssl setpriv ip; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  [ -x "$BUILD/quavi-cli" ] && [ -x "$BUILD/quavi-reader-sim" ] || { echo "no build in $BUILD" >&2; exit 1; }
  # A PID namespace too: whatever the guide starts ends with the check.
  exec env QUAVI_GUIDE_INSIDE=1 unshare --mount --net --pid --fork --mount-proc "$0" "$BUILD"
fi

# --- Inside the namespace: private copies of everything the guide touches.
# (unshare made every mount private already; a chroot's / is no mount point to say it again.)
ip link set lo up
WORK=$(mktemp -d)
# The overlays' upper folders on a tmpfs: an overlay cannot stack on the overlay a container's
# root often is.
mount -t tmpfs tmpfs "$WORK"
overlay() { # the folder as it is, with every change private to the check
  mkdir -p "$WORK/upper$1" "$WORK/work$1"
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$WORK/upper$1,workdir=$WORK/work$1" "$1"
}
for d in /etc /usr /var; do overlay $d; done
mkdir -p /run/mosquitto && mount -t tmpfs tmpfs /run/mosquitto
# Serial lock files of its own: the gateway's of an earlier check name a process of its namespace.
mount -t tmpfs -o mode=1777 tmpfs /run/lock
echo "127.0.0.1 localhost broker.site" >> /etc/hosts

# What "apt-get install ./quavi-cli_*.deb" puts in place: the files and the postinst.
cmake --install "$BUILD" --component cli --prefix /usr >/dev/null
sh "$SOURCE/packaging/cli/postinst" configure ""
getent passwd quavi >/dev/null || { echo "FAIL: the package made no user quavi" >&2; exit 1; }
getent passwd mosquitto >/dev/null || useradd --system --no-create-home mosquitto
mkdir -p /var/lib/mosquitto /var/log/mosquitto /var/lib/quavi
chown mosquitto /run/mosquitto /var/lib/mosquitto /var/log/mosquitto

# The guide's steps 1 to 3, as docs/guide/gateway.md has them (the lines of its list items' code blocks).
awk '/^1\. On the broker/ { inside = 1 } /^4\. In Home Assistant/ { inside = 0 }
     inside && /^       / { print substr($0, 8) }' "$SOURCE/docs/guide/gateway.md" > "$WORK/guide.sh"
grep -q 'openssl req -x509' "$WORK/guide.sh" || { echo "FAIL: the guide's commands were not found in docs/guide/gateway.md" >&2; exit 1; }
SIM_LOG=$WORK/sim.out
play() { # the guide's commands with what the namespace cannot do played (see the head of this file)
  sed -E \
    -e 's/^apt-get install .*/: skipped: &/' \
    -e 's/^(mosquitto_passwd) (\/etc\/mosquitto\/passwd) ([a-z-]+)( +#.*)?$/\1 -b \2 \3 "guide-check-\3"/' \
    -e 's/^systemctl restart mosquitto$/mosquitto -c \/etc\/mosquitto\/mosquitto.conf -d/' \
    -e 's/^scp broker\.site:([^ ]+) ([^ ]+)/cp \1 \2/' \
    -e 's/^(install .* [^ ]+\.conf\.example (\/etc\/quavi\/[a-z-]+\.conf)) .*# edit it$/\1 \&\& sed -i "s|^port=COM5 .*|device=$(head -n1 "$SIM_LOG")|" \2/' \
    -e 's/^systemctl enable --now quavi-gateway@([a-z-]+)$/start_unit \1/' \
    -e 's/^journalctl .*/: skipped: &/' \
    "$WORK/guide.sh"
}
start_unit() { # what systemd does for quavi-gateway@NAME, from the installed unit
  local name=$1 unit=/usr/lib/systemd/system/quavi-gateway@.service
  local exec user group groups envs
  exec=$(sed -n 's/^ExecStart=//p' "$unit" | sed "s/%i/$name/g")
  user=$(sed -n 's/^User=//p' "$unit"); group=$(sed -n 's/^Group=//p' "$unit")
  groups=$(sed -n 's/^SupplementaryGroups=//p' "$unit" | tr ' ' ',')
  envs=$(sed -n 's/^Environment=//p' "$unit")
  mkdir -p "/var/lib/quavi/$name"; chown "$user:$group" /var/lib/quavi "/var/lib/quavi/$name"
  chmod 0755 /var/lib/quavi; chmod 0700 "/var/lib/quavi/$name"
  # shellcheck disable=SC2086
  (cd / && umask 0077 && exec env -i PATH=/usr/bin:/bin $envs STATE_DIRECTORY="/var/lib/quavi:/var/lib/quavi/$name" \
     setpriv --reuid "$user" --regid "$group" --groups "$groups,$group" $exec) >"$WORK/gateway-$name.log" 2>&1 &
}
# The reader: the simulated one, its device the gateway's user's (as a serial port of group dialout is).
setpriv --reuid quavi --regid quavi --init-groups "$BUILD/quavi-reader-sim" --tags 3 > "$SIM_LOG" 2>&1 &
for _ in $(seq 50); do [ -s "$SIM_LOG" ] && break; sleep 0.1; done
play > "$WORK/played.sh"
echo "== the guide as played:"; cat "$WORK/played.sh"
export -f start_unit; export WORK SIM_LOG
(cd "$WORK" && bash -euo pipefail "$WORK/played.sh") || { echo "FAIL: a command of the guide failed" >&2; exit 1; }

# --- What the guide promises.
fail=0
sleep 1
if grep -q "Unable to\|Error:" /var/log/mosquitto/mosquitto.log; then
  echo "FAIL: the broker could not read its files:" >&2; cat /var/log/mosquitto/mosquitto.log >&2; fail=1
fi
HA=(-h broker.site -p 8883 --cafile /etc/mosquitto/certs/ca.crt -u homeassistant -P guide-check-homeassistant)
seen=$(mosquitto_sub "${HA[@]}" -t 'quavi/hall-b/bridge/state' -t 'quavi/hall-b/tags/+' \
  -t 'homeassistant/+/quavi_hall-b/#' -v -W 20 -C 12 2>&1 || true)
grep -q '^quavi/hall-b/bridge/state online' <<<"$seen" || { echo "FAIL: the gateway is not online at the broker" >&2; fail=1; }
grep -q '^quavi/hall-b/tags/[0-9A-F]* {' <<<"$seen" || { echo "FAIL: no tag's state reached Home Assistant's user" >&2; fail=1; }
grep -q '^homeassistant/.*/quavi_hall-b/' <<<"$seen" || { echo "FAIL: no discovery reached Home Assistant's user" >&2; fail=1; }
# Another gateway's user may not write this gateway's discovery.
mosquitto_sub "${HA[@]}" -t 'homeassistant/sensor/quavi_hall-b/forged/config' -C 1 -W 4 > "$WORK/forged" 2>&1 &
watcher=$!
sleep 1
mosquitto_pub -h broker.site -p 8883 --cafile /etc/mosquitto/certs/ca.crt -u gateway-hall-a \
  -P "$(cat /etc/mosquitto/certs/hall-a.password)" -t 'homeassistant/sensor/quavi_hall-b/forged/config' -m forged -q 1 || true
wait $watcher || true
grep -q forged "$WORK/forged" && { echo "FAIL: gateway-hall-a wrote hall-b's discovery" >&2; fail=1; }
grep -q "connected (TLS)" "$WORK/gateway-hall-b.log" || { echo "FAIL: the gateway did not say it connected:" >&2; fail=1; }
echo "== the gateway said:"; cat "$WORK/gateway-hall-b.log"
[ $fail -eq 0 ] && echo "== the site guide runs word for word: broker, users, ACL, gateway, Home Assistant's view"
exit $fail
