// The video pane of the results page: our own player without the engine's
// controls, the seek bar that doubles as the trim editor, the crop box over
// the picture, zoom and pan, and Apply, which asks the native side for a new
// file and switches the tab to it. Loaded before results.js, whose page state
// (items, panes, view, texts) it uses once the page runs; the arithmetic is
// kept in plain functions so that it can be checked on its own.
"use strict";

var VIDEO_FPS = 30;
var VIDEO_FIT_MARGIN = 16;
var PAN_SLOP_SQ = 16;
var LOOP_LEAD = 0.04;
var SEEK_LEAD = 0.05;
var TRIM_SLACK = 0.05;
var TIP_MS = 1800;
var CROP_HANDLES = ["n", "ne", "e", "se", "s", "sw", "w", "nw"];

// ---- Pure logic ----

// "m:ss", from one hour on "h:mm:ss"; fractions dropped, nonsense as 0.
function fmtTime(s) {
  s = Number(s);
  if (!isFinite(s) || s < 0) s = 0;
  s = Math.floor(s);
  var h = Math.floor(s / 3600);
  var m = Math.floor((s % 3600) / 60);
  var sec = s % 60;
  var ss = (sec < 10 ? "0" : "") + sec;
  if (h > 0) return h + ":" + (m < 10 ? "0" : "") + m + ":" + ss;
  return m + ":" + ss;
}

// With a trim the label counts inside it: time since its start, its length.
function timeLabel(st, t) {
  if (st.hasTrim) return fmtTime(Math.max(0, t - st.ts)) + " / " + fmtTime(st.te - st.ts);
  return fmtTime(t) + " / " + fmtTime(st.duration);
}

function trimBounds(st) {
  if (st.hasTrim || st.mode === "trim") return { ts: st.ts, te: st.te };
  return { ts: 0, te: st.duration };
}

// Playing into the last few hundredths would only hit the jump back.
function clampSeek(st, t) {
  var b = trimBounds(st);
  return Math.min(Math.max(t, b.ts), Math.max(b.ts, b.te - SEEK_LEAD));
}

function minTrimGap(duration) {
  return Math.min(0.1, duration / 50);
}

// A crop within a pixel of the frame on every side is the whole frame.
function isFullCrop(crop, vw, vh) {
  return !crop || (crop.x <= 1 && crop.y <= 1 && crop.w >= vw - 2 && crop.h >= vh - 2);
}

function isDirty(st) {
  return st.hasTrim || !isFullCrop(st.crop, st.vw, st.vh);
}

function hasTrimAt(ts, te, duration) {
  return ts > TRIM_SLACK || te < duration - TRIM_SLACK;
}

// What the native side is asked for: zeros mean "no trim" and "no crop".
function buildEdit(st) {
  var crop = !isFullCrop(st.crop, st.vw, st.vh) ? st.crop : null;
  return {
    start: st.hasTrim ? st.ts : 0,
    end: st.hasTrim ? st.te : 0,
    cropX: crop ? crop.x : 0,
    cropY: crop ? crop.y : 0,
    cropW: crop ? crop.w : 0,
    cropH: crop ? crop.h : 0,
  };
}

function clamp(v, lo, hi) {
  return Math.min(Math.max(v, lo), hi);
}

// The trim after dragging the start handle to t.
function dragTrimStart(st, t) {
  return clamp(t, 0, Math.max(0, st.te - minTrimGap(st.duration)));
}

function dragTrimEnd(st, t) {
  return clamp(t, Math.min(st.duration, st.ts + minTrimGap(st.duration)), st.duration);
}

