# SPDX-License-Identifier: MIT
"""CMX vector drawings in Python, through libcmxdraw.

    import cmxdraw

    with cmxdraw.open("drawing.cmx") as drawing:
        page = drawing.page(1)
        print(page.size_pt, page.layers, page.text)
        pixels = page.render(width=256)        # numpy array (H, W, 4) of uint8 RGBA
        page.to_svg("drawing.svg")
        pdf = drawing.to_pdf()                  # every page, as bytes

A drawing opens from a path, from bytes, or from a binary file object.
Failures raise cmxdraw.Error or one of its subclasses, with the library's
sentence. Every call into the library releases the GIL, so threads that draw
different drawings run at once; one drawing takes a lock around each call, so
it may be shared between threads too (its calls then take turns).

After ``import cmxdraw.pillow``, ``PIL.Image.open`` opens CMX files as well.
"""

import ctypes
import dataclasses
import math
import os
import threading
from typing import List, Optional, Sequence, Tuple, Union

from cmxdraw import _native

__all__ = [
    "open",
    "Drawing",
    "Page",
    "Item",
    "Paint",
    "Error",
    "OpenError",
    "NotCmxError",
    "TruncatedError",
    "CorruptError",
    "OutOfMemoryError",
    "CancelledError",
    "WriteError",
    "library_version",
]

_lib = _native.library()

#: The version of libcmxdraw in use, "MAJOR.MINOR.PATCH".
library_version = _lib.version
__version__ = _lib.version


# ---- errors ---------------------------------------------------------------


