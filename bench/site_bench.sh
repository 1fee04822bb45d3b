#!/usr/bin/env bash
# The site service under load: synthetic gateways (site_load) publish tag states onto a local
# mosquitto, quavi-site takes them with its history in SQLite, then in PostgreSQL (a server this
# script starts, its own folder and port). Printed: the states a second one quavi-site takes
# (publishing as fast as the broker takes them, the site's own count polled), the delay from the
# deciding report to a zone change on the bus, the rows and bytes the history keeps, memory with
# 100,000 tags. Nothing is asserted.
#   bench/site_bench.sh BUILD_DIR   (quavi-site and bench/site_load in it)
#   QUAVI_SITE_BENCH=ingest|api|sqlite|postgresql: the ratio against a trivial subscriber alone,
#   the API's answer times under load alone, or one database's part (default: both parts, without
#   the ratio and the answer times); RATIO_GATEWAYS (1000).
set -euo pipefail
B=${1:-build-bench}
SITE=$B/quavi-site
LOAD=$B/bench/site_load
STATES=${QUAVI_SITE_STATES:-400000}
work=$(mktemp -d /tmp/quavi-site-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${pgbin:-}" ]; then run_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m fast stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mqtt=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 2000000\nmax_inflight_messages 1000\n' \
  "$mqtt" > "$work/mosquitto.conf"
[ "$(id -u)" = 0 ] && echo "user root" >> "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" > "$work/mosquitto.log" 2>&1 &
pids+=($!)
sleep 0.5

health() { curl -s "http://127.0.0.1:$http/api/health"; }
states() { health | python3 -c 'import json,sys; print(json.load(sys.stdin)["counts"]["states"])' 2>/dev/null || echo 0; }

start_site() { # database line, then extra [presence] lines
  http=$(free_port)
  cat > "$work/site.conf" <<CONF
[mqtt]
host = 127.0.0.1
port = $mqtt
client_id = bench-site
gateways = ${PREFIX:-quavi}/+
[presence]
publish_interval = 10
$2
[history]
state_dir = $work/state
$1
[http]
listen = 127.0.0.1:$http
CONF
  mkdir -p "$work/state"
  "$SITE" run --config "$work/site.conf" > "$work/site.log" 2>&1 &
  site=$!
  pids+=($site)
  for _ in $(seq 100); do health >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "quavi-site did not start:"; cat "$work/site.log"; return 1
}
stop_site() { kill "$site"; wait "$site" 2>/dev/null || true; }

wait_states() { # N: until the site has taken N states (at most a minute), its count printed
  local n=0
  for _ in $(seq 1200); do
    n=$(states)
    [ "$n" -ge "$1" ] && break
    sleep 0.05
  done
  echo "$n"
}

throughput() { # label: the states one quavi-site takes, from a backlog the broker holds for it
  local t0 t1 n
  # Its session registered, the site stops; the gateways publish while it is away (the broker keeps
  # what arrives for its session), then it starts and takes the backlog: the broker's delivery and
  # the site alone, not the load generator beside them.
  stop_site
  "$LOAD" --port "$mqtt" --gateways 100 --tags 10000 --states "$STATES" > "$work/load.out"
  t0=$(date +%s.%N)
  start_site "$DB" ""
  n=$(wait_states "$STATES")
  t1=$(date +%s.%N)
  python3 - "$1" "$t0" "$t1" "$n" <<'PY'
import sys
label, t0, t1, n = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"{label}: {n} states taken in {t1 - t0:.2f} s (from the start): {n / (t1 - t0):.0f} a second")
PY
  echo "  quavi-site's CPU: $(ps -o time= -p "$site") for them; $(grep -E 'VmHWM' "/proc/$site/status" | tr -s ' \t' ' ')"
}

