# SPDX-License-Identifier: MIT
# The Dask batch against cmxtool convert: the same folder tree of good and
# broken drawings through both, on LocalClusters of a few workers, and one
# of the workers killed while it converts.
import json
import os
import shutil
import signal
import subprocess
import sys

import distributed
import pytest

from conftest import DATA, SAMPLES, masked_pdf

GOOD = sorted(DATA.glob("*.cmx")) + [SAMPLES / "shapes.cmx", SAMPLES / "pages.cmx"]


def broken_files():
    """Drawings that fail, each for its own reason."""
    star = (DATA / "star5.cmx").read_bytes()
    return {
        "cut.cmx": star[:100],
        "text.cmx": b"not a drawing at all, only words\n",
        "wave.cmx": b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(28),
        "garbage.cmx": b"RIFF\x40\x01\x00\x00CMX1" + bytes(range(256)) * 2,
        "empty.cmx": b"",
    }


@pytest.fixture(scope="module")
def collection(tmp_path_factory):
    """A few hundred files in nested folders: each good drawing many times,
    the broken ones among them, a name met twice, a file of another kind."""
    root = tmp_path_factory.mktemp("collection")
    count = 0
    for n in range(22):
        folder = root / ("disc%02d" % n) / ("part%d" % (n % 3))
        folder.mkdir(parents=True)
        for good in GOOD:
            shutil.copy(good, folder / good.name)
            count += 1
        if n % 4 == 0:
            for name, data in broken_files().items():
                (folder / name).write_bytes(data)
                count += 1
        (folder / "readme.txt").write_text("not taken: no .cmx name")
    (root / "disc00" / "STAR5.CMX").write_bytes((DATA / "star5.cmx").read_bytes())
    assert count >= 200
    return root


