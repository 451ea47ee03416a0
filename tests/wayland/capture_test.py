"""The real program records a Wayland desktop (the test session of wayland_stack.py: headless
sway with two outputs painted d03020 and 2060c0, the ScreenCast portal of
xdg-desktop-portal-wlr, PipeWire) against devcloud, with a model endpoint of this script
that keeps every image it is sent.

1. Signed in, started in the session with its window driven by WebKitWebDriver: before the
   user grants screen recording no tick sends an image and no skipped-capture record
   reaches the cloud; the page's "授予屏幕录制权限" button starts the portal sessions (the
   chooser runs once per output); then every tick sends two images, one per output, each
   of its output's size and colour.
2. Started again: the sessions come back from the restore tokens, the chooser never runs
   (its own log says so), and ticks send both outputs again.
3. Idle after two quiet ticks: with no input the ticks stop sending images; compositor
   input (a key through `wtype`, then a pointer move through `swaymsg`) brings them back
   within two ticks.

Run with /usr/bin/python3 after the asan (or dev) build and `cd webui && npm run build`.
"""
import base64
import http.server
import io
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from wayland_stack import WaylandStack, DEFAULT_COLOURS, DEFAULT_OUTPUTS  # noqa: E402

PHONE = "13755550015"
DEVICE = "wayland-capture-device"
INTERVAL = 10
IDLE_CYCLES = 2
KEY = "wayland-stub-key"
# The program's data folder in the development layout is the source root; what the test
# writes there is put aside before and restored after.
DATA = ROOT
DATA_FILES = ["user_config.json", ".device_id", ".device_seed", "idle_buffer.json", "config.json",
              "update_state.json", "settings_cache.json", "activity_outbox.db",
              "activity_outbox.db-wal", "activity_outbox.db-shm", "screen_cast_restore_tokens"]


def build_dir():
    if os.environ.get("E2E_BUILD_DIR"):
        return pathlib.Path(os.environ["E2E_BUILD_DIR"])
    asan = ROOT / "build" / "asan"
    return asan if (asan / "Kestrel_Assistant").exists() else ROOT / "build" / "dev"


