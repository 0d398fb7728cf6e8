# SPDX-License-Identifier: MIT
"""The C library, libcmxdraw, as ctypes sees it.

Every struct here is laid out as include/cmxfilter/cmxdraw.h declares it.
The library's own structs start with their size, which the library checks,
so a layout that drifted from the header is refused by the library rather
than read wrong. Functions are bound from a ctypes.CDLL, which releases the
GIL for the length of every call: threads that draw different drawings run
at the same time.
"""

import ctypes
import ctypes.util
import os

# The major versions whose structs and functions this package binds.
KNOWN_MAJORS = (1,)

OK = 0
ENOMEM = -1
ESHORT = -7
EFORMAT = -9
EOPEN = -14
EINVAL = -100
EMODULE = -101
ESIZE = -102
EWRITE = -104
ENOTCMX = -106
ECORRUPT = -107
ECANCELLED = -108
EVERSION = -109

PNG, SVG, PDF = 0, 1, 2
ARGB32, RGBA8 = 0, 1
MAX_SIDE = 32767
SIZE_EMPTY = 1
SIZE_LIMITED = 2

c_size_p = ctypes.POINTER(ctypes.c_size_t)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
READ_FN = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_double)


class Sized(ctypes.Structure):
    """A struct whose first field is its own size."""

    def __init__(self):
        super().__init__()
        self.size = ctypes.sizeof(self)


class ErrorInfo(Sized):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("status", ctypes.c_int),
        ("errno_value", ctypes.c_int),
        ("offset", ctypes.c_int64),
        ("file_size", ctypes.c_int64),
        ("message", ctypes.c_char * 256),
    ]


class Options(Sized):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("page", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("dpi", ctypes.c_double),
        ("background", ctypes.c_uint32),
        ("bitmap_path", ctypes.c_int),
        ("png_compression", ctypes.c_int),
        ("layers", ctypes.POINTER(ctypes.c_int)),
        ("layer_count", ctypes.c_size_t),
        ("progress", PROGRESS_FN),
        ("progress_closure", ctypes.c_void_p),
        ("threads", ctypes.c_int),
        ("cmyk_mode", ctypes.c_int),
        ("cmyk_profile", ctypes.c_char_p),
        ("text_to_path", ctypes.c_int),
        ("zoom", ctypes.c_double),
        ("margin", ctypes.c_double),
    ]


class PictureSize(Sized):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("natural_width", ctypes.c_int),
        ("natural_height", ctypes.c_int),
        ("wanted_width", ctypes.c_double),
        ("wanted_height", ctypes.c_double),
        ("flags", ctypes.c_uint),
        ("page", ctypes.c_int),
    ]


class Paint(ctypes.Structure):
    _fields_ = [
        ("present", ctypes.c_int),
        ("argb", ctypes.c_uint32),
        ("model", ctypes.c_int),
        ("components", ctypes.c_double * 4),
    ]


class Item(Sized):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("kind", ctypes.c_int),
        ("layer", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("x0", ctypes.c_double),
        ("y0", ctypes.c_double),
        ("x1", ctypes.c_double),
        ("y1", ctypes.c_double),
        ("fill", Paint),
        ("outline", Paint),
        ("outline_width", ctypes.c_double),
        ("cap", ctypes.c_int),
        ("join", ctypes.c_int),
        ("dash", ctypes.POINTER(ctypes.c_double)),
        ("dash_count", ctypes.c_size_t),
        ("text", ctypes.c_char_p),
        ("face", ctypes.c_char_p),
        ("text_size", ctypes.c_double),
        ("raster_width", ctypes.c_int),
        ("raster_height", ctypes.c_int),
    ]


def _library_path():
    """Where the library is: CMXDRAW_LIBRARY, else the one the build or the
    install put beside this package, else the one the loader finds."""
    given = os.environ.get("CMXDRAW_LIBRARY")
    if given:
        return given
    try:
        from cmxdraw import _location
    except ImportError:
        _location = None
    if _location is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        return os.path.normpath(os.path.join(here, _location.LIBRARY))
    return ctypes.util.find_library("cmxdraw") or "libcmxdraw.so.0"


