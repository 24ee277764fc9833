// The results page: one tab per capture, a pane per opened tab that keeps
// its view, the image viewer with zoom and pan, the actions on the active
// tab and the close confirmation; video panes come from video.js, markup
// mode from markup.js. The arithmetic and word forms are plain
// functions so that they can be checked on their own.
"use strict";

var TAB_LIMIT = 64;
var ZOOM_STEP = 1.15;
var FIT_MARGIN = 40;
var POPOVER_MS = 1800;
var PRESS_MS = 160;

// ---- Pure logic ----

// How an image of nw × nh first appears in a W × H viewport: never enlarged,
// shrunk to keep FIT_MARGIN / 2 free on each side, centred.
function fitView(W, H, nw, nh) {
  var fit = Math.min((W - FIT_MARGIN) / nw, (H - FIT_MARGIN) / nh, 1);
  // A viewport narrower than the margin must not flip the picture.
  if (!(fit > 0)) fit = 1;
  return {
    fit: fit,
    min: Math.max(fit * 0.2, 0.02),
    max: Math.max(fit * 8, 8),
    scale: fit,
    // Whole pixels: a picture at 100 % on a half-pixel offset would be blurred.
    tx: Math.round((W - nw * fit) / 2),
    ty: Math.round((H - nh * fit) / 2),
  };
}

// The view after zooming by `factor` around the viewport point (ax, ay),
// which keeps the image point under it; the centre when the point is
// missing or outside the W × H viewport.
function zoomView(v, factor, ax, ay, W, H) {
  if (typeof ax !== "number" || typeof ay !== "number" || !(ax >= 0 && ax <= W && ay >= 0 && ay <= H)) {
    ax = W / 2;
    ay = H / 2;
  }
  var scale = Math.min(Math.max(v.scale * factor, v.min), v.max);
  var k = scale / v.scale;
  return { scale: scale, tx: ax - (ax - v.tx) * k, ty: ay - (ay - v.ty) * k };
}

// The form of a word for the count n; `forms` is separated by "|". Russian
// has three forms (1, 21 / 2-4, 22-24 / 5-20, 11-14); otherwise singular and
// plural.
function wordForm(n, forms, lang) {
  var f = String(forms).split("|");
  if (lang === "ru" && f.length === 3) {
    var m10 = n % 10;
    var m100 = n % 100;
    if (m10 === 1 && m100 !== 11) return f[0];
    if (m10 >= 2 && m10 <= 4 && (m100 < 10 || m100 >= 20)) return f[1];
    return f[2];
  }
  if (n === 1) return f[0];
  return f.length > 1 ? f[1] : f[0];
}

// "2 screenshots, 1 video": screenshots first, zero counts left out.
function openCounts(list, shotForms, vidForms, lang) {
  var videos = list.filter(function (it) { return it.video; }).length;
  var shots = list.length - videos;
  var parts = [];
  if (shots) parts.push(shots + " " + wordForm(shots, shotForms, lang));
  if (videos) parts.push(videos + " " + wordForm(videos, vidForms, lang));
  return parts.join(", ");
}

// Where the feedback bubble goes: centred 10 px above the button, at least
// 6 px inside the window.
function popoverPosition(btn, width, height, winWidth) {
  var left = btn.left + btn.width / 2 - width / 2;
  left = Math.max(6, Math.min(left, winWidth - 6 - width));
  return { left: left, top: btn.top - 10 - height };
}

function hudText(nw, nh, scale) {
  return nw + "\u00d7" + nh + " \u00b7 " + Math.round(scale * 100) + "%";
}

// ---- Page state ----

var texts = {};
var items = [];
var activeId = null;
var panes = new Map();
var view = null;
var popTimer = 0;
var pan = null;

var ICON_IMAGE =
  '<svg class="ico" viewBox="0 0 24 24"><rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="10" r="2"/><path d="M21 17l-5-5-9 8"/></svg>';
var ICON_VIDEO =
  '<svg class="ico" viewBox="0 0 24 24"><rect x="3" y="5" width="13" height="14" rx="2"/><path d="M16 10l5-3v10l-5-3"/></svg>';
var ICON_X = '<svg viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18"/></svg>';

function text(name, fallback) {
  return Object.prototype.hasOwnProperty.call(texts, name) ? texts[name] : fallback;
}

