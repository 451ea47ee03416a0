#!/usr/bin/python3
"""End-to-end tests of the real program under Xvfb against devcloud (started by run.sh).

1. Driven by WebKitWebDriver (--automation): register, bind the device, capture now, find
   the record in the day view, create a daily report and see it completed, read the
   dashboard's status lines, quit with exit status 0.
2. Started as a user would: the window shows the UI with Chinese text; with no tray on the
   desktop, the window manager's close request leaves the window reachable (minimised) and
   the program keeps recording; Ctrl+C stops it.
3. On a desktop with a tray (a StatusNotifierWatcher on a session bus of the test's own):
   the tray item appears with its title, icon and menu; closing hides the window;
   "显示窗口" brings the hidden window back with its page; a second start shows the hidden
   window and ends with status 0; "退出程序" ends the program with status 0.
Tests 1 and 2 run without a session bus, so the program runs without tray.
"""
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import time
import traceback

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from running_program import program_processes, visible_window, wait_until, web_processes
from program_driver import drive_program
from tray_host import TrayHost

APP = os.environ["E2E_APP"]
WORK = pathlib.Path(os.environ["E2E_WORK"])
OUT = pathlib.Path(os.environ["E2E_OUT"])
DB = os.environ["E2E_DB"]
HERE = pathlib.Path(__file__).resolve().parent
PHONE = "13712345678"


def log_count():
    with sqlite3.connect(f"file:{DB}?mode=ro", uri=True, timeout=5) as db:
        return db.execute("SELECT COUNT(*) FROM logs").fetchone()[0]


def has_chinese(text):
    return any("\u4e00" <= ch <= "\u9fff" for ch in text)


def png_colours(path):
    """Distinct colours of a PNG, counted with ImageMagick (installed by setup.sh)."""
    out = subprocess.run(["identify", "-format", "%k", str(path)], capture_output=True,
                         text=True, check=True).stdout
    return int(out.strip() or 0)


class Driven:
    """The program started by WebKitWebDriver, through a wrapper that keeps its exit status."""

    def __init__(self):
        self.status_file = WORK / "app.status"
        self.status_file.unlink(missing_ok=True)
        wrapper = WORK / "app-wrapper.sh"
        wrapper.write_text(
            "#!/bin/bash\n"
            f"'{APP}' \"$@\" >'{WORK}/driven.log' 2>&1 &\n"
            "pid=$!\n"
            f"echo $pid >'{WORK}/app.pid'\n"
            "trap 'kill -TERM $pid' TERM\n"
            "while kill -0 $pid 2>/dev/null; do wait $pid; st=$?; done\n"
            f"echo $st >'{self.status_file}'\n")
        wrapper.chmod(0o755)
        self.driver = drive_program(wrapper, WORK / "webdriver.log")
        self.wait = WebDriverWait(self.driver, 30)

    def text_visible(self, text, timeout=30):
        return WebDriverWait(self.driver, timeout).until(EC.visibility_of_element_located(
            (By.XPATH, f"//*[contains(normalize-space(.), '{text}') and not(*[contains(normalize-space(.), '{text}')])]")))

    def field(self, label):
        target = self.driver.find_element(By.XPATH, f"//label[contains(., '{label}')]").get_attribute("for")
        return self.driver.find_element(By.ID, target)

    def button(self, name):
        return self.wait.until(EC.element_to_be_clickable(
            (By.XPATH, f"//button[normalize-space(.)='{name}' or @aria-label='{name}']")))

    def route(self, hash_route):
        self.driver.execute_script(f"window.location.hash = '{hash_route}'")

    def testid(self, name, timeout=30):
        return WebDriverWait(self.driver, timeout).until(
            EC.presence_of_element_located((By.CSS_SELECTOR, f"[data-testid='{name}']")))

    def close(self):
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        # Ending the session does not always end the program; one left running would answer
        # the next start as the single instance. It is ours: end it by its PID.
        try:
            pid = int((WORK / "app.pid").read_text())
        except (OSError, ValueError):
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not self._ended(pid):
                time.sleep(0.2)
            if self._ended(pid):
                return
            os.kill(pid, sig)

    @staticmethod
    def _ended(pid):
        try:
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return True
        return state in ("Z", "X")


