#!/usr/bin/python3
"""End-to-end: pausing the recording on the real program under Xvfb (started by run.sh).

Against a devcloud of its own, with the model stub of the outage test counting the screens
it is asked to describe, and the pointer moving so that every tick captures.
0. Signed out, with a tray (the test's StatusNotifierWatcher): the item asks for attention
   with the problem icon and says why in its title.
1. Signed in, With a tray (the test's StatusNotifierWatcher): recording shows in the icon and its
   title; "暂停记录 ▸ 暂停 1 小时" pauses: the icon, the title and the menu ("恢复记录")
   change, and for three ticks no model call and no record reach the cloud.
2. The program is stopped and started again (driven by WebKitWebDriver): the pause holds
   and the page head says so. The stored pause is shortened to end 20 seconds later (the
   state file's end time, as a pause begun earlier would have it: the choices stay as the
   user sees them): no model call before that time, then recording resumes by itself.
3. Through the page: "暂停直到手动恢复" holds captures ("立即截图" says that recording is
   paused) until "恢复记录".
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import time
import traceback

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from desktop_e2e import Driven
from outage_e2e import ModelStub, MouseMover
from running_program import wait_until
from tray_host import TrayHost

APP = os.environ["E2E_APP"]
DEVCLOUD = os.environ["E2E_DEVCLOUD"]
WORK = pathlib.Path(os.environ["E2E_WORK"]) / "pause"
OUT = pathlib.Path(os.environ["E2E_OUT"])
DATA = pathlib.Path(os.environ["E2E_DATA_DIR"])
PAUSE_FILE = DATA / "recording_pause.json"
PHONE = "13755550002"
DEVICE = "e2e-pause-device"
KEY = "pause-stub-key"
INTERVAL = 10


def step(text):
    print(f"  {time.strftime('%H:%M:%S')} {text}", flush=True)


def start_cloud():
    seed = json.load(open(pathlib.Path(__file__).resolve().parents[2] / "tools/devcloud/seed.json",
                          encoding="utf-8"))
    seed["settings"].update({"interval_sec": INTERVAL, "ark_api_key": KEY})
    (WORK / "seed.json").write_text(json.dumps(seed, ensure_ascii=False), encoding="utf-8")
    log = open(WORK / "cloud.log", "w")
    proc = subprocess.Popen([DEVCLOUD, "--port", "0", "--db", str(WORK / "cloud.db"),
                             "--seed", str(WORK / "seed.json")], stdout=log, stderr=subprocess.STDOUT)
    text = lambda: (WORK / "cloud.log").read_text()  # noqa: E731
    wait_until(lambda: "listening on" in text(), 10, "devcloud to start")
    port = int(text().split("127.0.0.1:")[1].split()[0].strip("/"))
    return proc, f"http://127.0.0.1:{port}/api"


def cloud_call(api, path, fields):
    import urllib.request
    req = urllib.request.Request(f"{api}/{path}", data=json.dumps(fields).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as reply:
        return json.loads(reply.read())


def holds_still(stub, seconds, what):
    """No model call for `seconds` (more than two ticks)."""
    before = stub.count()
    time.sleep(seconds)
    assert stub.count() == before, f"{stub.count() - before} model call(s) {what}"


def test_pause():
    WORK.mkdir(parents=True, exist_ok=True)
    stub, mouse = ModelStub(), MouseMover()
    cloud, api = start_cloud()
    host = app = plain = None
    try:
        cloud_call(api, "user_register.php", {"phone": PHONE, "name": "暂停测试", "position": "测试工程师"})
        cloud_call(api, "device_bind.php", {"phone": PHONE, "device_id": DEVICE, "device_name": "端到端",
                                            "device_type": "Linux", "mac_address": None, "hostname": "e2e"})
        (DATA / ".device_id").write_text(DEVICE)
        (DATA / "user_config.json").unlink(missing_ok=True)
        PAUSE_FILE.unlink(missing_ok=True)
        os.environ["VANTOR_CLOUD_API_BASE"] = api
        os.environ["VANTOR_ARK_ENDPOINT"] = stub.endpoint
        host = TrayHost()
        tray_env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=host.address)

        step("0. signed out: the tray asks for attention")
        log = open(WORK / "signed-out.log", "w")
        plain = subprocess.Popen([APP], env=tray_env, stdout=log, stderr=subprocess.STDOUT)
        item = wait_until(lambda: (host.items() or [None])[0], 30, "the tray item")
        wait_until(lambda: host.item_property(item, "Status") == "NeedsAttention", 20, "the attention status")
        assert host.item_property(item, "Title") == "NorvaneAI日报助手 - 未在记录：未登录"
        assert host.item_property(item, "IconName").endswith("/kestrel_assistant-problem.png")
        assert host.item_property(item, "AttentionIconName").endswith("/kestrel_assistant-problem.png")
        plain.send_signal(signal.SIGINT)
        assert plain.wait(timeout=60) == 0
        log.close()
        wait_until(lambda: not host.has_owner(item[0]), 10, "the tray item to go")

        (DATA / "user_config.json").write_text(json.dumps(
            {"phone": PHONE, "name": "暂停测试", "position": "测试工程师", "department": None},
            ensure_ascii=False))
        mouse.moving.set()

        step("1. with a tray: recording, then paused from the tray menu")
        log = open(WORK / "tray.log", "w")
        plain = subprocess.Popen([APP], env=tray_env, stdout=log, stderr=subprocess.STDOUT)
        item = wait_until(lambda: len(host.items()) > 1 and host.items()[-1], 30, "the tray item")
        wait_until(lambda: stub.count() >= 1, 60, "a first capture", 0.5)
        wait_until(lambda: host.item_property(item, "Title") == "NorvaneAI日报助手 - 正在记录", 20,
                   "the title to say it records")
        assert host.item_property(item, "IconName").endswith("/kestrel_assistant.png")
        assert host.item_property(item, "Status") == "Active"
        entries = host.menu_entries(item)
        assert list(entries) == ["显示窗口", "暂停记录", "退出程序"], entries
        choices = host.menu_entries(item, entries["暂停记录"])
        assert list(choices) == ["暂停 15 分钟", "暂停 1 小时", "暂停到明天", "暂停直到手动恢复"], choices

        host.click(item, choices["暂停 1 小时"])
        wait_until(lambda: host.item_property(item, "IconName").endswith("/kestrel_assistant-paused.png"),
                   10, "the paused icon")
        title = host.item_property(item, "Title")
        assert title.startswith("NorvaneAI日报助手 - 已暂停记录，至 ") and title.endswith(" 自动恢复"), title
        assert list(host.menu_entries(item)) == ["显示窗口", "暂停记录", "恢复记录", "退出程序"]
        time.sleep(3)  # an analysis that was under way at the click ends
        holds_still(stub, 3 * INTERVAL, "while paused from the tray")
        stored = json.loads(PAUSE_FILE.read_text())
        assert stored["paused"] is True and stored["length"] == "1h", stored

        plain.send_signal(signal.SIGINT)
        assert plain.wait(timeout=60) == 0
        log.close()
        host.close()
        host = None

        step("2. started again: the pause holds, then ends by itself")
        stored["until_unix_ms"] = int((time.time() + 20) * 1000)
        PAUSE_FILE.write_text(json.dumps(stored))
        paused_at = stub.count()
        app = Driven()
        head = lambda: app.driver.find_element(By.CSS_SELECTOR, "[data-testid='recording-state']")  # noqa: E731
        WebDriverWait(app.driver, 60).until(lambda _: "已暂停记录，至" in head().text)
        assert head().get_attribute("data-state") == "paused"
        app.driver.save_screenshot(str(OUT / "pause-restarted.png"))
        while time.time() * 1000 < stored["until_unix_ms"] - 1000:
            assert stub.count() == paused_at, "a model call before the pause ended"
            time.sleep(0.5)
        wait_until(lambda: stub.count() > paused_at, 40, "a capture once the pause ended", 0.5)
        WebDriverWait(app.driver, 30).until(lambda _: head().get_attribute("data-state") == "recording")
        lines = app.driver.find_element(By.CSS_SELECTOR, "[data-testid='status-lines']")
        WebDriverWait(app.driver, 30).until(lambda _: "暂停时间已到，已恢复记录" in lines.text)
        assert not PAUSE_FILE.exists()

        step("3. through the page: paused until resumed")
        head().find_element(By.XPATH, ".//button[normalize-space(.)='暂停记录 ▾']").click()
        head().find_element(By.XPATH, ".//button[normalize-space(.)='暂停直到手动恢复']").click()
        WebDriverWait(app.driver, 20).until(lambda _: head().get_attribute("data-state") == "paused")
        time.sleep(3)
        held = stub.count()
        app.button("立即截图").click()
        WebDriverWait(app.driver, 20).until(lambda _: "记录已暂停，本次未截图" in lines.text)
        holds_still(stub, 2 * INTERVAL + 5, "while paused from the page")
        assert stub.count() == held
        app.button("恢复记录").click()
        wait_until(lambda: stub.count() > held, 40, "a capture after resuming", 0.5)
        WebDriverWait(app.driver, 20).until(lambda _: head().get_attribute("data-state") == "recording")
    except Exception:
        if app:
            try:
                app.driver.save_screenshot(str(OUT / "pause-failure.png"))
            except Exception:
                pass
        raise
    finally:
        mouse.stop.set()
        if app:
            app.close()
        if plain and plain.poll() is None:
            plain.kill()
            plain.wait()
        if host:
            host.close()
        cloud.send_signal(signal.SIGTERM)
        cloud.wait(timeout=30)
        stub.close()
        PAUSE_FILE.unlink(missing_ok=True)


def main():
    try:
        test_pause()
        print("ok - test_pause", flush=True)
    except Exception:
        print("FAILED - test_pause", flush=True)
        traceback.print_exc()
        for name in ("signed-out.log", "tray.log", "cloud.log"):
            path = WORK / name
            if path.exists():
                print(f"--- {name} (end)\n{path.read_text(errors='replace')[-3000:]}")
        driven = WORK.parent / "driven.log"
        if driven.exists():
            print(f"--- driven.log (end)\n{driven.read_text(errors='replace')[-3000:]}")
        sys.exit(1)


if __name__ == "__main__":
    main()
