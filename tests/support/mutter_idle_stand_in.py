"""A STAND-IN for GNOME's idle monitor, for tests only: it is not Mutter. It follows the
interface the real one offers on the session bus (name and interface
org.gnome.Mutter.IdleMonitor, object /org/gnome/Mutter/IdleMonitor/Core, method
GetIdletime -> t, the milliseconds since the last user input), so the program's GNOME path
can be tested on a private bus without a GNOME session.

    mutter_idle_stand_in.py <idle-file> <ready-file>

Each GetIdletime call answers the number in <idle-file>; the word "fail" there makes it
answer with a D-Bus error instead. <ready-file> is written once the name is owned.
Connects to the bus in DBUS_SESSION_BUS_ADDRESS.
"""
import pathlib
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE_XML = """<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg name="idletime" type="t" direction="out"/></method>
  </interface>
</node>"""


def main():
    idle_file = pathlib.Path(sys.argv[1])
    ready_file = pathlib.Path(sys.argv[2])
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]

    def on_call(_conn, _sender, _path, _iface, method, _params, invocation):
        text = idle_file.read_text().strip() if idle_file.exists() else "fail"
        if method != "GetIdletime" or text == "fail":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "stand-in told to fail")
            return
        invocation.return_value(GLib.Variant("(t)", (int(text),)))

    bus.register_object("/org/gnome/Mutter/IdleMonitor/Core", info, on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.gnome.Mutter.IdleMonitor",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: ready_file.write_text("ready\n"), None)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
