"""Fills every output of the Wayland session with its own known colour, one fullscreen
window per output, and keeps redrawing: a screencast of a still screen sends no frames,
so a test that waits for one needs damage on every output.

Usage: painter.py RRGGBB [RRGGBB ...]   (colours in output order; run with /usr/bin/python3)
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    colours = sys.argv[1:]
    display = Gdk.Display.get_default()
    if display is None:
        sys.exit("painter: no display")
    windows = []
    for index in range(display.get_n_monitors()):
        colour = colours[index % len(colours)]
        window = Gtk.Window(title=f"painter-{index}")
        window.set_name(f"painter{index}")
        window.set_decorated(False)
        css = Gtk.CssProvider()
        css.load_from_data(f"#painter{index} {{ background-color: #{colour}; }}".encode())
        window.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
        window.show_all()
        window.fullscreen_on_monitor(window.get_screen(), index)
        windows.append(window)

    def redraw():
        for window in windows:
            window.queue_draw()
        return True

    GLib.timeout_add(100, redraw)
    print("painter: ready", flush=True)
    Gtk.main()


if __name__ == "__main__":
    main()