function setLabel(id, value) {
  var el = $(id);
  var span = el.querySelector("span");
  (span || el).textContent = value;
}

function itemById(id) {
  for (var i = 0; i < items.length; i++) if (items[i].id === id) return items[i];
  return null;
}

function dialogOpen() {
  return !$("closeModal").hidden || !$("editModal").hidden || !$("markModal").hidden || !$("pubModal").hidden;
}

function viewportSize() {
  var vp = $("viewport");
  return { W: vp.clientWidth, H: vp.clientHeight };
}

// ---- Tabs ----

function renderTabs() {
  var strip = $("tabs");
  strip.textContent = "";
  items.forEach(function (item) {
    var tab = document.createElement("div");
    tab.className = "tab" + (item.id === activeId ? " active" : "");
    tab.dataset.id = String(item.id);
    tab.insertAdjacentHTML("beforeend", item.video ? ICON_VIDEO : ICON_IMAGE);
    var name = document.createElement("span");
    name.className = "name";
    name.textContent = item.name;
    tab.appendChild(name);
    var x = document.createElement("button");
    x.className = "x";
    x.type = "button";
    x.title = "Close";
    x.innerHTML = ICON_X;
    x.addEventListener("click", function (e) {
      e.stopPropagation();
      closeItem(item.id);
    });
    tab.appendChild(x);
    tab.addEventListener("click", function () { selectItem(item.id); });
    tab.addEventListener("mousedown", function (e) {
      if (e.button !== 1) return;
      e.preventDefault();
      closeItem(item.id);
    });
    tab.addEventListener("auxclick", function (e) { if (e.button === 1) e.preventDefault(); });
    strip.appendChild(tab);
  });
  var none = items.length === 0;
  $("actions").hidden = none;
  var shown = itemById(activeId);
  $("btnMarkup").hidden = !shown || shown.video;
  $("saveAll").hidden = none;
  if (none) hidePopover();
}

function selectItem(id) {
  var item = itemById(id);
  if (!item) return;
  activeId = id;
  $("empty").hidden = true;
  var pane = panes.get(id) || buildPane(item);
  panes.forEach(function (p, pid) {
    p.el.hidden = pid !== id;
    if (pid !== id && p.video) p.media.pause();
  });
  view = pane;
  if (pane.video) videoShown(pane);
  // The window may have changed while the pane was hidden.
  if (pane.mk) markupViewChanged(pane);
  updateHud();
  renderTabs();
  var tab = $("tabs").querySelector(".tab.active");
  if (tab && tab.scrollIntoView) tab.scrollIntoView({ block: "nearest", inline: "nearest" });
}

function buildPane(item) {
  var pane;
  if (item.video) {
    pane = buildVideoPane(item);
  } else {
    var el = document.createElement("div");
    el.className = "pane";
    el.hidden = true;
    pane = { id: item.id, el: el, media: null, nw: 0, nh: 0, scale: 1, tx: 0, ty: 0, fit: 1, min: 1, max: 1, video: false, mk: null };
    var img = document.createElement("img");
    img.alt = "";
    img.draggable = false;
    img.addEventListener("load", function () {
      pane.nw = img.naturalWidth;
      pane.nh = img.naturalHeight;
      fitPane(pane);
      if (view === pane) updateHud();
    });
    img.src = item.url;
    pane.media = img;
    el.appendChild(img);
  }
  $("panes").appendChild(pane.el);
  panes.set(item.id, pane);
  return pane;
}

function dropPane(id) {
  var pane = panes.get(id);
  if (!pane) return;
  if (pane.video) releaseVideo(pane);
  if (pane.mk) leaveMarkup(pane);
  pane.el.remove();
  panes.delete(id);
  if (view === pane) view = null;
}

// Closing a tab leaves the file and the native list alone.
function closeItem(id) {
  var index = -1;
  for (var i = 0; i < items.length; i++) if (items[i].id === id) index = i;
  if (index < 0) return;
  dropPane(id);
  items.splice(index, 1);
  if (activeId !== id) {
    renderTabs();
    return;
  }
  if (items.length) {
    selectItem(items[Math.min(index, items.length - 1)].id);
    return;
  }
  activeId = null;
  showEmpty();
  renderTabs();
}

function showEmpty() {
  panes.forEach(function (p) { p.el.hidden = true; });
  view = null;
  $("empty").hidden = false;
  $("hud").hidden = true;
  renderTabs();
}