def wait_until(predicate, timeout, what, step=0.5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def step(text):
    print(f"  {time.strftime('%H:%M:%S')} {text}", flush=True)


class ModelStub:
    """The model endpoint: answers in the Responses shape and keeps, per request with
    images, each image's size and its most common colour."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []  # [[(width, height, "rrggbb"), ...], ...]
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                images = []
                for item in body.get("input", []):
                    content = item.get("content") if isinstance(item, dict) else None
                    for part in content if isinstance(content, list) else []:
                        if part.get("type") == "input_image":
                            url = part["image_url"]
                            url = url["url"] if isinstance(url, dict) else url
                            images.append(ModelStub.describe(url))
                if images:
                    with stub.lock:
                        stub.requests.append(images)
                answer = {"output": [{"type": "message", "role": "assistant", "content": [
                    {"type": "output_text", "text": "[Wayland 测试模型桩] 两块屏幕"}]}],
                    "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 15}}
                data = json.dumps(answer, ensure_ascii=False).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @staticmethod
    def describe(data_url):
        png = base64.b64decode(data_url.split(",", 1)[1])
        image = Image.open(io.BytesIO(png)).convert("RGB")
        count, colour = max(image.getcolors(maxcolors=1 << 24))
        share = count / (image.width * image.height)
        return image.width, image.height, "%02x%02x%02x" % colour if share > 0.9 else "mixed"

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.server.server_port}/api/v3/responses"

    def seen(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Cloud:
    def __init__(self, work, devcloud):
        self.work, self.devcloud = work, devcloud
        # The shortest interval; idle detection must not end the recording before the
        # idle run asks for it.
        self._start(idle_cycles=500)

    def _start(self, idle_cycles):
        seed = json.loads((ROOT / "tools/devcloud/seed.json").read_text(encoding="utf-8"))
        seed["settings"].update({"interval_sec": INTERVAL, "mouse_idle_cycles": idle_cycles,
                                 "ark_api_key": KEY})
        work = self.work
        (work / "seed.json").write_text(json.dumps(seed, ensure_ascii=False), encoding="utf-8")
        self.log = work / "devcloud.log"
        self.proc = subprocess.Popen([str(self.devcloud), "--port", "0", "--db", str(work / "cloud.db"),
                                      "--seed", str(work / "seed.json")],
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        text = lambda: self.log.read_text()
        wait_until(lambda: "listening on" in text(), 10, "devcloud to start", 0.1)
        self.port = int(text().split("127.0.0.1:")[1].split()[0].strip("/"))

    def restart(self, idle_cycles):
        """The same database with other global settings (the seed replaces them)."""
        self.stop()
        self._start(idle_cycles)

    @property
    def api(self):
        return f"http://127.0.0.1:{self.port}/api"

    def call(self, path, fields=None, query=None):
        url = f"{self.api}/{path}"
        if query:
            url += "?" + "&".join(f"{k}={v}" for k, v in query.items())
        data = json.dumps(fields).encode() if fields is not None else None
        req = urllib.request.Request(url, data=data, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as reply:
            return json.loads(reply.read())

    def rows(self):
        return self.call("get_logs.php", query={"user_phone": PHONE, "device_id": DEVICE,
                                                "limit": 1000, "page": 1})["data"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


def expected_images():
    return sorted((w, h, colour) for (w, h, _x, _y), colour in zip(DEFAULT_OUTPUTS, DEFAULT_COLOURS))


def check_ticks(requests, what):
    assert requests, f"{what}: no image reached the model"
    for images in requests:
        assert sorted(images) == expected_images(), f"{what}: {images}"


def program_env(stack, cloud, stub):
    env = stack.env()
    env.update({"VANTOR_CLOUD_API_BASE": cloud.api, "VANTOR_ARK_ENDPOINT": stub.endpoint,
                "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"})
    return env


def first_run(stack, cloud, stub, app, work):
    """Driven: no image before the grant; the grant button; two images per tick."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from program_driver import drive_program

    wrapper = work / "app-wrapper.sh"
    wrapper.write_text("#!/bin/bash\n"
                       + "".join(f"export {k}='{v}'\n" for k, v in
                                 program_env(stack, cloud, stub).items()
                                 if k.isidentifier() and "'" not in v)
                       + f"exec '{app}' \"$@\" >'{work}/first.log' 2>&1\n")
    wrapper.chmod(0o755)
    os.environ.update(program_env(stack, cloud, stub))
    driver = drive_program(wrapper, work / "webdriver.log")
    try:
        step_button = WebDriverWait(driver, 60).until(lambda d: d.find_element(
            By.CSS_SELECTOR, "[data-testid='screen-recording-step']"))
        assert "授予屏幕录制权限" in step_button.text, step_button.text
        # Two ticks go by without a grant: nothing is captured, asked or recorded.
        time.sleep(22)
        assert not stub.seen(), stub.seen()
        assert stack.chooser_calls() == 0
        assert not cloud.rows(), "no skipped-capture record while waiting for the grant"
        lines = driver.find_element(By.CSS_SELECTOR, "[data-testid='status-lines']").text
        assert lines.count("等待屏幕录制授权") == 1, lines

        step("granting screen recording from the page")
        driver.find_element(By.CSS_SELECTOR, "[data-testid='grant-screen-recording']").click()
        wait_until(lambda: len(stub.seen()) >= 2, 60, "two ticks with images")
        check_ticks(stub.seen(), "after the grant")
        assert stack.chooser_calls() == 2, "one portal session per output"
        WebDriverWait(driver, 20).until(lambda d: not d.find_elements(
            By.CSS_SELECTOR, "[data-testid='screen-recording-step']"))
    finally:
        try:
            driver.quit()
        except Exception:  # the window may be gone already; the first error is the one to see
            pass


def second_run(stack, cloud, stub, app, work):
    """Started again: restored from the tokens, the chooser not run."""
    before = len(stub.seen())
    log = open(work / "second.log", "w")
    proc = subprocess.Popen([str(app)], env=program_env(stack, cloud, stub), stdout=log,
                            stderr=subprocess.STDOUT)
    try:
        wait_until(lambda: len(stub.seen()) >= before + 2, 60, "two ticks after the restart")
        check_ticks(stub.seen()[before:], "after the restart")
        assert stack.chooser_calls() == 2, "a restored session must not ask"
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()


def idle_run(stack, cloud, stub, app, work):
    """No input: capture stops; compositor input: it resumes within two ticks."""
    cloud.restart(idle_cycles=IDLE_CYCLES)
    log = open(work / "idle.log", "w")
    proc = subprocess.Popen([str(app)], env=program_env(stack, cloud, stub), stdout=log,
                            stderr=subprocess.STDOUT)

    def quiet_for(seconds, timeout):
        # Idle once the model has been sent nothing for more than two intervals.
        last, since = len(stub.seen()), time.monotonic()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.5)
            if len(stub.seen()) != last:
                last, since = len(stub.seen()), time.monotonic()
            elif time.monotonic() - since >= seconds:
                return last
        raise AssertionError(f"captures never stopped without input ({len(stub.seen())} requests)")

    try:
        for how in (["wtype", "-k", "Shift_L"], ["swaymsg", "seat", "-", "cursor", "move", "5", "5"]):
            stopped = quiet_for(2.5 * INTERVAL, (IDLE_CYCLES + 6) * INTERVAL)
            step(f"idle at {stopped} requests; input: {' '.join(how[:2])}")
            subprocess.run(how, env=stack.env(), check=True, capture_output=True, timeout=10)
            wait_until(lambda: len(stub.seen()) > stopped, 2 * INTERVAL + 5,
                       f"a capture within two ticks of {how[0]}")
            check_ticks(stub.seen()[stopped:], f"after {how[0]}")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()


