# SPDX-License-Identifier: MIT
"""A Pillow plugin for CMX drawings.

    import cmxdraw.pillow
    from PIL import Image

    with Image.open("drawing.cmx") as im:      # page 1, RGBA, its natural size at 96 dpi
        print(im.n_frames)                      # the pages
        im.seek(1)                              # page 2
        im.thumbnail((128, 128))                # drawn at the thumbnail's size, not shrunk

Importing the module registers the opener for files that start as CMX files
do, the extension .cmx and the MIME type image/x-cmx. A drawing is vector:
``draft(mode, (w, h))`` and ``thumbnail`` make the loader draw the page at
the size asked for, so nothing is drawn large and shrunk. A file that starts
as a CMX file but cannot be read raises cmxdraw.Error with the library's
reason.
"""

import math

from PIL import Image, ImageFile

import cmxdraw

MIME_TYPE = "image/x-cmx"
DPI = 96.0


def _accept(prefix):
    return prefix[:4] == b"RIFF" and prefix[8:12] == b"CMX1"


class CmxImageFile(ImageFile.ImageFile):
    """A page of a CMX drawing as a Pillow image; frames are pages."""

    format = "CMX"
    format_description = "CMX vector drawing"

    def _open(self):
        data = self.fp.read()
        self._drawing = cmxdraw.open(data)
        self._frame = 0
        self._wanted = None  # (w, h) from draft or thumbnail; None: natural size
        self._set_mode("RGBA")
        self.info["dpi"] = (DPI, DPI)
        self._size_page()

    def _set_mode(self, mode):
        # Pillow 10 keeps the mode in _mode behind a property.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def _page(self):
        return self._drawing.page(self._frame + 1)

    def _size_page(self):
        width, height = self._wanted or (None, None)
        self._size = self._page().picture_size(width=width, height=height, stretch=True)
        self.tile = []
        self.im = None

    @property
    def n_frames(self):
        return len(self._drawing)

    @property
    def is_animated(self):
        # Pages are not frames of an animation; viewers that step through
        # frames look at n_frames.
        return False

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._frame = frame
        self._wanted = None
        self._size_page()

    def tell(self):
        return self._frame

    def draft(self, mode, size):
        """Draws the page at the smallest size of its aspect that covers
        `size` (Pillow's draft gives the size asked for or larger). Answers
        (mode, box) as Pillow's loaders do."""
        if size is None:
            return None
        natural = self._page().picture_size()
        want_w, want_h = (max(1, int(math.ceil(s))) for s in size)
        if natural[0] <= 0 or natural[1] <= 0:
            return None
        scale = max(want_w / natural[0], want_h / natural[1])
        self._wanted = (
            max(1, min(cmxdraw._native.MAX_SIDE, round(natural[0] * scale))),
            max(1, min(cmxdraw._native.MAX_SIDE, round(natural[1] * scale))),
        )
        self._size_page()
        return (self.mode, (0, 0) + self.size)

    def thumbnail(self, size, resample=Image.Resampling.BICUBIC, reducing_gap=2.0):
        """As Image.thumbnail: no larger than `size`, keeping the aspect;
        the page is drawn at that size."""
        x, y = (math.floor(s) for s in size)
        if x >= self.width and y >= self.height:
            return
        aspect = self.width / self.height

        def round_aspect(number, key):
            return max(min(math.floor(number), math.ceil(number), key=key), 1)

        if x / y >= aspect:
            x = round_aspect(y * aspect, key=lambda n: abs(aspect - n / y))
        else:
            y = round_aspect(x / aspect, key=lambda n: 0 if n == 0 else abs(aspect - x / n))
        self._wanted = (x, y)
        self._size_page()
        self.load()

    def load(self):
        if self.im is None:
            width, height = self._wanted or (None, None)
            pixels = self._page().render(width=width, height=height, stretch=True)
            picture = Image.frombuffer("RGBA", (pixels.shape[1], pixels.shape[0]), pixels.tobytes(), "raw", "RGBA", 0, 1)
            picture.load()
            self.im = picture.im
            self._size = picture.size
        return Image.Image.load(self)

    def _close_exclusive_fp_after_loading(self):
        return False

    def close(self):
        drawing = getattr(self, "_drawing", None)
        if drawing is not None:
            drawing.close()
        super().close()


def register():
    """Registers the plugin with Pillow (done on import)."""
    Image.register_open(CmxImageFile.format, CmxImageFile, _accept)
    Image.register_extension(CmxImageFile.format, ".cmx")
    Image.register_mime(CmxImageFile.format, MIME_TYPE)


register()
