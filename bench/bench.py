#!/usr/bin/env python3
"""Times a recursive "Touch..." through horlix-host (scripted dialog) against
find TREE -exec touch -h -d @T {} + and against the floor program (bench/floor.c: the system calls
a touch cannot do without) on the same trees, in the same run; and one file, start-up included,
against touch -h. Run it through run.sh."""
import argparse
import collections
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_trees  # noqa: E402

# The dialog scripts (control IDs of the nib "Dialog", signature 'Toch').
NOW_SCRIPT = {"signature": "Toch", "actions": [{"click": {"id": 30}}, {"press": "ok"}]}


def specified_script(day):
    # Each clock part clicked, then typed: the fields show their parts in the locale's order.
    parts = {12: ("2003", "01", "%02d" % day), 13: ("04", "05", "06")}
    typing = []
    for field in (12, 13, 22, 23):
        for part, text in enumerate(parts[12 if field % 10 == 2 else 13], 1):
            typing += [{"click": {"id": field, "part": part}}, {"type": {"id": field, "text": text}}]
    return {"signature": "Toch", "actions": [
        {"click": {"id": 10}},
        {"click": {"id": 11, "part": 2}},
        {"click": {"id": 21, "part": 2}}] + typing + [
        {"click": {"id": 30}},
        {"press": "ok"}]}


def specified_epoch(day):
    # The host runs with TZ=UTC, so the typed date is UTC.
    return int(time.mktime(time.strptime("2003-01-%02d 04:05:06" % day, "%Y-%m-%d %H:%M:%S")) - time.timezone)


