# SPDX-License-Identifier: MIT
# The package as a Python program uses it, checked against cmxtool (the
# library's other client) wherever cmxtool shows the same thing.
import ctypes
import errno
import io
import pathlib
import subprocess
import sys
import threading

import numpy
import pytest
from PIL import Image

import cmxdraw
import cmxdraw.pillow  # noqa: F401 - registers the plugin
from conftest import DATA, SAMPLES, masked_pdf

PAGES = DATA / "pages_3_layers.cmx"
STAR = DATA / "star5.cmx"
SHAPES = SAMPLES / "shapes.cmx"
TWO_PAGES = SAMPLES / "pages.cmx"


def png_pixels(data):
    with Image.open(io.BytesIO(data)) as im:
        return numpy.asarray(im.convert("RGBA"))


# ---- opening ------------------------------------------------------------------

SOURCES = [
    ("str path", lambda p: str(p)),
    ("Path", lambda p: p),
    ("bytes", lambda p: p.read_bytes()),
    ("bytearray", lambda p: bytearray(p.read_bytes())),
    ("memoryview", lambda p: memoryview(p.read_bytes())),
    ("BytesIO", lambda p: io.BytesIO(p.read_bytes())),
    ("open file", lambda p: open(p, "rb")),
    ("unbuffered file", lambda p: open(p, "rb", buffering=0)),
]


@pytest.mark.parametrize("kind,make", SOURCES, ids=[s[0] for s in SOURCES])
def test_every_source_kind_gives_the_same_drawing(kind, make):
    with cmxdraw.open(PAGES) as reference:
        expected = [(p.size_pt, p.layers, p.render(width=120).tobytes()) for p in reference]
    source = make(PAGES)
    with cmxdraw.open(source) as drawing:
        assert drawing.page_count == 3
        got = [(p.size_pt, p.layers, p.render(width=120).tobytes()) for p in drawing]
    assert got == expected
    if hasattr(source, "close"):
        source.close()


def test_a_file_object_is_read_from_where_it_stands():
    data = PAGES.read_bytes()
    stream = io.BytesIO(b"junk before the drawing" + data)
    stream.seek(len(b"junk before the drawing"))
    with cmxdraw.open(stream) as drawing:
        assert drawing.page_count == 3


def test_the_with_block_closes_the_drawing():
    with cmxdraw.open(STAR) as drawing:
        page = drawing.page(1)
    assert drawing.closed
    for call in (lambda: drawing.page_count, lambda: page.render(), lambda: page.layers, lambda: page.to_png()):
        with pytest.raises(ValueError, match="closed"):
            call()
    drawing.close()  # a second close is harmless


def test_a_source_of_another_kind_is_refused():
    for source in (12, None, ["star5.cmx"]):
        with pytest.raises(TypeError):
            cmxdraw.open(source)
    with pytest.raises(TypeError, match="binary"):
        cmxdraw.open(io.StringIO("RIFF"))


# ---- errors -------------------------------------------------------------------

RIFF_WAVE = b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(28)
CMX_HEAD = b"RIFF\x40\x01\x00\x00CMX1"
ERRORS = [
    ("text", b"hello, not a drawing at all", cmxdraw.NotCmxError),
    ("RIFF of another form", RIFF_WAVE, cmxdraw.NotCmxError),
    ("empty", b"", None),
    ("cut short", STAR.read_bytes()[:100], cmxdraw.TruncatedError),
    ("corrupt header", CMX_HEAD + bytes(range(256)) * 2, cmxdraw.CorruptError),
]


@pytest.mark.parametrize("name,data,cls", ERRORS, ids=[e[0] for e in ERRORS])
def test_each_fault_raises_its_class_with_the_library_sentence(name, data, cls, tmp_path):
    path = tmp_path / "bad.cmx"
    path.write_bytes(data)
    for source in (data, path, io.BytesIO(data)):
        with pytest.raises(cmxdraw.Error) as caught:
            cmxdraw.open(source)
        e = caught.value
        if cls is not None:
            assert type(e) is cls, (name, source, type(e))
        assert e.status < 0
        assert e.message and e.message in str(e)
        if isinstance(source, pathlib.Path):
            assert str(e).startswith(str(path) + ": ")
            assert e.filename == bytes(path)
        else:
            assert e.filename is None