// The index of the strip picture nearest to t (times ascending); -1 for an
// empty strip.
function nearestPreview(times, t) {
  if (!times || !times.length) return -1;
  var lo = 0;
  var hi = times.length - 1;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (times[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && t - times[lo - 1] <= times[lo] - t) return lo - 1;
  return lo;
}

// Where a preview of width w goes in a bar of the given width, centred on x
// and kept inside.
function previewLeft(width, x, w) {
  return Math.round(clamp(x - w / 2, 0, Math.max(0, width - w)));
}

// The smallest crop box: 24 screen pixels, never under 16 video pixels.
function minCropSize(scale) {
  return Math.max(16, Math.round(24 / scale));
}

// The crop rectangle after dragging from c0 by (dx, dy) video pixels: the
// whole box for handle "", else the edges the handle names.
function dragCrop(c0, handle, dx, dy, vw, vh, scale) {
  if (!handle) {
    return {
      x: Math.round(clamp(c0.x + dx, 0, vw - c0.w)),
      y: Math.round(clamp(c0.y + dy, 0, vh - c0.h)),
      w: c0.w,
      h: c0.h,
    };
  }
  var min = minCropSize(scale);
  var l = c0.x;
  var t = c0.y;
  var r = c0.x + c0.w;
  var b = c0.y + c0.h;
  if (handle.indexOf("w") >= 0) l += dx;
  if (handle.indexOf("n") >= 0) t += dy;
  if (handle.indexOf("e") >= 0) r += dx;
  if (handle.indexOf("s") >= 0) b += dy;
  l = clamp(l, 0, vw);
  r = clamp(r, 0, vw);
  t = clamp(t, 0, vh);
  b = clamp(b, 0, vh);
  if (r - l < min) {
    if (handle.indexOf("w") >= 0) l = r - min;
    else r = l + min;
  }
  if (b - t < min) {
    if (handle.indexOf("n") >= 0) t = b - min;
    else b = t + min;
  }
  l = clamp(l, 0, vw - min);
  t = clamp(t, 0, vh - min);
  r = clamp(r, l + min, vw);
  b = clamp(b, t + min, vh);
  l = Math.round(l);
  t = Math.round(t);
  r = Math.round(r);
  b = Math.round(b);
  return { x: l, y: t, w: Math.max(2, r - l), h: Math.max(2, b - t) };
}

// Unlike pictures, videos are enlarged to fill the stage.
function fitVideoView(W, H, vw, vh) {
  var fit = Math.min((W - VIDEO_FIT_MARGIN) / vw, (H - VIDEO_FIT_MARGIN) / vh);
  if (!(fit > 0)) fit = 1;
  return {
    fit: fit,
    min: Math.max(fit * 0.15, 0.02),
    max: Math.max(fit * 8, 8),
    scale: fit,
    tx: Math.round((W - vw * fit) / 2),
    ty: Math.round((H - vh * fit) / 2),
  };
}

// ---- The pane ----

var ICON_PLAY = '<svg class="filled" viewBox="0 0 24 24"><path d="M7 4.5v15l13-7.5z"/></svg>';
var ICON_PAUSE =
  '<svg class="filled" viewBox="0 0 24 24"><rect x="6" y="4.5" width="4" height="15" rx="1"/><rect x="14" y="4.5" width="4" height="15" rx="1"/></svg>';
var ICON_VOLUME =
  '<svg viewBox="0 0 24 24"><path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16 9a4 4 0 0 1 0 6"/><path d="M18.5 6.5a8 8 0 0 1 0 11"/></svg>';
var ICON_MUTED =
  '<svg viewBox="0 0 24 24"><path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16.5 9.5l5 5M21.5 9.5l-5 5"/></svg>';
var ICON_CROP = '<svg viewBox="0 0 24 24"><path d="M6 2v16h16"/><path d="M2 6h16v16"/></svg>';
var ICON_TRIM =
  '<svg viewBox="0 0 24 24"><circle cx="6" cy="6" r="3"/><circle cx="6" cy="18" r="3"/><path d="M8.5 7.5L20 18M8.5 16.5L20 6"/></svg>';
var ICON_APPLY = '<svg viewBox="0 0 24 24"><path d="M4 12.5l5 5L20 6.5"/></svg>';
var ICON_DISCARD = '<svg viewBox="0 0 24 24"><path d="M9 14L4 9l5-5"/><path d="M4 9h10a6 6 0 0 1 0 12h-3"/></svg>';

var VPANE_HTML =
  '<div class="vstage">' +
  '<div class="vmedia"><video class="player"></video><div class="vhit"></div>' +
  '<div class="vcrop" hidden><div class="vcrop-box">' +
  CROP_HANDLES.map(function (h) { return '<div class="vh ' + h + '" data-h="' + h + '"></div>'; }).join("") +
  "</div></div></div>" +
  '<div class="vbusy"><div class="spinner"></div></div>' +
  "</div>" +
  '<div class="vctrl"><div class="vtip"></div>' +
  '<div class="vprev" hidden><img alt=""><span class="vprev-time"></span></div>' +
  '<div class="vbar"><div class="vbar-track"><div class="vbar-range" hidden></div><div class="vbar-played"></div>' +
  '<div class="vbar-handle"></div><div class="vbar-th vbar-ts" hidden></div><div class="vbar-th vbar-te" hidden></div>' +
  "</div></div>" +
  '<div class="vbtns vrow">' +
  '<button class="vbtn play" type="button">' + ICON_PLAY + "</button>" +
  '<span class="vvolg"><button class="vbtn vol" type="button">' + ICON_VOLUME + "</button>" +
  '<span class="vvol"><input type="range" min="0" max="1" step="0.01" value="1"></span></span>' +
  '<span class="vtime">0:00 / 0:00</span>' +
  '<button class="vbtn crop" type="button">' + ICON_CROP + "</button>" +
  '<button class="vbtn trim" type="button">' + ICON_TRIM + "</button>" +
  '<button class="vbtn apply" type="button" hidden>' + ICON_APPLY + "</button>" +
  '<button class="vbtn discard" type="button" hidden>' + ICON_DISCARD + "</button>" +
  "</div></div>";

var editPane = null;

function buildVideoPane(item) {
  var el = document.createElement("div");
  el.className = "pane vpane";
  el.hidden = true;
  el.innerHTML = VPANE_HTML;
  var q = function (sel) { return el.querySelector(sel); };
  var pane = {
    id: item.id, el: el, media: q(".player"), video: true,
    nw: 0, nh: 0, scale: 1, tx: 0, ty: 0, fit: 1, min: 1, max: 1,
    mode: "", ts: 0, te: 0, hasTrim: false, crop: null, vol: 1, muted: false,
    duration: 0, vw: 0, vh: 0, fps: VIDEO_FPS, src: item.url, busy: false, fitted: false,
    finishing: false, errorText: "", hover: null, drag: null, raf: 0,
    stage: q(".vstage"), layer: q(".vmedia"), hit: q(".vhit"), cropEl: q(".vcrop"), box: q(".vcrop-box"),
    busyEl: q(".vbusy"), tip: q(".vtip"), track: q(".vbar-track"), range: q(".vbar-range"),
    played: q(".vbar-played"), head: q(".vbar-handle"), ths: q(".vbar-ts"), the: q(".vbar-te"),
    btnPlay: q(".vbtn.play"), btnVol: q(".vbtn.vol"), volGroup: q(".vvolg"), slider: q(".vvol input"),
    time: q(".vtime"), btnCrop: q(".vbtn.crop"), btnTrim: q(".vbtn.trim"), btnApply: q(".vbtn.apply"),
    btnDiscard: q(".vbtn.discard"),
    ctrl: q(".vctrl"), prev: q(".vprev"), prevImg: q(".vprev img"), prevTime: q(".vprev-time"),
    previews: null, pendingSeek: null,
  };
  var v = pane.media;
  v.controls = false;
  v.loop = true;
  v.preload = "auto";
  v.playsInline = true;
  v.setAttribute("playsinline", "");
  v.setAttribute("controlslist", "nodownload noplaybackrate noremoteplayback nofullscreen");
  v.disablePictureInPicture = true;
  v.disableRemotePlayback = true;
  wireVideoPane(pane);
  v.src = item.url;
  askPreviews(pane);
  return pane;
}

function wireVideoPane(pane) {
  var v = pane.media;
  v.addEventListener("loadedmetadata", function () { onVideoMetadata(pane); });
  v.addEventListener("canplay", function () { onVideoCanPlay(pane); });
  v.addEventListener("error", function () { onVideoError(pane); });
  v.addEventListener("timeupdate", function () { onVideoTime(pane); });
  v.addEventListener("ended", function () {
    v.currentTime = pane.ts;
    playQuietly(v);
  });
  v.addEventListener("play", function () { onPlayState(pane); });
  v.addEventListener("pause", function () { onPlayState(pane); });
  v.addEventListener("seeked", function () { paintBar(pane); });

  pane.stage.addEventListener("pointerdown", function (e) { onStageDown(pane, e); });
  pane.stage.addEventListener("pointermove", function (e) { onStageMove(pane, e); });
  pane.stage.addEventListener("pointerup", function (e) { onStageUp(pane, e, true); });
  pane.stage.addEventListener("pointercancel", function (e) { onStageUp(pane, e, false); });
  pane.box.addEventListener("pointerdown", function (e) { onCropDown(pane, e); });
  pane.box.addEventListener("pointermove", function (e) { onCropMove(pane, e); });
  pane.box.addEventListener("pointerup", function (e) { onCropUp(pane, e); });
  pane.box.addEventListener("pointercancel", function (e) { onCropUp(pane, e); });

  var bar = pane.track.parentNode;
  bar.addEventListener("pointerdown", function (e) { onBarDown(pane, e); });
  bar.addEventListener("pointermove", function (e) { onBarMove(pane, e); });
  bar.addEventListener("pointerup", function (e) { onBarUp(pane, e); });
  bar.addEventListener("pointercancel", function (e) { onBarUp(pane, e); });
  bar.addEventListener("pointerleave", function () { if (!pane.drag) hidePreview(pane); });

  pane.btnPlay.addEventListener("click", function () { togglePlay(pane); });
  pane.btnVol.addEventListener("click", function () { toggleMute(pane); });
  pane.slider.addEventListener("input", function () { setVolume(pane, Number(pane.slider.value)); });
  pane.volGroup.addEventListener("mouseenter", function () { pane.volGroup.classList.add("open"); });
  pane.volGroup.addEventListener("mouseleave", function () { pane.volGroup.classList.remove("open"); });
  pane.btnCrop.addEventListener("click", function () { onCropButton(pane); });
  pane.btnTrim.addEventListener("click", function () { onTrimButton(pane); });
  pane.btnApply.addEventListener("click", function () { askApply(pane); });
  pane.btnDiscard.addEventListener("click", function () { discardEdit(pane); });
  [pane.btnPlay, pane.btnVol, pane.btnCrop, pane.btnTrim, pane.btnApply, pane.btnDiscard].forEach(function (b) {
    b.addEventListener("mouseenter", function () {
      pane.hover = b;
      showTip(pane, buttonTip(pane, b));
    });
    b.addEventListener("mouseleave", function () {
      if (pane.hover === b) pane.hover = null;
      hideTip(pane);
    });
  });
}

// A pointer that has already gone (or a press made by script) cannot be
// captured; the drag then simply follows the events that still arrive.
function capturePointer(el, id) {
  try {
    el.setPointerCapture(id);
  } catch (e) {}
}

function playQuietly(v) {
  var p = v.play();
  if (p && p.catch) p.catch(function () {});
}

// Shown with its tab: fitted the first time it is seen (a hidden stage has no size).
function videoShown(pane) {
  if (!pane.fitted) fitVideo(pane);
  layoutCrop(pane);
}

// Closing a tab: the player lets go of the file.
function releaseVideo(pane) {
  pane.dropped = true;
  cancelAnimationFrame(pane.raf);
  unloadPlayer(pane.media);
  if (editPane === pane) hideEditDialog();
}

function unloadPlayer(v) {
  v.pause();
  v.removeAttribute("src");
  v.load();
}

// ---- Metadata, fitting, zoom ----

function onVideoMetadata(pane) {
  var v = pane.media;
  // Sound without a picture: the engine lacks the decoder of this video's
  // codec (H.265 or MPEG-4 in Chromium and WebView2, say) and plays the rest.
  if (!v.videoWidth || !v.videoHeight) {
    showUnplayable(pane, text("pvNoCodec", "This video's codec cannot be shown here; H.264 plays everywhere"));
    return;
  }
  pane.duration = isFinite(v.duration) && v.duration > 0 ? v.duration : 0;
  pane.vw = pane.nw = v.videoWidth;
  pane.vh = pane.nh = v.videoHeight;
  v.style.width = pane.vw + "px";
  v.style.height = pane.vh + "px";
  pane.layer.style.width = pane.vw + "px";
  pane.layer.style.height = pane.vh + "px";
  if (!pane.hasTrim) {
    pane.ts = 0;
    pane.te = pane.duration;
  }
  fitVideo(pane);
  paintBar(pane);
  layoutCrop(pane);
  if (view === pane) updateHud();
}

function onVideoCanPlay(pane) {
  if (pane.finishing) {
    endBusy(pane);
  } else if (!pane.busy) {
    pane.busyEl.hidden = true;
  }
  if (pane.errorText && pane.media.videoWidth) {
    pane.errorText = "";
    hideTip(pane);
  }
}

function endBusy(pane) {
  pane.finishing = false;
  pane.busy = false;
  pane.el.classList.remove("busy");
  pane.busyEl.hidden = true;
}

// A source the engine cannot play at all: the file is gone, or neither its
// picture nor its sound can be decoded. The spinner goes, the pane stays
// usable (its tab, Save, Copy) and says why it shows nothing.
function onVideoError(pane) {
  var v = pane.media;
  // Letting go of the file on purpose (closing, a transformation) is no failure.
  if (pane.dropped || !v.getAttribute("src") || (pane.busy && !pane.finishing)) return;
  showUnplayable(pane, text("pvNoPlay", "This video cannot be played here"));
}

function showUnplayable(pane, message) {
  if (pane.busy && !pane.finishing) return;
  endBusy(pane);
  pane.errorText = message;
  showTip(pane, message);
}

function applyVideoTransform(pane) {
  pane.layer.style.transform = "translate(" + pane.tx + "px, " + pane.ty + "px) scale(" + pane.scale + ")";
  pane.layer.style.setProperty("--z", String(pane.scale));
}

function fitVideo(pane) {
  var W = pane.stage.clientWidth;
  var H = pane.stage.clientHeight;
  if (W < 8 || H < 8 || !pane.vw || !pane.vh) return;
  Object.assign(pane, fitVideoView(W, H, pane.vw, pane.vh));
  pane.fitted = true;
  applyVideoTransform(pane);
}

// (ax, ay) in stage coordinates.
function zoomVideo(pane, factor, ax, ay) {
  if (pane.busy || !pane.vw) return;
  Object.assign(pane, zoomView(pane, factor, ax, ay, pane.stage.clientWidth, pane.stage.clientHeight));
  applyVideoTransform(pane);
  if (view === pane) updateHud();
}

// ---- Pan and click on the stage ----

function onStageDown(pane, e) {
  if (e.button !== 0 || pane.busy || pane.drag) return;
  if (e.target.closest(".vcrop-box")) return;
  e.stopPropagation();
  pane.drag = {
    kind: "stage", id: e.pointerId, x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY,
    onHit: e.target === pane.hit, panning: false,
  };
  capturePointer(pane.stage, e.pointerId);
}

function onStageMove(pane, e) {
  var d = pane.drag;
  if (!d || d.kind !== "stage" || d.id !== e.pointerId) return;
  var ddx = e.clientX - d.x0;
  var ddy = e.clientY - d.y0;
  if (!d.panning && ddx * ddx + ddy * ddy > PAN_SLOP_SQ) {
    d.panning = true;
    pane.stage.classList.add("pan");
  }
  if (d.panning) {
    pane.tx += e.clientX - d.x;
    pane.ty += e.clientY - d.y;
    applyVideoTransform(pane);
  }
  d.x = e.clientX;
  d.y = e.clientY;
}

function onStageUp(pane, e, released) {
  var d = pane.drag;
  if (!d || d.kind !== "stage" || d.id !== e.pointerId) return;
  pane.drag = null;
  pane.stage.classList.remove("pan");
  if (released && !d.panning && d.onHit && pane.mode !== "crop") togglePlay(pane);
}

// ---- Play, volume, tips, time ----

function togglePlay(pane) {
  var v = pane.media;
  if (v.paused) playQuietly(v);
  else v.pause();
}

function onPlayState(pane) {
  var v = pane.media;
  pane.btnPlay.innerHTML = v.paused ? ICON_PLAY : ICON_PAUSE;
  if (pane.hover === pane.btnPlay) showTip(pane, buttonTip(pane, pane.btnPlay));
  cancelAnimationFrame(pane.raf);
  if (!v.paused) {
    var frame = function () {
      paintBar(pane);
      if (!v.paused && !pane.dropped) pane.raf = requestAnimationFrame(frame);
    };
    pane.raf = requestAnimationFrame(frame);
  }
  paintBar(pane);
}

function toggleMute(pane) {
  if (pane.muted || pane.vol === 0) {
    pane.muted = false;
    if (pane.vol === 0) pane.vol = 1;
  } else {
    pane.muted = true;
  }
  applyVolume(pane);
}

function setVolume(pane, value) {
  pane.vol = clamp(isFinite(value) ? value : 1, 0, 1);
  pane.muted = pane.vol === 0;
  applyVolume(pane);
}

function applyVolume(pane) {
  var v = pane.media;
  v.volume = pane.muted ? 0 : pane.vol;
  v.muted = pane.muted || pane.vol === 0;
  pane.btnVol.innerHTML = pane.muted ? ICON_MUTED : ICON_VOLUME;
  pane.slider.value = String(pane.muted ? 0 : pane.vol);
  if (pane.hover === pane.btnVol) showTip(pane, buttonTip(pane, pane.btnVol));
}

function buttonTip(pane, b) {
  if (b === pane.btnPlay) return pane.media.paused ? text("tipPlay", "Play") : text("tipPause", "Pause");
  if (b === pane.btnVol) return pane.muted || pane.vol === 0 ? text("tipUnmute", "Unmute") : text("tipMute", "Mute");
  if (b === pane.btnCrop) return text("tipCrop", "Crop");
  if (b === pane.btnTrim) return text("tipTrim", "Trim");
  if (b === pane.btnApply) return text("tipApply", "Apply transformation");
  return text("tipCancel", "Discard changes");
}

function showTip(pane, message) {
  clearTimeout(pane.tipTimer);
  pane.tip.textContent = message;
  pane.tip.classList.add("show");
}

// A pane that cannot play keeps saying so between button tips.
function hideTip(pane) {
  clearTimeout(pane.tipTimer);
  if (pane.errorText) {
    pane.tip.textContent = pane.errorText;
    pane.tip.classList.add("show");
    return;
  }
  pane.tip.classList.remove("show");
  pane.tip.textContent = "";
}

function onVideoTime(pane) {
  var v = pane.media;
  if (pane.te > pane.ts && v.currentTime >= pane.te - LOOP_LEAD) v.currentTime = pane.ts;
  paintBar(pane);
}

function paintBar(pane) {
  var d = pane.duration || 1;
  var t = pane.pendingSeek !== null ? pane.pendingSeek : pane.media.currentTime || 0;
  var pct = function (x) { return clamp(x / d, 0, 1) * 100 + "%"; };
  pane.played.style.width = pct(t);
  pane.head.style.left = pct(t);
  var trimming = pane.mode === "trim";
  pane.range.hidden = !(pane.hasTrim || trimming);
  pane.range.style.left = pct(pane.ts);
  pane.range.style.width = clamp((pane.te - pane.ts) / d, 0, 1) * 100 + "%";
  pane.ths.hidden = pane.the.hidden = !trimming;
  pane.ths.style.left = pct(pane.ts);
  pane.the.style.left = pct(pane.te);
  pane.time.textContent = timeLabel(pane, t);
}

function seekVideo(pane, t) {
  pane.media.currentTime = clampSeek(pane, t);
  paintBar(pane);
}

// One frame back (-1) or forward (+1).
function stepFrame(pane, dir) {
  if (pane.busy) return;
  pane.media.pause();
  seekVideo(pane, pane.media.currentTime + dir / pane.fps);
}

// ---- Seek bar and trim handles ----

function barTime(pane, clientX) {
  var r = pane.track.getBoundingClientRect();
  var f = r.width > 0 ? clamp((clientX - r.left) / r.width, 0, 1) : 0;
  return f * pane.duration;
}

function onBarDown(pane, e) {
  if (e.button !== 0 || pane.busy) return;
  var kind = e.target === pane.ths ? "ts" : e.target === pane.the ? "te" : "seek";
  if (kind !== "seek" && pane.mode !== "trim") {
    pane.mode = "trim";
    afterMode(pane);
  }
  pane.drag = { kind: kind, id: e.pointerId };
  capturePointer(e.currentTarget, e.pointerId);
  onBarMove(pane, e);
}

function onBarMove(pane, e) {
  var d = pane.drag;
  if (!d || d.id !== e.pointerId || (d.kind !== "seek" && d.kind !== "ts" && d.kind !== "te")) {
    if (!d && !pane.busy) showPreview(pane, barTime(pane, e.clientX), e.clientX);
    return;
  }
  var t = barTime(pane, e.clientX);
  var v = pane.media;
  // With a strip the picture under the pointer is its preview, and the
  // player seeks once, when the drag ends.
  var deferred = !!pane.previews;
  var to;
  if (d.kind === "seek") {
    to = clampSeek(pane, t);
    showPreview(pane, to, e.clientX);
    if (deferred) pane.pendingSeek = to;
    else seekVideo(pane, t);
    paintBar(pane);
    return;
  }
  if (d.kind === "ts") {
    pane.ts = dragTrimStart(pane, t);
    to = pane.ts;
  } else {
    pane.te = dragTrimEnd(pane, t);
    var now = pane.pendingSeek !== null ? pane.pendingSeek : v.currentTime;
    to = now > pane.te ? pane.ts : Math.max(pane.ts, pane.te - SEEK_LEAD);
  }
  showPreview(pane, d.kind === "ts" ? pane.ts : pane.te, e.clientX);
  if (deferred) pane.pendingSeek = to;
  else v.currentTime = to;
  pane.hasTrim = hasTrimAt(pane.ts, pane.te, pane.duration);
  updateLoop(pane);
  updateDirty(pane);
  paintBar(pane);
}

function onBarUp(pane, e) {
  if (pane.drag && pane.drag.id === e.pointerId && pane.drag.kind !== "stage" && pane.drag.kind !== "crop") {
    pane.drag = null;
    if (pane.pendingSeek !== null) {
      pane.media.currentTime = pane.pendingSeek;
      pane.pendingSeek = null;
      paintBar(pane);
    }
    if (e.type === "pointercancel") hidePreview(pane);
  }
}

// ---- Seek-bar previews ----

function askPreviews(pane) {
  pane.previews = null;
  hidePreview(pane);
  if (typeof window.mivraVideoPreviews !== "function") return;
  try {
    Promise.resolve(window.mivraVideoPreviews(pane.id)).catch(function () {});
  } catch (e) {
    // Without a strip the pane works as it always has.
  }
}

// The nearest picture of the strip and its time, above the bar at clientX.
function showPreview(pane, t, clientX) {
  var strip = pane.previews;
  if (!strip) return;
  var i = nearestPreview(strip.times, t);
  if (i < 0) return;
  var src = strip.url + (i + 1) + ".jpg";
  if (pane.prevImg.getAttribute("src") !== src) pane.prevImg.setAttribute("src", src);
  pane.prevImg.alt = text("previewAlt", "");
  pane.prevTime.textContent = fmtTime(strip.times[i]);
  pane.prev.hidden = false;
  var r = pane.ctrl.getBoundingClientRect();
  pane.prev.style.left = previewLeft(r.width, clientX - r.left, pane.prev.offsetWidth || 160) + "px";
}

function hidePreview(pane) {
  pane.prev.hidden = true;
}

window.mivraPreviews = function (strip) {
  var pane = strip && panes.get(strip.id);
  // A strip made for the file before an edit replaced it is no use.
  if (!pane || !pane.video || strip.src !== pane.src) return;
  if (!Array.isArray(strip.times) || !strip.times.length || typeof strip.url !== "string") return;
  pane.previews = { times: strip.times.slice(), url: strip.url };
};

// The element loops by itself only while no trim range decides.
function updateLoop(pane) {
  pane.media.loop = !pane.hasTrim && pane.mode !== "trim";
}

function updateDirty(pane) {
  var dirty = isDirty(pane);
  pane.btnApply.hidden = !dirty;
  pane.btnDiscard.hidden = !dirty;
  if (!dirty && (pane.hover === pane.btnApply || pane.hover === pane.btnDiscard)) {
    pane.hover = null;
    hideTip(pane);
  }
}

// ---- Modes and crop ----

function onTrimButton(pane) {
  if (pane.busy) return;
  if (pane.mode === "trim") {
    pane.mode = "";
  } else {
    if (!pane.hasTrim) {
      pane.ts = 0;
      pane.te = pane.duration;
    }
    pane.mode = "trim";
  }
  afterMode(pane);
}

function onCropButton(pane) {
  if (pane.busy) return;
  if (pane.mode !== "crop") {
    if (!pane.vw || !pane.vh) return;
    if (!pane.crop) pane.crop = { x: 0, y: 0, w: pane.vw, h: pane.vh };
    pane.mode = "crop";
  } else {
    pane.crop = null;
    pane.mode = "";
  }
  afterMode(pane);
}

function afterMode(pane) {
  pane.btnCrop.classList.toggle("on", pane.mode === "crop");
  pane.btnTrim.classList.toggle("on", pane.mode === "trim");
  pane.el.classList.toggle("cropping", pane.mode === "crop");
  layoutCrop(pane);
  updateLoop(pane);
  updateDirty(pane);
  paintBar(pane);
}

function layoutCrop(pane) {
  var c = pane.crop;
  var show = !!c && (pane.mode === "crop" || !isFullCrop(c, pane.vw, pane.vh));
  pane.cropEl.hidden = !show;
  pane.cropEl.classList.toggle("locked", pane.mode !== "crop");
  if (!c) return;
  pane.box.style.left = c.x + "px";
  pane.box.style.top = c.y + "px";
  pane.box.style.width = c.w + "px";
  pane.box.style.height = c.h + "px";
}

// A pointer position in video pixels.
function videoPoint(pane, e) {
  var r = pane.stage.getBoundingClientRect();
  return { x: (e.clientX - r.left - pane.tx) / pane.scale, y: (e.clientY - r.top - pane.ty) / pane.scale };
}

function onCropDown(pane, e) {
  if (e.button !== 0 || pane.mode !== "crop" || pane.busy || !pane.crop) return;
  e.stopPropagation();
  e.preventDefault();
  var h = e.target.dataset ? e.target.dataset.h : "";
  pane.drag = { kind: "crop", id: e.pointerId, handle: h || "", p0: videoPoint(pane, e), c0: Object.assign({}, pane.crop) };
  capturePointer(pane.box, e.pointerId);
}

function onCropMove(pane, e) {
  var d = pane.drag;
  if (!d || d.kind !== "crop" || d.id !== e.pointerId) return;
  var p = videoPoint(pane, e);
  pane.crop = dragCrop(d.c0, d.handle, p.x - d.p0.x, p.y - d.p0.y, pane.vw, pane.vh, pane.scale);
  layoutCrop(pane);
  updateDirty(pane);
}

function onCropUp(pane, e) {
  if (pane.drag && pane.drag.kind === "crop" && pane.drag.id === e.pointerId) pane.drag = null;
}

function discardEdit(pane) {
  pane.mode = "";
  pane.hasTrim = false;
  pane.ts = 0;
  pane.te = pane.duration;
  pane.crop = null;
  afterMode(pane);
}

// ---- Apply ----

function askApply(pane) {
  if (pane.btnApply.hidden || pane.busy) return;
  editPane = pane;
  $("emTitle").textContent = text("editTitle", "Apply transformation?");
  $("emBody").textContent = text("editBody", "");
  $("emYes").textContent = text("editYes", "Apply");
  $("emNo").textContent = text("editNo", "Cancel");
  $("editModal").hidden = false;
  $("emNo").focus();
}

function hideEditDialog() {
  $("editModal").hidden = true;
  editPane = null;
}

function confirmEdit() {
  var pane = editPane;
  hideEditDialog();
  if (pane) runTransform(pane);
}

function runTransform(pane) {
  if (pane.dropped || !itemById(pane.id)) return;
  var edit = buildEdit(pane);
  pane.busy = true;
  hidePreview(pane);
  pane.el.classList.add("busy");
  pane.busyEl.hidden = false;
  pane.media.pause();
  // Two frames, so that the spinner is on screen before the file is let go.
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      unloadPlayer(pane.media);
      var answer;
      try {
        answer = Promise.resolve(window.mivraTransformVideo(pane.id, edit));
      } catch (e) {
        answer = Promise.reject(e);
      }
      answer.then(
        function (a) { if (a !== "started") finishTransform(pane, "error", null); },
        function () { finishTransform(pane, "error", null); },
      );
    });
  });
}

