#!/usr/bin/python3
"""Prints the proportional set size (PSS) of the program and all its processes (the
WebKit web and network processes included) with the window shown and then hidden.
Goals: at most 200 MB shown, at most 150 MB hidden.

The program is measured as a user has it: signed in, on its dashboard. The script starts
devcloud from the same build, signs in once through WebKitWebDriver (--automation), then
starts the program as a user would and measures that run. The identity files that the
development layout keeps in the source root are put aside and restored. Without devcloud,
WebKitWebDriver or Selenium it measures the signed-out login page and says so.

Usage: scripts/measure_memory.py [path/to/Kestrel_Assistant]  (default: the run command's
build, build/release, else build/dev). Starts Xvfb when there is no display."""
import importlib.util
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
from running_program import has_ended, program_processes, visible_window, web_processes  # noqa: E402
GOAL_SHOWN_MB = 200
GOAL_HIDDEN_MB = 150
SEEDED_PHONE = "13800000000"  # devcloud's seeded user (tools/devcloud/seed.json)
# The development layout keeps these in the source root.
IDENTITY_FILES = ("user_config.json", ".device_id", ".device_seed", "idle_buffer.json",
                  "config.json", "update_state.json", "settings_cache.json", "activity_outbox.db",
                  "activity_outbox.db-wal", "activity_outbox.db-shm")


def pss_kb(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def report(label, pid, goal_mb):
    total = 0
    parts = []
    for p, name in program_processes(pid):
        kb = pss_kb(p)
        total += kb
        parts.append(f"{name}={kb / 1024:.1f}")
    mb = total / 1024
    verdict = "ok" if mb <= goal_mb else "OVER"
    print(f"{label}: PSS {mb:.1f} MB (goal <= {goal_mb} MB, {verdict}) [{', '.join(parts)}]",
          flush=True)
    return mb


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def start_xvfb(started, env):
    display = next(f":{n}" for n in range(130, 160)
                   if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))
    started.append(subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten",
                                     "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    env["DISPLAY"] = display
    os.environ["DISPLAY"] = display
    for _ in range(50):
        if os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            break
        time.sleep(0.1)


def start_devcloud(binary, work, started, env):
    """devcloud from the program's build on a free loopback port; False when it is not built."""
    devcloud = pathlib.Path(binary).parent / "tools/devcloud/devcloud"
    if not devcloud.exists():
        return False
    log = work / "devcloud.log"
    started.append(subprocess.Popen([str(devcloud), "--port", "0", "--db", str(work / "devcloud.db"),
                                     "--seed", str(ROOT / "tools/devcloud/seed.json")],
                                    stdout=log.open("w"), stderr=subprocess.STDOUT))
    for _ in range(100):
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", log.read_text())
        if match:
            env["VANTOR_CLOUD_API_BASE"] = match.group(1) + "/api"
            env["VANTOR_ARK_ENDPOINT"] = match.group(1) + "/api/v3/responses"
            return True
        time.sleep(0.1)
    sys.exit("devcloud did not start: " + log.read_text()[-500:])


def sign_in(binary, work, env):
    """Signs in with devcloud's seeded user and binds this computer, through the page, in a
    driven run of the program; the identity files it writes make the next run start signed in."""
    from program_driver import drive_program
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait

    os.environ.update(env)  # the driver starts the program with this environment
    wrapper = work / "driven.sh"  # keeps the driven program's output
    pid_file = work / "driven.pid"
    wrapper.write_text(f"#!/bin/sh\necho $$ >'{pid_file}'\n"
                       f"exec '{binary}' \"$@\" >'{work}/driven.log' 2>&1\n")
    wrapper.chmod(0o755)
    driver = drive_program(wrapper, work / "webdriver.log")
    wait = WebDriverWait(driver, 30)

    def field(label):
        target = wait.until(EC.presence_of_element_located(
            (By.XPATH, f"//label[contains(., '{label}')]"))).get_attribute("for")
        return driver.find_element(By.ID, target)

    def click(name):
        wait.until(EC.element_to_be_clickable(
            (By.XPATH, f"//button[normalize-space(.)='{name}']"))).click()

    try:
        field("手机号").send_keys(SEEDED_PHONE)
        click("登录")
        field("设备名称")
        click("绑定设备")
        wait.until(EC.visibility_of_element_located(
            (By.XPATH, "//*[contains(normalize-space(.), '控制台')]")))
    except Exception:
        sys.stderr.write((work / "driven.log").read_text()[-2000:])
        raise
    finally:
        try:
            driver.quit()
        except WebDriverException:
            pass  # the window closes with the session
    # Its pages would otherwise count half to each run.
    pid = int(pid_file.read_text())
    if not wait_for(lambda: has_ended(pid), 30):
        os.kill(pid, signal.SIGKILL)


def measure(binary, env):
    # A desktop with a tray, where closing the window hides it (without one it is only
    # minimised, and a minimised window keeps its page).
    from tray_host import TrayHost
    host = TrayHost()
    env = dict(env, DBUS_SESSION_BUS_ADDRESS=host.address)
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        for _ in range(100):
            window = visible_window(app.pid)
            if window:
                break
            time.sleep(0.1)
        if not window:
            sys.exit("the window did not appear")
        if not wait_for(lambda: web_processes(app.pid), 30):
            sys.exit("the page's web process did not start")
        # Loaded, settled, and past the page process's first memory check (every 10 s).
        time.sleep(25)
        shown = report("窗口显示", app.pid, GOAL_SHOWN_MB)
        subprocess.run([sys.executable, str(ROOT / "tests/e2e/wm_close.py"), window], check=True)
        # Hidden, the program gives the page's web process back after a short while.
        if not wait_for(lambda: not web_processes(app.pid), 60):
            print("（页面进程未退出）", flush=True)
        time.sleep(3)
        hidden = report("窗口隐藏", app.pid, GOAL_HIDDEN_MB)
        return 0 if shown <= GOAL_SHOWN_MB and hidden <= GOAL_HIDDEN_MB else 1
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.kill()
        host.close()


def main():
    default = next((p for p in (ROOT / "build/release/Kestrel_Assistant",
                                ROOT / "build/dev/Kestrel_Assistant") if p.exists()),
                   ROOT / "build/release/Kestrel_Assistant")
    binary = str(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else default).resolve())
    started = []
    env = dict(os.environ)
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-memory."))
    aside = work / "aside"
    aside.mkdir()
    for name in IDENTITY_FILES:
        if (ROOT / name).exists():
            shutil.move(ROOT / name, aside / name)
    try:
        if not env.get("DISPLAY"):
            start_xvfb(started, env)
        can_sign_in = shutil.which("WebKitWebDriver") and importlib.util.find_spec("selenium")
        if can_sign_in and start_devcloud(binary, work, started, env):
            sign_in(binary, work, env)
            print("已登录，测量控制台页面", flush=True)
        else:
            print("未登录（缺少 devcloud、WebKitWebDriver 或 Selenium），测量登录页面", flush=True)
        status = measure(binary, env)
    finally:
        for proc in reversed(started):
            proc.terminate()
            proc.wait()
        for name in IDENTITY_FILES:
            (ROOT / name).unlink(missing_ok=True)
            if (aside / name).exists():
                shutil.move(aside / name, ROOT / name)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    if not shutil.which("xdotool"):
        sys.exit("xdotool is needed (bash scripts/setup.sh)")
    main()
