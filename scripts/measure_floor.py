#!/usr/bin/python3
"""The floor under the page's cost (scripts/measure-use.sh --floor): a bare
WebKitGTK window of the program's size and WebKit settings, showing a page that
changes one text node ten times a second. Prints its CPU in percent of one core
over SECONDS, the web process and the window's own process apart.
    measure_floor.py SECONDS    (on a display, with the system's python3-gi)"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

SETTLE_SECONDS = 5
PAGE = """<!doctype html><html><body style="margin:0;background:#f4f1fb;font:14px sans-serif">
<p id="count">0</p>
<script>
let count = 0;
setInterval(() => { document.getElementById('count').textContent = String(++count); }, 100);
</script></body></html>"""

seconds = int(sys.argv[1])
hertz = os.sysconf("SC_CLK_TCK")


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def web_processes():
    found = []
    for task in os.listdir(f"/proc/{os.getpid()}/task"):
        try:
            with open(f"/proc/{os.getpid()}/task/{task}/children") as f:
                found += [int(pid) for pid in f.read().split()]
        except OSError:
            pass
    named = []
    for pid in found:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    named.append(pid)
        except OSError:
            pass
    return named


# The program's view settings that bear on drawing (see the GTK shell).
settings = WebKit2.Settings()
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
settings.set_enable_page_cache(False)
settings.set_enable_webgl(False)
settings.set_enable_media(False)
view = WebKit2.WebView.new_with_settings(settings)
window = Gtk.Window(title="floor")
window.set_default_size(1280, 800)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.load_html(PAGE, "about:blank")
start = {}


def begin():
    start["web"] = {pid: ticks(pid) for pid in web_processes()}
    start["self"] = ticks(os.getpid())
    GLib.timeout_add_seconds(seconds, end)
    return False


def end():
    web = sum(ticks(pid) - before for pid, before in start["web"].items())
    own = ticks(os.getpid()) - start["self"]
    share = lambda t: 100.0 * t / hertz / seconds  # noqa: E731
    print(f"floor, a bare WebKitGTK window changing one text node ten times a second, over {seconds} s: "
          f"{share(web + own):.1f} % of one core (web process {share(web):.1f} %, window {share(own):.1f} %)")
    Gtk.main_quit()
    return False


GLib.timeout_add_seconds(SETTLE_SECONDS, begin)
Gtk.main()