ratio() { # label: quavi-site's rate on a backlog against a trivial subscriber's on the same backlog
  # Both sessions registered, both away; the gateways (behaving as real ones) publish; then each
  # takes its copy of the backlog alone: first the trivial subscriber (it only counts), then the site.
  local g=${RATIO_GATEWAYS:-1000} t0 t1 t2 n
  stop_site
  mosquitto_sub -h 127.0.0.1 -p "$mqtt" -q 1 -c -i trivial -t 'quavi/#' -W 1 >/dev/null 2>&1 || true
  "$LOAD" --port "$mqtt" --gateways "$g" --tags 10000 --states "$STATES" > "$work/load.out"
  local total=$((STATES + 3 * g))
  t0=$(date +%s.%N)
  mosquitto_sub -h 127.0.0.1 -p "$mqtt" -q 1 -c -i trivial -t 'quavi/#' -C "$total" >/dev/null
  t1=$(date +%s.%N)
  start_site "$DB" ""
  n=$(wait_states "$STATES")
  t2=$(date +%s.%N)
  python3 - "$1" "$t0" "$t1" "$t2" "$total" "$n" "$STATES" <<'PY'
import sys
label = sys.argv[1]
t0, t1, t2 = map(float, sys.argv[2:5])
total, n, states = map(int, sys.argv[5:8])
trivial = total / (t1 - t0)
site = n / (t2 - t1)
print(f"{label}: trivial subscriber {trivial:.0f} messages a second, quavi-site {site:.0f} states a second "
      f"(from its start): {site / trivial:.2f} of it")
PY
}

probe() { # FILE: asks the API while FILE.stop does not exist, one question every 20 ms; the times into FILE
  python3 - "$http" "$1" <<'PY' &
import http.client, os, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
times, k = [], 0
while not os.path.exists(out + ".stop"):
    path = ["/api/health", "/api/tags/%016d" % (10000000 + k % 10000), "/api/zones"][k % 3]
    k += 1
    t0 = time.monotonic()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        c.request("GET", path)
        c.getresponse().read()
        c.close()
    except Exception:
        pass
    times.append("%s %f" % (path.split("/")[2], time.monotonic() - t0))
    time.sleep(0.02)
open(out, "w").write("\n".join(times))
PY
  probe_pid=$!
}
probe_end() { # FILE LABEL: stops the prober and prints its figures
  touch "$1.stop"; wait "$probe_pid" || true
  python3 - "$1" "$2" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1]).read().splitlines() if line.strip()]
def figures(t):
    t = sorted(t)
    q = lambda p: t[min(len(t) - 1, int(p * len(t)))] * 1000
    return f"{len(t)} questions, p50 {q(0.5):.1f} ms, p99 {q(0.99):.1f} ms, most {t[-1]*1000:.1f} ms"
if not rows: print(f"{sys.argv[2]}: no answer timed"); sys.exit()
print(f"{sys.argv[2]}: {figures([float(r[1]) for r in rows])}")
for what in sorted({r[0] for r in rows}):
    print(f"  /api/{what}: {figures([float(r[1]) for r in rows if r[0] == what])}")
PY
  rm -f "$1" "$1.stop"
}
api() { # label: the API's answer times while a 200,000-state backlog is taken, then under 20,000 states a second
  local g=${RATIO_GATEWAYS:-1000}
  stop_site
  "$LOAD" --port "$mqtt" --gateways "$g" --tags 10000 --states 200000 > "$work/load.out"
  start_site "$DB" ""
  probe "$work/probe"
  wait_states 200000 >/dev/null
  probe_end "$work/probe" "$1, taking a 200,000-state backlog"
  probe "$work/probe"
  "$LOAD" --port "$mqtt" --gateways "$g" --tags 10000 --states 400000 --rate 20000 > "$work/load.out"
  probe_end "$work/probe" "$1, 20,000 states a second for 20 s"
  echo "  taken: $(states) states in all"
}

echo "== machine: $(nproc) cores, $(date -u +%Y-%m-%d), one quavi-site, one mosquitto, the load on the same machine"
# QUAVI_SITE_BENCH=ingest: the ratio against a trivial subscriber alone, SQLite then PostgreSQL.
if [ "${QUAVI_SITE_BENCH:-all}" = ingest ]; then
  DB=""
  start_site "$DB" ""
  ratio "SQLite, ${RATIO_GATEWAYS:-1000} gateways, 10,000 tags"
  stop_site
fi
# QUAVI_SITE_BENCH=api: the API's answer times under load, SQLite then PostgreSQL.
if [ "${QUAVI_SITE_BENCH:-all}" = api ]; then
  DB=""
  start_site "$DB" ""
  api "SQLite, ${RATIO_GATEWAYS:-1000} gateways, 10,000 tags"
  stop_site