def test_a_file_that_does_not_open_is_an_os_error(tmp_path):
    cases = [(tmp_path / "missing.cmx", errno.ENOENT), (tmp_path, None)]
    for path, number in cases:
        with pytest.raises(cmxdraw.OpenError) as caught:
            cmxdraw.open(path)
        assert isinstance(caught.value, OSError)
        assert isinstance(caught.value, cmxdraw.Error)
        if number is not None:
            assert caught.value.errno == number
        assert str(path) in str(caught.value)


def test_memory_that_runs_out_is_a_memory_error(kernel_library):
    # The kernel library's switch refuses its next allocation: the open's
    # first block.
    kernel = ctypes.CDLL(kernel_library)
    kernel.kernelFailAllocation.argtypes = [ctypes.c_int32]
    data = STAR.read_bytes()
    kernel.kernelFailAllocation(1)
    try:
        with pytest.raises(cmxdraw.OutOfMemoryError) as caught:
            cmxdraw.open(data)
    finally:
        kernel.kernelFailAllocation(0)
    assert isinstance(caught.value, MemoryError)
    with cmxdraw.open(data) as drawing:  # and nothing is left in the way
        assert drawing.page_count == 1


def test_an_error_of_the_stream_itself_is_raised_as_it_is():
    class Broken(io.RawIOBase):
        def readable(self):
            return True

        def read(self, size=-1):
            raise OSError(errno.EIO, "the disc is scratched")

    with pytest.raises(OSError, match="scratched"):
        cmxdraw.open(Broken())


def test_an_unknown_library_version_is_refused_at_import(tmp_path):
    # A library that calls itself 9.0.0, built here.
    source = tmp_path / "old.c"
    source.write_text('const char* cmxdraw_version(void) { return "9.0.0"; }\n')
    library = tmp_path / "libcmxdraw.so.9"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    done = subprocess.run(
        [sys.executable, "-c", "import cmxdraw"],
        env={**__import__("os").environ, "CMXDRAW_LIBRARY": str(library)},
        stderr=subprocess.PIPE,
    )
    assert done.returncode != 0
    assert b"ImportError" in done.stderr and b"9.0.0" in done.stderr


# ---- pages, layers, items, text ----------------------------------------------


def test_pages_and_layers_are_those_cmxtool_tells(dump):
    for path in (PAGES, SHAPES, TWO_PAGES, STAR):
        with cmxdraw.open(path) as drawing:
            for page in drawing:
                expected = dump(path, page.number)
                assert page.layers == [layer["name"] for layer in expected["layers"]]
                assert drawing.page_count == expected["pages"]


def test_the_natural_size_is_the_one_cmxtool_info_tells(cmxtool):
    import json

    for path in (PAGES, SHAPES, STAR):
        info = json.loads(cmxtool("info", "--json", path).stdout)
        with cmxdraw.open(path) as drawing:
            page = drawing.page(1)
            assert [round(v, 2) for v in page.size_pt] == info["sizePt"]
            assert list(page.picture_size()) == info["naturalSize"]


def test_a_page_the_drawing_does_not_have_is_an_index_error():
    with cmxdraw.open(PAGES) as drawing:
        for number in (0, 4, -1):
            with pytest.raises(IndexError):
                drawing.page(number)
        with pytest.raises(TypeError):
            drawing.page("2")
        assert [p.number for p in drawing.pages] == [1, 2, 3]


def test_items_are_the_objects_cmxtool_dump_lists(dump):
    for path in (SHAPES, TWO_PAGES, PAGES, DATA / "groups_nested.cmx"):
        with cmxdraw.open(path) as drawing:
            for page in drawing:
                expected = dump(path, page.number)["items"]
                items = page.items
                assert [(i.kind, i.layer) for i in items] == [(e["kind"], e["layer"]) for e in expected]
                texts = [i.text for i in items if i.kind == "text"]
                assert texts == [e["text"] for e in expected if e["kind"] == "text"]
                for item in items:
                    x0, y0, x1, y1 = item.box
                    assert x0 <= x1 and y0 <= y1


