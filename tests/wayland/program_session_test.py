"""The real program in a real Wayland session (wayland_stack.py) against devcloud.

1. Signed in through its page with DISPLAY and GDK_BACKEND unset (GTK on Wayland): the
   window shows in the compositor, the page promises no Return-key capture, sign-in and
   the dashboard load although no X display can be enumerated, and the status lines say
   why the Return key is off.
2. Idle, started again signed in (capture every 10 s, idle after 2 quiet ticks): with no
   input the program stops recording; a key press (wtype) and a pointer move (swaymsg)
   each bring recording back within two ticks. Checked on what devcloud received: the
   idle sessions the program uploads when it ends (each closed by the tick that saw the
   input) and the activity records (none inside an idle session, none with a cursor
   position). Whether the captures themselves succeed does not matter here.
3. With a StatusNotifierWatcher on its bus, the tray item appears and its menu quits the
   program (status 0), with the window shown by the compositor.

Uses the asan build (as scripts/test.sh builds it) or KESTREL_BUILD_DIR; run with
/usr/bin/python3 (python3-gi, selenium). Everything started here is stopped by PID.
"""
import json
import os
import pathlib
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback
from datetime import datetime

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
from wayland_stack import WaylandStack  # noqa: E402
from program_driver import drive_program  # noqa: E402
from running_program import wait_until  # noqa: E402
from tray_host import TrayHost  # noqa: E402

from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

BUILD = ROOT / os.environ.get("KESTREL_BUILD_DIR", "build/asan")
APP = BUILD / "Kestrel_Assistant"
DEVCLOUD = BUILD / "tools" / "devcloud" / "devcloud"
PHONE = "13712345670"
INTERVAL = 10
IDLE_TICKS = 2
# The program's files in the development layout live in the checkout: put aside and
# restored around the test, as tests/e2e/run.sh does.
IDENTITY = ["user_config.json", ".device_id", ".device_seed", "idle_buffer.json", "config.json",
            "update_state.json", "settings_cache.json", "activity_outbox.db",
            "activity_outbox.db-wal", "activity_outbox.db-shm"]
RETURN_KEY_LINE = "回车键监听未启用：当前平台不支持全局键盘监听（Wayland 会话不允许普通程序监听全局按键）"


class Devcloud:
    def __init__(self, work):
        seed = json.loads((ROOT / "tools/devcloud/seed.json").read_text(encoding="utf-8"))
        seed["settings"]["interval_sec"] = INTERVAL
        seed["settings"]["mouse_idle_cycles"] = IDLE_TICKS
        (work / "seed.json").write_text(json.dumps(seed, ensure_ascii=False), encoding="utf-8")
        self.db = work / "devcloud.db"
        self.log = work / "devcloud.log"
        self.proc = subprocess.Popen([str(DEVCLOUD), "--port", "0", "--db", str(self.db),
                                      "--seed", str(work / "seed.json")],
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        marker = "devcloud listening on http://127.0.0.1:"
        line = wait_until(lambda: next((l for l in self.log.read_text().splitlines()
                                        if l.startswith(marker)), None), 10, "devcloud")
        self.port = int(line[len(marker):].split("/")[0])

    def env(self):
        return {"VANTOR_CLOUD_API_BASE": f"http://127.0.0.1:{self.port}/api",
                "VANTOR_ARK_ENDPOINT": f"http://127.0.0.1:{self.port}/api/v3/responses"}

    def query(self, sql):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=5) as db:
            return db.execute(sql).fetchall()

    def records(self):
        return [json.loads(body) for (body,) in
                self.query(f"SELECT body FROM logs WHERE user_phone='{PHONE}' ORDER BY id")]

    def idle_sessions(self):
        rows = self.query(f"SELECT sessions FROM idle_stats WHERE user_phone='{PHONE}'")
        return [s for (sessions,) in rows for s in json.loads(sessions)]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def program_env(stack, cloud, bus=None):
    env = stack.env(display=False)  # no DISPLAY, no GDK_BACKEND: as a Wayland-only desktop
    env.update(cloud.env())
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0"
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
    return env


def sway_windows(stack):
    """(name, shell) of every window the compositor shows."""
    out, todo = [], [json.loads(stack.swaymsg("-t", "get_tree", "-r"))]
    while todo:
        node = todo.pop()
        if node.get("shell"):
            out.append((node.get("name") or "", node["shell"]))
        todo.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return out


def program_window(stack):
    return next((w for w in sway_windows(stack) if "NorvaneAI" in w[0]), None)


