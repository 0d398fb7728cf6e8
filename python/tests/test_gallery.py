# SPDX-License-Identifier: MIT
# cmxtool gallery in a real browser: headless Chromium driven by Selenium
# opens the site from file:// and looks at it as a person would.
import os
import json
import pathlib
import shutil
import urllib.parse

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import cmxdraw
from conftest import DATA, SAMPLES

HOSTILE_NAME = "<img src=x onerror=window.pwned=1>.cmx"
# Names of the same length as those they replace, so the files stay whole.
HOSTILE_LAYERS = {b"Background": b"<i>Bad</i>", b"Shapes": b"<svg/>"}
HOSTILE_TEXT = (b"C\x00M\x00X\x00", b"<\x00b\x00>\x00")


@pytest.fixture(scope="module")
def site(tmp_path_factory, cmxtool):
    """A collection with good files, a broken one, a hostile name, hostile
    layer names and hostile text, and the gallery made of it."""
    root = tmp_path_factory.mktemp("gallery")
    inputs = root / "in"
    (inputs / "more").mkdir(parents=True)
    for path in sorted(DATA.glob("*.cmx")) + [SAMPLES / "shapes.cmx", SAMPLES / "pages.cmx"]:
        shutil.copy(path, inputs / path.name)
    shutil.copy(DATA / "star5.cmx", inputs / "more" / HOSTILE_NAME)
    layers = (DATA / "pages_3_layers.cmx").read_bytes()
    for name, hostile in HOSTILE_LAYERS.items():
        layers = layers.replace(name, hostile)
    (inputs / "more" / "layers.cmx").write_bytes(layers)
    text = (SAMPLES / "shapes.cmx").read_bytes().replace(*HOSTILE_TEXT)
    (inputs / "more" / "text.cmx").write_bytes(text)
    (inputs / "broken.cmx").write_bytes((DATA / "star5.cmx").read_bytes()[:100])
    # A file named itself, beside the folder.
    given = root / "given" / "direct.cmx"
    given.parent.mkdir()
    shutil.copy(DATA / "star5.cmx", given)
    out = root / "site"
    done = cmxtool("gallery", inputs, given, "-r", "-o", out, check=False)
    assert done.returncode == 1, done.stderr  # broken.cmx
    pages = {}
    for path in list(inputs.rglob("*.cmx")) + [given]:
        if path.name != "broken.cmx":
            with cmxdraw.open(path) as drawing:
                pages[path] = len(drawing)
    return {
        "folder": out,
        "inputs": inputs,
        "given": given,
        "pages": sum(pages.values()),
        "pages in more": sum(n for path, n in pages.items() if path.parent == inputs / "more"),
    }


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in (
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--window-size=1280,900",
        "--user-data-dir=%s" % tmp_path_factory.mktemp("chromium-profile"),
    ):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # The browser runs without the sanitizer runtime the tests' python3 may
    # have been started with.
    plain = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=plain), options=options)
    yield driver
    driver.quit()


@pytest.fixture(scope="module")
def page(site, browser):
    browser.get("about:blank")
    browser.get_log("performance")  # what the browser did before the gallery
    browser.get((site["folder"] / "index.html").as_uri())
    WebDriverWait(browser, 30).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#grid .card")) > 0)
    return browser


def visible_cards(driver):
    return [c for c in driver.find_elements(By.CSS_SELECTOR, "#grid .card") if c.is_displayed()]


def search(driver, text):
    box = driver.find_element(By.ID, "search")
    box.clear()
    if text:
        box.send_keys(text)
    else:
        driver.execute_script("arguments[0].dispatchEvent(new Event('input'))", box)


def test_every_page_has_its_thumbnail_shown(site, page):
    cards = page.find_elements(By.CSS_SELECTOR, "#grid .card")
    assert len(cards) == site["pages"]
    # Thumbnails load lazily: each is brought into view and must then be a
    # picture the browser decoded.
    for card in cards:
        page.execute_script("arguments[0].scrollIntoView()", card)
        image = card.find_element(By.TAG_NAME, "img")
        WebDriverWait(page, 30).until(lambda d: d.execute_script("return arguments[0].complete", image))
        assert page.execute_script("return arguments[0].naturalWidth", image) > 0, image.get_attribute("src")
    page.execute_script("window.scrollTo(0, 0)")


def test_the_search_filters_as_one_types(site, page):
    cases = [
        ("pages_3_layers", 3),  # a file name: its three pages
        ("PAGES.CMX", 2),  # in any case
        ("layers.cmx circle", 0),  # every word must match
        ("text.cmx <b>", 1),
        ("<i>bad</i>", 3),  # a layer name, as text
        ("<b>", 1),  # the hostile text
        ("no such thing", 0),
        ("more/", site["pages in more"]),  # the subfolder, part of the names shown
        (site["inputs"].parent.name, 0),  # a folder above: not part of any name shown
        ("", site["pages"]),
    ]
    for text, count in cases:
        search(page, text)
        assert len(visible_cards(page)) == count, text
    search(page, "")


