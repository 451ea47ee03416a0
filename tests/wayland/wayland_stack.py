"""A real Wayland desktop session for the tests, from Debian's packages:

- sway, headless, with outputs of chosen sizes and positions and Xwayland on (sway refuses
  to run as root, so as root it runs as `nobody` with a runtime folder that user owns; the
  other processes, like the program under test, connect to its socket by absolute path);
- a private session bus, pipewire and wireplumber;
- xdg-desktop-portal with xdg-desktop-portal-wlr as its ScreenCast backend (the SHM shim
  preloaded, see xdpw_shm_shim.c), whose output chooser is chooser.sh: it picks outputs in
  turn without a dialog and logs every call, so a test can tell a restored session (no
  call) from a new one;
- xdg-permission-store, where the portal keeps what restore tokens stand for;
- optionally painter.py, filling each output with a known colour and redrawing.

Everything is started here and stopped by PID. Use from Python:

    with WaylandStack(workdir) as stack:
        subprocess.run([...], env=stack.env())

or from a shell, for a developer: `/usr/bin/python3 tests/wayland/wayland_stack.py --hold`
prints the variables to export and keeps the session until interrupted.
"""
import argparse
import os
import pathlib
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_OUTPUTS = [(1280, 720, 0, 0), (1024, 768, 1280, 0)]
DEFAULT_COLOURS = ["d03020", "2060c0"]

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class StackError(RuntimeError):
    pass


def _wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise StackError(f"wayland stack: {what} did not come up within {timeout} s")