def test_sign_in(stack, cloud, work):
    wrapper = work / "app-wrapper.sh"
    env = program_env(stack, cloud)
    exports = "".join(f"export {k}='{v}'\n" for k, v in env.items() if "'" not in v)
    wrapper.write_text("#!/bin/bash\nunset DISPLAY GDK_BACKEND\n" + exports +
                       f"exec '{APP}' \"$@\" >'{work}/driven.log' 2>&1\n")
    wrapper.chmod(0o755)
    driver = drive_program(wrapper, work / "webdriver.log")
    wait = WebDriverWait(driver, 60)

    def text_visible(text):
        return wait.until(EC.visibility_of_element_located(
            (By.XPATH, f"//*[contains(normalize-space(.), '{text}') and "
                       f"not(*[contains(normalize-space(.), '{text}')])]")))

    def field(label):
        target = driver.find_element(By.XPATH, f"//label[contains(., '{label}')]").get_attribute("for")
        return driver.find_element(By.ID, target)

    def button(name):
        return wait.until(EC.element_to_be_clickable(
            (By.XPATH, f"//button[normalize-space(.)='{name}' or @aria-label='{name}']")))

    try:
        text_visible("欢迎回来")
        body = driver.find_element(By.TAG_NAME, "body").text
        assert "定时触发截图" in body and "回车" not in body, body
        assert "桌面会话：Wayland" in (work / "driven.log").read_text(errors="replace")
        window = wait_until(lambda: program_window(stack), 30, "the window in the compositor")
        assert window[1] == "xdg_shell", window  # GTK on Wayland, not through Xwayland

        field("手机号").send_keys(PHONE)
        button("登录").click()
        text_visible("创建账号")
        field("姓名").send_keys("韦兰")
        field("岗位").send_keys("测试工程师")
        button("注册并继续").click()
        text_visible("绑定这台电脑")
        button("绑定设备").click()
        # The bootstrap after binding lists monitors: without DISPLAY that must not stop it.
        text_visible("NorvaneAI日报助手 控制台")
        lines = wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "[data-testid='status-lines']")))
        WebDriverWait(driver, 30).until(lambda _: RETURN_KEY_LINE in lines.text)

        button("退出").click()
        dialog = wait.until(EC.visibility_of_element_located((By.CSS_SELECTOR, "[role='dialog']")))
        try:
            dialog.find_element(By.XPATH, ".//button[normalize-space(.)='退出程序']").click()
        except WebDriverException:
            pass  # the window may be gone before the click is answered
    finally:
        try:
            driver.quit()
        except WebDriverException:
            pass


def test_idle(stack, cloud, work):
    """Started signed in (the interval of 10 s applies from the first tick on)."""
    log = work / "idle.log"
    app = subprocess.Popen([str(APP)], env=program_env(stack, cloud), stdout=open(log, "w"),
                           stderr=subprocess.STDOUT)
    inputs = []
    try:
        wait_until(lambda: program_window(stack), 60, "the window in the compositor")
        # No input at all: the first tick counts one, the second is idle; some slack for
        # the settings to load.
        time.sleep(2 + (IDLE_TICKS + 2) * INTERVAL)
        for how in (["wtype", "-k", "Shift_L"], ["swaymsg", "seat", "-", "cursor", "move", "5", "5"]):
            inputs.append(time.time())
            subprocess.run(how, env=stack.env(), check=True, capture_output=True, timeout=10)
            # Two ticks to notice it, then quiet until idle once more.
            time.sleep((2 + IDLE_TICKS + 1) * INTERVAL)
        app.send_signal(signal.SIGINT)  # as Ctrl+C: the program sends its idle figures
        assert app.wait(timeout=60) == 0
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()

    # What the cloud received. The idle sessions: one before each input, closed by the
    # first tick that saw it, so at most two ticks after it.
    sessions = wait_until(lambda: len(cloud.idle_sessions()) >= 2 and cloud.idle_sessions(), 30,
                          "the idle sessions of the run")
    for when in inputs:
        closing = [s for s in sessions if s["start"] < when <= s["end"] + 1]
        assert closing, (when, sessions)
        assert closing[0]["end"] <= when + 2 * INTERVAL + 2, (when, closing)
    # The activity records (failed captures count too): none while idle, none with a
    # cursor position, which no Wayland client can read.
    for record in cloud.records():
        assert "mouse_x" not in record and "mouse_y" not in record, record
        at = parse_time(record["recorded_at"])
        # Second-rounded session bounds against millisecond record times.
        assert not any(s["start"] + 1 < at < s["end"] - 1 for s in sessions), (record, sessions)


def parse_time(text):
    return datetime.fromisoformat(text).timestamp()


def test_tray_and_window(stack, cloud, work):
    host = TrayHost()
    log = work / "tray.log"
    env = program_env(stack, cloud, host.address)
    app = subprocess.Popen([str(APP)], env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    try:
        window = wait_until(lambda: program_window(stack), 60, "the window in the compositor")
        assert window[1] == "xdg_shell", window
        item = wait_until(lambda: (host.items() or [None])[0], 30, "the tray item")
        assert host.item_property(item, "Title").startswith("NorvaneAI日报助手 - ")
        entries = host.menu_entries(item)
        assert list(entries) == ["显示窗口", "暂停记录", "退出程序"], entries
        host.click(item, entries["退出程序"])
        assert app.wait(timeout=60) == 0
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        host.close()


def main():
    for f in (APP, DEVCLOUD, ROOT / "webui/dist/index.html"):
        if not f.exists():
            sys.exit(f"wayland program test: {f} is missing (build first)")
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-wayland-program-"))
    os.chmod(work, 0o755)  # the compositor runs as another user inside it
    aside = work / "aside"
    aside.mkdir()
    for name in IDENTITY:
        if (ROOT / name).exists():
            shutil.move(str(ROOT / name), aside / name)
    failed = 0
    try:
        with WaylandStack(work / "stack", paint=False) as stack:
            cloud = Devcloud(work)
            try:
                for test in (test_sign_in, test_idle, test_tray_and_window):
                    try:
                        test(stack, cloud, work)
                        print(f"ok - {test.__name__}", flush=True)
                    except Exception:
                        failed += 1
                        print(f"FAILED - {test.__name__}", flush=True)
                        traceback.print_exc()
                        for name in ("driven.log", "idle.log", "tray.log", "webdriver.log"):
                            if (work / name).exists():
                                print(f"--- {name} (end)\n"
                                      f"{(work / name).read_text(errors='replace')[-3000:]}")
            finally:
                cloud.stop()
    finally:
        for name in IDENTITY:
            (ROOT / name).unlink(missing_ok=True)
            if (aside / name).exists():
                shutil.move(str(aside / name), ROOT / name)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
