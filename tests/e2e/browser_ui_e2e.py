#!/usr/bin/python3
"""End-to-end test of the browser-hosted window: the real program with --browser-ui under
Xvfb against devcloud (started by run.sh), its page driven in Chromium by chromedriver.

The program opens its page through the system opener; stand-ins first on PATH say that
Chromium is the default browser and record the app window the program asks for, so the
test's own Chromium (under Selenium) opens that same address. Sign in, see the dashboard,
capture now and find the record in the cloud, then quit from the page: the program ends
with status 0. Started again, a console interrupt ends it with status 0 too.
"""
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import time
import traceback
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from running_program import wait_until

APP = os.environ["E2E_APP"]
WORK = pathlib.Path(os.environ["E2E_WORK"]) / "browser-ui"
OUT = pathlib.Path(os.environ["E2E_OUT"])
DB = os.environ["E2E_DB"]
PHONE = "13712340099"


def log_count():
    with sqlite3.connect(f"file:{DB}?mode=ro", uri=True, timeout=5) as db:
        return db.execute("SELECT COUNT(*) FROM logs").fetchone()[0]


def stand_in_opener(bin_dir, opened):
    """xdg-settings names Chromium the default browser; `chromium` records its arguments."""
    bin_dir.mkdir(parents=True, exist_ok=True)
    (bin_dir / "xdg-settings").write_text(
        "#!/bin/sh\n[ \"$1 $2\" = 'get default-web-browser' ] && echo chromium.desktop\n")
    for name in ("chromium", "xdg-open"):
        (bin_dir / name).write_text(f"#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >>'{opened}'\n")
    for path in bin_dir.iterdir():
        path.chmod(0o755)


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--no-first-run",
                f"--user-data-dir={WORK / 'chromium-profile'}", "--window-size=1400,900"):
        options.add_argument(arg)
    service = Service(executable_path="/usr/bin/chromedriver",
                      log_path=str(WORK / "chromedriver.log"))
    return webdriver.Chrome(service=service, options=options)


def text_visible(d, text, timeout=30):
    return WebDriverWait(d, timeout).until(EC.visibility_of_element_located(
        (By.XPATH, f"//*[contains(normalize-space(.), '{text}') and not(*[contains(normalize-space(.), '{text}')])]")))


def field(d, label):
    target = d.find_element(By.XPATH, f"//label[contains(., '{label}')]").get_attribute("for")
    return d.find_element(By.ID, target)


def button(d, name):
    return WebDriverWait(d, 30).until(EC.element_to_be_clickable(
        (By.XPATH, f"//button[normalize-space(.)='{name}' or @aria-label='{name}']")))


def status_of(url, headers):
    request = urllib.request.Request(url, data=b'{"method":"get_bootstrap"}', headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code


def start_program(opened, log):
    WORK.mkdir(parents=True, exist_ok=True)
    opened.unlink(missing_ok=True)
    stand_in_opener(WORK / "bin", opened)
    env = dict(os.environ, PATH=f"{WORK / 'bin'}:{os.environ['PATH']}")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return subprocess.Popen([APP, "--browser-ui"], env=env, stdout=log, stderr=subprocess.STDOUT)


def test_browser_ui_session():
    WORK.mkdir(parents=True, exist_ok=True)
    opened = WORK / "opened.txt"
    log = open(WORK / "program.log", "w")
    app = start_program(opened, log)
    d = None
    try:
        line = wait_until(lambda: opened.exists() and opened.read_text().strip(), 60,
                          "the program to open its page")
        command, _, arg = line.splitlines()[0].partition(" ")
        assert command.endswith("/chromium") and arg.startswith("--app=http://127.0.0.1:"), line
        url = arg[len("--app="):]
        assert "#kestrel-secret=" in url, "the address carries no secret"
        secret = url.split("#kestrel-secret=", 1)[1]
        base = url.split("#", 1)[0].rstrip("/")
        assert secret not in (WORK / "program.log").read_text(), "the secret reached the log"

        # Without the secret, or from another site, the program answers nothing.
        origin = {"Origin": base, "Content-Type": "application/json"}
        assert status_of(base + "/bridge/call", origin) == 403
        assert status_of(base + "/bridge/call", dict(origin, Origin="http://evil.example",
                                                     **{"X-Kestrel-Secret": secret})) == 403

        d = chromium()
        d.get(url)
        text_visible(d, "欢迎回来")
        # The page took the secret out of its address at once.
        assert "kestrel-secret" not in d.current_url, d.current_url

        field(d, "手机号").send_keys(PHONE)
        button(d, "登录").click()
        text_visible(d, "创建账号")
        field(d, "姓名").send_keys("李浏览")
        field(d, "岗位").send_keys("测试工程师")
        button(d, "注册并继续").click()
        text_visible(d, "绑定这台电脑")
        name = field(d, "设备名称")
        name.clear()
        name.send_keys("浏览器窗口测试电脑")
        button(d, "绑定设备").click()
        text_visible(d, "NorvaneAI日报助手 控制台")
        assert "演示模式" not in d.find_element(By.TAG_NAME, "body").text

        before = log_count()
        button(d, "立即截图").click()
        wait_until(lambda: log_count() > before, 60, "the captured record in the cloud")
        d.save_screenshot(str(OUT / "browser-ui-dashboard.png"))

        button(d, "退出").click()
        dialog = WebDriverWait(d, 30).until(
            EC.visibility_of_element_located((By.CSS_SELECTOR, "[role='dialog']")))
        dialog.find_element(By.XPATH, ".//button[normalize-space(.)='退出程序']").click()
        assert app.wait(timeout=60) == 0
    except Exception:
        if d is not None:
            try:
                d.save_screenshot(str(OUT / "browser-ui-failure.png"))
            except WebDriverException:
                pass
        raise
    finally:
        if d is not None:
            try:
                d.quit()
            except WebDriverException:
                pass
        if app.poll() is None:
            app.kill()
            app.wait()
        log.close()


def test_console_interrupt_ends_the_program():
    WORK.mkdir(parents=True, exist_ok=True)
    opened = WORK / "opened.txt"
    log = open(WORK / "interrupt.log", "w")
    app = start_program(opened, log)
    try:
        wait_until(lambda: opened.exists() and opened.read_text().strip(), 60,
                   "the program to open its page")
        app.send_signal(signal.SIGINT)
        assert app.wait(timeout=60) == 0
        assert "正在停止服务..." in (WORK / "interrupt.log").read_text()
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        log.close()


def main():
    failed = 0
    for test in (test_browser_ui_session, test_console_interrupt_ends_the_program):
        try:
            test()
            print(f"ok - {test.__name__}", flush=True)
        except Exception:
            failed += 1
            print(f"FAILED - {test.__name__}", flush=True)
            traceback.print_exc()
            for name in ("program.log", "interrupt.log", "chromedriver.log"):
                path = WORK / name
                if path.exists():
                    print(f"--- {name} (end)\n{path.read_text(errors='replace')[-3000:]}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