def test_text_comes_run_by_run():
    with cmxdraw.open(SHAPES) as drawing:
        assert drawing.page(1).text == ["CMX"]
    with cmxdraw.open(TWO_PAGES) as drawing:
        assert [p.text for p in drawing] == [["1"], ["2"]]


def test_item_at_finds_the_topmost_object_under_a_point():
    with cmxdraw.open(SHAPES) as drawing:
        page = drawing.page(1)
        items = page.items
        for item in items:
            if item.kind != "text":
                continue
            x = (item.box[0] + item.box[2]) / 2
            y = (item.box[1] + item.box[3]) / 2
            found = page.item_at(x, y)
            assert found is not None and found.index >= item.index
        w, h = page.size_pt
        assert page.item_at(w * 10, h * 10) is None


# ---- pictures -----------------------------------------------------------------

# Render's arguments and cmxtool export's options for the same size.
SIZES = [
    ({}, []),
    ({"width": 150}, ["-w", 150]),
    ({"height": 90}, ["-H", 90]),
    ({"width": 150, "height": 150}, ["-w", 150, "-H", 150]),
    ({"width": 300, "height": 40}, ["-w", 300, "-H", 40]),
    ({"width": 150, "height": 150, "stretch": True}, ["-w", 150, "-H", 150, "--stretch"]),
    ({"zoom": 0.5}, ["-z", 0.5]),
    ({"dpi": 50}, ["-d", 50]),
    ({"background": "white", "width": 100}, ["-b", "white", "-w", 100]),
    ({"background": "#336699", "width": 100}, ["-b", "#336699", "-w", 100]),
]


@pytest.mark.parametrize("picture,options", SIZES, ids=[str(s[0]) for s in SIZES])
def test_render_has_the_pixels_of_cmxtool_export(picture, options, cmxtool, tmp_path):
    out = tmp_path / "page.png"
    for path in (STAR, SHAPES, PAGES):
        cmxtool("export", path, "-o", out, *options)
        expected = png_pixels(out.read_bytes())
        with cmxdraw.open(path) as drawing:
            pixels = drawing.page(1).render(**picture)
        assert pixels.dtype == numpy.uint8 and pixels.shape[2] == 4
        assert pixels.shape == expected.shape, (path, picture)
        assert numpy.array_equal(pixels, expected), (path, picture)


def test_a_layer_choice_draws_those_layers_alone():
    with cmxdraw.open(PAGES) as drawing:
        page = drawing.page(1)
        every = page.render(width=120)
        names = page.layers
        first = page.render(width=120, layers=[names[0]])
        second = page.render(width=120, layers=[1])
        assert not numpy.array_equal(first, every) and not numpy.array_equal(second, every)
        assert numpy.array_equal(page.render(width=120, layers=names), every)
        assert not page.render(width=120, layers=[]).any()
        with pytest.raises(ValueError):
            page.render(layers=["no such layer"])


def test_wrong_picture_arguments_are_value_errors():
    with cmxdraw.open(STAR) as drawing:
        page = drawing.page(1)
        for bad in (
            {"width": 0},
            {"width": -3},
            {"width": 40000},
            {"height": 2.5},
            {"zoom": 0},
            {"zoom": float("nan")},
            {"dpi": -96},
            {"zoom": 2, "width": 10},
            {"background": "not a colour"},
            {"background": (1, 2)},
        ):
            with pytest.raises(ValueError):
                page.render(**bad)


def test_to_pil_is_the_rendered_picture():
    with cmxdraw.open(STAR) as drawing:
        page = drawing.page(1)
        im = page.to_pil(width=80)
        assert im.mode == "RGBA"
        assert numpy.array_equal(numpy.asarray(im), page.render(width=80))


