// SPDX-License-Identifier: MIT
#include "apps/cmxtool/gallery_site.h"

namespace cmxtool {

// No resource but the folder's own files: scripts and styles from files of
// the site (none inline), pictures from them or embedded in the SVG as data,
// nothing fetched, no form, no base.
const char* const kGalleryIndexHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>CMX gallery</title>
<link rel="stylesheet" href="gallery.css">
</head>
<body>
<header>
<h1>CMX gallery</h1>
<input id="search" type="search" placeholder="Search names, pages, sizes, layers, text" autocomplete="off" aria-label="Search">
<span id="count"></span>
</header>
<main id="grid"></main>
<section id="failures" hidden><h2>Files that could not be shown</h2><ul id="failure-list"></ul></section>
<div id="viewer" hidden>
<div id="viewer-bar"><span id="viewer-title"></span> <span id="viewer-links"></span> <button id="viewer-close" type="button">Close</button></div>
<div id="viewer-layers"></div>
<div id="viewer-drawing"></div>
</div>
<script src="gallery.js"></script>
<script src="data.js"></script>
</body>
</html>
)html";

const char* const kGalleryScript = R"js("use strict";
// The gallery: data.js calls cmxGallery.load with the pages and the files
// that failed; each page's SVG comes in its own script file, which calls
// cmxGallery.svg. Everything shown is set as text or as an attribute.
(function () {
  const INKSCAPE = "http://www.inkscape.org/namespaces/inkscape";
  let data = { pages: [], failures: [] };
  const waiting = {};
  let opened = null;

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function sizeText(p) {
    return p.width + " \u00d7 " + p.height + " px, " + p.widthPt + " \u00d7 " + p.heightPt + " pt";
  }

  function card(p, index) {
    const figure = element("figure", "card");
    figure.dataset.index = String(index);
    figure.tabIndex = 0;
    const img = element("img");
    img.loading = "lazy";
    img.decoding = "async";
    img.width = p.thumbWidth;
    img.height = p.thumbHeight;
    img.alt = p.file + ", page " + p.page;
    img.src = p.thumb;
    figure.append(img);
    const caption = element("figcaption");
    // The name relative to the folder it was found in; the whole path on hover.
    const name = element("div", "name", p.file);
    name.title = p.path;
    caption.append(name);
    caption.append(element("div", "page", "page " + p.page + " of " + p.pages + " \u00b7 " + sizeText(p)));
    caption.append(element("div", "layers", p.layers.join(", ")));
    if (p.text.length) caption.append(element("div", "text", p.text.join(" ")));
    figure.append(caption);
    p.haystack = [p.file, "page " + p.page, sizeText(p), p.layers.join("\n"), p.text.join("\n")].join("\n").toLowerCase();
    figure.addEventListener("click", () => open(index));
    figure.addEventListener("keydown", (e) => { if (e.key === "Enter") open(index); });
    return figure;
  }

  function filter() {
    const terms = document.getElementById("search").value.toLowerCase().split(/\s+/).filter((t) => t);
    let shown = 0;
    for (const figure of document.querySelectorAll("#grid .card")) {
      const p = data.pages[Number(figure.dataset.index)];
      const match = terms.every((t) => p.haystack.includes(t));
      figure.hidden = !match;
      if (match) shown++;
    }
    document.getElementById("count").textContent = shown + " of " + data.pages.length + " pages";
  }

  function link(text, href) {
    const a = element("a", "", text);
    a.href = href;
    return a;
  }

  function open(index) {
    const p = data.pages[index];
    opened = index;
    const title = document.getElementById("viewer-title");
    title.textContent = p.file + ", page " + p.page;
    title.title = p.path;
    const links = document.getElementById("viewer-links");
    links.replaceChildren(link("SVG", p.svg), link("PDF", p.pdf), link("PNG", p.png));
    document.getElementById("viewer-layers").replaceChildren();
    document.getElementById("viewer-drawing").replaceChildren(element("p", "loading", "Loading\u2026"));
    document.getElementById("viewer").hidden = false;
    waiting[index] = true;
    const script = document.createElement("script");
    script.src = p.svgScript;
    script.addEventListener("load", () => script.remove());
    document.head.append(script);
  }

  // What a script, a handler or a link out of the folder could be, taken
  // out of the drawing before it is shown (the page's policy would refuse
  // them all the same).
  function clean(node) {
    for (const e of node.querySelectorAll("script, foreignObject, iframe, object, embed")) e.remove();
    for (const e of node.querySelectorAll("*")) {
      for (const a of Array.from(e.attributes)) {
        const value = a.value.trim().toLowerCase();
        if (a.name.toLowerCase().startsWith("on")) e.removeAttribute(a.name);
        else if (a.localName === "href" && !value.startsWith("data:image/") && !value.startsWith("#")) e.removeAttributeNode(a);
      }
    }
  }

  function showSvg(index, text) {
    if (!waiting[index]) return;
    delete waiting[index];
    if (opened !== index) return;
    const parsed = new DOMParser().parseFromString(text, "image/svg+xml");
    const root = parsed.documentElement;
    const drawing = document.getElementById("viewer-drawing");
    if (root.namespaceURI !== "http://www.w3.org/2000/svg") {
      drawing.replaceChildren(element("p", "loading", "The drawing's SVG could not be read."));
      return;
    }
    clean(root);
    const svg = document.importNode(root, true);
    drawing.replaceChildren(svg);
    const box = document.getElementById("viewer-layers");
    const groups = Array.from(svg.querySelectorAll("g")).filter((g) => g.getAttributeNS(INKSCAPE, "groupmode") === "layer");
    groups.forEach((g, i) => {
      const label = element("label", "layer");
      const check = element("input");
      check.type = "checkbox";
      check.checked = true;
      check.dataset.layer = String(i);
      check.addEventListener("change", () => { g.style.display = check.checked ? "" : "none"; });
      label.append(check, document.createTextNode(" " + (g.getAttributeNS(INKSCAPE, "label") || "layer " + (i + 1))));
      box.append(label);
    });
  }

  function close() {
    opened = null;
    document.getElementById("viewer").hidden = true;
    document.getElementById("viewer-drawing").replaceChildren();
  }

  function build() {
    const grid = document.getElementById("grid");
    data.pages.forEach((p, i) => grid.append(card(p, i)));
    if (data.failures.length) {
      const list = document.getElementById("failure-list");
      for (const f of data.failures) {
        const item = element("li");
        const name = element("span", "name", f.file);
        name.title = f.path;
        item.append(name, document.createTextNode(": " + f.reason));
        list.append(item);
      }
      document.getElementById("failures").hidden = false;
    }
    document.getElementById("search").addEventListener("input", filter);
    document.getElementById("viewer-close").addEventListener("click", close);
    document.addEventListener("keydown", (e) => { if (e.key === "Escape") close(); });
    filter();
  }

  window.cmxGallery = {
    load(d) {
      data = d;
      if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", build);
      else build();
    },
    svg: showSvg,
  };
})();
)js";