// ---- Image view ----

function applyTransform(pane) {
  pane.media.style.transform = "translate(" + pane.tx + "px, " + pane.ty + "px) scale(" + pane.scale + ")";
  if (pane.mk) markupViewChanged(pane);
}

function fitPane(pane) {
  if (pane.video) {
    fitVideo(pane);
    layoutCrop(pane);
    return;
  }
  if (!pane.nw || !pane.nh) return;
  var s = viewportSize();
  Object.assign(pane, fitView(s.W, s.H, pane.nw, pane.nh));
  applyTransform(pane);
}

function updateHud() {
  var hud = $("hud");
  if (!view || !view.nw) {
    hud.hidden = true;
    return;
  }
  hud.textContent = hudText(view.nw, view.nh, view.scale);
  hud.hidden = false;
}

function zoomImage(factor, ax, ay) {
  if (!view || view.video || !view.media || !view.nw) return;
  var s = viewportSize();
  Object.assign(view, zoomView(view, factor, ax, ay, s.W, s.H));
  applyTransform(view);
  updateHud();
}

function onWheel(e) {
  if (!view) return;
  if (e.target.closest && e.target.closest(".vctrl, .modal")) return;
  e.preventDefault();
  if (e.deltaY === 0) return;
  var factor = e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
  if (view.video) {
    var sr = view.stage.getBoundingClientRect();
    zoomVideo(view, factor, e.clientX - sr.left, e.clientY - sr.top);
    return;
  }
  var r = $("viewport").getBoundingClientRect();
  zoomImage(factor, e.clientX - r.left, e.clientY - r.top);
}

function onPointerDown(e) {
  if (e.target.closest && e.target.closest("#hud")) return;
  if (!view || view.video || !view.media) return;
  pan = { id: e.pointerId, x: e.clientX, y: e.clientY };
  $("viewport").setPointerCapture(e.pointerId);
  $("viewport").classList.add("pan");
}

function onPointerMove(e) {
  if (!pan || e.pointerId !== pan.id || !view) return;
  view.tx += e.clientX - pan.x;
  view.ty += e.clientY - pan.y;
  pan.x = e.clientX;
  pan.y = e.clientY;
  applyTransform(view);
}

function onPointerUp(e) {
  if (!pan || e.pointerId !== pan.id) return;
  pan = null;
  $("viewport").classList.remove("pan");
}

// ---- Actions ----

function hidePopover() {
  clearTimeout(popTimer);
  popTimer = 0;
  $("popover").hidden = true;
}

function showPopover(btn, message, autoHide) {
  clearTimeout(popTimer);
  popTimer = 0;
  var pop = $("popover");
  pop.textContent = message;
  pop.hidden = false;
  var pos = popoverPosition(btn.getBoundingClientRect(), pop.offsetWidth, pop.offsetHeight, window.innerWidth);
  pop.style.left = pos.left + "px";
  pop.style.top = pos.top + "px";
  if (autoHide) popTimer = setTimeout(hidePopover, POPOVER_MS);
}

function press(btn) {
  btn.classList.add("flash");
  setTimeout(function () { btn.classList.remove("flash"); }, PRESS_MS);
}

// A rejected call counts as the answer "error".
function ask(name, arg) {
  try {
    return Promise.resolve(window[name](arg)).catch(function () { return "error"; });
  } catch (e) {
    return Promise.resolve("error");
  }
}

async function doSave() {
  if (activeId === null) return;
  var btn = $("btnSave");
  press(btn);
  showPopover(btn, text("pvSaving", "Saving\u2026"), false);
  var answer = await ask("mivraSave", activeId);
  var shown = answer === "saved" ? text("pvSaved", "Saved")
    : answer === "canceled" ? text("pvCanceled", "Canceled") : text("pvError", "Error");
  showPopover(btn, shown, true);
}

async function doCopy() {
  if (activeId === null) return;
  var btn = $("btnCopy");
  press(btn);
  var answer = await ask("mivraCopy", activeId);
  showPopover(btn, answer === "copied" ? text("pvCopied", "Copied") : text("pvError", "Error"), true);
}

