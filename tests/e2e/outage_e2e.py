#!/usr/bin/python3
"""End-to-end: a cloud outage on the real program under Xvfb (started by run.sh).

Signed in against a devcloud of its own, with a model stub of this script that stays up and
counts the captures it is asked to describe. The cloud takes records; then it stops for
several ticks while capturing goes on; the program is killed (SIGKILL) during the outage
and started again (driven by WebKitWebDriver), its dashboard telling how many records wait;
the cloud starts again. Every capture's record arrives exactly once, and the calendar
shows as many records as there were captures.
"""
import http.server
import json
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from desktop_e2e import Driven, wait_until

APP = os.environ["E2E_APP"]
DEVCLOUD = os.environ["E2E_DEVCLOUD"]
WORK = pathlib.Path(os.environ["E2E_WORK"]) / "outage"
OUT = pathlib.Path(os.environ["E2E_OUT"])
# The program's data folder: in the development layout, the source root.
DATA = pathlib.Path(os.environ["E2E_DATA_DIR"])
OUTBOX = DATA / "activity_outbox.db"
PHONE = "13755550001"
DEVICE = "e2e-outage-device"
KEY = "outage-stub-key"


class ModelStub:
    """The model endpoint: answers at once in the Responses shape and counts image requests."""

    def __init__(self):
        self.lock = threading.Lock()
        self.captures = 0
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if b"input_image" in body:
                    with stub.lock:
                        stub.captures += 1
                answer = {"output": [{"type": "message", "role": "assistant", "content": [
                    {"type": "output_text", "text": "[端到端模型桩] 用户在编辑文档"}]}],
                    "usage": {"input_tokens": 800, "output_tokens": 10, "total_tokens": 810}}
                data = json.dumps(answer, ensure_ascii=False).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.server.server_port}/api/v3/responses"

    def count(self):
        with self.lock:
            return self.captures

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Cloud:
    """A devcloud on a fixed port and database file that can be stopped and started again."""

    def __init__(self, seed):
        self.seed, self.port, self.proc = seed, 0, None
        self.db = WORK / "cloud.db"

    def start(self):
        log = open(WORK / "cloud.log", "a")
        self.proc = subprocess.Popen([DEVCLOUD, "--port", str(self.port), "--db", str(self.db),
                                      "--seed", str(self.seed)], stdout=log, stderr=subprocess.STDOUT)
        if not self.port:
            text = lambda: (WORK / "cloud.log").read_text()
            wait_until(lambda: "listening on" in text(), 10, "devcloud to start")
            self.port = int(text().split("127.0.0.1:")[1].split()[0].strip("/"))
        wait_until(self.answers, 10, "devcloud to answer")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        self.proc = None

    @property
    def api(self):
        return f"http://127.0.0.1:{self.port}/api"

    def call(self, path, fields=None, query=None):
        url = f"{self.api}/{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = json.dumps(fields).encode() if fields is not None else None
        req = urllib.request.Request(url, data=data, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            return json.loads(reply.read())

    def answers(self):
        try:
            self.call("user_check.php", {"phone": PHONE})
            return True
        except OSError:
            return False

    def rows(self):
        """Every record of this device, oldest first."""
        rows, page = [], 1
        while True:
            reply = self.call("get_logs.php", query={"user_phone": PHONE, "device_id": DEVICE,
                                                     "limit": 1000, "page": page})
            rows += reply["data"]
            if page >= reply["pages"]:
                return sorted(rows, key=lambda r: r["recorded_at"])
            page += 1


def waiting_records():
    """recorded_at of the records in the program's outbox file."""
    if not OUTBOX.exists():
        return []
    db = sqlite3.connect(f"file:{OUTBOX}?mode=ro", uri=True, timeout=5)
    try:
        return [r[0] for r in db.execute("SELECT recorded_at FROM outbox ORDER BY id")]
    finally:
        db.close()


class MouseMover:
    """Moves the pointer now and then, so that timer ticks capture (a still pointer is idle)."""

    def __init__(self):
        self.moving = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        x = 0
        while not self.stop.wait(2):
            if self.moving.is_set():
                x = (x + 37) % 800
                subprocess.run(["xdotool", "mousemove", str(100 + x), "300"], check=False)


def step(text):
    print(f"  {time.strftime('%H:%M:%S')} {text}", flush=True)


def test_outage():
    WORK.mkdir(parents=True, exist_ok=True)
    seed = json.load(open(pathlib.Path(__file__).resolve().parents[2] / "tools/devcloud/seed.json",
                          encoding="utf-8"))
    # The shortest interval; two ticks on a still pointer make the user idle.
    seed["settings"].update({"interval_sec": 10, "mouse_idle_cycles": 2, "ark_api_key": KEY})
    (WORK / "seed.json").write_text(json.dumps(seed, ensure_ascii=False), encoding="utf-8")

    stub, cloud, mouse = ModelStub(), Cloud(WORK / "seed.json"), MouseMover()
    first = None
    app = None
    try:
        cloud.start()
        cloud.call("user_register.php", {"phone": PHONE, "name": "断网测试", "position": "测试工程师"})
        cloud.call("device_bind.php", {"phone": PHONE, "device_id": DEVICE, "device_name": "端到端",
                                       "device_type": "Linux", "mac_address": None,
                                       "hostname": "e2e"})
        # Signed in on this computer as a returning user.
        (DATA / ".device_id").write_text(DEVICE)
        (DATA / "user_config.json").write_text(json.dumps(
            {"phone": PHONE, "name": "断网测试", "position": "测试工程师", "department": None},
            ensure_ascii=False))
        for suffix in ("", "-wal", "-shm"):
            pathlib.Path(f"{OUTBOX}{suffix}").unlink(missing_ok=True)
        os.environ["VANTOR_CLOUD_API_BASE"] = cloud.api
        os.environ["VANTOR_ARK_ENDPOINT"] = stub.endpoint

        step("signed in; starting the program")
        mouse.moving.set()
        log = open(WORK / "first.log", "w")
        first = subprocess.Popen([APP], stdout=log, stderr=subprocess.STDOUT)
        wait_until(lambda: len(cloud.rows()) >= 2, 60, "two records in the cloud", 1)

        step("stopping the cloud")
        cloud.stop()
        wait_until(lambda: len(waiting_records()) >= 3, 90, "three records kept during the outage", 0.5)
        # Killed right after a record was kept: the next tick is seconds away, so no capture
        # is half done.
        kept = len(waiting_records())
        wait_until(lambda: len(waiting_records()) > kept, 30, "one more record kept", 0.1)
        step("killing the program")
        first.send_signal(signal.SIGKILL)
        first.wait()
        log.close()
        kept = waiting_records()
        captured_before_restart = stub.count()

        # Started again during the outage: the dashboard tells of the records that wait.
        step("starting the program again, driven")
        app = Driven()
        notice = WebDriverWait(app.driver, 60).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "[data-testid='pending-uploads']"))
        assert "条日志暂存在本机" in notice.text, notice.text
        assert int(notice.text.split(" 条")[0].replace(",", "")) >= len(kept), notice.text
        app.driver.save_screenshot(str(OUT / "outage-dashboard.png"))
        time.sleep(10)  # the sender meets the outage too

        step("starting the cloud again")
        cloud.start()
        wait_until(lambda: not waiting_records(), 120, "the outbox to empty", 1)
        wait_until(lambda: stub.count() > captured_before_restart, 60, "a capture after the outage", 1)
        # A still pointer: two ticks later the timer captures no more, so the counts hold still.
        step("pointer still; waiting for the counts to settle")
        mouse.moving.clear()
        time.sleep(40)

        rows = cloud.rows()
        stamps = [r["recorded_at"] for r in rows]
        assert len(stamps) == len(set(stamps)), "a record arrived twice"
        assert set(kept) <= set(stamps), f"kept records missing: {set(kept) - set(stamps)}"
        assert len(rows) == stub.count(), f"{len(rows)} records for {stub.count()} captures"
        assert not waiting_records()

        app.route("#/logs")
        today = time.strftime("%Y-%m-%d")
        day = WebDriverWait(app.driver, 30).until(
            lambda d: d.find_element(By.CSS_SELECTOR, f"[data-testid='calendar'] [data-date='{today}']"))
        shown = int(day.get_attribute("title").split("：")[1].split()[0])
        assert shown == sum(1 for s in stamps if s.startswith(today)), (shown, len(stamps))
        step(f"{len(rows)} captures, {len(kept)} of them kept through the outage, each once in the cloud")
    except Exception:
        if app:
            try:
                app.driver.save_screenshot(str(OUT / "outage-failure.png"))
            except Exception:
                pass
        raise
    finally:
        mouse.stop.set()
        if app:
            app.close()
        if first and first.poll() is None:
            first.kill()
            first.wait()
        if cloud.proc:
            cloud.stop()
        stub.close()


def main():
    try:
        test_outage()
        print("ok - test_outage", flush=True)
    except Exception:
        print("FAILED - test_outage", flush=True)
        traceback.print_exc()
        for name in ("first.log", "cloud.log"):
            path = WORK / name
            if path.exists():
                print(f"--- {name} (end)\n{path.read_text(errors='replace')[-3000:]}")
        driven = WORK.parent / "driven.log"
        if driven.exists():
            print(f"--- driven.log (end)\n{driven.read_text(errors='replace')[-3000:]}")
        sys.exit(1)


if __name__ == "__main__":
    main()