def _bind(lib, name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


class Library:
    """The bound functions of one libcmxdraw."""

    def __init__(self, path):
        self.path = path
        lib = ctypes.CDLL(path)
        self.lib = lib
        self.version = _bind(lib, "cmxdraw_version", ctypes.c_char_p)().decode()
        major = int(self.version.split(".")[0])
        if major not in KNOWN_MAJORS:
            raise ImportError(
                "%s is cmxdraw %s; this package knows versions %s"
                % (path, self.version, ", ".join("%d.x" % m for m in KNOWN_MAJORS))
            )
        handle = ctypes.c_void_p
        handle_p = ctypes.POINTER(ctypes.c_void_p)
        options_p = ctypes.POINTER(Options)
        error_p = ctypes.POINTER(ErrorInfo)
        c_int_p = ctypes.POINTER(ctypes.c_int)
        c_double_p = ctypes.POINTER(ctypes.c_double)
        self.strerror = _bind(lib, "cmxdraw_strerror", ctypes.c_char_p, ctypes.c_int)
        self.options_init = _bind(lib, "cmxdraw_options_init", None, options_p)
        self.error_init = _bind(lib, "cmxdraw_error_init", None, error_p)
        self.open_file = _bind(lib, "cmxdraw_open_file", ctypes.c_int, ctypes.c_char_p, handle_p, error_p)
        self.open_memory = _bind(
            lib, "cmxdraw_open_memory", ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, handle_p, error_p
        )
        self.open_stream = _bind(lib, "cmxdraw_open_stream", ctypes.c_int, READ_FN, ctypes.c_void_p, handle_p, error_p)
        self.render_pixels = _bind(
            lib,
            "cmxdraw_render_pixels",
            ctypes.c_int,
            handle,
            options_p,
            ctypes.c_void_p,
            ctypes.c_size_t,
            ctypes.c_size_t,
            ctypes.c_int,
        )
        self.close = _bind(lib, "cmxdraw_close", None, handle)
        self.get_error_message = _bind(lib, "cmxdraw_get_error_message", ctypes.c_char_p, handle)
        self.get_page_count = _bind(lib, "cmxdraw_get_page_count", ctypes.c_int, handle, c_int_p)
        self.get_natural_size = _bind(
            lib, "cmxdraw_get_natural_size", ctypes.c_int, handle, ctypes.c_int, c_double_p, c_double_p
        )
        self.get_layer_count = _bind(lib, "cmxdraw_get_layer_count", ctypes.c_int, handle, ctypes.c_int, c_int_p)
        self.get_layer_name = _bind(
            lib,
            "cmxdraw_get_layer_name",
            ctypes.c_int,
            handle,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_char_p),
        )
        self.get_picture_size = _bind(
            lib, "cmxdraw_get_picture_size", ctypes.c_int, handle, options_p, ctypes.POINTER(PictureSize)
        )
        self.write_file = _bind(
            lib, "cmxdraw_write_file", ctypes.c_int, handle, options_p, ctypes.c_int, ctypes.c_char_p
        )
        self.write_memory = _bind(
            lib,
            "cmxdraw_write_memory",
            ctypes.c_int,
            handle,
            options_p,
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_void_p),
            c_size_p,
        )
        self.free = _bind(lib, "cmxdraw_free", None, ctypes.c_void_p)
        self.write = _bind(lib, "cmxdraw_write", ctypes.c_int, handle, options_p, ctypes.c_int, WRITE_FN, ctypes.c_void_p)
        self.parse_pages = _bind(
            lib, "cmxdraw_parse_pages", ctypes.c_int, ctypes.c_char_p, ctypes.c_int, c_int_p, ctypes.c_size_t, c_size_p
        )
        # One options record, and the pages it draws.
        self.write_pdf_pages = _bind(
            lib, "cmxdraw_write_pdf_pages", ctypes.c_int, handle, c_int_p, ctypes.c_size_t, options_p,
            WRITE_FN, ctypes.c_void_p,
        )
        self.write_pdf_pages_file = _bind(
            lib, "cmxdraw_write_pdf_pages_file", ctypes.c_int, handle, c_int_p, ctypes.c_size_t, options_p,
            ctypes.c_char_p,
        )
        item_p = ctypes.POINTER(Item)
        self.item_init = _bind(lib, "cmxdraw_item_init", None, item_p)
        self.get_item_count = _bind(lib, "cmxdraw_get_item_count", ctypes.c_int, handle, ctypes.c_int, c_int_p)
        self.get_item = _bind(lib, "cmxdraw_get_item", ctypes.c_int, handle, ctypes.c_int, ctypes.c_int, item_p)
        self.item_at = _bind(
            lib, "cmxdraw_item_at", ctypes.c_int, handle, ctypes.c_int, ctypes.c_double, ctypes.c_double, c_int_p
        )

    def new_options(self):
        options = Options()
        self.options_init(ctypes.byref(options))
        return options


_library = None


def library():
    """The library, loaded at the first call."""
    global _library
    if _library is None:
        _library = Library(_library_path())
    return _library
