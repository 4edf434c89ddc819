#pragma once
// How the web view renders on this machine, and the start-up trace the
// start-up benchmark reads. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace tovali::gtkhost {

// A machine without a GPU render node would composite in software: on such
// a display (Xvfb, a VM without 3D) that costs about 95 MB and 0.6 s of
// start-up for nothing, so accelerated compositing is turned off there.
// With a render node the web view keeps WebKit's own default.
bool machine_has_gpu_render_node(std::string_view dri_dir = "/dev/dri");
void choose_hardware_acceleration(WebKitSettings* settings);

// With TOVALI_STARTUP_TRACE set, prints to standard error one line when the
// window maps and one when the page has painted Home with the native
// status in it, each as wall-clock milliseconds since 1970:
//   TOVALI_STARTUP mapped_ms=...
//   TOVALI_STARTUP page origin_ms=... first_paint_ms=... home_status_ms=...
// and one when Home first gives the quarantine count (a list read after
// start-up shows as loading until then):
//   TOVALI_STARTUP home_count_ms=...
// With TOVALI_STARTUP_TRACE=detail, also the page's own timing of its load
// (files, marks, paints) once Home has its status:
//   TOVALI_STARTUP detail {...}
void attach_startup_trace(GtkWidget* window, WebKitWebView* view);

}  // namespace tovali::gtkhost