// Publishing is offered only when the native side has a destination; the
// first publish to it asks once, naming the host or folder. The upload runs
// natively and reports through mivraPublishProgress and mivraPublishDone.
var publishing = null; // {available, place, confirmed} from the native side
var publishRunning = 0; // the id being published, 0 when none
var publishWaiting = 0; // the id the question is about

async function loadPublishInfo() {
  var info = await Promise.resolve()
    .then(function () { return window.mivraPublishInfo(); })
    .catch(function () { return null; });
  var known = publishing;
  publishing = info && typeof info === "object" && info.available === true ? info : null;
  // Agreed to here already, while the answer was on its way.
  if (publishing && known && known.confirmed && known.place === publishing.place) publishing.confirmed = true;
  $("btnPublish").hidden = !publishing;
}

async function startPublish(id) {
  var btn = $("btnPublish");
  publishRunning = id;
  showPopover(btn, text("pvPublishing", "Publishing\u2026"), false);
  var answer = await ask("mivraPublish", id);
  if (answer === "started") return;
  publishRunning = 0;
  showPopover(btn, text("pvError", "Error"), true);
}

function doPublish() {
  if (activeId === null || !publishing || publishRunning) return;
  press($("btnPublish"));
  if (publishing.confirmed) {
    startPublish(activeId);
    return;
  }
  publishWaiting = activeId;
  $("pmTitle").textContent = String(text("pubAsk", "Publish to %s?")).split("%s").join(publishing.place);
  $("pmBody").textContent = text("pubAskBody", "");
  $("pubModal").hidden = false;
  $("pmYes").focus();
}

function answerPublishQuestion(yes) {
  $("pubModal").hidden = true;
  var id = publishWaiting;
  publishWaiting = 0;
  if (!yes || !id) return;
  publishing.confirmed = true;
  startPublish(id);
}

window.mivraPublishProgress = function (p) {
  if (!p || p.id !== publishRunning) return;
  var percent = Math.max(0, Math.min(100, Math.floor(Number(p.percent) || 0)));
  showPopover($("btnPublish"), text("pvPublishing", "Publishing\u2026") + " " + percent + "%", false);
};

window.mivraPublishDone = function (r) {
  if (!r || r.id !== publishRunning) return;
  publishRunning = 0;
  var message = r.ok ? text("pvPublished", "Done, link copied to clipboard")
    : (r.error ? String(r.error) : text("pvError", "Error"));
  showPopover($("btnPublish"), message, true);
};

// Like Save: the archive is written whole or not at all, and the bubble says which.
async function doSaveAll() {
  var btn = $("saveAll");
  showPopover(btn, text("pvSaving", "Saving\u2026"), false);
  var answer = await ask("mivraSaveAll");
  if (answer === null || answer === undefined) {
    hidePopover();
    return;
  }
  var shown = answer === "saved" ? text("pvSaved", "Saved")
    : answer === "canceled" ? text("pvCanceled", "Canceled") : text("pvError", "Error");
  showPopover(btn, shown, true);
}

// ---- Keyboard and close dialog ----

function onDialogKeys(e) {
  if (e.key !== "Escape" && e.key !== "Enter") return;
  var close = !$("closeModal").hidden;
  var edit = !$("editModal").hidden;
  var mark = !$("markModal").hidden;
  var pub = !$("pubModal").hidden;
  if (!close && !edit && !mark && !pub) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (pub) {
    answerPublishQuestion(e.key === "Enter");
  } else if (close) {
    if (e.key === "Escape") hideCloseDialog();
    else confirmClose();
  } else if (mark) {
    window.mivraMarkupDialogKey(e.key);
  } else if (window.mivraEditDialogKey) {
    window.mivraEditDialogKey(e.key);
  }
}

function onKeyDown(e) {
  if (dialogOpen()) return;
  if (window.mivraMarkupKey && window.mivraMarkupKey(e)) return;
  if (e.ctrlKey && !e.shiftKey && !e.altKey) {
    var key = e.code === "KeyS" || e.code === "KeyC" || e.code === "KeyU" ? e.code.slice(3).toLowerCase()
      : String(e.key).toLowerCase();
    var act = { s: doSave, c: doCopy, u: doPublish }[key];
    if (!act || (key === "u" && !publishing)) return;
    e.preventDefault();
    act();
    return;
  }
  if (e.ctrlKey || e.altKey) return;
  if (window.mivraVideoKey && view && view.video) window.mivraVideoKey(e);
}

