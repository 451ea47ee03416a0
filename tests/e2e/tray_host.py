"""A desktop's tray as the program meets it: a session bus of our own with a
StatusNotifierWatcher that accepts tray items, and a host side that reads an item's
properties and menu (com.canonical.dbusmenu) and clicks menu entries, as a panel would."""
import pathlib
import subprocess
import tempfile
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# A session bus that starts no services: only the program and this host are on it.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class TrayHost:
    def __init__(self):
        self._config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        self._config.write(BUS_CONFIG)
        self._config.close()
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={self._config.name}", "--nofork",
                                     "--nopidfile", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        if not self.address:
            self.bus.kill()
            self.bus.wait()
            raise RuntimeError("dbus-daemon did not start")
        self._lock = threading.Lock()
        self._items = []  # (bus name, object path)
        self._owned = threading.Event()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if not self._owned.wait(10):
            self.close()
            raise RuntimeError("the StatusNotifierWatcher name was not granted")
        # Calls of the host side go through a connection of their own, answered without
        # a main loop here.
        self._client = self._connect()

    def _connect(self):
        return Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def _serve(self):
        self._context.push_thread_default()
        connection = self._connect()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        connection.register_object("/StatusNotifierWatcher", info, self._on_call,
                                   self._on_get_property, None)
        Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: self._owned.set(), None)
        self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self._lock:
                self._items.append(item)
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _on_get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [n + p for n, p in self._items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def items(self):
        with self._lock:
            return list(self._items)

    def has_owner(self, name):
        reply = self._client.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner",
                                       GLib.Variant("(s)", (name,)), None,
                                       Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def item_property(self, item, name):
        reply = self._client.call_sync(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                       None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def menu_entries(self, item, parent=0):
        """Label -> id of the visible entries of the item's menu (or of the submenu of the
        entry `parent`), in menu order."""
        menu = self.item_property(item, "Menu")
        reply = self._client.call_sync(item[0], menu, "com.canonical.dbusmenu", "GetLayout",
                                       GLib.Variant("(iias)", (parent, -1, [])), None,
                                       Gio.DBusCallFlags.NONE, 5000, None)
        _, (_, _, children) = reply.unpack()
        entries = {}
        for child_id, props, _ in children:
            if props.get("visible", True) and "label" in props:
                entries[props["label"]] = child_id
        return entries

    def click(self, item, entry_id):
        menu = self.item_property(item, "Menu")
        self._client.call_sync(item[0], menu, "com.canonical.dbusmenu", "Event",
                               GLib.Variant("(isvu)", (entry_id, "clicked",
                                                       GLib.Variant("s", ""), 0)),
                               None, Gio.DBusCallFlags.NONE, 5000, None)

    def close(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(5)
        if self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait()
        pathlib.Path(self._config.name).unlink(missing_ok=True)
