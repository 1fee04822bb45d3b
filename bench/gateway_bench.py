#!/usr/bin/env python3
"""Gateways into one local mosquitto, measured from the outside.

scale: N simulated readers on pseudo-terminals, each read by a `quavi-cli gateway`, into one
broker; prints per N and publish interval: CPU per gateway and of the broker, messages a second
at the broker, and the delay from the gateway entering a report (the state's "time") to a
subscriber receiving it (median, p99).
rtt: one `quavi-cli read --mqtt` through a proxy that holds every chunk half the round trip each
way; prints how many of the reports of a run reached the subscriber by its end.
kill: a gateway with a queue file and the broker away, killed (SIGKILL) at random moments; the
broker and the gateway started again; prints per kill how many of the reports logged before the
kill never reached the subscriber, and as how many milliseconds of reading.
burst: 50 tag commands at once (and 2 to a tag that never answers) while the gateway reads;
prints the longest time the read log did not grow, the longest gap between two watchdog kicks
(the unit's 30 s watchdog asks for one every 15 s; here every second), and how long the burst took.
Nothing is asserted: the figures are printed.
"""
import argparse, asyncio, datetime, json, os, signal, socket, statistics, subprocess, sys, tempfile, threading, time

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

class Broker:
    def __init__(self, folder):
        self.port = free_port()
        conf = os.path.join(folder, "broker.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n" + os.environ.get("BROKER_EXTRA", ""))
            if os.geteuid() == 0: f.write("user root\n")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["mosquitto_pub", "-p", str(self.port), "-t", "probe", "-m", "x"],
                              stderr=subprocess.DEVNULL).returncode == 0: return
            time.sleep(0.05)
        raise SystemExit("mosquitto did not start")
    def stop(self): self.proc.terminate(); self.proc.wait()

class Subscriber:
    """Counts the messages under a filter and keeps each tag state's delay."""
    def __init__(self, port, topic):
        self.proc = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-t", topic, "-v", "-q", "1"],
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.count = 0; self.delays = []; self.states = 0; self.measuring = False; self.sent = []
        threading.Thread(target=self.read, daemon=True).start()
    def read(self):
        for line in self.proc.stdout:
            now = time.time()
            if not self.measuring: continue
            self.count += 1
            topic, _, payload = line.rstrip("\n").partition(" ")
            if "/tags/" in topic and topic.count("/") == 3 or topic.count("/") == 1 and payload.startswith('{"uid"'):
                self.states += 1
                try:
                    sent = datetime.datetime.fromisoformat(json.loads(payload)["time"]).timestamp()
                    self.delays.append((now - sent) * 1000); self.sent.append(sent)
                except (ValueError, KeyError): pass
    def stop(self): self.proc.terminate(); self.proc.wait()
    def first_run(self, before): return sum(1 for t in self.sent if t < before)

def sim(folder, tags):
    p = subprocess.Popen([os.environ["QUAVI_SIM"], "--tags", str(tags), "--steady"], stdout=subprocess.PIPE, text=True,
                         env=dict(os.environ, XDG_CONFIG_HOME=folder))
    return p, p.stdout.readline().strip()

def scale(args, cli, folder):
    print(f"{'gateways':>8} {'interval':>8} {'CPU/gateway':>12} {'broker CPU':>10} {'msg/s at broker':>15} "
          f"{'states/s':>9} {'delay median':>12} {'delay p99':>10}")
    for interval in args.intervals:
        for n in args.gateways:
            broker = Broker(folder)
            sub = Subscriber(broker.port, "quavi/#")
            sims, gws = [], []
            for i in range(n):
                s, device = sim(folder, args.tags)
                conf = os.path.join(folder, f"gw{i}.conf")
                with open(conf, "w") as f:
                    f.write(f"[reader]\ndevice={device}\nname=gw{i}\n[mqtt]\nhost=127.0.0.1\nport={broker.port}\n"
                            f"[tags]\npublish_interval={interval}\n[homeassistant]\ndiscovery=false\n")
                sims.append(s)
                gws.append(subprocess.Popen([cli, "gateway", "--config", conf], stderr=subprocess.DEVNULL,
                                            env=dict(os.environ, XDG_CONFIG_HOME=folder)))
            time.sleep(2)
            before = [cpu_seconds(g.pid) for g in gws]; broker_before = cpu_seconds(broker.proc.pid)
            sub.measuring = True; start = time.time()
            time.sleep(args.seconds)
            sub.measuring = False; elapsed = time.time() - start
            cpu = [cpu_seconds(g.pid) - b for g, b in zip(gws, before)]
            broker_cpu = cpu_seconds(broker.proc.pid) - broker_before
            for g in gws: g.send_signal(signal.SIGINT)
            for g in gws: g.wait()
            for s in sims: s.terminate(); s.wait()
            sub.stop(); broker.stop()
            d = sorted(sub.delays)
            median = f"{statistics.median(d):.1f} ms" if d else "-"
            p99 = f"{d[min(len(d) - 1, int(len(d) * 0.99))]:.1f} ms" if d else "-"
            print(f"{n:>8} {interval:>7}s {100 * statistics.mean(cpu) / elapsed:>11.1f}% "
                  f"{100 * broker_cpu / elapsed:>9.1f}% {sub.count / elapsed:>15.0f} {sub.states / elapsed:>9.0f} "
                  f"{median:>12} {p99:>10}", flush=True)