def run_batch(arguments):
    return subprocess.run(
        [sys.executable, "-m", "cmxdraw.batch", *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )


def files_under(folder):
    return sorted(p.relative_to(folder) for p in folder.rglob("*") if p.is_file())


def assert_same_outputs(ours, theirs, fmt):
    assert files_under(ours) == files_under(theirs)
    assert files_under(ours), "nothing was written"
    for name in files_under(ours):
        a, b = (ours / name).read_bytes(), (theirs / name).read_bytes()
        if fmt == "pdf":
            a, b = masked_pdf(a), masked_pdf(b)
        assert a == b, name


def report_of(path, folder):
    """A report with its output folder's name taken out, to set beside
    another's."""
    return json.loads(path.read_text().replace(str(folder), "OUT"))


@pytest.mark.parametrize(
    "fmt,options",
    [
        ("png", ["-w", 120, "-H", 90]),
        ("svg", []),
        ("pdf", ["--page", "all"]),
        ("png", ["--page", "1,3", "-b", "white"]),
        ("png", ["-w", 120, "--margin", "3mm", "-b", "white"]),
    ],
    ids=["png-box", "svg", "pdf-all-pages", "png-page-list", "png-margin"],
)
def test_the_batch_writes_what_convert_writes(fmt, options, collection, cmxtool, tmp_path):
    ours, theirs = tmp_path / "batch", tmp_path / "convert"
    # Two files named besides the folder meet at one output name.
    twice = [collection / "disc01" / "part1" / "star5.cmx", collection / "disc02" / "part2" / "star5.cmx"]
    common = [collection, *twice, "-r", "-f", fmt, "-q", *options]
    cmxtool("convert", *common, "-o", theirs, "--report", tmp_path / "convert.json", check=False)
    done = run_batch([*common, "-o", ours, "--report", tmp_path / "batch.json", "--local", 3])
    assert done.returncode == 1, done.stderr  # some files are broken
    assert_same_outputs(ours, theirs, fmt)
    report = report_of(tmp_path / "batch.json", ours)
    assert report == report_of(tmp_path / "convert.json", theirs)
    broken = {os.path.basename(f["input"]): f for f in report["files"] if f["outcome"] == "failed"}
    assert set(broken) == set(broken_files())
    assert all(f["message"] for f in broken.values())
    assert report["converted"] > 150
    renamed = [f for f in report["files"] if "notes" in f and f["input"] == str(twice[1])]
    assert renamed and renamed[0]["output"].endswith("star5-2." + fmt)


def test_skip_existing_keeps_what_is_there(collection, cmxtool, tmp_path):
    ours, theirs = tmp_path / "batch", tmp_path / "convert"
    for out in (ours, theirs):
        cmxtool("convert", collection, "-r", "-o", out, "-q", check=False)
    kept = ours / "disc03" / "part0" / "star5.png"
    kept.write_bytes(b"left as it was")
    (ours / "disc05" / "part2" / "rectangle.png").unlink()
    (theirs / "disc03" / "part0" / "star5.png").write_bytes(b"left as it was")
    (theirs / "disc05" / "part2" / "rectangle.png").unlink()
    common = [collection, "-r", "-q", "--skip-existing"]
    cmxtool("convert", *common, "-o", theirs, "--report", tmp_path / "convert.json", check=False)
    run_batch([*common, "-o", ours, "--report", tmp_path / "batch.json", "--local", 2])
    assert kept.read_bytes() == b"left as it was"
    assert_same_outputs(ours, theirs, "png")
    report = report_of(tmp_path / "batch.json", ours)
    assert report == report_of(tmp_path / "convert.json", theirs)
    assert report["converted"] == 1 and report["skipped"] > 150


class KillOnce(distributed.WorkerPlugin):
    """Kills the worker it runs in as it starts its `after`-th task, in the
    first worker to get there, once for the whole cluster."""

    def __init__(self, marker, after):
        self.marker = marker
        self.after = after

    def setup(self, worker):
        self.started = 0

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing":
            return
        self.started += 1
        if self.started != self.after:
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        os.kill(os.getpid(), signal.SIGKILL)


def test_a_worker_killed_mid_run_leaves_the_job_complete(collection, cmxtool, tmp_path):
    ours, theirs = tmp_path / "batch", tmp_path / "convert"
    marker = tmp_path / "killed"
    cmxtool("convert", collection, "-r", "-o", theirs, "-q", "--report", tmp_path / "convert.json", check=False)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            import cloudpickle

            cloudpickle.register_pickle_by_value(sys.modules[__name__])
            client.register_worker_plugin(KillOnce(str(marker), 20), name="kill-once")
            done = run_batch(
                [collection, "-r", "-o", ours, "-q", "--report", tmp_path / "batch.json", "--scheduler", cluster.scheduler_address]
            )
    assert marker.exists(), "no worker was killed"
    assert done.returncode == 1, done.stderr
    assert_same_outputs(ours, theirs, "png")
    assert report_of(tmp_path / "batch.json", ours) == report_of(tmp_path / "convert.json", theirs)


def test_a_file_that_kills_every_worker_is_recorded_as_failed(tmp_path):
    from cmxdraw import batch

    records = [batch.Record(str(DATA / "star5.cmx"), str(tmp_path / "star5.png"))]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            import cloudpickle

            cloudpickle.register_pickle_by_value(sys.modules[__name__])
            client.register_worker_plugin(KillEvery(), name="kill-every")
            batch.run(records, client, "png", {}, 1, None, False)
    assert records[0].fate == "failed"
    assert "worker" in records[0].problem["message"]


class KillEvery(distributed.WorkerPlugin):
    """Kills any worker as it starts a task."""

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing":
            os.kill(os.getpid(), signal.SIGKILL)


def test_usage_errors_exit_2(tmp_path):
    for arguments in (
        [],
        [DATA / "star5.cmx"],
        [DATA / "star5.cmx", "-o", tmp_path, "-f", "gif"],
        [DATA / "star5.cmx", "-o", tmp_path, "-w", 0],
        [DATA / "star5.cmx", "-o", tmp_path, "-z", 2, "-w", 10],
        [DATA / "star5.cmx", "-o", tmp_path, "--local", 2, "--scheduler", "tcp://127.0.0.1:1"],
        [DATA / "star5.cmx", "-o", tmp_path, "--page", "3-1"],
        [DATA / "star5.cmx", "-o", tmp_path, "-b", "plaid"],
        [DATA / "star5.cmx", "-o", tmp_path, "--margin", "-1"],
        [DATA / "star5.cmx", "-o", tmp_path, "--margin", "3cm"],
        [DATA / "star5.cmx", "-o", tmp_path, "--margin", "20", "-w", "40"],
    ):
        done = run_batch(arguments)
        assert done.returncode == 2, (arguments, done.stderr)
        assert b"usage" in done.stderr
    assert not list(tmp_path.iterdir())