@pytest.mark.parametrize("fmt", ["png", "svg", "pdf"])
def test_documents_are_the_bytes_cmxtool_export_writes(fmt, cmxtool, tmp_path):
    out = tmp_path / ("page." + fmt)
    for path in (STAR, SHAPES):
        cmxtool("export", path, "-o", out, "-w", 200)
        expected = out.read_bytes()
        with cmxdraw.open(path) as drawing:
            page = drawing.page(1)
            data = getattr(page, "to_" + fmt)(width=200)
            written = tmp_path / ("python." + fmt)
            assert getattr(page, "to_" + fmt)(written, width=200) is None
            stream = io.BytesIO()
            getattr(page, "to_" + fmt)(stream, width=200)
        for got in (data, written.read_bytes(), stream.getvalue()):
            if fmt == "pdf":
                assert masked_pdf(got) == masked_pdf(expected)
            else:
                assert got == expected


def _page_size_pt(document):
    """The page size an SVG's width and height or a PDF's MediaBox give."""
    import re

    found = re.search(rb'<svg[^>]* width="([0-9.]+)pt" height="([0-9.]+)pt"', document) or re.search(
        rb"/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \]", document
    )
    assert found, document[:300]
    return float(found.group(1)), float(found.group(2))


@pytest.mark.parametrize("zoom", [2.5, 0.3])
def test_a_zoomed_svg_or_pdf_page_is_the_natural_size_in_points_times_the_zoom(zoom, cmxtool, tmp_path):
    for path in (STAR, SHAPES, PAGES):
        with cmxdraw.open(path) as drawing:
            page = drawing.page(1)
            width, height = page.size_pt
            documents = {
                "svg": page.to_svg(zoom=zoom),
                "pdf": page.to_pdf(zoom=zoom),
                "pdf of the drawing": drawing.to_pdf(pages=[1], zoom=zoom),
            }
        for name, document in documents.items():
            got = _page_size_pt(document)
            assert got == pytest.approx((width * zoom, height * zoom), abs=0.01), (path, name)
        out = tmp_path / "page.svg"
        cmxtool("export", path, "-o", out, "-z", zoom)
        assert out.read_bytes() == documents["svg"]


def test_a_margin_surrounds_the_drawing_as_cmxtool_keeps_it(cmxtool, tmp_path):
    with cmxdraw.open(STAR) as drawing:
        page = drawing.page(1)
        width, height = page.picture_size()
        assert page.picture_size(margin=10) == (width + 20, height + 20)
        assert page.picture_size(width=200, margin=10)[0] == 200
        pixels = page.render(margin=10, background="white")
        svg = page.to_svg(margin=10)
        points = page.size_pt
        with pytest.raises(ValueError):
            page.render(margin=-1)
    assert pixels.shape == (height + 20, width + 20, 4)
    # The margin is background alone; the drawing is inside it.
    assert (pixels[:10] == 255).all() and (pixels[-10:] == 255).all()
    assert (pixels[:, :10] == 255).all() and (pixels[:, -10:] == 255).all()
    assert (pixels[10:-10, 10:-10] != 255).any()
    assert _page_size_pt(svg) == pytest.approx((points[0] + 15, points[1] + 15), abs=0.01)
    out = tmp_path / "margin.svg"
    cmxtool("export", STAR, "-o", out, "--margin", "10")
    assert out.read_bytes() == svg


def test_the_drawing_as_pdf_has_every_page(cmxtool, tmp_path):
    out = tmp_path / "all.pdf"
    cmxtool("export", PAGES, "-o", out, "--page", "all")
    with cmxdraw.open(PAGES) as drawing:
        data = drawing.to_pdf()
        drawing.to_pdf(tmp_path / "python.pdf")
        some = drawing.to_pdf(pages="2-")
        with pytest.raises(ValueError):
            drawing.to_pdf(pages="3-1")
    assert masked_pdf(data) == masked_pdf(out.read_bytes())
    assert masked_pdf((tmp_path / "python.pdf").read_bytes()) == masked_pdf(data)
    assert data.count(b"/Type /Page %") == 3 and some.count(b"/Type /Page %") == 2