def main():
    build = build_dir()
    app, devcloud = build / "Kestrel_Assistant", build / "tools/devcloud/devcloud"
    for f in (app, devcloud, ROOT / "webui/dist/index.html"):
        if not f.exists():
            print(f"wayland capture: {f} is missing (build first)", file=sys.stderr)
            return 1
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-wlcap-"))
    work.chmod(0o755)  # the compositor's user reaches its folder inside
    aside = work / "aside"
    aside.mkdir()
    for name in DATA_FILES:
        if (DATA / name).exists():
            shutil.move(str(DATA / name), aside / name)
    stub = cloud = None
    status = 0
    try:
        stub = ModelStub()
        cloud = Cloud(work, devcloud)
        cloud.call("user_register.php", {"phone": PHONE, "name": "Wayland 测试", "position": "测试工程师"})
        cloud.call("device_bind.php", {"phone": PHONE, "device_id": DEVICE, "device_name": "Wayland",
                                       "device_type": "Linux", "mac_address": None,
                                       "hostname": "wayland"})
        (DATA / ".device_id").write_text(DEVICE)
        (DATA / "user_config.json").write_text(json.dumps(
            {"phone": PHONE, "name": "Wayland 测试", "position": "测试工程师", "department": None},
            ensure_ascii=False))
        with WaylandStack(work / "stack") as stack:
            step("first run: grant from the page")
            first_run(stack, cloud, stub, app, work)
            tokens = DATA / "screen_cast_restore_tokens"
            assert tokens.exists() and oct(tokens.stat().st_mode & 0o777) == "0o600"
            step("second run: restored from the tokens")
            second_run(stack, cloud, stub, app, work)
            step("idle run: no input stops capture, compositor input resumes it")
            idle_run(stack, cloud, stub, app, work)
        print("wayland capture: ok")
    except Exception:
        status = 1
        traceback.print_exc()
        for name in ("first.log", "second.log", "idle.log", "stack/xdpw.log", "stack/chooser.log"):
            path = work / name
            if path.exists():
                print(f"--- {name} (end)\n{path.read_text(errors='replace')[-3000:]}")
    finally:
        if cloud:
            cloud.stop()
        if stub:
            stub.close()
        for name in DATA_FILES:
            (DATA / name).unlink(missing_ok=True)
            if (aside / name).exists():
                shutil.move(str(aside / name), DATA / name)
        if status == 0:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
