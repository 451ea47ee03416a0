"""A running program seen from outside: its processes (its own and WebKit's), read from
/proc, and its visible window."""
import pathlib
import subprocess
import time


def processes():
    """{pid: (parent pid, state, command name)} of every process."""
    table = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry.name)] = (int(fields[1]), fields[0],
                                  stat[stat.index("(") + 1:stat.rindex(")")])
    return table


def program_processes(pid):
    """The program and the processes it started, each with its command name."""
    table = processes()
    tree, todo = [], [pid]
    while todo:
        parent = todo.pop()
        tree.append((parent, table.get(parent, (0, "?", "?"))[2]))
        todo.extend(child for child, (ppid, _, _) in table.items() if ppid == parent)
    return tree


def web_processes(pid):
    """The live WebKit web processes that the program runs for its page."""
    return [child for child, (ppid, state, comm) in processes().items()
            if ppid == pid and state != "Z" and comm.startswith("WebKitWebProces")]


def has_ended(pid):
    """Gone, or a zombie waiting to be reaped."""
    entry = processes().get(pid)
    return entry is None or entry[1] == "Z"


def visible_window(pid):
    """The program's visible main window (an X window id), or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                          "NorvaneAI"], capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def wait_until(predicate, timeout, what, step=0.2):
    """predicate()'s first true value, polled every `step` seconds; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")
