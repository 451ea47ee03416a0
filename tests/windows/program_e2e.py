#!/usr/bin/python3
"""End-to-end test of the packaged Windows program under Wine (run by tests/windows/run.sh,
on its Xvfb display, in its Wine prefix, with its stand-in xdg-open first on PATH).

The zip is unpacked and its Kestrel_Assistant.exe started under Wine against devcloud on
loopback. The program opens its page through ShellExecuteW, which Wine hands to xdg-open:
the stand-in's log gives the address and its secret. The test then acts as the page over
HTTP: sign in, bind this computer, capture now -> one more record in the cloud from a
device of type "Windows". A second copy ends at the single-instance mutex with status 0
and the first one opens its page again; quitting from the page ends it with status 0.

Environment: WIN_PACKAGE_ZIP, WIN_DEVCLOUD (a native devcloud), KESTREL_TEST_OPENED,
WINEPREFIX, DISPLAY; WIN_E2E_OUT keeps the logs.
"""
import json
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(os.environ["WIN_PACKAGE_ZIP"])
DEVCLOUD = os.environ["WIN_DEVCLOUD"]
OPENED = pathlib.Path(os.environ["KESTREL_TEST_OPENED"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
OUT = pathlib.Path(os.environ.get("WIN_E2E_OUT", ROOT / "build" / "windows-e2e"))
PHONE = "13712340016"
ALREADY_RUNNING = "NorvaneAI日报助手已在运行"
SECRET_URL = re.compile(r"(http://127\.0\.0\.1:\d+)/\S*#kestrel-secret=(\S+)")
# After opening its page the program waits this long for it before opening another.
REOPEN_AFTER_S = 15


def wait_until(check, timeout, what, alive=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        if alive is not None and alive.poll() is not None:
            raise AssertionError(f"the program ended (status {alive.returncode}) before {what}")
        time.sleep(0.2)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def opened_pages():
    text = OPENED.read_text(errors="replace") if OPENED.exists() else ""
    return [m.groups() for m in SECRET_URL.finditer(text)]


class Page:
    """The page's side of the bridge: POST /bridge/call with the secret and the origin."""

    def __init__(self, base, secret):
        self.base, self.secret = base, secret

    def call(self, method, *args, timeout=60):
        request = urllib.request.Request(
            self.base + "/bridge/call", data=json.dumps({"method": method, "args": list(args)}).encode(),
            headers={"Content-Type": "application/json", "Origin": self.base,
                     "X-Kestrel-Secret": self.secret})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            body = json.loads(answer.read())
        assert body.get("ok") is True, f"{method}: {body}"
        return body.get("value")


def windows_records(db):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
        return conn.execute(
            "SELECT COUNT(*) FROM logs JOIN devices ON devices.phone = logs.user_phone AND "
            "devices.device_id = logs.device_id WHERE devices.device_type = 'Windows'").fetchone()[0]


def device_types(db):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
        return [row[0] for row in conn.execute("SELECT device_type FROM devices WHERE phone = ?",
                                               (PHONE,))]


def start_devcloud(work):
    seed = json.loads((ROOT / "tools/devcloud/seed.json").read_text(encoding="utf-8"))
    # No timed capture during the test: the only new record is the one asked for.
    seed["settings"]["interval_sec"] = 3600
    (work / "seed.json").write_text(json.dumps(seed, ensure_ascii=False), encoding="utf-8")
    log = open(work / "devcloud.log", "w")
    proc = subprocess.Popen([DEVCLOUD, "--port", "0", "--db", str(work / "devcloud.db"),
                             "--seed", str(work / "seed.json")], stdout=log, stderr=subprocess.STDOUT)
    port = wait_until(lambda: re.search(r"listening on http://127\.0\.0\.1:(\d+)",
                                        (work / "devcloud.log").read_text()), 30,
                      "devcloud to listen", alive=proc).group(1)
    return proc, log, int(port)


def start_program(exe, env, log_path):
    log = open(log_path, "w")
    return subprocess.Popen(["wine", str(exe)], env=env, stdout=log, stderr=subprocess.STDOUT,
                            cwd=exe.parent), log


def print_wine_backtraces():
    """Where the program's threads wait, for a program that does not end."""
    try:
        listing = subprocess.run(["winedbg", "--command", "info process"], capture_output=True,
                                 text=True, timeout=30).stdout
        for line in listing.splitlines():
            if "Kestrel_Assistant" in line:
                pid = line.split()[0]
                trace = subprocess.run(["winedbg", "--command", "backtrace all", f"0x{pid}"],
                                       capture_output=True, text=True, timeout=60).stdout
                print(f"--- threads of {pid}\n{trace.replace(chr(13), '')[-12000:]}")
    except (OSError, subprocess.SubprocessError) as e:
        print(f"no backtraces: {e}")


def stop(proc):
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait()


def test_packaged_program(work):
    with zipfile.ZipFile(PACKAGE) as archive:
        names = archive.namelist()
        archive.extractall(work / "unpacked")
    top = names[0].split("/")[0]
    exe = work / "unpacked" / top / "Kestrel_Assistant.exe"
    for needed in ("Kestrel_Assistant.exe", "webui/dist/index.html", "assets/logo.ico"):
        assert f"{top}/{needed}" in names, f"{needed} is not in the package"

    # Each run starts signed out: the packaged program keeps its data under %APPDATA%.
    for data in PREFIX.glob("drive_c/users/*/AppData/Roaming/VantorActivity"):
        shutil.rmtree(data)
    OPENED.write_text("")

    devcloud, devcloud_log, port = start_devcloud(work)
    env = dict(os.environ, VANTOR_CLOUD_API_BASE=f"http://127.0.0.1:{port}/api",
               VANTOR_ARK_ENDPOINT=f"http://127.0.0.1:{port}/api/v3/responses")
    env.pop("VANTOR_WEBVIEW_DEV_SERVER_URL", None)
    app = second = None
    logs = []
    try:
        app, log = start_program(exe, env, work / "program.log")
        logs.append(log)
        base, secret = wait_until(opened_pages, 90, "the program to open its page", alive=app)[0]
        first_opened = time.monotonic()
        page = Page(base, secret)

        login = page.call("login", {"phone": PHONE})
        if not (isinstance(login, dict) and login.get("success") and not login.get("need_register")):
            outcome = page.call("register", {"phone": PHONE, "name": "李视窗", "position": "测试工程师",
                                             "department": "质量部"})
            assert outcome.get("success"), outcome
        bound = page.call("bind_device_api", {"device_name": "Wine 测试电脑"})
        assert bound.get("success"), bound
        assert device_types(work / "devcloud.db") == ["Windows"], device_types(work / "devcloud.db")

        before = windows_records(work / "devcloud.db")
        outcome = page.call("capture_now")
        assert outcome.get("success") is not False, outcome
        wait_until(lambda: windows_records(work / "devcloud.db") > before, 120,
                   "the captured record in the cloud", alive=app)
        time.sleep(1)
        assert windows_records(work / "devcloud.db") == before + 1

        # A page opened moments ago is left to load; past that, a later copy reopens it.
        time.sleep(max(0.0, first_opened + REOPEN_AFTER_S + 1 - time.monotonic()))
        second, second_log = start_program(exe, env, work / "second.log")
        logs.append(second_log)
        assert second.wait(timeout=90) == 0, "the second copy did not end with status 0"
        second_log.flush()
        assert ALREADY_RUNNING in (work / "second.log").read_text(errors="replace")
        wait_until(lambda: len(opened_pages()) >= 2, 30, "the first copy to open its page again",
                   alive=app)
        assert opened_pages()[-1] == (base, secret), "the page came back with another address"

        try:
            page.call("quit_app", timeout=30)
        except (urllib.error.URLError, ConnectionError, TimeoutError):
            pass  # the program may end before its answer is sent
        try:
            status = app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            print_wine_backtraces()
            raise AssertionError("the program did not end after quitting") from None
        assert status == 0, f"the program ended with status {status}"
    finally:
        stop(second)
        stop(app)
        stop(devcloud)
        for log in logs:
            log.close()
        devcloud_log.close()


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-windows-e2e."))
    status = 0
    try:
        test_packaged_program(work)
        print("ok - packaged Windows program under Wine", flush=True)
    except Exception:
        status = 1
        print("FAILED - packaged Windows program under Wine", flush=True)
        traceback.print_exc()
        for name in ("program.log", "second.log", "devcloud.log"):
            path = work / name
            if path.exists():
                print(f"--- {name} (end)\n{path.read_text(errors='replace').replace(chr(13), '')[-4000:]}")
        print(f"--- opened pages\n{OPENED.read_text(errors='replace') if OPENED.exists() else ''}")
    finally:
        for name in ("program.log", "second.log", "devcloud.log"):
            if (work / name).exists():
                shutil.copy(work / name, OUT / name)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