async def pump(reader, writer, delay):
    queue = asyncio.Queue()
    async def send():
        while True:
            due, chunk = await queue.get()
            if chunk is None: break
            await asyncio.sleep(max(0, due - time.monotonic()))
            writer.write(chunk); await writer.drain()
        writer.close()
    sender = asyncio.create_task(send())
    while chunk := await reader.read(65536):
        queue.put_nowait((time.monotonic() + delay, chunk))
    queue.put_nowait((0, None)); await sender

def proxy(listen, target, delay):
    async def handle(r, w):
        try:
            tr, tw = await asyncio.open_connection("127.0.0.1", target)
            await asyncio.gather(pump(r, tw, delay), pump(tr, w, delay))
        except (ConnectionError, OSError): pass
    async def main():
        server = await asyncio.start_server(handle, "127.0.0.1", listen)
        async with server: await server.serve_forever()
    threading.Thread(target=lambda: asyncio.run(main()), daemon=True).start()

def rtt(args, cli, folder):
    broker = Broker(folder)
    sub = Subscriber(broker.port, "rtt/#"); sub.measuring = True
    via = free_port(); proxy(via, broker.port, args.rtt_ms / 2000)
    s, device = sim(folder, args.tags)
    start = time.time()
    run = subprocess.run([cli, "read", "--device", device, "--seconds", str(args.seconds), "--format", "jsonl",
                          "--mqtt", f"127.0.0.1:{via}", "--topic", "rtt"], capture_output=True, text=True,
                         env=dict(os.environ, XDG_CONFIG_HOME=folder))
    arrived_at_end = sub.count
    reports = run.stdout.count("\n")
    time.sleep(args.rtt_ms / 1000 * 3)
    s.terminate(); s.wait(); sub.stop(); broker.stop()
    print(f"round trip {args.rtt_ms} ms, {args.seconds} s run: {reports} reports, {arrived_at_end} at the subscriber "
          f"when the run ended ({100 * arrived_at_end / max(reports, 1):.1f}%), {sub.count} in all; "
          f"exit {run.returncode}")

def gateway_conf(folder, name, device, port, extra_mqtt="", extra_reader=""):
    conf = os.path.join(folder, f"{name}.conf")
    with open(conf, "w") as f:
        f.write(f"[reader]\ndevice={device}\nname={name}\n{extra_reader}[mqtt]\nhost=127.0.0.1\nport={port}\n"
                f"{extra_mqtt}[tags]\npublish_interval=0\nstate_dir={folder}/{name}-state\n"
                f"[homeassistant]\ndiscovery=false\n")
    return conf