class Bench:
    def __init__(self, args):
        self.args = args
        self.host = os.path.join(args.build, "horlix-host")
        self.bundle = os.path.join(args.build, "Horlix.plugin")
        self.floor = os.path.join(args.build, "horlix-floor")
        self.launch = os.path.join(args.build, "horlix-launch")
        self.work = tempfile.mkdtemp(prefix="horlix-bench-")
        self.env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8", LANG="C.UTF-8",
                        HOME=os.path.join(self.work, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "home", ".config"),
                        XDG_STATE_HOME=os.path.join(self.work, "home", ".local", "state"))
        self.report = os.path.join(self.work, "report.jsonl")
        self.result = os.path.join(self.work, "launch.txt")

    # --- running -------------------------------------------------------------------------
    def host_cmd(self, script, tree):
        path = os.path.join(self.work, "script.json")
        with open(path, "w") as f:
            json.dump(script, f)
        journal = [] if self.args.journal == "on" else ["--keep-journals", "0"]
        return [self.host, "--plugins", self.bundle, "--choose", "Touch", "--choose", "Touch...",
                "--script", path, "--report", self.report] + journal + [tree]

    def journal_size(self):
        """Bytes of the undo journal the last run left, and the items it holds (0, 0 without one)."""
        folder = os.path.join(self.env["XDG_STATE_HOME"], "horlix")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        items = 0
        with open(self.report, errors="replace") as f:
            for line in f:
                if '"event":"journal"' in line:
                    items = json.loads(line).get("items", 0)
        return (os.path.getsize(os.path.join(folder, names[-1])) if names else 0), items

    def run(self, cmd, cwd=None):
        """Wall time and peak RSS (KiB) of a command, taken by horlix-launch (bench/launch.c): the
        largest of the process and of the children it waited for (the host's per-bundle child),
        without the driver's own pages, which a child forked from here would count until it execs."""
        # Fresh preferences each time: the dialog starts from its defaults; and no report left from
        # the last run for the host to truncate.
        shutil.rmtree(self.env["HOME"], ignore_errors=True)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        if os.path.exists(self.report):
            os.unlink(self.report)
        p = subprocess.Popen([self.launch, self.result] + cmd, env=self.env, cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = p.stderr.read().decode(errors="replace")
        p.stderr.close()
        if p.wait() != 0:
            raise SystemExit("horlix-launch failed: " + err.strip())
        with open(self.result) as f:
            wall, maxrss, code = f.read().split()
        p.returncode = int(code)
        return float(wall), int(maxrss), p.returncode, err

    def floor_cmd(self, tree, mode, epoch):
        return [self.floor, "md-now", tree] if mode == "md-now" else [self.floor, "cr+md", str(epoch), tree]

    def find_cmd(self, tree, epoch, deep):
        # A chain longer than PATH_MAX cannot be named by full paths: -execdir runs touch in each folder.
        if deep:
            return ["find", tree, "-execdir", "touch", "-h", "-d", "@%d" % epoch, "{}", "+"]
        return ["find", tree, "-exec", "touch", "-h", "-d", "@%d" % epoch, "{}", "+"]

    # The calls counted by name; raw_syscalls:sys_enter counts them all.
    COUNTED = ("statx", "newfstatat", "read", "write", "utimensat", "getxattrat", "setxattrat", "getdents64",
               "openat", "close", "faccessat2", "inotify_add_watch", "fstatfs", "readlinkat", "execve", "clone",
               "clone3", "mmap")

    def syscalls(self, cmd, cwd=None):
        """System calls by name, children included. perf's tracepoint counters cost the traced
        process next to nothing, so its timing (and what the File Manager keeps between calls)
        stays as in a plain run; strace -f, which slows every call, is the fallback."""
        shutil.rmtree(self.env["HOME"], ignore_errors=True)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        names = collections.Counter()
        if shutil.which("perf"):
            events = ["raw_syscalls:sys_enter"] + ["syscalls:sys_enter_" + n for n in self.COUNTED]
            p = subprocess.run(["perf", "stat", "-x,", "-e", ",".join(events), "--"] + cmd, env=self.env, cwd=cwd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, errors="replace")
            counts = {}
            for line in p.stderr.splitlines():
                fields = line.split(",")
                if len(fields) > 2 and fields[0].isdigit():
                    counts[fields[2]] = int(fields[0])
            if "raw_syscalls:sys_enter" in counts:
                total = counts.pop("raw_syscalls:sys_enter")
                for event, n in counts.items():
                    names[event.rsplit("sys_enter_", 1)[-1]] = n
                names["other"] = total - sum(names.values())
                return names
        out = os.path.join(self.work, "strace.txt")
        subprocess.run(["strace", "-f", "-qq", "-o", out] + cmd, env=self.env, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        alias = {"syscall_0x1d0": "getxattrat", "syscall_0x1cf": "setxattrat", "syscall_0x1d2": "removexattrat"}
        with open(out, errors="replace") as f:
            for line in f:
                parts = line.split(None, 1)
                if len(parts) < 2 or parts[1].startswith(("+++", "---", "<...")):
                    continue
                name = parts[1].split("(", 1)[0]
                names[alias.get(name, name)] += 1
        os.unlink(out)
        return names

    # --- checking ------------------------------------------------------------------------
    def check_report(self, items):
        updates = unresolved = 0
        status = None
        with open(self.report, errors="replace") as f:
            for line in f:
                if '"event":"update"' in line:
                    updates += 1
                    if '"unresolved"' in line:
                        unresolved += 1
                elif '"event":"handle-selection"' in line:
                    status = json.loads(line).get("status")
        return updates, unresolved, status

    def check_dates(self, tree, epoch=None, since=None):
        """Items whose modification date is not what was asked (fd-relative: no PATH_MAX limit)."""
        bad = 0
        if not os.path.isdir(tree):
            return int(not self.date_ok(os.stat(tree, follow_symlinks=False).st_mtime, epoch, since))
        stack = [os.open(tree, os.O_RDONLY | os.O_DIRECTORY)]
        st = os.stat(tree, follow_symlinks=False)
        bad += not self.date_ok(st.st_mtime, epoch, since)
        while stack:
            fd = stack.pop()
            with os.scandir(fd) as it:
                for e in it:
                    st = os.stat(e.name, dir_fd=fd, follow_symlinks=False)
                    bad += not self.date_ok(st.st_mtime, epoch, since)
                    if e.is_dir(follow_symlinks=False):
                        stack.append(os.open(e.name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd))
            os.close(fd)
        return bad

    @staticmethod
    def date_ok(mtime, epoch, since):
        return int(mtime) == epoch if epoch is not None else mtime >= since - 1

    # --- one case ------------------------------------------------------------------------
    def case(self, kind, mode, runs):
        """One tree in one date mode: rounds of find, host and floor, each ratio taken within its
        round. The one-file case compares with touch -h instead of find."""
        tree = make_trees.make(self.args.dir, kind)
        items = make_trees.count_items(tree)
        deep = kind == "deep"
        one = kind == "one"
        host_times, find_times, floor_times, ratios, floor_ratios, rss = [], [], [], [], [], []
        problems = []
        for r in range(runs + 1):  # the first round warms the caches and is not counted
            day = 1 + (r % 2)  # alternate dates, so that every run really writes
            epoch = specified_epoch(day) if mode == "cr+md" else 1000000000 + r
            if one:
                # A date of its own, as find's: touch's "now" would be the host's too, which then
                # finds nothing to change.
                cmd = ["touch", "-h", "-d", "@%d" % (epoch + 86400 * 3), tree]
            else:
                cmd = self.find_cmd(tree, epoch + 86400 * 3, deep)
            wall, _, rc, err = self.run(cmd)
            if rc != 0:
                problems.append("%s: exit %d: %s" % (cmd[0], rc, err.strip()[:200]))
            if r > 0:
                find_times.append(wall)
            script = specified_script(day) if mode == "cr+md" else NOW_SCRIPT
            since = time.time()
            wall, maxrss, rc, err = self.run(self.host_cmd(script, tree))
            if rc != 0:
                problems.append("host: exit %d: %s" % (rc, err.strip()[:200]))
            updates, unresolved, status = self.check_report(items)
            if self.args.journal == "on":
                journal_bytes, journal_items = self.journal_size()
                if journal_items != items:
                    problems.append("run %d: the journal holds %d items, not %d" % (r, journal_items, items))
            bad = self.check_dates(tree, epoch=specified_epoch(day) if mode == "cr+md" else None, since=since)
            if updates != items or unresolved or status != 0 or bad:
                problems.append("run %d: %d update events for %d items, %d unresolved, status %s, %d items "
                                "with a wrong date" % (r, updates, items, unresolved, status, bad))
            if r > 0:
                host_times.append(wall)
                ratios.append(wall / find_times[-1])
                rss.append(maxrss)
            host_wall = wall
            # The floor writes dates of its own (days 5 and 6), so that the next host run finds
            # other creation dates than it writes, and writes them.
            floor_epoch = specified_epoch(day + 4) if mode == "cr+md" else None
            since = time.time()
            wall, _, rc, err = self.run(self.floor_cmd(tree, mode, floor_epoch))
            if rc != 0:
                problems.append("floor: exit %d: %s" % (rc, err.strip()[:200]))
            if r == 0 and self.check_dates(tree, epoch=floor_epoch, since=since):
                problems.append("the floor left items with a wrong date")
            if r > 0:
                floor_times.append(wall)
                floor_ratios.append(host_wall / wall)
        row = {"case": kind, "mode": mode, "items": items,
               "host_s": statistics.median(host_times), "find_s": statistics.median(find_times),
               "floor_s": statistics.median(floor_times),
               "rss_mib": max(rss) / 1024.0, "problems": problems,
               # Each host run against the find run just before it and the floor run just after
               # it: the machine's speed drifts over seconds, and a pair shares its drift.
               "ratio": statistics.median(ratios), "ratio_min": min(ratios), "ratio_max": max(ratios),
               "floor_ratio": statistics.median(floor_ratios), "floor_ratio_min": min(floor_ratios),
               "floor_ratio_max": max(floor_ratios)}
        if self.args.journal == "on":
            row["journal_bytes"] = journal_bytes
            row["journal_bytes_per_item"] = journal_bytes / items
        if self.args.strace and (kind not in ("million", "deep", "one") or self.args.strace_all):
            day = 2
            epoch = specified_epoch(day) if mode == "cr+md" else 1000000000
            self.run(self.find_cmd(tree, epoch + 86400 * 7, deep))  # dates differ again: every item written
            h = self.syscalls(self.host_cmd(specified_script(day - 1) if mode == "cr+md" else NOW_SCRIPT, tree))
            fnd = self.syscalls(self.find_cmd(tree, epoch + 86400 * 9, deep))
            flr = self.syscalls(self.floor_cmd(tree, mode, specified_epoch(day + 4) if mode == "cr+md" else None))
            row["host_calls"] = sum(h.values()) / items
            row["find_calls"] = sum(fnd.values()) / items
            row["floor_calls"] = sum(flr.values()) / items
            row["floor_top"] = ", ".join("%s %.2f" % (n, c / items) for n, c in flr.most_common(4))
            row["host_top"] = ", ".join("%s %.2f" % (n, c / items) for n, c in h.most_common(7))
            row["find_top"] = ", ".join("%s %.2f" % (n, c / items) for n, c in fnd.most_common(4))
        return row


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True)
    ap.add_argument("--dir", default=os.environ.get("HORLIX_BENCH_TREES", "/var/tmp/horlix-bench-trees"),
                    help="where the trees are made (kept between runs)")
    ap.add_argument("--runs", type=int, default=7, help="timed runs per case (median), after one warm-up")
    ap.add_argument("--million", action="store_true", help="add the 1,000,000-file tree (needs about 4 GB of inodes)")
    ap.add_argument("--cases", default="", help="comma-separated subset of spread,flat,deep,million,one")
    ap.add_argument("--no-strace", dest="strace", action="store_false", help="skip counting system calls")
    ap.add_argument("--strace-all", action="store_true",
                    help="count system calls on the deep and million trees too")
    ap.add_argument("--json", help="also write the rows to this file")
    ap.add_argument("--journal", choices=("on", "off"), default="on",
                    help="the host's undo journal (off: --keep-journals 0)")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    kinds = ["spread", "flat", "deep"] + (["million"] if args.million else []) + ["one"]
    if args.cases:
        kinds = args.cases.split(",")
    b = Bench(args)
    rows = []
    print("horlix bench: trees in %s, %d timed runs per case (median), build %s, journal %s" %
          (args.dir, args.runs, args.build, args.journal))
    for kind in kinds:
        for mode in ("md-now", "cr+md"):
            # The million tree takes seconds a run; one file a few milliseconds, so more pairs.
            runs = min(3, args.runs) if kind == "million" else 3 * args.runs if kind == "one" else args.runs
            row = b.case(kind, mode, runs)
            rows.append(row)
            print("  %-8s %-6s %9d items  host %7.3f s  %s %7.3f s  ratio %5.2f (%.2f to %.2f)  "
                  "floor %7.3f s  host/floor %5.2f (%.2f to %.2f)  host peak RSS %6.1f MiB" %
                  (kind, mode, row["items"], row["host_s"], "touch" if kind == "one" else "find ", row["find_s"],
                   row["ratio"], row["ratio_min"], row["ratio_max"], row["floor_s"], row["floor_ratio"],
                   row["floor_ratio_min"], row["floor_ratio_max"], row["rss_mib"]), flush=True)
            if "journal_bytes" in row:
                print("           undo journal: %d bytes, %.1f bytes per item" % (row["journal_bytes"],
                                                                              row["journal_bytes_per_item"]))
            if "host_calls" in row:
                print("           system calls per item: host %.2f (%s)" % (row["host_calls"], row["host_top"]))
                print("                                  find %.2f (%s)" % (row["find_calls"], row["find_top"]))
                print("                                  floor %.2f (%s)" % (row["floor_calls"], row["floor_top"]))
            for p in row["problems"]:
                print("           PROBLEM: " + p)
    print()
    print("The one-file rows (tree one) compare with touch -h in the find column; every time includes start-up.")
    print()
    print("| tree | dates | items | host (s) | find (s) | host/find | range | floor (s) | host/floor | range "
          "| syscalls/item host | find | floor | host peak RSS (MiB) |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        calls = ["%.2f" % r[k] if k in r else "-" for k in ("host_calls", "find_calls", "floor_calls")]
        print("| %s | %s | %d | %.3f | %.3f | %.2f | %.2f–%.2f | %.3f | %.2f | %.2f–%.2f | %s | %s | %s | %.1f |" % (
            r["case"], r["mode"], r["items"], r["host_s"], r["find_s"], r["ratio"], r["ratio_min"], r["ratio_max"],
            r["floor_s"], r["floor_ratio"], r["floor_ratio_min"], r["floor_ratio_max"], calls[0], calls[1], calls[2],
            r["rss_mib"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    shutil.rmtree(b.work, ignore_errors=True)
    return 1 if any(r["problems"] for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
