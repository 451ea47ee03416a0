"""Starts one ScreenCast session through the portal, as a program would, and prints its
streams and restore token as JSON. The tests use it to check the stack itself.

Usage: portal_probe.py [--hold SECONDS] [RESTORE_TOKEN]
(run with /usr/bin/python3 on the stack's bus; --hold keeps the session open that long)
"""
import argparse
import json
import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0

    def request(self, method, args, signature, timeout=20):
        """Calls a portal method and waits for its Request's Response: (code, results)."""
        self.counter += 1
        token = f"probe{self.counter}"
        handle = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        loop = GLib.MainLoop()
        answer = {}

        def on_response(_bus, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()
            loop.quit()

        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response",
                                        handle, None, Gio.DBusSignalFlags.NONE, on_response)
        args[-1]["handle_token"] = GLib.Variant("s", token)
        self.bus.call_sync(PORTAL, PATH, SCREENCAST, method, GLib.Variant(signature, args),
                           None, Gio.DBusCallFlags.NONE, -1, None)
        GLib.timeout_add_seconds(timeout, loop.quit)
        loop.run()
        self.bus.signal_unsubscribe(sub)
        if "code" not in answer:
            raise SystemExit(f"portal_probe: no answer to {method}")
        return answer["code"], answer["results"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hold", type=float, default=0)
    parser.add_argument("restore_token", nargs="?")
    args = parser.parse_args()
    portal = Portal()
    code, results = portal.request(
        "CreateSession", [{"session_handle_token": GLib.Variant("s", "probesession")}],
        "(a{sv})")
    if code != 0:
        raise SystemExit(f"portal_probe: CreateSession answered {code}")
    session = results["session_handle"]
    options = {"types": GLib.Variant("u", 1), "multiple": GLib.Variant("b", True),
               "cursor_mode": GLib.Variant("u", 1), "persist_mode": GLib.Variant("u", 2)}
    if args.restore_token:
        options["restore_token"] = GLib.Variant("s", args.restore_token)
    code, _ = portal.request("SelectSources", [session, options], "(oa{sv})")
    if code != 0:
        raise SystemExit(f"portal_probe: SelectSources answered {code}")
    code, results = portal.request("Start", [session, "", {}], "(osa{sv})")
    print(json.dumps({"code": code, "streams": [[node, props] for node, props in
                                                 results.get("streams", [])],
                      "restore_token": results.get("restore_token")}), flush=True)
    time.sleep(args.hold)


if __name__ == "__main__":
    main()
