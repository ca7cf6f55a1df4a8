"""A stage window's pixels read straight from the X server (XGetImage), for measuring when a cue
reaches the screen: what the viewer sees, not what the stage says it did."""

import ctypes
import time


class Screen:
    """The window's pixel at (400, 300), the canvas's middle."""

    def __init__(self, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        self.window = window

    def pixel(self):
        """(r, g, b), or None while the window cannot be read."""
        image = self.x.XGetImage(self.display, self.window, 400, 300, 1, 1, ~0 & 0xFFFFFFFF, 2)
        if not image:
            return None
        value = self.x.XGetPixel(image, 0, 0)
        self.x.XDestroyImage(image)
        return ((value >> 16) & 255, (value >> 8) & 255, value & 255)

    def await_colour(self, colour, limit=10):
        """The monotonic time at which the pixel first reads `colour` (r, g, b), polled every
        0.2 ms."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.pixel() == colour:
                return time.monotonic()
            time.sleep(0.0002)
        raise RuntimeError(f"the screen never showed {colour}")
