#!/usr/bin/python3
"""The floor under the page's cost, measured by scripts/measure_use.py (with
--floor) the same way as the program: a bare WebKitGTK window of the program's
size and WebKit settings whose page changes one text node ten times a second,
shown until it is stopped. Runs on the system's python3-gi."""

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><html><body style="margin:0;background:#f4f1fb;font:14px sans-serif">
<p id="count">0</p>
<script>
let count = 0;
setInterval(() => { document.getElementById('count').textContent = String(++count); }, 100);
</script></body></html>"""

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
Gtk.main()