class WaylandStack:
    def __init__(self, workdir=None, outputs=None, colours=None, paint=True, xwayland=True,
                 portal_interfaces=("ScreenCast",)):
        self.own_workdir = workdir is None
        self.dir = pathlib.Path(workdir or tempfile.mkdtemp(prefix="kestrel-wayland-"))
        self.outputs = outputs or DEFAULT_OUTPUTS
        self.colours = colours or DEFAULT_COLOURS
        self.paint = paint
        self.xwayland = xwayland
        self.portal_interfaces = portal_interfaces
        self.processes = []  # (name, Popen), in start order
        self.sway_runtime = self.dir / "run-sway"
        self.runtime = self.dir / "run"
        self.chooser_log = self.dir / "chooser.log"
        self.xdpw_log = self.dir / "xdpw.log"
        self.portal_log = self.dir / "xdg-desktop-portal.log"
        self.display = None
        self.swaysock = None

    # -- environment -----------------------------------------------------------------
    def env(self, display=True):
        """The variables a program of this session sees (DISPLAY only when asked and there)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                            "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK",
                            "XDG_RUNTIME_DIR", "GDK_BACKEND")}
        env.update({
            "WAYLAND_DISPLAY": str(self.sway_runtime / "wayland-1"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.runtime / 'bus'}",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
        })
        if self.swaysock:
            env["SWAYSOCK"] = self.swaysock
        if display and self.display:
            env["DISPLAY"] = self.display
        return env

    def swaymsg(self, *args):
        """Runs swaymsg against this session; its output."""
        return subprocess.run(["swaymsg", *args], env=self.env(), check=True,
                              capture_output=True, text=True, timeout=10).stdout

    def chooser_calls(self):
        """How many times the portal asked (ran the chooser) so far."""
        if not self.chooser_log.exists():
            return 0
        return len(self.chooser_log.read_text().splitlines())

    # -- start and stop ----------------------------------------------------------------
    def _spawn(self, name, argv, env, user=None):
        log = open(self.dir / f"{name}.log", "ab")
        if user:
            argv = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                    "--clear-groups", *argv]
        proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        log.close()
        self.processes.append((name, proc))
        time.sleep(0.05)
        if proc.poll() is not None:
            raise StackError(f"wayland stack: {name} exited at once "
                             f"(see {self.dir / (name + '.log')})")
        return proc

    def _build_shim(self):
        shim = self.dir / "xdpw_shm_shim.so"
        cflags = subprocess.run(["pkg-config", "--cflags", "--libs", "wayland-client"],
                                check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(shim),
                        str(HERE / "xdpw_shm_shim.c"), "-ldl", *cflags], check=True)
        return shim

    def start(self):
        for tool in ("sway", "pipewire", "wireplumber", "dbus-daemon"):
            if not shutil.which(tool):
                raise StackError(f"wayland stack: {tool} is missing (bash scripts/setup.sh)")
        self.dir.mkdir(parents=True, exist_ok=True)
        os.chmod(self.dir, 0o755)
        user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
        for folder, owner in ((self.sway_runtime, user), (self.runtime, None)):
            folder.mkdir(mode=0o700, exist_ok=True)
            if owner:
                os.chown(folder, owner.pw_uid, owner.pw_gid)
        (self.dir / "home").mkdir(exist_ok=True)
        try:
            self._start_sway(user)
            self._start_services()
            if self.paint:
                self._start_painter()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_sway(self, user):
        lines = []
        for index, (width, height, x, y) in enumerate(self.outputs, start=1):
            lines.append(f"output HEADLESS-{index} mode --custom {width}x{height} "
                         f"position {x} {y}")
        if self.xwayland:
            lines.append("xwayland force")
            # Written as the compositor's user: where Xwayland is, and root may use it.
            lines.append(f"exec sh -c 'echo \"$DISPLAY\" > {self.sway_runtime}/display; "
                         f"xhost +si:localuser:root >/dev/null 2>&1'")
        else:
            lines.append("xwayland disable")
        config = self.dir / "sway.conf"
        config.write_text("\n".join(lines) + "\n")
        os.chmod(config, 0o644)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.dir / "home"),
               "XDG_RUNTIME_DIR": str(self.sway_runtime), "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_HEADLESS_OUTPUTS": str(len(self.outputs)),
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        self._spawn("sway", ["sway", "-c", str(config)], env, user)
        _wait_for(lambda: (self.sway_runtime / "wayland-1").exists()
                  and any(self.sway_runtime.glob("sway-ipc.*.sock")), 10, "sway")
        self.swaysock = str(next(self.sway_runtime.glob("sway-ipc.*.sock")))
        if self.xwayland:
            display_file = self.sway_runtime / "display"
            _wait_for(lambda: display_file.exists() and display_file.read_text().strip(), 10,
                      "Xwayland")
            self.display = display_file.read_text().strip()

    def _start_services(self):
        (self.dir / "bus.conf").write_text(BUS_CONFIG.format(path=self.runtime / "bus"))
        env = self.env()
        env["HOME"] = str(self.dir / "home")
        env["XDG_DATA_HOME"] = str(self.dir / "home" / "data")
        env["XDG_CONFIG_HOME"] = str(self.dir / "home" / "config")
        self._spawn("dbus-daemon", ["dbus-daemon", "--nofork",
                                    f"--config-file={self.dir / 'bus.conf'}"], env)
        _wait_for(lambda: (self.runtime / "bus").exists(), 10, "the session bus")
        self._spawn("pipewire", ["pipewire"], env)
        _wait_for(lambda: (self.runtime / "pipewire-0").exists(), 10, "pipewire")
        self._spawn("wireplumber", ["wireplumber"], env)
        self._spawn("xdg-permission-store", ["/usr/libexec/xdg-permission-store", "--replace"],
                    env)

        (self.dir / "xdpw.conf").write_text(
            f"[screencast]\nchooser_type=dmenu\nchooser_cmd={HERE / 'chooser.sh'}\n"
            "max_fps=10\n")
        xdpw_env = dict(env, LD_PRELOAD=str(self._build_shim()),
                        CHOOSER_LOG=str(self.chooser_log),
                        CHOOSER_STATE=str(self.dir / "chooser.count"))
        self._spawn("xdpw", ["/usr/libexec/xdg-desktop-portal-wlr", "-l", "DEBUG", "-r",
                             "-c", str(self.dir / "xdpw.conf")], xdpw_env)

        # Only the interfaces asked for: the portal then offers just these (a test of the
        # Screenshot fallback leaves ScreenCast out).
        portals = self.dir / "portals"
        portals.mkdir(exist_ok=True)
        interfaces = ";".join(f"org.freedesktop.impl.portal.{name}"
                              for name in self.portal_interfaces)
        (portals / "wlr.portal").write_text(
            "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
            f"Interfaces={interfaces};\nUseIn=sway;\n")
        self._spawn("xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal", "-v", "-r"],
                    dict(env, XDG_DESKTOP_PORTAL_DIR=str(portals)))
        _wait_for(lambda: b"org.freedesktop.portal.Desktop acquired"
                  in (self.dir / "xdg-desktop-portal.log").read_bytes(), 15,
                  "xdg-desktop-portal")

    def _start_painter(self):
        proc = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "painter.py"), *self.colours],
            env=dict(self.env(display=False), GDK_BACKEND="wayland"),
            stdout=subprocess.PIPE, stderr=open(self.dir / "painter.log", "ab"),
            stdin=subprocess.DEVNULL)
        self.processes.append(("painter", proc))
        line = proc.stdout.readline()
        if b"ready" not in line:
            raise StackError(f"wayland stack: painter failed (see {self.dir / 'painter.log'})")

        def painted():
            tree = self.swaymsg("-t", "get_tree")
            return all(f'"painter-{i}"' in tree for i in range(len(self.outputs)))
        _wait_for(painted, 10, "the painter's windows")

    def stop(self):
        for _name, proc in reversed(self.processes):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for _name, proc in reversed(self.processes):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.processes = []
        if self.own_workdir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *_exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hold", action="store_true",
                        help="print the session's variables and keep it until interrupted")
    parser.add_argument("--dir", help="work folder (kept afterwards)")
    parser.add_argument("--no-paint", action="store_true")
    args = parser.parse_args()
    stack = WaylandStack(args.dir, paint=not args.no_paint)
    stack.start()
    try:
        for key in ("WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "SWAYSOCK"):
            if key in stack.env():
                print(f"export {key}='{stack.env()[key]}'")
        print(f"# logs and chooser log in {stack.dir}", flush=True)
        if args.hold:
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
            try:
                signal.pause()
            except KeyboardInterrupt:
                pass
    finally:
        stack.stop()


if __name__ == "__main__":
    sys.exit(main())
