"""The Wayland test session itself works: both outputs painted, the portal starts a
ScreenCast session through the chooser, and a session restored from its token asks nobody.
The program's own tests build on these facts, so when one of them breaks this test says
which part of the stack did.

Run with /usr/bin/python3 (it needs python3-gi)."""
import json
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from wayland_stack import WaylandStack  # noqa: E402

PROBE = pathlib.Path(__file__).resolve().parent / "portal_probe.py"


def probe(stack, token=None):
    argv = ["/usr/bin/python3", str(PROBE)] + ([token] if token else [])
    out = subprocess.run(argv, env=stack.env(), capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def main():
    with WaylandStack() as stack:
        outputs = json.loads(stack.swaymsg("-t", "get_outputs", "-r"))
        sizes = sorted((o["rect"]["width"], o["rect"]["height"]) for o in outputs)
        assert sizes == [(1024, 768), (1280, 720)], sizes
        assert stack.display, "Xwayland gave no DISPLAY"

        first = probe(stack)
        assert first["code"] == 0 and len(first["streams"]) == 1, first
        assert first["restore_token"], first
        assert stack.chooser_calls() == 1

        second = probe(stack)
        assert second["streams"][0][1]["size"] != first["streams"][0][1]["size"], \
            "the chooser should hand out the other output"

        restored = probe(stack, first["restore_token"])
        assert restored["code"] == 0, restored
        assert restored["streams"][0][1]["size"] == first["streams"][0][1]["size"]
        assert stack.chooser_calls() == 2, "a restored session must not ask"
    print("wayland stack: ok")


if __name__ == "__main__":
    main()