def kill(args, cli, folder):
    import random
    rng = random.Random(args.seed)
    print(f"{'kill at':>8} {'logged':>7} {'arrived':>8} {'lost':>5} {'lost as reading':>16}")
    for trial in range(args.kills):
        run = os.path.join(folder, f"kill{trial}"); os.makedirs(run)
        port = free_port()
        s, device = sim(run, args.tags)
        log = os.path.join(run, "read.log")
        conf = gateway_conf(run, "k", device, port, f"queue_file={run}/k.queue\n", f"log={log}\n")
        env = dict(os.environ, XDG_CONFIG_HOME=run)
        gw = subprocess.Popen([cli, "gateway", "--config", conf], stderr=subprocess.DEVNULL, env=env)
        at = rng.uniform(2.0, 6.0)
        time.sleep(at)
        gw.send_signal(signal.SIGKILL); gw.wait(); killed = time.time()
        with open(log, "rb") as f: logged = f.read().count(b"\n")
        # The broker on the port the gateway knew; a subscriber; the gateway again.
        b = Broker.__new__(Broker); b.port = port
        cfg = os.path.join(run, "broker.conf")
        with open(cfg, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n")
            if os.geteuid() == 0: f.write("user root\n")
        b.proc = subprocess.Popen(["mosquitto", "-c", cfg], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        sub = Subscriber(port, "quavi/k/tags/+"); sub.measuring = True
        time.sleep(0.5)
        gw = subprocess.Popen([cli, "gateway", "--config", conf], stderr=subprocess.DEVNULL, env=env)
        time.sleep(4)
        gw.send_signal(signal.SIGINT); gw.wait()
        s.terminate(); s.wait(); sub.stop(); b.stop()
        # The states of the first run: their "time" is before the kill.
        arrived = sub.first_run(killed)
        lost = max(0, logged - arrived)
        rate = logged / at
        print(f"{at:>7.2f}s {logged:>7} {arrived:>8} {lost:>5} {1000 * lost / rate:>13.0f} ms", flush=True)

def burst(args, cli, folder):
    broker = Broker(folder)
    # The third tag never answers a command.
    p = subprocess.Popen([os.environ["QUAVI_SIM"], "--tags", "3", "--steady", "--mute-tags", "0000000010000003"],
                         stdout=subprocess.PIPE, text=True, env=dict(os.environ, XDG_CONFIG_HOME=folder))
    device = p.stdout.readline().strip()
    log = os.path.join(folder, "burst.log")
    conf = gateway_conf(folder, "b", device, broker.port, "commands=true\n", f"log={log}\n")
    notify = os.path.join(folder, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); sock.bind(notify); sock.setblocking(False)
    gw = subprocess.Popen([cli, "gateway", "--config", conf], stderr=subprocess.DEVNULL,
                          env=dict(os.environ, XDG_CONFIG_HOME=folder, NOTIFY_SOCKET=notify, WATCHDOG_USEC="2000000"))
    results = subprocess.Popen(["mosquitto_sub", "-p", str(broker.port), "-t", "quavi/b/tags/+/result"],
                               stdout=subprocess.PIPE, text=True, bufsize=1)
    answered = []
    threading.Thread(target=lambda: [answered.append(time.time()) for _ in results.stdout], daemon=True).start()
    time.sleep(3)
    lines = "".join(f'{{"receive-count": 12, "transaction": {i}}}\n' for i in range(50))
    start = time.time()
    subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-t", "quavi/b/tags/0000000010000001/set", "-l"],
                   input=lines, text=True)
    subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-t", "quavi/b/tags/0000000010000003/set", "-l"],
                   input='{"receive-count": 12}\n{"receive-count": 12}\n', text=True)
    kicks, last_size, last_growth, longest_still = [], os.path.getsize(log), time.time(), 0.0
    while len(answered) < 52 and time.time() - start < 300:
        now = time.time()
        size = os.path.getsize(log)
        if size != last_size: last_size, last_growth = size, now
        longest_still = max(longest_still, now - last_growth)
        try:
            while True:
                if b"WATCHDOG=1" in sock.recv(4096): kicks.append(time.time())
        except BlockingIOError: pass
        time.sleep(0.02)
    took = time.time() - start
    gaps = [b - a for a, b in zip(kicks, kicks[1:])]
    gw.send_signal(signal.SIGINT); gw.wait(); results.terminate(); p.terminate(); broker.stop()
    print(f"52 commands (50 to a tag that answers, 2 to one that never does): {len(answered)} answered "
          f"in {took:.1f} s; the read log never still for more than {1000 * longest_still:.0f} ms; "
          f"watchdog kicks: {len(kicks)}, the longest gap {1000 * max(gaps, default=0):.0f} ms (asked: 1000 ms)")

if __name__ == "__main__":
    a = argparse.ArgumentParser()
    a.add_argument("mode", choices=["scale", "rtt", "kill", "burst"])
    a.add_argument("--kills", type=int, default=5)
    a.add_argument("--seed", type=int, default=7)
    a.add_argument("--gateways", type=lambda t: [int(x) for x in t.split(",")], default=[1, 2, 4, 8])
    a.add_argument("--intervals", type=lambda t: [int(x) for x in t.split(",")], default=[0, 10])
    a.add_argument("--tags", type=int, default=8)
    a.add_argument("--seconds", type=int, default=10)
    a.add_argument("--rtt-ms", type=int, default=1000)
    args = a.parse_args()
    cli = os.environ.get("QUAVI_CLI", "build/quavi-cli")
    os.environ.setdefault("QUAVI_SIM", "build/quavi-reader-sim")
    with tempfile.TemporaryDirectory() as folder:
        {"scale": scale, "rtt": rtt, "kill": kill, "burst": burst}[args.mode](args, cli, folder)
