#!/usr/bin/python3
"""Prints the proportional set size (PSS) of the program and all its processes (the
WebKit web and network processes included) with the window shown and then hidden.
Goals: at most 200 MB shown, at most 150 MB hidden.

Usage: scripts/measure_memory.py [path/to/Kestrel_Assistant]  (default: the run command's
build, build/release, else build/dev)
Starts Xvfb when there is no display. Uses the devcloud at VANTOR_CLOUD_API_BASE when the
caller has started one; the figures are about the window, which does not need it."""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
GOAL_SHOWN_MB = 200
GOAL_HIDDEN_MB = 150


def children(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid == pid:
            found.append(int(entry.name))
    return found


def process_tree(pid):
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo.extend(children(p))
    return seen


def pss_kb(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def report(label, pid, goal_mb):
    total = 0
    parts = []
    for p in process_tree(pid):
        kb = pss_kb(p)
        total += kb
        parts.append(f"{comm(p)}={kb / 1024:.1f}")
    mb = total / 1024
    verdict = "ok" if mb <= goal_mb else "OVER"
    print(f"{label}: PSS {mb:.1f} MB (goal <= {goal_mb} MB, {verdict}) [{', '.join(parts)}]",
          flush=True)
    return mb


def find_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "NorvaneAI"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def main():
    default = next((p for p in (ROOT / "build/release/Kestrel_Assistant",
                                ROOT / "build/dev/Kestrel_Assistant") if p.exists()),
                   ROOT / "build/release/Kestrel_Assistant")
    binary = sys.argv[1] if len(sys.argv) > 1 else str(default)
    started = []
    env = dict(os.environ)
    if not env.get("DISPLAY"):
        display = next(f":{n}" for n in range(130, 160)
                       if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        started.append(subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24",
                                         "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        env["DISPLAY"] = display
        os.environ["DISPLAY"] = display
        for _ in range(50):
            if os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
                break
            time.sleep(0.1)
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        window = None
        for _ in range(100):
            window = find_window(app.pid)
            if window:
                break
            time.sleep(0.1)
        if not window:
            sys.exit("the window did not appear")
        time.sleep(8)  # page loaded and settled
        shown = report("窗口显示", app.pid, GOAL_SHOWN_MB)
        subprocess.run([sys.executable, str(ROOT / "tests/e2e/wm_close.py"), window], check=True)
        time.sleep(8)
        hidden = report("窗口隐藏", app.pid, GOAL_HIDDEN_MB)
        status = 0 if shown <= GOAL_SHOWN_MB and hidden <= GOAL_HIDDEN_MB else 1
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.kill()
        for proc in started:
            proc.terminate()
            proc.wait()
    sys.exit(status)


if __name__ == "__main__":
    if not shutil.which("xdotool"):
        sys.exit("xdotool is needed (bash scripts/setup.sh)")
    main()