class Error(Exception):
    """A drawing could not be opened, drawn or written.

    ``message`` is the library's sentence, ``status`` its status (a negative
    number), ``filename`` the file it was about (None for bytes and streams),
    ``offset`` the byte the fault is at and ``file_size`` the bytes in the
    input, where the library knows them (else None).
    """

    def __init__(self, message, status=None, filename=None, offset=None, file_size=None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.filename = filename
        self.offset = offset
        self.file_size = file_size

    def __str__(self):
        if self.filename is None:
            return self.message
        return "%s: %s" % (os.fsdecode(self.filename), self.message)


class OpenError(Error, OSError):
    """The file cannot be opened or read; ``errno`` says why."""

    def __init__(self, message, status=None, filename=None, offset=None, file_size=None, errno_value=0):
        Error.__init__(self, message, status, filename, offset, file_size)
        self.errno = errno_value or None
        self.strerror = message

    __str__ = Error.__str__


class NotCmxError(Error):
    """The input is not a CMX file (not RIFF, or RIFF of another form)."""


class TruncatedError(Error):
    """The file is cut short."""


class CorruptError(Error):
    """The file is a CMX file whose data is corrupt or not supported."""


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out."""


class CancelledError(Error):
    """A progress callback asked to stop."""


class WriteError(Error):
    """An output could not be written."""


_ERROR_CLASSES = {
    _native.ENOMEM: OutOfMemoryError,
    _native.ESHORT: TruncatedError,
    _native.EOPEN: OpenError,
    _native.ENOTCMX: NotCmxError,
    _native.ECORRUPT: CorruptError,
    _native.ECANCELLED: CancelledError,
    _native.EWRITE: WriteError,
}


def _strerror(status):
    return _lib.strerror(status).decode("utf-8", "replace")


def _open_error(status, info, filename=None):
    """The exception of an open that failed, from the open's error record."""
    message = info.message.decode("utf-8", "replace") or _strerror(status)
    offset = info.offset if info.offset >= 0 else None
    file_size = info.file_size if info.file_size >= 0 else None
    errno_value = info.errno_value
    cls = _ERROR_CLASSES.get(status, Error)
    if status == _native.EFORMAT:
        # What is not CMX at all fails as ENOTCMX: this is a CMX file the
        # filter does not support.
        cls = CorruptError
    if cls is OpenError:
        return OpenError(message, status, filename, offset, file_size, errno_value)
    return cls(message, status, filename, offset, file_size)


# ---- what a page holds ------------------------------------------------------

_KINDS = ("polycurve", "rectangle", "ellipse", "text", "raster", "group")
_MODELS = ("none", "rgb", "cmyk", "cmy", "grey")
_CAPS = ("butt", "round", "square")
_JOINS = ("miter", "round", "bevel")


@dataclasses.dataclass(frozen=True)
class Paint:
    """A fill or an outline: ``rgba`` as drawn (sRGB, 0-255 each), and the
    colour as the file defined it, in ``model`` ("rgb", "cmyk", "cmy",
    "grey") with its ``components`` from 0 to 1."""

    rgba: Tuple[int, int, int, int]
    model: str
    components: Tuple[float, ...]

    @property
    def hex(self):
        """The colour as "#rrggbb"."""
        return "#%02x%02x%02x" % self.rgba[:3]


@dataclasses.dataclass(frozen=True)
class Item:
    """One object of a page, in the drawing's order.

    ``kind`` is "polycurve", "rectangle", "ellipse", "text", "raster" or
    "group"; ``layer`` the index of its layer; ``depth`` 0 for an object
    directly in its layer, more inside groups. ``box`` is (x0, y0, x1, y1) in
    page points, x to the right and y down from the top-left corner of the
    page, outlines included. ``fill`` and ``outline`` are None when the
    object has none.
    """

    index: int
    kind: str
    layer: int
    depth: int
    box: Tuple[float, float, float, float]
    fill: Optional[Paint]
    outline: Optional[Paint]
    outline_width: float
    cap: str
    join: str
    dash: Tuple[float, ...]
    text: Optional[str]
    face: Optional[str]
    text_size: float
    raster_size: Optional[Tuple[int, int]]


def _paint(paint):
    if not paint.present:
        return None
    argb = paint.argb
    model = _MODELS[paint.model] if 0 <= paint.model < len(_MODELS) else "none"
    count = {"rgb": 3, "cmyk": 4, "cmy": 3, "grey": 1}.get(model, 0)
    return Paint(
        ((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF),
        model,
        tuple(paint.components[:count]),
    )


def _name(value, names):
    return names[value] if 0 <= value < len(names) else str(value)


def _item(index, c):
    text = c.text.decode("utf-8", "replace") if c.text is not None else None
    face = c.face.decode("utf-8", "replace") if c.face is not None else None
    kind = _name(c.kind, _KINDS)
    return Item(
        index=index,
        kind=kind,
        layer=c.layer,
        depth=c.depth,
        box=(c.x0, c.y0, c.x1, c.y1),
        fill=_paint(c.fill),
        outline=_paint(c.outline),
        outline_width=c.outline_width,
        cap=_name(c.cap, _CAPS),
        join=_name(c.join, _JOINS),
        dash=tuple(c.dash[i] for i in range(c.dash_count)) if c.dash else (),
        text=text,
        face=face,
        text_size=c.text_size,
        raster_size=(c.raster_width, c.raster_height) if kind == "raster" else None,
    )


def _same_run(a, b):
    """Whether text item b continues the run of text item a: the same layer,
    face and size, on the same line (their boxes share most of their height),
    and not behind it."""
    if (a.layer, a.face, a.text_size) != (b.layer, b.face, b.text_size):
        return False
    overlap = min(a.box[3], b.box[3]) - max(a.box[1], b.box[1])
    height = max(a.box[3] - a.box[1], b.box[3] - b.box[1])
    return height <= 0 or overlap >= 0.5 * height and b.box[0] >= a.box[0] - 0.01 * height


# ---- colours, sizes ---------------------------------------------------------

_COLOUR_NAMES = {
    "white": 0xFFFFFF,
    "black": 0x000000,
    "red": 0xFF0000,
    "green": 0x008000,
    "blue": 0x0000FF,
    "yellow": 0xFFFF00,
    "cyan": 0x00FFFF,
    "magenta": 0xFF00FF,
    "gray": 0x808080,
    "grey": 0x808080,
}


def parse_colour(colour) -> int:
    """A background as the library takes it, 0xAARRGGBB: None, "none" or
    "transparent" (0), "#rrggbb", "#rgb", a name as cmxtool knows them
    ("white", "grey", ...), a tuple (r, g, b) or (r, g, b, a) of 0-255, or an
    int 0xAARRGGBB. ValueError for anything else."""
    if colour is None:
        return 0
    if isinstance(colour, bool):
        raise ValueError("not a colour: %r" % (colour,))
    if isinstance(colour, int):
        if not 0 <= colour <= 0xFFFFFFFF:
            raise ValueError("not a colour 0xAARRGGBB: %r" % (colour,))
        return colour
    if isinstance(colour, (tuple, list)):
        if len(colour) not in (3, 4) or not all(isinstance(c, int) and 0 <= c <= 255 for c in colour):
            raise ValueError("not a colour (r, g, b[, a]) of 0 to 255: %r" % (colour,))
        r, g, b = colour[:3]
        a = colour[3] if len(colour) == 4 else 255
        return (a << 24) | (r << 16) | (g << 8) | b
    if isinstance(colour, str):
        text = colour.lower()
        if text in ("none", "transparent"):
            return 0
        if text.startswith("#"):
            digits = text[1:]
            if len(digits) == 3:
                digits = "".join(d * 2 for d in digits)
            if len(digits) == 6 and all(d in "0123456789abcdef" for d in digits):
                return 0xFF000000 | int(digits, 16)
        elif text in _COLOUR_NAMES:
            return 0xFF000000 | _COLOUR_NAMES[text]
    raise ValueError("not a colour (#rrggbb, #rgb, a name, or none): %r" % (colour,))


def _lround(x):
    """C's lround: halves away from zero."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def _whole(value, name, lowest=1, highest=_native.MAX_SIDE):
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, int) or not lowest <= value <= highest:
        raise ValueError("%s must be a whole number from %d to %d, not %r" % (name, lowest, highest, value))
    return value


def _positive(value, name):
    if value is None:
        return 0.0
    value = float(value)
    if not math.isfinite(value) or value <= 0:
        raise ValueError("%s must be a positive number, not %r" % (name, value))
    return value


# ---- drawings and pages -----------------------------------------------------


class Drawing:
    """An open CMX drawing. Use it in a ``with`` block, or close() it.

    ``page_count`` is the number of pages (0 for a drawing without pages,
    which still has one empty page to show); ``page(n)`` gives page n, from 1;
    iterating gives every page.
    """

    def __init__(self, handle, filename=None):
        self._handle = ctypes.c_void_p(handle)
        self._lock = threading.Lock()
        self.filename = filename

    # -- life

    def close(self):
        """Gives back what the library holds. Later calls raise ValueError."""
        with self._lock:
            if self._handle:
                _lib.close(self._handle)
                self._handle = ctypes.c_void_p()

    @property
    def closed(self):
        return not self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            if self._handle:
                _lib.close(self._handle)
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self.closed else "%d pages" % self.page_count
        name = "" if self.filename is None else " %r" % os.fsdecode(self.filename)
        return "<cmxdraw.Drawing%s %s>" % (name, state)

    # -- calls

    def _call(self, function, *arguments, message=None):
        """Calls the library on this handle, under its lock (the GIL is
        released for the call itself); raises the failure."""
        with self._lock:
            if not self._handle:
                raise ValueError("the drawing is closed")
            status = function(self._handle, *arguments)
            if status != _native.OK:
                detail = _lib.get_error_message(self._handle)
                text = (detail or b"").decode("utf-8", "replace") or _strerror(status)
                raise _ERROR_CLASSES.get(status, Error)(text, status, self.filename)

    @property
    def page_count(self) -> int:
        count = ctypes.c_int()
        self._call(_lib.get_page_count, ctypes.byref(count))
        return count.value

    def page(self, number: int) -> "Page":
        """Page `number`, from 1. IndexError for a page the drawing does not
        have (a drawing without pages has page 1, empty)."""
        if isinstance(number, bool) or not isinstance(number, int):
            raise TypeError("a page number is an int, not %r" % (number,))
        last = max(self.page_count, 1)
        if not 1 <= number <= last:
            raise IndexError("page %d of a drawing of %d pages" % (number, last))
        return Page(self, number)

    @property
    def pages(self) -> List["Page"]:
        return [Page(self, n) for n in range(1, max(self.page_count, 1) + 1)]

    def __iter__(self):
        return iter(self.pages)

    def __len__(self):
        return max(self.page_count, 1)

    def to_pdf(self, path=None, pages=None, **picture):
        """Every page (or the pages listed: numbers from 1, or a page list
        such as "1,3-4") as one PDF, each page at its own size; returns the
        bytes, or writes them to `path` (a path or a binary file object).
        `picture` takes render's width, height, zoom, dpi, background,
        layers and margin, applied to every page."""
        numbers = self._page_numbers(pages)
        options, _ = Page(self, numbers[0])._options(**picture)
        array = (ctypes.c_int * len(numbers))(*numbers)
        calls = (array, len(numbers), ctypes.byref(options))
        if isinstance(path, (str, bytes, os.PathLike)):
            self._call(_lib.write_pdf_pages_file, *calls, os.fsencode(path))
            return None
        data = self._collect(_lib.write_pdf_pages, *calls)
        return _deliver(data, path)

    def _page_numbers(self, pages):
        count = max(self.page_count, 1)
        if pages is None:
            return list(range(1, count + 1))
        if isinstance(pages, str):
            n = ctypes.c_size_t()
            text = pages.encode()
            if _lib.parse_pages(text, count, None, 0, ctypes.byref(n)) != _native.OK:
                raise ValueError("not a page list (such as 1,3-4, 2- or all): %r" % pages)
            array = (ctypes.c_int * max(n.value, 1))()
            _lib.parse_pages(text, count, array, n.value, ctypes.byref(n))
            numbers = list(array[: n.value])
        else:
            numbers = [int(p) for p in pages]
            for p in numbers:
                if not 1 <= p <= count:
                    raise IndexError("page %d of a drawing of %d pages" % (p, count))
        if not numbers:
            raise ValueError("no page of %r is in the drawing (it has %d pages)" % (pages, count))
        return numbers

    def _collect(self, function, *arguments):
        """The bytes a writing call gives to its callback."""
        pieces = []

        def take(closure, data, size):
            pieces.append(ctypes.string_at(data, size))
            return 0

        self._call(function, *arguments, _native.WRITE_FN(take), None)
        return b"".join(pieces)


def _deliver(data, target):
    """Bytes back to the caller, or written to a binary file object."""
    if target is None:
        return data
    target.write(data)
    return None


class Page:
    """One page of a drawing (numbered from 1)."""

    def __init__(self, drawing, number):
        self.drawing = drawing
        self.number = number

    def __repr__(self):
        return "<cmxdraw.Page %d of %r>" % (self.number, self.drawing)

    @property
    def size_pt(self) -> Tuple[float, float]:
        """The natural size in points (1/72 inch): the box of everything
        the page paints, outlines included; (0, 0) for an empty page."""
        w, h = ctypes.c_double(), ctypes.c_double()
        self.drawing._call(_lib.get_natural_size, self.number, ctypes.byref(w), ctypes.byref(h))
        return (w.value, h.value)

    @property
    def layers(self) -> List[str]:
        """The names of the page's layers, in the drawing's order."""
        count = ctypes.c_int()
        self.drawing._call(_lib.get_layer_count, self.number, ctypes.byref(count))
        names = []
        for i in range(count.value):
            name = ctypes.c_char_p()
            self.drawing._call(_lib.get_layer_name, self.number, i, ctypes.byref(name))
            names.append((name.value or b"").decode("utf-8", "replace"))
        return names

    @property
    def items(self) -> List[Item]:
        """Every object of the page, in the drawing's order."""
        count = ctypes.c_int()
        self.drawing._call(_lib.get_item_count, self.number, ctypes.byref(count))
        return [self._item(i) for i in range(count.value)]

    def _item(self, index):
        c = _native.Item()
        _lib.item_init(ctypes.byref(c))
        self.drawing._call(_lib.get_item, self.number, index, ctypes.byref(c))
        return _item(index, c)

    @property
    def text(self) -> List[str]:
        """The page's characters as strings, a string per run: characters
        that follow one another on a line in one face and size."""
        runs, last = [], None
        for item in self.items:
            if item.kind != "text":
                last = None
                continue
            if last is not None and _same_run(last, item):
                runs[-1] += item.text or ""
            else:
                runs.append(item.text or "")
            last = item
        return runs

    def item_at(self, x_pt: float, y_pt: float) -> Optional[Item]:
        """The topmost object at (x_pt, y_pt), page points from the page's
        top-left corner, y down; None where there is none."""
        index = ctypes.c_int(-1)
        self.drawing._call(_lib.item_at, self.number, float(x_pt), float(y_pt), ctypes.byref(index))
        return None if index.value < 0 else self._item(index.value)

    # -- pictures

    def _options(
        self, width=None, height=None, zoom=None, dpi=96, background=None, layers=None, stretch=False, margin=None
    ):
        """The library's options for a picture of this page, and its size.

        Without width and height, the natural size at `dpi`, times `zoom`.
        With one of them, the other keeps the aspect. With both, the drawing
        is fitted inside that box keeping its aspect (the picture may be
        smaller on one side), unless `stretch` asks for the box itself, the
        drawing centred in it. `margin` (pixels at `dpi`, on every side) is
        added to a size made from the drawing and taken from inside a width
        or height given. The same rules as cmxtool's -w, -H, -z, -d, --margin.
        """
        width = _whole(width, "width")
        height = _whole(height, "height")
        zoom = _positive(zoom, "zoom")
        dpi = _positive(dpi, "dpi")
        margin = 0.0 if margin is None else float(margin)
        if not math.isfinite(margin) or margin < 0:
            raise ValueError("margin must be a number of pixels, 0 or above, not %r" % (margin,))
        if zoom and (width or height):
            raise ValueError("zoom scales the natural size; it does not go with width or height")
        options = _lib.new_options()
        options.page = self.number
        options.dpi = dpi
        options.background = parse_colour(background)
        if layers is not None:
            self._set_layers(options, layers)
        # The library scales the natural size: an SVG or PDF page in points,
        # pixels at the dpi.
        options.zoom = zoom
        options.margin = margin
        fitted = bool(width and height and not stretch)
        natural = _native.PictureSize()
        if fitted:
            self.drawing._call(_lib.get_picture_size, ctypes.byref(options), ctypes.byref(natural))
        if fitted and natural.natural_width > 0 and natural.natural_height > 0:
            # The width binds when the height that follows it (as the
            # library rounds it, the drawing's aspect within the margin)
            # fits the box; else the height binds.
            following = (width - 2 * margin) * natural.natural_height / natural.natural_width + 2 * margin
            width_binds = _lround(following) <= height
            options.width, options.height = (width, 0) if width_binds else (0, height)
        else:
            options.width, options.height = width, height
        size = _native.PictureSize()
        self.drawing._call(_lib.get_picture_size, ctypes.byref(options), ctypes.byref(size))
        return options, size

    def _set_layers(self, options, layers):
        names = self.layers
        indices = []
        for layer in layers:
            if isinstance(layer, str):
                if layer not in names:
                    raise ValueError("page %d has no layer %r (it has %s)" % (self.number, layer, names))
                indices.append(names.index(layer))
            elif isinstance(layer, int) and not isinstance(layer, bool) and 0 <= layer < len(names):
                indices.append(layer)
            else:
                raise ValueError("page %d has no layer %r (it has %d)" % (self.number, layer, len(names)))
        # An empty choice draws nothing, where a null list draws every layer:
        # a list of one layer past the last stands for it.
        array = (ctypes.c_int * max(len(indices), 1))(*(indices or [len(names)]))
        options.layers = ctypes.cast(array, ctypes.POINTER(ctypes.c_int))
        options.layer_count = max(len(indices), 1) if indices or names else 0
        options._layers_keep = array

    def picture_size(self, **picture) -> Tuple[int, int]:
        """The (width, height) in pixels render would make for these
        arguments."""
        _, size = self._options(**picture)
        return (size.width, size.height)

    def render(
        self, width=None, height=None, zoom=None, dpi=96, background=None, layers=None, stretch=False, margin=None
    ):
        """The page as a numpy array of shape (height, width, 4), uint8 RGBA,
        colour not premultiplied. Transparent where nothing is drawn unless
        `background` gives a colour. `layers` (names or indices from 0)
        draws those layers alone; `margin` keeps that many pixels of
        background around the drawing. See picture_size for the sizes."""
        import numpy

        options, size = self._options(width, height, zoom, dpi, background, layers, stretch, margin)
        pixels = numpy.empty((size.height, size.width, 4), dtype=numpy.uint8)
        stride = size.width * 4
        self.drawing._call(
            _lib.render_pixels, ctypes.byref(options), pixels.ctypes.data, stride, pixels.nbytes, _native.RGBA8
        )
        return pixels

    def to_pil(self, **picture):
        """The page as a PIL.Image.Image in mode RGBA (render's arguments)."""
        from PIL import Image

        return Image.fromarray(self.render(**picture), "RGBA")

    def _write(self, format, path, picture):
        options, _ = self._options(**picture)
        if isinstance(path, (str, bytes, os.PathLike)):
            # Complete or not at all: the library writes beside the name and
            # renames once the document is whole.
            self.drawing._call(_lib.write_file, ctypes.byref(options), format, os.fsencode(path))
            return None
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        self.drawing._call(_lib.write_memory, ctypes.byref(options), format, ctypes.byref(data), ctypes.byref(size))
        try:
            result = ctypes.string_at(data, size.value)
        finally:
            _lib.free(data)
        return _deliver(result, path)

    def to_png(self, path=None, **picture):
        """The page as PNG: returns the bytes, or writes them to `path` (a
        path or a binary file object). Render's arguments, and `compression`
        (zlib level 0 to 9)."""
        compression = picture.pop("compression", None)
        if compression is None:
            return self._write(_native.PNG, path, picture)
        level = _whole(compression, "compression", 0, 9)
        return self._with_compression(level, path, picture)

    def _with_compression(self, level, path, picture):
        options, _ = self._options(**picture)
        options.png_compression = level + 1
        if isinstance(path, (str, bytes, os.PathLike)):
            self.drawing._call(_lib.write_file, ctypes.byref(options), _native.PNG, os.fsencode(path))
            return None
        return _deliver(self.drawing._collect(_lib.write, ctypes.byref(options), _native.PNG), path)

    def to_svg(self, path=None, **picture):
        """The page as SVG, each layer a group named as the layer; bytes, or
        written to `path`. Render's arguments give the page size."""
        return self._write(_native.SVG, path, picture)

    def to_pdf(self, path=None, **picture):
        """The page as a one-page PDF; bytes, or written to `path`."""
        return self._write(_native.PDF, path, picture)


# ---- opening ------------------------------------------------------------------

Source = Union[str, bytes, bytearray, memoryview, os.PathLike]


def open(source) -> Drawing:  # noqa: A001 - the package's verb, as PIL.Image.open
    """Opens a drawing: `source` is a path (str or os.PathLike), the file's
    bytes (bytes, bytearray, memoryview), or a binary file object (read from
    where it stands to its end). Raises OpenError, NotCmxError,
    TruncatedError, CorruptError, OutOfMemoryError or Error."""
    handle = ctypes.c_void_p()
    if isinstance(source, (str, os.PathLike)):
        name = os.fsencode(source)
        return _opened(handle, source, lambda error: _lib.open_file(name, ctypes.byref(handle), error))
    if isinstance(source, (bytes, bytearray, memoryview)):
        view = memoryview(source).cast("B") if not isinstance(source, bytes) else source
        data = bytes(view) if not isinstance(view, bytes) else view
        return _opened(handle, None, lambda error: _lib.open_memory(data, len(data), ctypes.byref(handle), error))
    if hasattr(source, "read"):
        return _open_stream(source, handle)
    raise TypeError("cmxdraw.open takes a path, bytes or a binary file object, not %s" % type(source).__name__)


def _opened(handle, filename, call):
    info = _native.ErrorInfo()
    _lib.error_init(ctypes.byref(info))
    status = call(ctypes.byref(info))
    if status != _native.OK:
        raise _open_error(status, info, os.fsencode(filename) if filename is not None else None)
    return Drawing(handle.value, os.fsencode(filename) if filename is not None else None)


def _open_stream(stream, handle):
    failure = []

    def read(closure, buffer, size):
        try:
            data = stream.read(size)
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError("the file object gave %s, not bytes: open it in binary mode" % type(data).__name__)
            ctypes.memmove(buffer, bytes(data), len(data))
            return len(data)
        except BaseException as e:  # told after the call, as the open's own failure
            failure.append(e)
            return -1

    callback = _native.READ_FN(read)
    try:
        return _opened(handle, None, lambda error: _lib.open_stream(callback, None, ctypes.byref(handle), error))
    except Error as e:
        if failure:
            raise failure[0] from e
        raise
