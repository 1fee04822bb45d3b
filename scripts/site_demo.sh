#!/usr/bin/env bash
# A whole site on this machine, with one command: one broker (mosquitto on loopback), three
# simulated readers whose tags walk from reader to reader, three gateways (quavi-cli gateway, one
# per reader) and quavi-site over them with its history in SQLite and its questions on HTTP.
# Everything lives in a temporary folder and stops with Ctrl-C.
#   scripts/site_demo.sh [--tags N] [--leg SECONDS] [--port MQTT_PORT] [--http PORT] [--for SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUAVI_BUILD:-$root/build}"
tags=6 leg=20 port=18883 http=8088 duration=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tags) tags="$2"; shift 2 ;;
    --leg) leg="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --http) http="$2"; shift 2 ;;
    --for) duration="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for program in quavi-cli quavi-site quavi-reader-sim; do
  if [ ! -x "$build/$program" ]; then
    "$root/scripts/setup.sh"
    cmake --preset default -S "$root" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target quavi-cli quavi-site quavi-reader-sim
    break
  fi
done
command -v mosquitto >/dev/null || "$root/scripts/setup.sh"

work="$(mktemp -d /tmp/quavi-site-demo.XXXXXX)"
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "site demo stopped; its files stay in $work"
}
trap finish EXIT INT TERM

mosquitto_bin="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 100000\n' "$port" \
  > "$work/mosquitto.conf"
"$mosquitto_bin" -c "$work/mosquitto.conf" > "$work/mosquitto.log" 2>&1 &
pids+=($!)

zones=("Hall-A" "Hall-B" "Dock")
for i in 0 1 2; do
  name="reader$i"
  # The simulator prints its pseudo-terminal's path as its first line.
  mkfifo "$work/sim$i.fifo"
  "$build/quavi-reader-sim" --tags "$tags" --kinds standard --steady --walk "3:$i:$leg" --seed 7 \
    > "$work/sim$i.fifo" 2> "$work/sim$i.log" &
  pids+=($!)
  read -r device < "$work/sim$i.fifo"
  cat > "$work/$name.conf" <<CONF
[reader]
device = $device
name = $name
[mqtt]
host = 127.0.0.1
port = $port
[tags]
publish_interval = 1
offline_after = 15
state_dir = $work/state-$name
[homeassistant]
discovery = false
CONF
  "$build/quavi-cli" gateway --config "$work/$name.conf" > "$work/$name.log" 2>&1 &
  pids+=($!)
done

cat > "$work/site.conf" <<CONF
[mqtt]
host = 127.0.0.1
port = $port
[zones]
reader0 = ${zones[0]}
reader1 = ${zones[1]}
reader2 = ${zones[2]}
[presence]
window = 5
fresh_after = 3
dwell = 3
away_after = 30
publish_interval = 1
[history]
state_dir = $work/state-site
[http]
listen = 127.0.0.1:$http
CONF
"$build/quavi-site" run --config "$work/site.conf" > "$work/site.log" 2>&1 &
pids+=($!)

cat <<TEXT
A site of three simulated readers ($tags tags walking, $leg s from reader to reader):
  broker       mqtt://127.0.0.1:$port   (mosquitto_sub -p $port -t 'site/#' -v)
  questions    http://127.0.0.1:$http/api/tags   /api/zones   /api/events   /api/health
  from a shell $build/quavi-site query --config $work/site.conf tags
  files        $work (logs, configurations, the history in state-site/site.db)
Ctrl-C stops it.
TEXT
if [ "$duration" -gt 0 ]; then
  sleep "$duration"
else
  wait
fi