function finishTransform(pane, status, report) {
  if (!pane.busy || pane.finishing || pane.dropped) return;
  pane.finishing = true;
  pane.busyEl.hidden = false;
  var item = itemById(pane.id);
  var v = pane.media;
  if (status === "ok" && report && report.url && item) {
    item.url = report.url;
    if (report.name) item.name = report.name;
    pane.src = report.url;
    pane.fitted = false;
    askPreviews(pane);
    discardEdit(pane);
    v.src = report.url + (report.url.indexOf("?") >= 0 ? "&" : "?") + "t=" + Date.now();
    renderTabs();
    return;
  }
  v.src = pane.src;
  var message = text("pvError", "Error");
  showTip(pane, message);
  pane.tipTimer = setTimeout(function () {
    if (pane.tip.textContent === message) hideTip(pane);
  }, TIP_MS);
}

window.mivraTransformDone = function (report) {
  var pane = report && panes.get(report.id);
  if (!pane || !pane.video) return;
  finishTransform(pane, report.status, report);
};

// ---- Keys ----

window.mivraEditDialogKey = function (key) {
  if (key === "Escape") hideEditDialog();
  else if (key === "Enter") confirmEdit();
};

window.mivraVideoKey = function (e) {
  var pane = view;
  var tag = e.target && e.target.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA") return;
  if (e.key === " " || e.code === "Space") {
    e.preventDefault();
    togglePlay(pane);
  } else if (e.key === "ArrowLeft" || e.key === "<" || e.key === ",") {
    e.preventDefault();
    stepFrame(pane, -1);
  } else if (e.key === "ArrowRight" || e.key === ">" || e.key === ".") {
    e.preventDefault();
    stepFrame(pane, 1);
  }
};

$("emNo").addEventListener("click", hideEditDialog);
$("emYes").addEventListener("click", confirmEdit);
