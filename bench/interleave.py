# The benchmark's timing: every tier runs TARN's command, its floor and the peers found, in a
# fresh shuffled order each round, so that a load that comes and goes on the machine falls on all
# of them alike. A ratio is the median of the per-round ratios, with the 25th and 75th
# percentiles beside it. Each command runs through `sh -c`; the time of `sh -c true`, measured in
# the same round, is taken off every command of that round.
#
#   python3 bench/interleave.py TIERS.json RESULTS.md
#   TIERS=extract python3 bench/interleave.py ...   only the tiers whose names hold a word given
#
# TIERS.json is a list of tiers: {"name", "folder", "floor_is", "contenders": [{"name", "prepare",
# "command", "memory"}]}, the first contender being TARN and the second the floor.
import json
import os
import random
import statistics
import subprocess
import sys
import time

ROUNDS = int(os.environ.get("ROUNDS", "21"))


def run(command, folder):
    started = time.perf_counter()
    done = subprocess.run(["sh", "-c", command], cwd=folder, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return time.perf_counter() - started, done.returncode


def percentile(values, fraction):
    ordered = sorted(values)
    at = (len(ordered) - 1) * fraction
    low = int(at)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


def peak_memory_kib(contender, folder):
    subprocess.run(["sh", "-c", contender["prepare"]], cwd=folder, check=False)
    out = os.path.join(folder, ".memory")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out, "sh", "-c",
                    "exec " + contender["command"]], cwd=folder, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    with open(out) as f:
        return int(f.read().split()[-1])


def measure(tier, rng):
    folder = tier["folder"]
    contenders = tier["contenders"]
    # One untimed run each, which also tells whether the command works at all here.
    working = []
    for c in contenders:
        subprocess.run(["sh", "-c", c["prepare"]], cwd=folder, check=False)
        _, code = run(c["command"], folder)
        if code == 0:
            working.append(c)
        else:
            print("bench: %s: %s failed (%d)" % (tier["name"], c["name"], code), file=sys.stderr)
    times = {c["name"]: [] for c in working}
    for _ in range(ROUNDS):
        order = list(working)
        rng.shuffle(order)
        shell = min(run("true", folder)[0] for _ in range(3))
        for c in order:
            subprocess.run(["sh", "-c", c["prepare"]], cwd=folder, check=False)
            elapsed, _ = run(c["command"], folder)
            times[c["name"]].append(max(elapsed - shell, 1e-6))
    floor = contenders[1]["name"]
    rows = []
    for c in working:
        row = {"name": c["name"], "median": statistics.median(times[c["name"]])}
        if floor in times and c["name"] != floor:
            ratios = [t / f for t, f in zip(times[c["name"]], times[floor])]
            row["ratio"] = statistics.median(ratios)
            row["p25"] = percentile(ratios, 0.25)
            row["p75"] = percentile(ratios, 0.75)
        if c.get("memory"):
            row["memory"] = peak_memory_kib(c, folder) / 1024
        rows.append(row)
    return rows


def main():
    tiers = json.load(open(sys.argv[1]))
    # TIERS=extract,list1 times only the tiers whose names hold one of the words.
    wanted = [w for w in os.environ.get("TIERS", "").split(",") if w]
    if wanted:
        tiers = [t for t in tiers if any(w in t["name"] for w in wanted)]
    seed = int(os.environ.get("SEED", str(int(time.time()))))
    rng = random.Random(seed)
    lines = ["%d rounds a tier, seed %d; ratio = median of per-round ratios against the floor "
             "[p25-p75]" % (ROUNDS, seed), "",
             "| tier | contender | median | ratio to floor [p25-p75] | peak memory |",
             "|---|---|---|---|---|"]
    figures = {}
    for tier in tiers:
        print("bench: " + tier["name"], file=sys.stderr)
        rows = measure(tier, rng)
        for row in rows:
            figures[(tier["name"], row["name"])] = row
            ratio = ("%.2fx [%.2f-%.2f]" % (row["ratio"], row["p25"], row["p75"])
                     if "ratio" in row else "floor: " + tier["floor_is"])
            memory = "%.1f MiB" % row["memory"] if "memory" in row else ""
            lines.append("| %s | %s | %.2f ms | %s | %s |" % (
                tier["name"], row["name"], row["median"] * 1000, ratio, memory))

    def ratio(tier, who="tarn"):
        row = figures.get((tier, who))
        return row.get("ratio") if row else None

    def per_module(tier, count, who="tarn"):
        row = figures.get((tier, who))
        return row["median"] / count if row else None

    near = next((t for t in tiers if t["name"].startswith("near-limit-")), None)
    targets = [
        ("create small within 1.2x of its floor", ratio("create-small"), 1.2),
        ("create large within 1.0x of its floor", ratio("create-large"), 1.0),
        ("replace within 1.2x of cp + sync", ratio("replace-large"), 1.2),
        ("extract within 1.2x of cp of the object + sync", ratio("extract-large"), 1.2),
        ("list level 1 within 2x of its floor", ratio("list1-small"), 2.0),
    ]
    if near and per_module("scale-1000", 1000):
        count = int(near["name"].split("-")[-1])
        targets.append(("time per module at %d within 1.2x that at 1,000" % count,
                        per_module(near["name"], count) / per_module("scale-1000", 1000), 1.2))
    memory = [row["memory"] for (t, who), row in figures.items() if who == "tarn" and "memory" in row]
    if memory:
        targets.append(("peak memory below 8 MiB at every size (MiB)", max(memory), 8.0))
    lines += ["", "| target (tarn) | measured | limit | met |", "|---|---|---|---|"]
    for text, value, limit in targets:
        if value is None:
            lines.append("| %s | - | %.2f | not measured |" % (text, limit))
        else:
            lines.append("| %s | %.2f | %.2f | %s |" % (text, value, limit,
                                                       "yes" if value <= limit else "no"))
    text = "\n".join(lines) + "\n"
    open(sys.argv[2], "w").write(text)
    print(text, end="")


main()
