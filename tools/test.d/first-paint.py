#!/usr/bin/env python3
"""Waits for a window's first painted page and prints when it came.

first-paint.py WINDOW_ID STARTED_NS LIMIT_S FIRST

Reads the window's pixels straight from the X server (XGetImage through
libX11) every few milliseconds, far faster than a screenshot tool, so the
figure is good to a frame or two. The empty window shows one colour; the
page's text, buttons and borders many: the first image with more than 16
colours is the first paint. Prints "paint MS COLOURS DOMINANT" (MS since
STARTED_NS, a time.time_ns() value), or "none" at the limit. The first image taken is
written to FIRST as its dominant colour, so the caller can compare what the
window showed before the page with the page's own background.
"""
import collections
import ctypes
import sys
import time

wid, started, limit, first_out = int(sys.argv[1], 0), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
ZPixmap, AllPlanes = 2, 0xFFFFFFFF


def pixels():
    """The window's pixels as 32-bit words, or None while it cannot be read."""
    attrs = XWindowAttributes()
    if not x.XGetWindowAttributes(display, wid, ctypes.byref(attrs)):
        return None
    p = x.XGetImage(display, wid, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)
    if not p:
        return None
    img = ctypes.cast(p, ctypes.POINTER(XImage)).contents
    if img.bits_per_pixel != 32:
        img.destroy_image(p)
        sys.exit(f"a {img.bits_per_pixel}-bit display: run the X server at depth 24")
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    img.destroy_image(p)
    return memoryview(raw).cast("I")


def dominant(words):
    return "#%06X" % (collections.Counter(words).most_common(1)[0][0] & 0xFFFFFF)


first = None
deadline = time.monotonic() + limit
while time.monotonic() < deadline:
    words = pixels()
    if words is not None:
        if first is None:
            first = dominant(words)
            with open(first_out, "w") as f:
                f.write(first + "\n")
        n = len(set(words))
        if n > 16:
            ms = (time.time_ns() - started) // 1_000_000
            print(f"paint {ms} {n} {dominant(words)}", flush=True)
            sys.exit(0)
    time.sleep(0.005)
print("none", flush=True)
