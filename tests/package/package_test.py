#!/usr/bin/python3
"""Checks of the built Debian package: its contents and metadata, then the unpacked program
started as an installed one would be (the /usr/bin link, HOME of its own), signed in through
its page, one capture, and quit with status 0, writing nothing outside HOME."""
import os
import pathlib
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from program_driver import drive_program  # noqa: E402
from running_program import wait_until  # noqa: E402

DEB = pathlib.Path(sys.argv[1])
DEVCLOUD = sys.argv[2]
SEED = HERE.parent.parent / "tools/devcloud/seed.json"
PHONE = "13800000000"  # the seeded user
# Lintian findings we accept, with why: a proprietary program built by CPack.
ACCEPTED = {
    "no-manual-page",                      # a desktop program without command-line use
    "binary-without-manpage",              # the same, older name
    "initial-upload-closes-no-bugs",       # not a Debian upload
    "debian-changelog-line-too-short",     # the generated one-line changelog
    "package-name-doesnt-match-sonames",   # the private speech stand-in
    "no-symbols-control-file",             # the same: not a public library
    "exit-in-shared-library",              # the stand-in's entry points do nothing
    "custom-library-search-path",          # the program's run path to its stand-in
    "shared-library-lacks-prerequisites",  # the stand-in needs no library, not even libc
    "spelling-error-in-binary",            # words inside WebKit and GTK strings we link
}

started = []


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def check_contents(unpacked):
    app_dir = unpacked / "usr/lib/kestrel-assistant"
    for rel in ["Kestrel_Assistant", "webui/dist/index.html", "assets/logo_64x64.png",
                "speech-stand-in/libflite.so.1"]:
        assert (app_dir / rel).exists(), rel
    link = unpacked / "usr/bin/kestrel-assistant"
    assert link.is_symlink() and os.readlink(link) == "../lib/kestrel-assistant/Kestrel_Assistant", link
    for size in ["48x48", "128x128", "256x256"]:
        assert (unpacked / f"usr/share/icons/hicolor/{size}/apps/kestrel-assistant.png").exists(), size
    assert (unpacked / "usr/share/icons/hicolor/scalable/apps/kestrel-assistant.svg").exists()
    desktop = unpacked / "usr/share/applications/kestrel-assistant.desktop"
    run(["desktop-file-validate", str(desktop)])
    text = desktop.read_text(encoding="utf-8")
    assert "Name[zh_CN]=NorvaneAI日报助手" in text and "StartupWMClass=kestrel-assistant" in text
    run(["appstreamcli", "validate", "--no-net",
         str(unpacked / "usr/share/metainfo/ai.norvane.KestrelAssistant.metainfo.xml")])
    depends = run(["dpkg-deb", "-f", str(DEB), "Depends"]).stdout
    for lib in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4"]:
        assert lib in depends, depends
    print(f"package: contents, desktop entry and metadata fine; Depends: {depends.strip()}", flush=True)


def check_lintian():
    out = subprocess.run(["lintian", "--no-tag-display-limit", str(DEB)], capture_output=True,
                         text=True).stdout
    errors, accepted, other = [], [], []
    for line in out.splitlines():
        m = re.match(r"([EWIPX]): \S+: (\S+)", line)
        if not m:
            continue
        kind, tag = m.groups()
        if kind == "E":
            errors.append(line)
        elif tag in ACCEPTED:
            accepted.append(line)
        elif kind == "W":
            other.append(line)
    for line in accepted:
        print(f"package: lintian (accepted) {line}", flush=True)
    for line in other:
        print(f"package: lintian warning {line}", flush=True)
    assert not errors, "lintian errors:\n" + "\n".join(errors)


def start_devcloud(work, env):
    log = work / "devcloud.log"
    started.append(subprocess.Popen([DEVCLOUD, "--port", "0", "--db", str(work / "devcloud.db"),
                                     "--seed", str(SEED)], stdout=log.open("w"),
                                    stderr=subprocess.STDOUT))
    base = wait_until(lambda: re.search(r"listening on (http://127\.0\.0\.1:\d+)", log.read_text()),
                      10, "devcloud").group(1)
    env["VANTOR_CLOUD_API_BASE"] = base + "/api"
    env["VANTOR_ARK_ENDPOINT"] = base + "/api/v3/responses"