def test_driven_session():
    app = Driven()
    d = app.driver
    try:
        assert d.current_url.startswith("app://localhost/"), d.current_url
        app.text_visible("欢迎回来")

        app.field("手机号").send_keys(PHONE)
        app.button("登录").click()
        app.text_visible("创建账号")
        app.field("姓名").send_keys("王小明")
        app.field("岗位").send_keys("测试工程师")
        app.button("注册并继续").click()
        app.text_visible("绑定这台电脑")
        name = app.field("设备名称")
        name.clear()
        name.send_keys("端到端测试电脑")
        app.button("绑定设备").click()
        app.text_visible("NorvaneAI日报助手 控制台")
        # No session bus here, so no tray: the program says so in its status lines.
        lines = app.testid("status-lines")
        WebDriverWait(d, 30).until(
            lambda _: "系统托盘未启用，未能加载 libayatana-appindicator3" in lines.text)

        before = log_count()
        app.button("立即截图").click()
        wait_until(lambda: log_count() > before, 60, "the captured record in the cloud")

        app.route("#/logs")
        timeline = app.testid("timeline")
        WebDriverWait(d, 30).until(lambda _: timeline.find_elements(By.TAG_NAME, "button"))
        timeline.find_elements(By.TAG_NAME, "button")[0].click()
        record = app.testid("record")
        WebDriverWait(d, 30).until(lambda _: "devcloud 模型桩" in record.text)

        app.route("#/reports")
        app.button("生成日报").click()
        WebDriverWait(d, 90, poll_frequency=1).until(
            lambda _: any("已完成" in item.text
                          for item in d.find_elements(By.CSS_SELECTOR, "[data-testid='report-item']")))

        app.route("#/dashboard")
        lines = app.testid("status-lines")
        WebDriverWait(d, 30).until(lambda _: "AI 分析完成" in lines.text)
        assert has_chinese(lines.text), lines.text
        d.save_screenshot(str(OUT / "dashboard.png"))

        app.button("退出").click()
        dialog = app.wait.until(EC.visibility_of_element_located((By.CSS_SELECTOR, "[role='dialog']")))
        try:
            dialog.find_element(By.XPATH, ".//button[normalize-space(.)='退出程序']").click()
        except WebDriverException:
            pass  # the window may be gone before the click is answered
        status = wait_until(lambda: app.status_file.exists() and app.status_file.read_text().strip(),
                            60, "the program to end")
        assert status == "0", f"exit status {status}"
    except Exception:
        try:
            d.save_screenshot(str(OUT / "failure.png"))
        except WebDriverException:
            pass
        raise
    finally:
        app.close()


def test_window_without_tray_stays_reachable_and_recording_goes_on():
    log = open(WORK / "plain.log", "w")
    app = subprocess.Popen([APP], stdout=log, stderr=subprocess.STDOUT)
    try:
        window = wait_until(lambda: visible_window(app.pid), 30, "the window")
        time.sleep(5)  # the page renders
        shot = OUT / "window.png"
        subprocess.run(["import", "-window", "root", str(shot)], check=True)
        assert png_colours(shot) > 50, "the window looks blank"
        # WebKit's processes run with the program's speech stand-in, not the system's flite
        # and its voices (megabytes of relocated tables in each process).
        for pid, _ in program_processes(app.pid):
            try:
                maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
            except OSError:
                continue  # ended meanwhile
            real = [line.split()[-1] for line in maps.splitlines() if "/libflite" in line
                    and "/speech-stand-in/" not in line]
            assert not real, f"process {pid} loaded {sorted(set(real))}"

        # No tray on this desktop: closing minimises the window instead of hiding it, so it
        # can still be found (this bare X server has no window manager to iconify it, so it
        # stays on screen).
        subprocess.run([sys.executable, str(HERE / "wm_close.py"), window], check=True)
        time.sleep(3)
        assert app.poll() is None, "closing the window ended the program"
        assert visible_window(app.pid) == window, "the window was hidden with no tray to find it"

        # Left alone for a while, the program lives on and keeps capturing.
        time.sleep(12)
        assert app.poll() is None, "the program ended while hidden"
        before = log_count()
        wait_until(lambda: log_count() > before, 45, "a capture while the window is hidden", 1)
        assert app.poll() is None

        app.send_signal(signal.SIGINT)
        assert app.wait(timeout=30) == 0
        text = (WORK / "plain.log").read_text()
        assert "正在停止服务..." in text, text[-500:]
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        log.close()