// The ids and class names must match those in the HTML and the script. #viewer[hidden] is needed
// because display: flex on #viewer overrides the browser's own rule for hidden, and the viewer
// would otherwise cover the gallery from the start; its z-index of 2 puts it above the sticky
// header's 1. The grid fits as many columns of at least 220px as it can: a grid 1000px wide has
// 972px inside its padding, which holds four columns of 232.5px with 14px gaps. The chequered
// backgrounds make transparent parts of a drawing visible.
const char* const kGalleryStyle = R"css(body { font: 14px/1.4 sans-serif; margin: 0; background: #f4f4f2; color: #222; }
header { position: sticky; top: 0; z-index: 1; display: flex; gap: 1em; align-items: center; padding: 0.6em 1em; background: #fff; border-bottom: 1px solid #ccc; }
h1 { font-size: 1.2em; margin: 0; }
#search { flex: 1; max-width: 40em; font-size: 1em; padding: 0.3em 0.5em; }
#count { color: #666; }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 1em; padding: 1em; }
.card { margin: 0; background: #fff; border: 1px solid #ddd; border-radius: 4px; padding: 0.5em; cursor: pointer; overflow: hidden; }
.card[hidden] { display: none; }
.card:hover, .card:focus { border-color: #58a; outline: none; }
.card img { display: block; margin: 0 auto; max-width: 100%; height: auto; background: repeating-conic-gradient(#eee 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
figcaption { margin-top: 0.4em; word-break: break-word; }
.name { font-weight: bold; }
.page, .layers { color: #555; font-size: 0.9em; }
.text { font-size: 0.9em; font-style: italic; }
#failures { padding: 0 1em 1em; }
#failures .name { font-family: monospace; }
#viewer { position: fixed; inset: 0; z-index: 2; background: rgba(255, 255, 255, 0.97); display: flex; flex-direction: column; }
#viewer[hidden] { display: none; }
#viewer-bar { padding: 0.6em 1em; border-bottom: 1px solid #ccc; display: flex; gap: 1em; align-items: center; }
#viewer-title { font-weight: bold; flex: 1; }
#viewer-links a { margin-right: 0.8em; }
#viewer-layers { padding: 0.4em 1em; display: flex; flex-wrap: wrap; gap: 1em; }
#viewer-drawing { flex: 1; overflow: auto; padding: 1em; display: flex; justify-content: center; align-items: flex-start; }
#viewer-drawing svg { width: 100%; height: auto; max-height: 100%; background: repeating-conic-gradient(#eee 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
)css";

}  // namespace cmxtool
