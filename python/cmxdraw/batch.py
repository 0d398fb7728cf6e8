# SPDX-License-Identifier: MIT
"""Converts CMX files and folder trees on a Dask cluster.

    python3 -m cmxdraw.batch INPUTS... -o DIR [-f png|svg|pdf] [--scheduler ADDRESS | --local N]
                             [-r] [--skip-existing] [--report FILE.json] [--page PAGES]
                             [-w W] [-H H] [--stretch] [-z F] [-d DPI] [-b COLOR] [--compression LEVEL]

The same outputs as ``cmxtool convert`` with the same options: the same names
(subfolders kept, "-2", "-3", ... where names meet), the same sizes and bytes,
the same --skip-existing and the same JSON report. Each file is a task; a
file that fails is recorded with its reason and the others go on; a task
whose worker dies is run again by Dask on another worker, and a file that
kills every worker it meets is recorded as failed.

Without --scheduler, a LocalCluster of --local N worker processes (default:
one per processor) runs on this machine. With --scheduler, the cluster's
workers must see the inputs and the output folder at the same paths (a shared
file system) and import this package.
"""

import argparse
import errno
import json
import os
import sys
import tempfile
import time

import cmxdraw

PROGRAM = "cmxdraw.batch"
RENAMED_NOTE = "named otherwise, as another input or a folder has its name"
FORMATS = {"png": cmxdraw._native.PNG, "svg": cmxdraw._native.SVG, "pdf": cmxdraw._native.PDF}


# ---- what each file becomes -------------------------------------------------


class Record:
    """What became of one input: a file, or a folder that was read."""

    def __init__(self, input, output=None, fate="converted"):
        self.input = input
        self.output = output
        self.fate = fate  # converted, failed, skipped, folder
        self.problem = None  # {"message": ..., "result": ...} when it failed
        self.notes = []
        self.pages = []  # with a page list, the file written for each page

    def failed(self):
        return self.problem is not None


def _is_cmx_name(name):
    return os.path.splitext(name)[1].lower() == ".cmx"


def _join(folder, name):
    return os.path.join(folder, name) if folder else name


class Planner:
    """Finds the inputs and names their outputs as cmxtool convert does: the
    files named, the .cmx files of the folders named (of their subfolders too
    with recursive, not following links to folders), in name order; each
    output under the file's own name with the format's extension, keeping its
    subfolder, "-2", "-3", ... after a name an earlier input or a folder took."""

    def __init__(self, out_dir, extension, recursive, skip_existing, one_per_page, tell):
        self.root = out_dir
        self.extension = extension
        self.recursive = recursive
        self.skip_existing = skip_existing
        self.one_per_page = one_per_page
        self.tell = tell
        self.taken = set()
        self.records = []

    def plan(self, inputs):
        for given in inputs:
            if os.path.isdir(given):
                before = len(self.records)
                found = self._read_folder(given, "")
                failed = any(r.fate == "folder" and r.failed() for r in self.records[before:])
                if found == 0 and not failed:
                    r = Record(given, fate="folder")
                    r.notes.append("no CMX files in the folder")
                    self.records.append(r)
            else:
                # A named file is taken whatever its name; one that is missing
                # fails like any file that does not open.
                self._add(given, "")
        return self.records

    def _read_folder(self, folder, subfolder):
        files, folders = [], []
        try:
            with os.scandir(folder) as entries:
                for entry in entries:
                    path = _join(folder, entry.name)
                    try:
                        if entry.is_symlink() and os.path.isdir(path):
                            continue
                        if entry.is_dir(follow_symlinks=False):
                            if self.recursive:
                                folders.append(entry.name)
                        elif _is_cmx_name(entry.name) and entry.is_file():
                            files.append(entry.name)
                    except OSError:
                        continue
        except OSError as e:
            r = Record(folder, fate="folder")
            r.problem = {"message": "cannot read the folder: " + os.strerror(e.errno or errno.EIO)}
            self.tell("%s: %s" % (shown_name(folder), r.problem["message"]))
            self.records.append(r)
        files.sort(key=os.fsencode)
        folders.sort(key=os.fsencode)
        for name in files:
            self._add(_join(folder, name), subfolder)
        found = len(files)
        for name in folders:
            found += self._read_folder(_join(folder, name), _join(subfolder, name))
        return found

    def _add(self, path, subfolder):
        folder = os.path.join(self.root, subfolder) if subfolder else self.root
        stem = _stem(path)
        wanted = "%s.%s" % (stem, self.extension)
        output = os.path.join(folder, wanted)
        n = 2
        while output in self.taken or os.path.isdir(output):
            output = os.path.join(folder, "%s-%d.%s" % (stem, n, self.extension))
            n += 1
        self.taken.add(output)
        r = Record(path, output)
        if os.path.basename(output) != wanted:
            r.notes.append(RENAMED_NOTE)
        # With a page list, PNG and SVG pages go to files numbered by page,
        # which the conversion itself keeps when they are there.
        if self.skip_existing and not self.one_per_page and os.path.isfile(output):
            r.fate = "skipped"
        self.records.append(r)