def test_a_write_that_fails_raises_and_leaves_nothing(tmp_path):
    with cmxdraw.open(STAR) as drawing:
        with pytest.raises(cmxdraw.WriteError) as caught:
            drawing.page(1).to_png(tmp_path / "no such folder" / "out.png")
        assert "no such folder" in str(caught.value)
    assert list(tmp_path.iterdir()) == [tmp_path / "no such folder"] or not list(tmp_path.iterdir())


# ---- the Pillow plugin -------------------------------------------------------


def test_pillow_opens_a_page_at_its_natural_size():
    with Image.open(PAGES) as im:
        assert im.format == "CMX" and im.mode == "RGBA"
        with cmxdraw.open(PAGES) as drawing:
            assert im.size == drawing.page(1).picture_size()
            expected = drawing.page(1).render()
        assert numpy.array_equal(numpy.asarray(im), expected)
    assert Image.MIME["CMX"] == "image/x-cmx"
    assert Image.EXTENSION[".cmx"] == "CMX"


def test_pillow_frames_are_pages():
    with cmxdraw.open(PAGES) as drawing:
        expected = [p.render() for p in drawing]
    with Image.open(PAGES) as im:
        assert im.n_frames == 3
        for frame in (2, 0, 1):
            im.seek(frame)
            assert im.tell() == frame
            assert numpy.array_equal(numpy.asarray(im), expected[frame])
        with pytest.raises(EOFError):
            im.seek(3)


def test_pillow_thumbnail_draws_at_the_size_asked():
    for path, box in ((PAGES, (64, 64)), (STAR, (50, 30)), (SHAPES, (200, 100))):
        with Image.open(path) as im:
            im.thumbnail(box)
            size = im.size
            assert size[0] <= box[0] and size[1] <= box[1] and max(size[0] - box[0], size[1] - box[1]) >= -1
            assert size[0] == box[0] or size[1] == box[1]
            with cmxdraw.open(path) as drawing:
                drawn = drawing.page(1).render(width=size[0], height=size[1], stretch=True)
            # The very pixels drawn at that size, not a larger picture shrunk.
            assert numpy.array_equal(numpy.asarray(im), drawn)


def test_pillow_draft_covers_the_size_asked():
    with Image.open(STAR) as im:
        natural = im.size
        mode, box = im.draft("RGBA", (50, 50))
        assert mode == "RGBA" and box == (0, 0) + im.size
        assert min(im.size) == 50 and im.size[0] / im.size[1] == pytest.approx(natural[0] / natural[1], rel=0.05)
        im.load()
        assert numpy.asarray(im).shape[:2] == (im.size[1], im.size[0])


def test_pillow_tells_the_reason_a_cmx_file_cannot_be_read(tmp_path):
    path = tmp_path / "cut.cmx"
    path.write_bytes(STAR.read_bytes()[:100])
    with pytest.raises(cmxdraw.TruncatedError):
        Image.open(path)


# ---- threads ------------------------------------------------------------------


def test_four_threads_render_at_once_as_one_does():
    paths = [PAGES, SHAPES, STAR, TWO_PAGES]
    expected = {}
    for path in paths:
        with cmxdraw.open(path) as drawing:
            expected[path] = [p.render(width=300).tobytes() for p in drawing]
    shared = cmxdraw.open(SHAPES)
    start = threading.Barrier(4)
    results, failures = {}, []

    def work(path):
        try:
            start.wait()
            with cmxdraw.open(path) as drawing:
                for _ in range(3):
                    got = [p.render(width=300).tobytes() for p in drawing]
                    assert got == expected[path]
                    # One drawing shared by every thread takes turns.
                    assert shared.page(1).render(width=300).tobytes() == expected[SHAPES][0]
            results[path] = True
        except BaseException as e:
            failures.append((path, e))

    threads = [threading.Thread(target=work, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shared.close()
    assert not failures
    assert sorted(results) == sorted(paths)