def test_tray_brings_the_window_back_and_quits():
    host = TrayHost()
    log = open(WORK / "tray.log", "w")
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=host.address)
    app = subprocess.Popen([APP], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = wait_until(lambda: visible_window(app.pid), 30, "the window")
        item = wait_until(lambda: (host.items() or [None])[0], 30, "the tray item")
        assert host.item_property(item, "Id") == "kestrel_assistant"
        assert host.item_property(item, "Title").startswith("NorvaneAI日报助手 - ")
        icon = pathlib.Path(host.item_property(item, "IconName"))
        assert icon.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", icon
        entries = host.menu_entries(item)
        assert list(entries) == ["显示窗口", "暂停记录", "退出程序"], entries

        # Closed, the window hides; a while later its page's web process is given back.
        subprocess.run([sys.executable, str(HERE / "wm_close.py"), window], check=True)
        wait_until(lambda: visible_window(app.pid) is None, 10, "the window to hide")
        wait_until(lambda: len(web_processes(app.pid)) == 0, 20, "the hidden page to be given back")

        host.click(item, entries["显示窗口"])
        wait_until(lambda: visible_window(app.pid), 10, "the window to come back")
        wait_until(lambda: len(web_processes(app.pid)) == 1, 20, "the page to load again")
        time.sleep(3)  # the page renders
        shot = OUT / "window-again.png"
        subprocess.run(["import", "-window", "root", str(shot)], check=True)
        assert png_colours(shot) > 50, "the window came back blank"

        # A second start in the same session shows the running copy's window and ends.
        subprocess.run([sys.executable, str(HERE / "wm_close.py"), window], check=True)
        wait_until(lambda: visible_window(app.pid) is None, 10, "the window to hide again")
        second = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        assert second.returncode == 0, second.stdout[-500:] + second.stderr[-500:]
        assert "已在运行" in second.stdout, second.stdout[-500:]
        wait_until(lambda: visible_window(app.pid), 10, "the running copy's window to show")
        assert app.poll() is None

        # Quitting from the menu stops the tray (and the end of the program stops it again).
        host.click(item, entries["退出程序"])
        assert app.wait(timeout=60) == 0
        wait_until(lambda: not host.has_owner(item[0]), 10, "the tray item to go")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        log.close()
        host.close()


def main():
    tests = [test_driven_session, test_window_without_tray_stays_reachable_and_recording_goes_on,
             test_tray_brings_the_window_back_and_quits]
    only = os.environ.get("E2E_ONLY")
    if only:
        tests = [t for t in tests if t.__name__ == only]
    passed = failed = 0
    for test in tests:
        try:
            test()
            passed += 1
            print(f"ok - {test.__name__}", flush=True)
        except Exception:
            failed += 1
            print(f"FAILED - {test.__name__}", flush=True)
            traceback.print_exc()
            for name in ("driven.log", "plain.log", "tray.log", "webdriver.log"):
                path = WORK / name
                if path.exists():
                    print(f"--- {name} (end)\n{path.read_text(errors='replace')[-3000:]}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