def _stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def shown_name(name):
    """A file's name as messages show it: control bytes escaped."""
    escapes = {0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t", 0x5C: b"\\\\"}
    parts = []
    for byte in os.fsencode(name):
        if byte in escapes:
            parts.append(escapes[byte])
        elif byte < 0x20 or byte == 0x7F:
            parts.append(b"\\x%02x" % byte)
        else:
            parts.append(bytes([byte]))
    return b"".join(parts).decode("utf-8", "replace")


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


def refuse_outputs_that_are_inputs(records):
    """An output that is one of the inputs (through any link) is refused
    before anything is written; the other files go on."""
    inputs = {}
    for r in records:
        if r.output is None:
            continue
        identity = _identity(r.input)
        if identity is not None:
            inputs.setdefault(identity, r.input)
    for r in records:
        if r.fate != "converted":
            continue
        identity = _identity(r.output)
        if identity is not None and identity in inputs:
            r.fate = "failed"
            r.problem = {"message": "the output %s is the input %s: nothing was written" % (r.output, inputs[identity])}


def make_folders(out_dir, records):
    """Every output folder, made before the work starts; the failure, if any."""
    folders = {out_dir}
    for r in records:
        if r.fate == "converted":
            folders.add(os.path.dirname(r.output))
    for folder in sorted(folders):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            return "%s: cannot make the folder: %s" % (shown_name(folder), e.strerror)
        if not os.path.isdir(folder):
            return "%s: cannot make the folder: it is not a folder" % shown_name(folder)
    return None


# ---- one file -----------------------------------------------------------------


def _result_message(status):
    return "toolkit error" if status == 0 else cmxdraw._strerror(status)


def problem_of(error, path):
    """The report's problem for a cmxdraw.Error, worded as cmxtool words it:
    the module's results by their code, the library's own in its sentence."""
    status = error.status if error.status is not None else cmxdraw._native.EINVAL
    native = cmxdraw._native
    if status in (native.ENOTCMX, native.ECORRUPT, native.ESHORT, native.EFORMAT, native.EOPEN) and error.message:
        # The open's own sentence, with the module's result it stands for.
        if status == native.EOPEN:
            return {"message": _result_message(status) + ": " + error.message, "result": status}
        result = native.ESHORT if status == native.ESHORT else native.EFORMAT
        return {"message": error.message, "result": result}
    if -100 < status <= 0:
        return {"message": _result_message(status), "result": status}
    return {"message": error.message or _result_message(status)}


def _size_notes(size, notes, prefix=""):
    if size.flags & cmxdraw._native.SIZE_EMPTY:
        notes.append("%sthe page is empty; making it %d x %d" % (prefix, size.width, size.height))
    if size.flags & cmxdraw._native.SIZE_LIMITED:
        notes.append(
            "%sthe picture would be %d x %d pixels, more than a picture may have (32767 a side, and 64 Mi pixels"
            " when it is held whole); making it %d x %d"
            % (
                prefix,
                cmxdraw._lround(size.wanted_width),
                cmxdraw._lround(size.wanted_height),
                size.width,
                size.height,
            )
        )


def numbered_output(output, page):
    folder, name = os.path.split(output)
    stem, extension = os.path.splitext(name)
    if not extension and stem.startswith("."):
        stem, extension = name, ""
    return os.path.join(folder, "%s-%d%s" % (stem, page, extension))


def convert_file(path, output, format_name, picture, page, page_list, keep_existing):
    """One file, as cmxtool convert makes it. Never raises: answers a dict
    with "problem" (None, or message and result), "notes", "written" and
    "kept"."""
    outcome = {"problem": None, "notes": [], "written": 0, "kept": 0}
    try:
        _convert(path, output, FORMATS[format_name], picture, page, page_list, keep_existing, outcome)
    except cmxdraw.Error as e:
        outcome["problem"] = problem_of(e, path)
    except MemoryError:
        outcome["problem"] = {"message": _result_message(cmxdraw._native.ENOMEM), "result": cmxdraw._native.ENOMEM}
    except Exception as e:  # a fault of this program, told as the file's
        outcome["problem"] = {"message": "%s: %s" % (type(e).__name__, e)}
    return outcome


def _convert(path, output, format, picture, page, page_list, keep_existing, outcome):
    with cmxdraw.open(path) as drawing:
        count = drawing.page_count
        if not page_list:
            used = min(max(page, 1), count) if count > 0 else 0
            if used != page:
                outcome["notes"].append(
                    "the file has no pages" if used <= 0 else "page %d does not exist; using page %d" % (page, used)
                )
            target = cmxdraw.Page(drawing, page)
            _, size = target._options(**_without_compression(picture))
            _size_notes(size, outcome["notes"])
            _write_page(target, format, output, picture)
            outcome["written"] += 1
            return
        try:
            pages = drawing._page_numbers(page_list)
        except (ValueError, IndexError):
            pages = []
        if not pages:
            outcome["problem"] = {
                "message": "no page of the list %s is in the file (it has %d pages)" % (page_list, count)
            }
            return
        if format == cmxdraw._native.PDF:
            for p in pages:
                _, size = cmxdraw.Page(drawing, p)._options(**picture)
                _size_notes(size, outcome["notes"], "page %d: " % p)
            drawing.to_pdf(output, pages=pages, **_without_compression(picture))
            outcome["written"] += 1
            return
        for p in pages:
            page_output = numbered_output(output, p)
            if keep_existing and os.path.isfile(page_output):
                outcome["kept"] += 1
                continue
            target = cmxdraw.Page(drawing, p)
            _, size = target._options(**_without_compression(picture))
            _size_notes(size, outcome["notes"], "page %d: " % p)
            _write_page(target, format, page_output, picture)
            outcome["written"] += 1
            outcome.setdefault("pages", []).append(page_output)


def _without_compression(picture):
    return {k: v for k, v in picture.items() if k != "compression"}


def _write_page(page, format, output, picture):
    if format == cmxdraw._native.PNG:
        page.to_png(output, **picture)
    elif format == cmxdraw._native.SVG:
        page.to_svg(output, **_without_compression(picture))
    else:
        page.to_pdf(output, **_without_compression(picture))


def settle(record, outcome):
    """Puts a file's outcome into its record."""
    if outcome["problem"] is not None:
        record.fate = "failed"
        record.problem = outcome["problem"]
    elif outcome["written"] == 0 and outcome["kept"] > 0:
        record.fate = "skipped"
    record.notes.extend(outcome["notes"])
    record.pages = list(outcome.get("pages", []))


# ---- the report ---------------------------------------------------------------


def _text(name):
    """A name as JSON holds it: bytes that are not UTF-8 replaced."""
    return os.fsencode(name).decode("utf-8", "replace")


def report_json(records):
    """Every record, as cmxtool convert's --report writes them."""
    files = []
    converted = failed = skipped = 0
    for r in records:
        j = {"input": _text(r.input)}
        if r.output is not None:
            j["output"] = _text(r.output)
        if r.pages:
            j["written"] = [_text(p) for p in r.pages]
        j["outcome"] = "failed" if r.failed() else r.fate
        if r.failed():
            failed += 1
            j["message"] = r.problem["message"]
            if "result" in r.problem:
                j["result"] = r.problem["result"]
        elif r.fate == "converted":
            converted += 1
        elif r.fate == "skipped":
            skipped += 1
        if r.notes:
            j["notes"] = list(r.notes)
        files.append(j)
    document = {"converted": converted, "failed": failed, "skipped": skipped, "files": files}
    return json.dumps(document, indent=1, ensure_ascii=False) + "\n"


def write_whole(path, text):
    """Writes `text` to `path` complete or not at all: beside it, then
    renamed over it."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# ---- on the cluster -----------------------------------------------------------


def killed_problem(error):
    return {"message": "the worker converting it died each time it was tried (%s)" % error}


def run(records, client, format_name, picture, page, page_list, keep_existing, progress=None):
    """Converts the records still to convert, a task each on the client's
    cluster; a task whose worker dies is run again by Dask. `progress`, when
    given, is called with (record, failed) as each file is done."""
    import distributed

    work = [r for r in records if r.fate == "converted"]
    if not work:
        return records
    futures = client.map(
        convert_file,
        [r.input for r in work],
        [r.output for r in work],
        format_name=format_name,
        picture=picture,
        page=page,
        page_list=page_list,
        keep_existing=keep_existing,
        key=["cmx-%d-%s" % (i, _text(os.path.basename(r.input))) for i, r in enumerate(work)],
        pure=False,
    )
    record_of = {f.key: r for f, r in zip(futures, work)}
    for future in distributed.as_completed(futures):
        record = record_of[future.key]
        try:
            outcome = future.result()
        except distributed.scheduler.KilledWorker as e:
            outcome = {"problem": killed_problem(e), "notes": [], "written": 0, "kept": 0}
        except Exception as e:
            outcome = {"problem": {"message": "%s: %s" % (type(e).__name__, e)}, "notes": [], "written": 0, "kept": 0}
        settle(record, outcome)
        future.release()
        if progress:
            progress(record, record.failed())
    return records


class Progress:
    """Failures at once; progress as a line at most once a second."""

    def __init__(self, total, quiet):
        self.total = total
        self.quiet = quiet
        self.done = 0
        self.failed = 0
        self.start = time.monotonic()
        self.last = None

    def __call__(self, record, failed):
        self.done += 1
        if failed:
            self.failed += 1
            tell("%s: %s" % (shown_name(record.input), problem_text(record.problem)))
        now = time.monotonic()
        if self.quiet or (self.last is not None and now - self.last < 1.0 and self.done < self.total):
            return
        self.last = now
        tell(
            "%d s: %d of %d files, %d failed (last %s)"
            % (now - self.start, self.done, self.total, self.failed, shown_name(record.input))
        )


def problem_text(problem):
    text = problem["message"]
    if "result" in problem:
        text += " (result %d)" % problem["result"]
    return text


def tell(line):
    sys.stderr.write("%s: %s\n" % (PROGRAM, line))
    sys.stderr.flush()


# ---- the command line ---------------------------------------------------------


def _whole(lowest, highest):
    def parse(text):
        try:
            value = int(text, 10)
        except ValueError:
            raise argparse.ArgumentTypeError("not a whole number: %s" % text)
        if not lowest <= value <= highest:
            raise argparse.ArgumentTypeError("out of range (%d to %d): %s" % (lowest, highest, text))
        return value

    return parse


# A margin's units, and how many of each an inch holds (pixels: none, the
# number is pixels at any dpi), as cmxtool's --margin takes them.
_MARGIN_UNITS = {"px": None, "pt": 72.0, "mm": 25.4}


def _margin(text):
    """A margin as cmxtool takes it: (number, units per inch or None)."""
    number, per_inch = text, None
    for suffix, units in _MARGIN_UNITS.items():
        if text.endswith(suffix) and len(text) > len(suffix):
            number, per_inch = text[: -len(suffix)], units
            break
    if text.startswith("-"):
        raise argparse.ArgumentTypeError("below 0: %s" % text)
    try:
        value = float(number) if number[:1].isdigit() or number[:1] == "." else None
    except ValueError:
        value = None
    if value is None or value != value or value == float("inf"):
        raise argparse.ArgumentTypeError("not a length: N pixels, or Npx, Npt or Nmm: %s" % text)
    return value, per_inch


def _finite(lowest, highest):
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not a number: %s" % text)
        if value != value or value in (float("inf"), float("-inf")):
            raise argparse.ArgumentTypeError("not a finite number: %s" % text)
        if not lowest <= value <= highest:
            raise argparse.ArgumentTypeError("out of range (%g to %g): %s" % (lowest, highest, text))
        return value

    return parse


def _colour(text):
    try:
        cmxdraw.parse_colour(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a colour (#rrggbb, #rgb, a name, or none): %s" % text)
    return text


def _pages(text):
    if cmxdraw._lib.parse_pages(text.encode(), 0, None, 0, cmxdraw.ctypes.byref(cmxdraw.ctypes.c_size_t())) != 0:
        raise argparse.ArgumentTypeError("not a page, a page list (such as 1,3-4 or 2-) or all: %s" % text)
    return text


def parser():
    p = argparse.ArgumentParser(
        prog="python3 -m cmxdraw.batch",
        description="Convert CMX files and folders on a Dask cluster, as cmxtool convert does on one machine.",
    )
    p.add_argument("inputs", nargs="+", metavar="INPUTS", help="CMX files, and folders to take the .cmx files of")
    p.add_argument("-o", "--output", required=True, metavar="DIR", help="the folder to write into")
    p.add_argument("-f", "--format", default="png", type=str.lower, choices=sorted(FORMATS), help="default png")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler to use, such as tcp://host:8786")
    where.add_argument(
        "--local", type=_whole(1, 4096), metavar="N", help="a LocalCluster of N workers (default: one per processor)"
    )
    p.add_argument("-r", "--recursive", action="store_true", help="look into subfolders too")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress; failures and the summary only")
    p.add_argument("--skip-existing", action="store_true", help="keep outputs that are there already")
    p.add_argument("--report", metavar="FILE.json", help="write what became of every file to FILE.json")
    p.add_argument("-b", "--background", type=_colour, default="none", metavar="COLOR", help="default none")
    p.add_argument("--page", type=_pages, metavar="PAGES", help="a page, a list such as 1,3-4 or 2-, or all")
    p.add_argument("-w", "--width", type=_whole(1, cmxdraw._native.MAX_SIDE), metavar="W")
    p.add_argument("-H", "--height", type=_whole(1, cmxdraw._native.MAX_SIDE), metavar="H")
    p.add_argument("--stretch", action="store_true", help="with -w and -H: the picture is exactly W x H")
    p.add_argument("-z", "--zoom", type=_finite(0.0001, 10000.0), metavar="F")
    p.add_argument("-d", "--dpi", type=_finite(1.0, 10000.0), default=96.0, metavar="DPI")
    p.add_argument(
        "--margin",
        type=_margin,
        metavar="N",
        help="room on the background around the drawing: N pixels, or Npx, Npt, Nmm (at the dpi)",
    )
    p.add_argument("--compression", type=_whole(0, 9), metavar="LEVEL", help="PNG zlib level (default 2)")
    return p


def _client(arguments):
    import logging

    import distributed

    if arguments.scheduler:
        return distributed.Client(arguments.scheduler), None
    workers = arguments.local or os.cpu_count() or 1
    cluster = distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
    )
    return distributed.Client(cluster), cluster


def main(argv=None):
    p = parser()
    arguments = p.parse_intermixed_args(argv)
    if arguments.zoom and (arguments.width or arguments.height):
        p.error("--zoom scales the natural size; it does not go with -w or -H")
    if arguments.output == "-":
        p.error("the batch writes into a folder; -o - is for one file")
    page, page_list = 1, None
    if arguments.page is not None:
        if arguments.page.isdigit():
            page = int(arguments.page)
        else:
            page_list = arguments.page
    picture = {
        "width": arguments.width,
        "height": arguments.height,
        "zoom": arguments.zoom,
        "dpi": arguments.dpi,
        "background": arguments.background,
        "stretch": arguments.stretch,
    }
    if arguments.margin is not None:
        value, per_inch = arguments.margin
        picture["margin"] = value if per_inch is None else value * arguments.dpi / per_inch
        for side, name in ((arguments.width, "wide"), (arguments.height, "high")):
            if side and 2 * picture["margin"] + 1 > side:
                p.error("--margin leaves no room for the drawing in a picture %d pixels %s" % (side, name))
    if arguments.compression is not None:
        picture["compression"] = arguments.compression
    one_per_page = page_list is not None and arguments.format != "pdf"
    planner = Planner(arguments.output, arguments.format, arguments.recursive, arguments.skip_existing, one_per_page, tell)
    records = planner.plan(arguments.inputs)
    failure = make_folders(arguments.output, records)
    if failure:
        tell(failure)
        return 1
    refuse_outputs_that_are_inputs(records)
    for r in records:
        if r.fate == "failed":
            tell("%s: %s" % (shown_name(r.input), problem_text(r.problem)))
    total = sum(1 for r in records if r.fate == "converted")
    client, cluster = _client(arguments)
    try:
        run(records, client, arguments.format, picture, page, page_list, arguments.skip_existing,
            Progress(total, arguments.quiet))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    ok = not any(r.failed() for r in records)
    if arguments.report:
        try:
            write_whole(arguments.report, report_json(records))
        except OSError as e:
            tell("cannot write %s: %s" % (shown_name(arguments.report), e.strerror))
            ok = False
    converted = sum(1 for r in records if r.fate == "converted" and not r.failed())
    failed = sum(1 for r in records if r.failed())
    skipped = sum(1 for r in records if r.fate == "skipped")
    totals = "converted %d, failed %d" % (converted, failed)
    if skipped:
        totals += ", skipped %d (already there)" % skipped
    tell(totals)
    return 0 if ok else 1


if __name__ == "__main__":
    # Run as the module cmxdraw.batch, so that the workers find the task by
    # its module's name.
    from cmxdraw.batch import main as _main

    sys.exit(_main())