fi
# QUAVI_SITE_BENCH=postgresql: the PostgreSQL part alone.
if [ "${QUAVI_SITE_BENCH:-all}" = all ] || [ "${QUAVI_SITE_BENCH:-all}" = sqlite ]; then
echo "== SQLite (the default)"
DB=""
start_site "$DB" ""
throughput "SQLite, 100 gateways, 10,000 tags"
echo "-- the delay from the deciding report to the zone change on the bus (2,000 states a second, 300 tags walking"
echo "   20 s a leg; a site started afresh, so the 10,000 tags above going away do not queue before them)"
stop_site
rm -rf "$work/state"
PREFIX=walk start_site "$DB" ""
"$LOAD" --port "$mqtt" --gateways 10 --tags 300 --states 120000 --rate 2000 --leg 20 --events 5 --prefix walk
curl -s "http://127.0.0.1:$http/api/health" >/dev/null
stop_site
python3 - "$work/state/site.db" <<'PY'
import sqlite3, sys, os
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
visits = db.execute("SELECT COUNT(*) FROM visits").fetchone()[0]
events = db.execute("SELECT COUNT(*) FROM events").fetchone()[0]
size = os.path.getsize(sys.argv[1])
print(f"history: {visits} visits, {events} events, {size/1e6:.1f} MB: {size/max(1,visits+events):.0f} bytes a row with indexes")
print(f"  a tag that changes zone 20 times a day: 20 visits + 40 events a day, about {60*size/max(1,visits+events)/1e3:.1f} kB a day")
PY

echo "== memory with 100,000 tags"
start_site "" ""
"$LOAD" --port "$mqtt" --gateways 100 --tags 100000 --states 300000 > "$work/load.out"
for _ in $(seq 300); do [ "$(states)" -ge 300000 ] && break; sleep 0.2; done
echo "100,000 tags known: $(grep -E 'VmHWM|VmRSS' /proc/$site/status | tr -s ' \t' ' ' | tr '\n' ' ')"
sleep 70 # they go away (away_after) and what that sends and writes is done
echo "a minute later, all away: $(grep -E 'VmRSS' /proc/$site/status | tr -s ' \t' ' ')"
stop_site

fi

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n1 || true)
if [ -z "$pgbin" ]; then echo "== PostgreSQL: no server installed, skipped"; exit 0; fi
echo "== PostgreSQL"
run_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
chmod 755 "$work"
mkdir -p "$work/pg"
echo "bench-pass" > "$work/pg/pw"
[ "$(id -u)" = 0 ] && chown -R postgres "$work/pg"
pgport=$(free_port)
run_pg "$pgbin/initdb" -D "$work/pg/data" -U quavi -A scram-sha-256 --pwfile "$work/pg/pw" --no-sync >/dev/null
run_pg "$pgbin/pg_ctl" -D "$work/pg/data" -w -l "$work/pg/log" -o "-p $pgport -k $work/pg -c listen_addresses=127.0.0.1" start >/dev/null
cp "$work/pg/pw" "$work/pgpw"
DB="database = postgresql://quavi@127.0.0.1:$pgport/postgres
password_file = $work/pgpw"
start_site "$DB" ""
if [ "${QUAVI_SITE_BENCH:-all}" = ingest ]; then
  ratio "PostgreSQL, ${RATIO_GATEWAYS:-1000} gateways, 10,000 tags"
  exit 0
fi
if [ "${QUAVI_SITE_BENCH:-all}" = api ]; then
  api "PostgreSQL, ${RATIO_GATEWAYS:-1000} gateways, 10,000 tags"
  exit 0
fi
throughput "PostgreSQL, 100 gateways, 10,000 tags"
stop_site
# A database of its own, so the 10,000 tags above (their open visits restored) do not go away
# during the measurement.
PGPASSWORD=bench-pass psql -q -h 127.0.0.1 -p "$pgport" -U quavi -d postgres -c "CREATE DATABASE delay"
DB="database = postgresql://quavi@127.0.0.1:$pgport/delay
password_file = $work/pgpw"
PREFIX=walk2 start_site "$DB" ""
"$LOAD" --port "$mqtt" --gateways 10 --tags 300 --states 120000 --rate 2000 --leg 20 --events 5 --prefix walk2
stop_site