def start_xvfb(work, env):
    for n in range(230, 280):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            break
    started.append(subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                    stderr=(work / "xvfb.log").open("w")))
    wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, "Xvfb")
    env["DISPLAY"] = f":{n}"


def tree(path):
    return sorted((str(p.relative_to(path)), p.stat().st_mtime_ns if p.is_file() else 0)
                  for p in path.rglob("*"))


def run_installed(unpacked, work):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR")}
    home = work / "home"
    home.mkdir()
    env["HOME"] = str(home)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    start_devcloud(work, env)
    start_xvfb(work, env)
    before_root = tree(unpacked)
    checkout = HERE.parent.parent
    before_checkout = {p.name for p in checkout.iterdir()}

    status = work / "app.status"
    wrapper = work / "installed.sh"
    # WebKitWebDriver hands the program its own variables (the inspector's address): keep
    # what arrives and set only the user's side of the environment.
    exports = "".join(f"export {k}='{env[k]}'\n" for k in
                      ("HOME", "DISPLAY", "VANTOR_CLOUD_API_BASE", "VANTOR_ARK_ENDPOINT"))
    wrapper.write_text("#!/bin/bash\n"
                       "unset DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME XDG_RUNTIME_DIR\n"
                       + exports +
                       f"'{unpacked}/usr/bin/kestrel-assistant' \"$@\" >'{work}/app.log' 2>&1 &\n"
                       "pid=$!\ntrap 'kill -TERM $pid' TERM\nwait $pid\nst=$?\n"
                       f"echo $st >'{status}'\n")
    wrapper.chmod(0o755)
    os.environ.update({"DISPLAY": env["DISPLAY"]})
    driver = drive_program(wrapper, work / "webdriver.log")
    wait = WebDriverWait(driver, 40)

    def field(label):
        target = wait.until(EC.presence_of_element_located(
            (By.XPATH, f"//label[contains(., '{label}')]"))).get_attribute("for")
        return driver.find_element(By.ID, target)

    def click(name):
        wait.until(EC.element_to_be_clickable(
            (By.XPATH, f"//button[normalize-space(.)='{name}']"))).click()

    def log_rows():
        with sqlite3.connect(f"file:{work / 'devcloud.db'}?mode=ro", uri=True, timeout=5) as db:
            return db.execute("SELECT COUNT(*) FROM logs").fetchone()[0]

    try:
        field("手机号").send_keys(PHONE)
        click("登录")
        field("设备名称")
        click("绑定设备")
        wait.until(EC.visibility_of_element_located(
            (By.XPATH, "//*[contains(normalize-space(.), '控制台')]")))
        before = log_rows()
        click("立即截图")
        wait_until(lambda: log_rows() > before, 60, "the captured record in devcloud")
        click("退出")
        dialog = wait.until(EC.visibility_of_element_located((By.CSS_SELECTOR, "[role='dialog']")))
        try:
            dialog.find_element(By.XPATH, ".//button[normalize-space(.)='退出程序']").click()
        except Exception:
            pass  # the window may be gone before the click is answered
        code = wait_until(lambda: status.exists() and status.read_text().strip(), 60, "the exit")
        assert code == "0", f"exit status {code}\n" + (work / "app.log").read_text()[-2000:]
    except Exception:
        sys.stderr.write((work / "app.log").read_text()[-3000:] if (work / "app.log").exists() else "")
        raise
    finally:
        try:
            driver.quit()
        except Exception:
            pass

    assert (home / ".vantor_activity/user_config.json").exists(), "no sign-in state in HOME"
    assert tree(unpacked) == before_root, "the program wrote into its installed folders"
    assert {p.name for p in checkout.iterdir()} == before_checkout, "it wrote into the checkout"
    print("package: the installed program signed in, captured once and quit with status 0",
          flush=True)


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrel-package."))
    try:
        unpacked = work / "root"
        run(["dpkg-deb", "-x", str(DEB), str(unpacked)])
        check_contents(unpacked)
        check_lintian()
        run_installed(unpacked, work)
    finally:
        for p in started:
            p.terminate()
        for p in started:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", str(work)])
    print("package: all checks passed", flush=True)


if __name__ == "__main__":
    main()