function hideCloseDialog() {
  $("closeModal").hidden = true;
}

function confirmClose() {
  hideCloseDialog();
  Promise.resolve(window.mivraConfirmClose()).catch(function () {});
}

window.mivraRequestClose = function () {
  if (!items.length) {
    Promise.resolve(window.mivraConfirmClose()).catch(function () {});
    return;
  }
  var counts = openCounts(items, text("wShot", ""), text("wVid", ""), text("lang", "en"));
  var body = String(text("closeBody", "{n}")).split("{n}").join(counts);
  var marked = 0;
  panes.forEach(function (p) { if (markupDirty(p)) marked++; });
  if (marked) body += " " + text("mkUnsaved", "Marks not saved: {n}.").split("{n}").join(String(marked));
  $("cmBody").textContent = body;
  $("closeModal").hidden = false;
  $("cmNo").focus();
};

window.mivraAddItem = function (item) {
  // Added while the page fetched its list: that list already holds it.
  if (itemById(item.id)) {
    selectItem(item.id);
    return;
  }
  items.push(item);
  while (items.length > TAB_LIMIT) {
    var oldest = items.shift();
    dropPane(oldest.id);
    if (activeId === oldest.id) activeId = null;
  }
  selectItem(item.id);
};

// ---- Boot ----

function wire() {
  var vp = $("viewport");
  vp.addEventListener("wheel", onWheel, { passive: false });
  vp.addEventListener("pointerdown", onPointerDown);
  vp.addEventListener("pointermove", onPointerMove);
  vp.addEventListener("pointerup", onPointerUp);
  vp.addEventListener("pointercancel", onPointerUp);
  vp.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  $("hud").addEventListener("click", function () {
    if (view) fitPane(view);
    updateHud();
  });
  window.addEventListener("resize", function () {
    if (view) fitPane(view);
    updateHud();
  });
  $("btnSave").addEventListener("click", doSave);
  $("btnMarkup").addEventListener("click", function () { if (view && !view.video) enterMarkup(view); });
  $("btnCopy").addEventListener("click", doCopy);
  $("btnPublish").addEventListener("click", doPublish);
  $("saveAll").addEventListener("click", doSaveAll);
  $("cmNo").addEventListener("click", hideCloseDialog);
  $("cmYes").addEventListener("click", confirmClose);
  $("pmNo").addEventListener("click", function () { answerPublishQuestion(false); });
  $("pmYes").addEventListener("click", function () { answerPublishQuestion(true); });
  window.addEventListener("keydown", onDialogKeys, true);
  // A destination set up in the settings meanwhile is offered on return.
  window.addEventListener("focus", function () { loadPublishInfo(); });
  document.addEventListener("keydown", onKeyDown);
}

function applyTexts() {
  document.title = text("resultsTitle", "Editor");
  setLabel("saveAll", text("saveAll", "Save all"));
  setLabel("btnSave", text("save", "Save"));
  setLabel("btnMarkup", text("mkMarkup", "Mark up"));
  $("btnMarkup").title = text("mkMarkup", "Mark up") + " (E)";
  setLabel("btnCopy", text("copy", "Copy"));
  setLabel("btnPublish", text("publish", "Publish"));
  $("empty").textContent = text("empty", "No open files");
  $("cmTitle").textContent = text("closeTitle", "Close?");
  $("cmYes").textContent = text("closeYes", "Close");
  $("cmNo").textContent = text("closeNo", "Cancel");
  $("pmYes").textContent = text("pubYes", "Publish");
  $("pmNo").textContent = text("pubNo", "Cancel");
}

wire();

mivraBoot(async function () {
  var table = await Promise.resolve()
    .then(function () { return window.mivraI18n(); })
    .catch(function () { return {}; });
  texts = table && typeof table === "object" ? table : {};
  applyTexts();
  var prefs = await Promise.resolve()
    .then(function () { return window.mivraMarkupPrefs(); })
    .catch(function () { return null; });
  takeMarkupPrefs(prefs);
  await loadPublishInfo();
  var list = await Promise.resolve()
    .then(function () { return window.mivraGetItems(); })
    .catch(function () { return []; });
  // Tabs pushed while the list was on its way are already in it.
  items = Array.isArray(list) ? list.slice() : [];
  renderTabs();
  if (items.length) selectItem(items[items.length - 1].id);
  else showEmpty();
});