def test_hostile_names_layers_and_text_are_shown_as_text(page):
    names = [e.text for e in page.find_elements(By.CSS_SELECTOR, "#grid .card .name")]
    assert any(n.endswith(HOSTILE_NAME) for n in names)
    layers = [e.text for e in page.find_elements(By.CSS_SELECTOR, "#grid .card .layers")]
    assert "<i>Bad</i>, <svg/>" in layers
    texts = [e.text for e in page.find_elements(By.CSS_SELECTOR, "#grid .card .text")]
    assert "<b>" in texts
    assert page.find_elements(By.CSS_SELECTOR, "#grid i, #grid b, #grid svg, img[src='x']") == []
    assert page.execute_script("return window.pwned") is None


def test_names_are_relative_to_their_folder_with_the_whole_path_as_title(site, page):
    expected = {
        path.relative_to(site["inputs"]).as_posix(): str(path)
        for path in site["inputs"].rglob("*.cmx")
        if path.name != "broken.cmx"
    }
    expected[site["given"].name] = str(site["given"])  # a file named itself: its own name
    shown = {e.text: e.get_attribute("title") for e in page.find_elements(By.CSS_SELECTOR, "#grid .card .name")}
    assert shown == expected
    failed = page.find_element(By.CSS_SELECTOR, "#failure-list .name")
    assert (failed.text, failed.get_attribute("title")) == ("broken.cmx", str(site["inputs"] / "broken.cmx"))


def test_failed_files_are_listed_with_their_reason(page):
    items = [e.text for e in page.find_elements(By.CSS_SELECTOR, "#failure-list li")]
    assert len(items) == 1 and "broken.cmx" in items[0] and "cut short" in items[0]


def open_page(driver, name, number):
    search(driver, "")
    for card in driver.find_elements(By.CSS_SELECTOR, "#grid .card"):
        caption = card.find_element(By.CSS_SELECTOR, ".name").text
        if (caption == name or caption.endswith("/" + name)) and card.find_element(By.CSS_SELECTOR, ".page").text.startswith(
            "page %d " % number
        ):
            card.click()
            break
    else:
        raise AssertionError("no card of %s page %d" % (name, number))
    WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#viewer-layers input"))


def layer_display(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#viewer-drawing g'))"
        ".filter(g => g.getAttributeNS('http://www.inkscape.org/namespaces/inkscape', 'groupmode') === 'layer')"
        ".map(g => getComputedStyle(g).display)"
    )


def test_a_layer_checkbox_shows_and_hides_its_layer(site, page):
    open_page(page, "pages_3_layers.cmx", 1)
    boxes = page.find_elements(By.CSS_SELECTOR, "#viewer-layers input")
    labels = [e.text.strip() for e in page.find_elements(By.CSS_SELECTOR, "#viewer-layers label")]
    assert labels == ["Background", "Shapes"]
    assert layer_display(page) == ["inline", "inline"]
    boxes[1].click()
    assert layer_display(page) == ["inline", "none"]
    boxes[0].click()
    boxes[1].click()
    assert layer_display(page) == ["none", "inline"]
    links = {a.text: a.get_attribute("href") for a in page.find_elements(By.CSS_SELECTOR, "#viewer-links a")}
    assert sorted(links) == ["PDF", "PNG", "SVG"]
    for href in links.values():
        assert pathlib.Path(urllib.parse.unquote(urllib.parse.urlparse(href).path)).is_file(), href
    page.find_element(By.ID, "viewer-close").click()


def test_the_hostile_drawing_opens_large_with_its_layers_as_text(site, page):
    open_page(page, "layers.cmx", 2)
    title = page.find_element(By.ID, "viewer-title")
    assert title.text == "more/layers.cmx, page 2"
    assert title.get_attribute("title") == str(site["inputs"] / "more" / "layers.cmx")
    labels = [e.text.strip() for e in page.find_elements(By.CSS_SELECTOR, "#viewer-layers label")]
    assert labels == ["<i>Bad</i>", "<svg/>"]
    assert page.find_elements(By.CSS_SELECTOR, "#viewer-layers i, #viewer-layers svg") == []
    page.find_element(By.ID, "viewer-close").click()


def test_a_screenshot_of_the_grid_and_of_a_page_opened(site, page):
    out = pathlib.Path(os.environ.get("CMX_TEST_OUTPUT_DIR", site["folder"]))
    out.mkdir(parents=True, exist_ok=True)
    search(page, "")
    page.execute_script("window.scrollTo(0, 0)")
    assert page.save_screenshot(str(out / "gallery.png"))
    open_page(page, "shapes.cmx", 1)
    assert page.save_screenshot(str(out / "gallery-opened.png"))
    page.find_element(By.ID, "viewer-close").click()


def test_no_console_error_and_no_request_out_of_the_folder(site, page):
    # Last: the log holds everything the tests above made the page do.
    errors = [e for e in page.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    assert errors == []
    folder = site["folder"].as_uri() + "/"
    requests = []
    for entry in page.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            requests.append(message["params"]["request"]["url"])
    assert requests, "the log shows no request at all"
    outside = [u for u in requests if not (u.startswith(folder) or u.startswith("data:"))]
    assert outside == []
