// Marking up a picture in its tab: arrows, lines, boxes, ellipses, freehand
// pen and highlighter, text, numbered steps, three ways of hiding a part of
// the picture (a solid box, pixelation, blur) and cropping. Marks stay
// objects in picture pixels until Save renders them into the full-size
// picture, which goes to the native side as the body of one POST. The view
// is three canvases of the viewport's size: the picture, the finished marks
// and the mark being drawn, so a stroke never redraws the picture. Loaded
// before results.js, whose page state (items, panes, view, texts) it uses;
// the geometry is kept in plain functions so that it can be checked alone.
"use strict";

var MK_TOOLS = [
  { id: "select", key: "V" },
  { id: "arrow", key: "A" },
  { id: "line", key: "L" },
  { id: "rect", key: "R" },
  { id: "ellipse", key: "O" },
  { id: "pen", key: "P" },
  { id: "highlight", key: "H" },
  { id: "text", key: "T" },
  { id: "step", key: "N" },
  { id: "redact", key: "X" },
  { id: "pixelate", key: "K" },
  { id: "blur", key: "B" },
  { id: "crop", key: "C" },
];
var MK_COLORS = ["#e53935", "#fb8c00", "#fdd835", "#43a047", "#1e88e5", "#8e24aa", "#000000", "#ffffff"];
var MK_WIDTHS = [3, 6, 12];
var MK_SIZES = [16, 24, 36, 56];
var MK_MIN_BLOCK = 12;
var MK_NOISE = 14;
var MK_HIT_PX = 6;
var MK_HANDLE_PX = 5;
var MK_MIN_DRAG = 2;
var MK_BOX_TOOLS = { rect: 1, ellipse: 1, redact: 1, pixelate: 1, blur: 1, crop: 1 };
var MK_FILLED = { redact: 1, pixelate: 1, blur: 1 };
var MK_BOX_HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
// The viewer's frame around the picture, in picture pixels: the picture's
// first pixel lies this far inside the view's origin.
var MK_FRAME = 1;

// ---- Pure logic ----

function normRect(x0, y0, x1, y1) {
  return { x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) };
}

// Where the pointer counts as being while Shift is held: boxes become
// squares (circles), lines and arrows turn in steps of 45°.
function constrainPoint(tool, x0, y0, x, y) {
  var dx = x - x0;
  var dy = y - y0;
  if (tool === "line" || tool === "arrow") {
    var len = Math.hypot(dx, dy);
    var a = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
    var cx = Math.cos(a) * len;
    var cy = Math.sin(a) * len;
    // cos(90°) is not quite 0 in floating point.
    return { x: x0 + (Math.abs(cx) < 1e-9 ? 0 : cx), y: y0 + (Math.abs(cy) < 1e-9 ? 0 : cy) };
  }
  if (MK_BOX_TOOLS[tool]) {
    var s = Math.max(Math.abs(dx), Math.abs(dy));
    return { x: x0 + (dx < 0 ? -s : s), y: y0 + (dy < 0 ? -s : s) };
  }
  return { x: x, y: y };
}

// The head of an arrow from (x0, y0) to (x1, y1) drawn `width` wide: its tip,
// the two barbs and the point where the shaft meets it. The head grows with
// the width and never takes more than half the arrow.
function arrowHead(x0, y0, x1, y1, width) {
  var len = Math.hypot(x1 - x0, y1 - y0);
  var size = Math.min(Math.max(10, width * 4), len / 2);
  var ux = len ? (x1 - x0) / len : 1;
  var uy = len ? (y1 - y0) / len : 0;
  var half = size * 0.55;
  var bx = x1 - ux * size;
  var by = y1 - uy * size;
  return {
    tip: [x1, y1],
    left: [bx - uy * half, by + ux * half],
    right: [bx + uy * half, by - ux * half],
    base: [bx, by],
  };
}

function distToSegment(px, py, ax, ay, bx, by) {
  var dx = bx - ax;
  var dy = by - ay;
  var l2 = dx * dx + dy * dy;
  var t = l2 ? Math.min(1, Math.max(0, ((px - ax) * dx + (py - ay) * dy) / l2)) : 0;
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function textLines(m) {
  return String(m.text || "").split("\n");
}

// A text mark's box without a canvas to measure on: wide enough for the
// longest line in an average sans-serif face.
function approxTextWidth(line, size) {
  return line.length * size * 0.6;
}

function stepRadius(m) {
  return Math.max(10, m.size * 0.75);
}

// The box a mark covers in picture pixels, its stroke included.
function markBounds(m, measure) {
  var half = (m.width || 0) / 2;
  if (m.type === "pen" || m.type === "highlight") {
    var xs = m.pts.map(function (p) { return p[0]; });
    var ys = m.pts.map(function (p) { return p[1]; });
    var x = Math.min.apply(null, xs);
    var y = Math.min.apply(null, ys);
    return { x: x - half, y: y - half, w: Math.max.apply(null, xs) - x + 2 * half, h: Math.max.apply(null, ys) - y + 2 * half };
  }
  if (m.type === "text") {
    var lines = textLines(m);
    var w = 0;
    lines.forEach(function (l) { w = Math.max(w, (measure || approxTextWidth)(l, m.size)); });
    return { x: m.x0, y: m.y0, w: Math.max(w, m.size / 2), h: lines.length * m.size * 1.25 };
  }
  if (m.type === "step") {
    var r = stepRadius(m);
    return { x: m.x0 - r, y: m.y0 - r, w: 2 * r, h: 2 * r };
  }
  var b = normRect(m.x0, m.y0, m.x1, m.y1);
  if (MK_FILLED[m.type]) return b;
  if (m.type === "arrow") half = Math.max(half, Math.max(10, m.width * 4) * 0.55);
  return { x: b.x - half, y: b.y - half, w: b.w + 2 * half, h: b.h + 2 * half };
}

// Whether the picture point (x, y) touches the mark, `tol` picture pixels
// of slack around its strokes. Outlines are hit on their line, the boxes
// that hide something anywhere inside.
function hitMark(m, x, y, tol, measure) {
  var half = (m.width || 0) / 2 + tol;
  if (m.type === "line" || m.type === "arrow") return distToSegment(x, y, m.x0, m.y0, m.x1, m.y1) <= half;
  if (m.type === "pen" || m.type === "highlight") {
    if (m.pts.length === 1) return Math.hypot(x - m.pts[0][0], y - m.pts[0][1]) <= half;
    for (var i = 1; i < m.pts.length; i++) {
      if (distToSegment(x, y, m.pts[i - 1][0], m.pts[i - 1][1], m.pts[i][0], m.pts[i][1]) <= half) return true;
    }
    return false;
  }
  if (m.type === "step") return Math.hypot(x - m.x0, y - m.y0) <= stepRadius(m) + tol;
  if (m.type === "text" || MK_FILLED[m.type]) {
    var b = markBounds(m, measure);
    return x >= b.x - tol && x <= b.x + b.w + tol && y >= b.y - tol && y <= b.y + b.h + tol;
  }
  var r = normRect(m.x0, m.y0, m.x1, m.y1);
  if (m.type === "rect") {
    var inside = x >= r.x - half && x <= r.x + r.w + half && y >= r.y - half && y <= r.y + r.h + half;
    var inner = x > r.x + half && x < r.x + r.w - half && y > r.y + half && y < r.y + r.h - half;
    return inside && !inner;
  }
  if (m.type === "ellipse") {
    var rx = r.w / 2;
    var ry = r.h / 2;
    if (rx < 0.5 || ry < 0.5) return distToSegment(x, y, r.x, r.y, r.x + r.w, r.y + r.h) <= half;
    var d = Math.hypot((x - r.x - rx) / rx, (y - r.y - ry) / ry);
    return Math.abs(d - 1) * Math.min(rx, ry) <= half;
  }
  return false;
}

// The topmost mark under the point, or -1.
function markAt(marks, x, y, tol, measure) {
  for (var i = marks.length - 1; i >= 0; i--) if (hitMark(marks[i], x, y, tol, measure)) return i;
  return -1;
}

// The grips a selected mark offers: its two ends for lines and arrows, the
// corners and edge middles of its box for boxes and strokes; text and steps
// are moved, not resized.
function markHandles(m) {
  if (m.type === "line" || m.type === "arrow") {
    return [{ h: "p0", x: m.x0, y: m.y0 }, { h: "p1", x: m.x1, y: m.y1 }];
  }
  if (m.type === "text" || m.type === "step") return [];
  var b = m.type === "pen" || m.type === "highlight" ? strokeBox(m) : normRect(m.x0, m.y0, m.x1, m.y1);
  var xs = { w: b.x, e: b.x + b.w, "": b.x + b.w / 2 };
  var ys = { n: b.y, s: b.y + b.h, "": b.y + b.h / 2 };
  return MK_BOX_HANDLES.map(function (h) {
    var v = h.indexOf("n") >= 0 ? "n" : h.indexOf("s") >= 0 ? "s" : "";
    var u = h.indexOf("w") >= 0 ? "w" : h.indexOf("e") >= 0 ? "e" : "";
    return { h: h, x: xs[u], y: ys[v] };
  });
}

function strokeBox(m) {
  var b = markBounds(Object.assign({}, m, { width: 0 }));
  return b;
}

function handleAt(m, x, y, tol) {
  var hs = markHandles(m);
  for (var i = 0; i < hs.length; i++) if (Math.abs(hs[i].x - x) <= tol && Math.abs(hs[i].y - y) <= tol) return hs[i].h;
  return "";
}

function copyMark(m) {
  var c = Object.assign({}, m);
  if (m.pts) c.pts = m.pts.map(function (p) { return [p[0], p[1]]; });
  return c;
}

function moveMark(m, dx, dy) {
  var c = copyMark(m);
  c.x0 += dx;
  c.y0 += dy;
  if (typeof c.x1 === "number") {
    c.x1 += dx;
    c.y1 += dy;
  }
  if (c.pts) c.pts = c.pts.map(function (p) { return [p[0] + dx, p[1] + dy]; });
  return c;
}

// The mark `m0` (as it was when the drag began) with grip `h` dragged to
// (x, y); Shift keeps boxes square and lines at 45°.
function resizeMark(m0, h, x, y, shift) {
  var c = copyMark(m0);
  if (h === "p0" || h === "p1") {
    var other = h === "p0" ? [m0.x1, m0.y1] : [m0.x0, m0.y0];
    var p = shift ? constrainPoint(m0.type, other[0], other[1], x, y) : { x: x, y: y };
    if (h === "p0") {
      c.x0 = p.x;
      c.y0 = p.y;
    } else {
      c.x1 = p.x;
      c.y1 = p.y;
    }
    return c;
  }
  var stroke = m0.type === "pen" || m0.type === "highlight";
  var b = stroke ? strokeBox(m0) : normRect(m0.x0, m0.y0, m0.x1, m0.y1);
  var l = b.x;
  var t = b.y;
  var r = b.x + b.w;
  var bt = b.y + b.h;
  if (h.indexOf("w") >= 0) l = x;
  if (h.indexOf("e") >= 0) r = x;
  if (h.indexOf("n") >= 0) t = y;
  if (h.indexOf("s") >= 0) bt = y;
  if (shift && h.length === 2) {
    var ax = h.indexOf("w") >= 0 ? b.x + b.w : b.x;
    var ay = h.indexOf("n") >= 0 ? b.y + b.h : b.y;
    var q = constrainPoint("rect", ax, ay, x, y);
    if (h.indexOf("w") >= 0) l = q.x;
    else r = q.x;
    if (h.indexOf("n") >= 0) t = q.y;
    else bt = q.y;
  }
  if (stroke) {
    var sx = b.w ? (r - l) / b.w : 1;
    var sy = b.h ? (bt - t) / b.h : 1;
    c.pts = m0.pts.map(function (pt) { return [l + (pt[0] - b.x) * sx, t + (pt[1] - b.y) * sy]; });
    c.x0 = l;
    c.y0 = t;
    return c;
  }
  c.x0 = l;
  c.y0 = t;
  c.x1 = r;
  c.y1 = bt;
  return c;
}

// The number each step mark shows, in the order the steps were placed, so
// that deleting one closes the gap; null for the other marks.
function stepNumbers(marks) {
  var n = 0;
  return marks.map(function (m) { return m.type === "step" ? ++n : null; });
}

// ---- Undo and redo: whole states (the marks and the crop) in one line ----

function cloneState(s) {
  return { marks: s.marks.map(copyMark), crop: s.crop ? Object.assign({}, s.crop) : null };
}

function makeHistory(state) {
  return { states: [cloneState(state)], at: 0 };
}

// A new state after the current one; what could have been redone is gone.
function recordState(h, state) {
  h.states.length = h.at + 1;
  h.states.push(cloneState(state));
  h.at = h.states.length - 1;
  return h;
}

// The state to show after stepping back (or forward), or null at either end.
function undoState(h) {
  if (h.at === 0) return null;
  h.at--;
  return cloneState(h.states[h.at]);
}

function redoState(h) {
  if (h.at >= h.states.length - 1) return null;
  h.at++;
  return cloneState(h.states[h.at]);
}

function hasMarks(state) {
  return state.marks.length > 0 || !!state.crop;
}

// ---- Hiding pixels ----

// The side of the squares a box is pixelated or blurred with: never under
// MK_MIN_BLOCK picture pixels, larger for larger boxes, so that no square
// averages only a line's worth of text.
function redactBlock(w, h) {
  return Math.max(MK_MIN_BLOCK, Math.ceil(Math.min(w, h) / 5));
}

// The picture pixels a box touches, whole pixels outward, within the picture.
function pixelBox(box, width, height) {
  var x0 = Math.max(0, Math.floor(box.x));
  var y0 = Math.max(0, Math.floor(box.y));
  var x1 = Math.min(width, Math.ceil(box.x + box.w));
  var y1 = Math.min(height, Math.ceil(box.y + box.h));
  return { x: x0, y: y0, w: Math.max(0, x1 - x0), h: Math.max(0, y1 - y0) };
}

// Splits a span of n pixels into cells of at least `block` pixels each (one
// cell when n is smaller): the start of every cell and the end.
function cellEdges(n, block) {
  var count = Math.max(1, Math.floor(n / block));
  var edges = [];
  for (var i = 0; i <= count; i++) edges.push(Math.round((i * n) / count));
  return edges;
}

// The mean colour of each cell, each channel moved by up to ±MK_NOISE at
// random, so that the cells are not exact averages one could match text to.
function cellColours(img, b, xs, ys, rand) {
  var out = [];
  var d = img.data;
  for (var j = 0; j + 1 < ys.length; j++) {
    for (var i = 0; i + 1 < xs.length; i++) {
      var sum = [0, 0, 0];
      var n = 0;
      for (var y = b.y + ys[j]; y < b.y + ys[j + 1]; y++) {
        for (var x = b.x + xs[i]; x < b.x + xs[i + 1]; x++) {
          var k = (y * img.width + x) * 4;
          sum[0] += d[k];
          sum[1] += d[k + 1];
          sum[2] += d[k + 2];
          n++;
        }
      }
      out.push(sum.map(function (s) {
        return Math.min(255, Math.max(0, Math.round(s / n + (rand() * 2 - 1) * MK_NOISE)));
      }));
    }
  }
  return out;
}

// Pixelates `box` of the RGBA image {data, width, height} in place: cells of
// at least `block` pixels, each one noised colour, opaque.
function pixelateData(img, box, block, rand) {
  var b = pixelBox(box, img.width, img.height);
  if (!b.w || !b.h) return img;
  var xs = cellEdges(b.w, block);
  var ys = cellEdges(b.h, block);
  var colours = cellColours(img, b, xs, ys, rand);
  var cols = xs.length - 1;
  for (var j = 0; j + 1 < ys.length; j++) {
    for (var y = b.y + ys[j]; y < b.y + ys[j + 1]; y++) {
      for (var i = 0; i < cols; i++) {
        var c = colours[j * cols + i];
        for (var x = b.x + xs[i]; x < b.x + xs[i + 1]; x++) {
          var k = (y * img.width + x) * 4;
          img.data[k] = c[0];
          img.data[k + 1] = c[1];
          img.data[k + 2] = c[2];
          img.data[k + 3] = 255;
        }
      }
    }
  }
  return img;
}

// Blurs `box` in place: the noised cell colours of a pixelation, blended
// smoothly between the cells' centres, with fresh noise on every pixel. What
// comes out depends on nothing but the cells' means, so it holds no more of
// the picture than a pixelation does.
function blurData(img, box, block, rand) {
  var b = pixelBox(box, img.width, img.height);
  if (!b.w || !b.h) return img;
  var xs = cellEdges(b.w, block);
  var ys = cellEdges(b.h, block);
  var colours = cellColours(img, b, xs, ys, rand);
  var cols = xs.length - 1;
  var rows = ys.length - 1;
  var centre = function (edges, i) { return (edges[i] + edges[i + 1]) / 2; };
  // The two cells a coordinate falls between and its weight towards the second.
  var between = function (edges, count, v) {
    var i = 0;
    while (i + 1 < count && centre(edges, i + 1) <= v) i++;
    if (i + 1 >= count || v <= centre(edges, 0)) return [i, i, 0];
    var a = centre(edges, i);
    return [i, i + 1, (v - a) / (centre(edges, i + 1) - a)];
  };
  for (var y = 0; y < b.h; y++) {
    var vy = between(ys, rows, y + 0.5);
    for (var x = 0; x < b.w; x++) {
      var vx = between(xs, cols, x + 0.5);
      var k = ((b.y + y) * img.width + b.x + x) * 4;
      for (var ch = 0; ch < 3; ch++) {
        var top = colours[vy[0] * cols + vx[0]][ch] * (1 - vx[2]) + colours[vy[0] * cols + vx[1]][ch] * vx[2];
        var bot = colours[vy[1] * cols + vx[0]][ch] * (1 - vx[2]) + colours[vy[1] * cols + vx[1]][ch] * vx[2];
        var v = top * (1 - vy[2]) + bot * vy[2] + (rand() * 2 - 1) * (MK_NOISE / 2);
        img.data[k + ch] = Math.min(255, Math.max(0, Math.round(v)));
      }
      img.data[k + 3] = 255;
    }
  }
  return img;
}

// Random numbers the page cannot predict, for the noise of the hiding tools.
function noiseSource() {
  var buf = new Uint32Array(1024);
  var at = buf.length;
  return function () {
    if (at >= buf.length) {
      crypto.getRandomValues(buf);
      at = 0;
    }
    return buf[at++] / 4294967296;
  };
}

// ---- Drawing ----

function textFont(size) {
  return size + "px sans-serif";
}

// Draws one mark on `ctx`, whose transform maps picture pixels. `num` is a
// step's number; `hidden(m)` gives the canvas a hiding mark is drawn from.
function drawMark(ctx, m, num, hidden) {
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.strokeStyle = m.color;
  ctx.fillStyle = m.color;
  ctx.lineWidth = m.width;
  var r;
  switch (m.type) {
    case "line":
    case "arrow": {
      var end = [m.x1, m.y1];
      if (m.type === "arrow") {
        var head = arrowHead(m.x0, m.y0, m.x1, m.y1, m.width);
        end = head.base;
        ctx.beginPath();
        ctx.moveTo(head.tip[0], head.tip[1]);
        ctx.lineTo(head.left[0], head.left[1]);
        ctx.lineTo(head.right[0], head.right[1]);
        ctx.closePath();
        ctx.fill();
      }
      ctx.beginPath();
      ctx.moveTo(m.x0, m.y0);
      ctx.lineTo(end[0], end[1]);
      ctx.stroke();
      break;
    }
    case "rect":
      r = normRect(m.x0, m.y0, m.x1, m.y1);
      ctx.strokeRect(r.x, r.y, r.w, r.h);
      break;
    case "ellipse":
      r = normRect(m.x0, m.y0, m.x1, m.y1);
      ctx.beginPath();
      ctx.ellipse(r.x + r.w / 2, r.y + r.h / 2, r.w / 2, r.h / 2, 0, 0, Math.PI * 2);
      ctx.stroke();
      break;
    case "highlight":
      ctx.globalCompositeOperation = "multiply";
      ctx.globalAlpha = 0.9;
      strokePath(ctx, m.pts);
      break;
    case "pen":
      strokePath(ctx, m.pts);
      break;
    case "text":
      ctx.font = textFont(m.size);
      ctx.textBaseline = "top";
      textLines(m).forEach(function (line, i) { ctx.fillText(line, m.x0, m.y0 + i * m.size * 1.25); });
      break;
    case "step": {
      var rad = stepRadius(m);
      ctx.beginPath();
      ctx.arc(m.x0, m.y0, rad, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = contrastColour(m.color);
      ctx.font = "bold " + textFont(Math.round(rad * 1.1));
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(String(num), m.x0, m.y0 + rad * 0.05);
      break;
    }
    case "redact":
      r = normRect(m.x0, m.y0, m.x1, m.y1);
      r = { x: Math.floor(r.x), y: Math.floor(r.y), w: Math.ceil(r.x + r.w) - Math.floor(r.x), h: Math.ceil(r.y + r.h) - Math.floor(r.y) };
      ctx.fillStyle = m.color;
      ctx.fillRect(r.x, r.y, r.w, r.h);
      break;
    case "pixelate":
    case "blur": {
      var c = hidden && hidden(m);
      if (c) {
        ctx.imageSmoothingEnabled = false;
        ctx.drawImage(c.canvas, c.x, c.y);
      }
      break;
    }
  }
  ctx.restore();
}

// A smooth line through the points: straight to the first midpoint, then
// curves through each midpoint with the recorded point as control.
function strokePath(ctx, pts) {
  ctx.beginPath();
  if (pts.length === 1) {
    ctx.arc(pts[0][0], pts[0][1], ctx.lineWidth / 2, 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  ctx.moveTo(pts[0][0], pts[0][1]);
  for (var i = 1; i < pts.length - 1; i++) {
    var mx = (pts[i][0] + pts[i + 1][0]) / 2;
    var my = (pts[i][1] + pts[i + 1][1]) / 2;
    ctx.quadraticCurveTo(pts[i][0], pts[i][1], mx, my);
  }
  ctx.lineTo(pts[pts.length - 1][0], pts[pts.length - 1][1]);
  ctx.stroke();
}

function contrastColour(hex) {
  var v = parseInt(String(hex).slice(1), 16);
  var lum = 0.299 * ((v >> 16) & 255) + 0.587 * ((v >> 8) & 255) + 0.114 * (v & 255);
  return lum > 160 ? "#000000" : "#ffffff";
}

// ---- The mode ----

var MK_ICONS = {
  select: '<path d="M6 3l12 9-6 1 3 7-3 1-3-7-4 4z"/>',
  arrow: '<path d="M5 19L19 5"/><path d="M10 5h9v9"/>',
  line: '<path d="M5 19L19 5"/>',
  rect: '<rect x="4" y="6" width="16" height="12" rx="1"/>',
  ellipse: '<ellipse cx="12" cy="12" rx="8" ry="6"/>',
  pen: '<path d="M4 20l4-1L19 8l-3-3L5 16z"/>',
  highlight: '<path d="M9 15l-2 5h6l-1-3"/><path d="M9 15l8-11 4 3-8 11z"/>',
  text: '<path d="M5 5h14M12 5v14"/>',
  step: '<circle cx="12" cy="12" r="8"/><path d="M11 9l2-1v8"/>',
  redact: '<rect class="fill" x="4" y="8" width="16" height="8"/>',
  pixelate: '<path d="M4 4h6v6H4zM14 14h6v6h-6zM14 4h6v6h-6zM4 14h6v6H4z"/>',
  blur: '<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="7" stroke-dasharray="2 3"/>',
  crop: '<path d="M6 2v16h16"/><path d="M2 6h16v16"/>',
  undo: '<path d="M9 14L4 9l5-5"/><path d="M4 9h10a6 6 0 0 1 0 12h-3"/>',
  redo: '<path d="M15 14l5-5-5-5"/><path d="M20 9H10a6 6 0 0 0 0 12h3"/>',
  del: '<path d="M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13"/>',
  save: '<path d="M4 12.5l5 5L20 6.5"/>',
  exit: '<path d="M6 6l12 12M18 6L6 18"/>',
};

function mkIcon(name) {
  return '<svg viewBox="0 0 24 24">' + MK_ICONS[name] + "</svg>";
}

// The choices a new mark takes; the native side keeps them across runs.
var mkPrefs = { color: MK_COLORS[0], width: MK_WIDTHS[1], size: MK_SIZES[1] };

// The remembered choices as the native side gives them: anything missing or
// out of place keeps its default.
function markupPrefsFrom(p, base) {
  var out = Object.assign({}, base);
  if (!p || typeof p !== "object") return out;
  if (typeof p.color === "string" && /^#[0-9a-f]{6}$/i.test(p.color)) out.color = p.color.toLowerCase();
  if (MK_WIDTHS.indexOf(p.width) >= 0) out.width = p.width;
  if (MK_SIZES.indexOf(p.size) >= 0) out.size = p.size;
  return out;
}

function takeMarkupPrefs(p) {
  mkPrefs = markupPrefsFrom(p, mkPrefs);
}

function mkText(name, fallback) {
  return text(name, fallback);
}

function toolTip(tool) {
  var name = "tool" + tool.id.charAt(0).toUpperCase() + tool.id.slice(1);
  return mkText(name, tool.id) + " (" + tool.key + ")";
}

function buildMarkupBar(pane) {
  var bar = document.createElement("div");
  bar.className = "mkbar";
  var html = '<div class="mkgroup mktools">';
  MK_TOOLS.forEach(function (t) {
    html += '<button class="mkbtn" type="button" data-tool="' + t.id + '">' + mkIcon(t.id) + "</button>";
  });
  html += '</div><div class="mkgroup mkcolours">';
  MK_COLORS.forEach(function (c) {
    html += '<button class="mkswatch" type="button" data-colour="' + c + '" style="background:' + c + '"></button>';
  });
  html += '<label class="mkcustom"><input type="color" value="#00bcd4"></label></div>';
  html += '<div class="mkgroup mkwidths">';
  MK_WIDTHS.forEach(function (w) {
    html += '<button class="mkbtn mkwidth" type="button" data-width="' + w + '"><span style="height:' +
      Math.min(w, 10) + 'px"></span></button>';
  });
  html += '<select class="mksize">' + MK_SIZES.map(function (s) { return '<option value="' + s + '">' + s + "</option>"; }).join("") +
    "</select></div>";
  html += '<div class="mkgroup mkedit">' +
    '<button class="mkbtn" type="button" data-act="undo">' + mkIcon("undo") + "</button>" +
    '<button class="mkbtn" type="button" data-act="redo">' + mkIcon("redo") + "</button>" +
    '<button class="mkbtn" type="button" data-act="del">' + mkIcon("del") + "</button></div>";
  html += '<div class="mkgroup mkend">' +
    '<span class="mkmsg" role="status"></span>' +
    '<button class="mkbtn mksave" type="button" data-act="save">' + mkIcon("save") + "<span></span></button>" +
    '<button class="mkbtn" type="button" data-act="exit">' + mkIcon("exit") + "</button></div>";
  bar.innerHTML = html;
  return bar;
}

function applyMarkupTexts(mk) {
  var q = function (sel) { return mk.bar.querySelector(sel); };
  MK_TOOLS.forEach(function (t) { q('[data-tool="' + t.id + '"]').title = toolTip(t); });
  q('[data-act="undo"]').title = mkText("mkUndo", "Undo") + " (Ctrl+Z)";
  q('[data-act="redo"]').title = mkText("mkRedo", "Redo") + " (Ctrl+Shift+Z)";
  q('[data-act="del"]').title = mkText("mkDelete", "Delete") + " (Delete)";
  q('[data-act="save"]').title = mkText("mkSave", "Save") + " (Ctrl+S)";
  q('[data-act="save"] span').textContent = mkText("mkSave", "Save");
  q('[data-act="exit"]').title = mkText("mkExit", "Leave markup") + " (Esc)";
  q(".mkcustom").title = mkText("mkCustom", "Custom colour");
  q(".mksize").title = mkText("mkSize", "Text size");
  mk.bar.querySelectorAll(".mkwidth").forEach(function (b, i) {
    b.title = mkText("mkWidth", "Width") + " " + (i + 1);
  });
}

function markupActive() {
  return !!(view && !view.video && view.mk);
}

// Turns the image pane into markup mode; false when it cannot (no picture yet).
function enterMarkup(pane) {
  if (!pane || pane.video || pane.mk || !pane.nw || pane.saving) return false;
  var layer = document.createElement("div");
  layer.className = "mklayer";
  var mk = {
    layer: layer, bar: buildMarkupBar(pane), tool: "arrow",
    canvases: ["picture", "marks", "live"].map(function () {
      var c = document.createElement("canvas");
      layer.appendChild(c);
      return c;
    }),
    state: { marks: [], crop: null }, hist: null, sel: -1, drag: null, live: null,
    edit: null, cache: new Map(), src: null, rand: noiseSource(), saving: false, space: false,
  };
  mk.hist = makeHistory(mk.state);
  pane.mk = mk;
  pane.el.classList.add("marking");
  pane.el.appendChild(layer);
  pane.el.appendChild(mk.bar);
  applyMarkupTexts(mk);
  wireMarkup(pane);
  setTool(pane, "arrow");
  syncChoices(pane);
  markupResize(pane);
  return true;
}

// Leaves the mode, dropping whatever was not saved.
function leaveMarkup(pane) {
  var mk = pane && pane.mk;
  if (!mk) return;
  if (mk.edit) mk.edit.el.remove();
  mk.layer.remove();
  mk.bar.remove();
  pane.mk = null;
  pane.el.classList.remove("marking");
  applyTransform(pane);
}

function markupDirty(pane) {
  return !!(pane && pane.mk && hasMarks(pane.mk.state));
}

function wireMarkup(pane) {
  var mk = pane.mk;
  var live = mk.canvases[2];
  live.addEventListener("pointerdown", function (e) { onMarkDown(pane, e); });
  live.addEventListener("pointermove", function (e) { onMarkMove(pane, e); });
  live.addEventListener("pointerup", function (e) { onMarkUp(pane, e, true); });
  live.addEventListener("pointercancel", function (e) { onMarkUp(pane, e, false); });
  mk.bar.addEventListener("pointerdown", function (e) { e.stopPropagation(); });
  mk.bar.addEventListener("wheel", function (e) { e.stopPropagation(); });
  mk.bar.addEventListener("click", function (e) {
    var b = e.target.closest("button");
    if (!b) return;
    if (b.dataset.tool) setTool(pane, b.dataset.tool);
    else if (b.dataset.colour) chooseColour(pane, b.dataset.colour);
    else if (b.dataset.width) chooseWidth(pane, Number(b.dataset.width));
    else if (b.dataset.act === "undo") stepHistory(pane, -1);
    else if (b.dataset.act === "redo") stepHistory(pane, 1);
    else if (b.dataset.act === "del") deleteSelected(pane);
    else if (b.dataset.act === "save") saveMarkup(pane);
    else if (b.dataset.act === "exit") askLeave(pane);
  });
  mk.bar.querySelector(".mkcustom input").addEventListener("input", function (e) { chooseColour(pane, e.target.value); });
  mk.bar.querySelector(".mksize").addEventListener("change", function (e) { chooseSize(pane, Number(e.target.value)); });
}

function setTool(pane, tool) {
  var mk = pane.mk;
  commitText(pane);
  mk.tool = tool;
  if (tool !== "select") mk.sel = -1;
  mk.bar.querySelectorAll("[data-tool]").forEach(function (b) { b.classList.toggle("on", b.dataset.tool === tool); });
  mk.layer.dataset.tool = tool;
  paintMarks(pane);
}

function syncChoices(pane) {
  var mk = pane.mk;
  mk.bar.querySelectorAll("[data-colour]").forEach(function (b) { b.classList.toggle("on", b.dataset.colour === mkPrefs.color); });
  mk.bar.querySelector(".mkcustom").classList.toggle("on", MK_COLORS.indexOf(mkPrefs.color) < 0);
  mk.bar.querySelectorAll("[data-width]").forEach(function (b) { b.classList.toggle("on", Number(b.dataset.width) === mkPrefs.width); });
  mk.bar.querySelector(".mksize").value = String(mkPrefs.size);
}

function rememberChoices() {
  if (window.mivraSaveMarkupPrefs) {
    Promise.resolve().then(function () { return window.mivraSaveMarkupPrefs(mkPrefs); }).catch(function () {});
  }
}

// A choice applies to the selected mark too, as one step of the history.
function changeSelected(pane, fn) {
  var mk = pane.mk;
  if (mk.sel < 0) return;
  var m = copyMark(mk.state.marks[mk.sel]);
  fn(m);
  mk.state.marks[mk.sel] = m;
  commitState(pane);
}

function chooseColour(pane, colour) {
  mkPrefs.color = colour;
  syncChoices(pane);
  changeSelected(pane, function (m) { m.color = colour; });
  rememberChoices();
}

function chooseWidth(pane, w) {
  mkPrefs.width = w;
  syncChoices(pane);
  changeSelected(pane, function (m) { if (m.type !== "text" && m.type !== "step") m.width = markWidth(m.type, w); });
  rememberChoices();
}

function chooseSize(pane, s) {
  mkPrefs.size = s;
  syncChoices(pane);
  changeSelected(pane, function (m) { if (m.type === "text" || m.type === "step") m.size = s; });
  rememberChoices();
}

function markWidth(type, w) {
  return type === "highlight" ? Math.max(16, w * 4) : w;
}

function commitState(pane) {
  var mk = pane.mk;
  recordState(mk.hist, mk.state);
  paintMarks(pane);
}

function stepHistory(pane, dir) {
  var mk = pane.mk;
  commitText(pane);
  mk.live = null;
  mk.drag = null;
  var s = dir < 0 ? undoState(mk.hist) : redoState(mk.hist);
  if (!s) return;
  mk.state = s;
  mk.sel = -1;
  paintMarks(pane);
  paintLive(pane);
}

function deleteSelected(pane) {
  var mk = pane.mk;
  if (mk.sel < 0) return;
  mk.state.marks.splice(mk.sel, 1);
  mk.sel = -1;
  commitState(pane);
}

// ---- View ----

function markupResize(pane) {
  var mk = pane.mk;
  var r = mk.layer.getBoundingClientRect();
  var dpr = window.devicePixelRatio || 1;
  mk.dpr = dpr;
  mk.w = r.width;
  mk.h = r.height;
  mk.canvases.forEach(function (c) {
    c.width = Math.max(1, Math.round(r.width * dpr));
    c.height = Math.max(1, Math.round(r.height * dpr));
  });
  markupViewChanged(pane);
}

// The view moved or zoomed: every layer is drawn again for it.
function markupViewChanged(pane) {
  var mk = pane.mk;
  if (!mk) return;
  var r = mk.layer.getBoundingClientRect();
  if (Math.abs(r.width - mk.w) > 0.5 || Math.abs(r.height - mk.h) > 0.5) return markupResize(pane);
  paintPicture(pane);
  paintMarks(pane);
  paintLive(pane);
  if (mk.edit) placeTextEditor(pane);
}

// Where the picture's top-left corner is in the layer, as the viewer shows it.
function markupOrigin(pane) {
  return { x: pane.tx + MK_FRAME * pane.scale, y: pane.ty + MK_FRAME * pane.scale };
}

function viewContext(pane, i) {
  var mk = pane.mk;
  var ctx = mk.canvases[i].getContext("2d");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, mk.canvases[i].width, mk.canvases[i].height);
  var k = mk.dpr * pane.scale;
  var o = markupOrigin(pane);
  ctx.setTransform(k, 0, 0, k, mk.dpr * o.x, mk.dpr * o.y);
  return ctx;
}

function paintPicture(pane) {
  var ctx = viewContext(pane, 0);
  ctx.imageSmoothingEnabled = pane.scale < 2;
  ctx.drawImage(pane.media, 0, 0);
}

function paintMarks(pane) {
  var mk = pane.mk;
  var ctx = viewContext(pane, 1);
  var nums = stepNumbers(mk.state.marks);
  var hidden = function (m) { return hiddenPixels(pane, m); };
  mk.state.marks.forEach(function (m, i) {
    if (mk.drag && mk.drag.index === i && mk.drag.moved) return;
    drawMark(ctx, m, nums[i], hidden);
  });
  var crop = mk.state.crop;
  if (crop && !(mk.drag && mk.drag.crop)) shadeOutside(ctx, pane, crop);
  if (mk.sel >= 0 && mk.state.marks[mk.sel] && !(mk.drag && mk.drag.moved)) drawSelection(ctx, pane, mk.state.marks[mk.sel]);
}

// The mark being drawn, moved or resized, alone on the top canvas.
function paintLive(pane) {
  var mk = pane.mk;
  var ctx = viewContext(pane, 2);
  if (mk.live) {
    if (mk.live.type === "crop") {
      shadeOutside(ctx, pane, normRect(mk.live.x0, mk.live.y0, mk.live.x1, mk.live.y1));
      return;
    }
    var nums = stepNumbers(mk.state.marks.concat([mk.live]));
    var n = mk.drag && mk.drag.index >= 0 ? stepNumbers(mk.state.marks)[mk.drag.index] : nums[nums.length - 1];
    drawMark(ctx, mk.live, n, function (m) { return hiddenPixels(pane, m); });
    if (mk.drag && mk.drag.index >= 0) drawSelection(ctx, pane, mk.live);
  }
}

function shadeOutside(ctx, pane, crop) {
  ctx.save();
  ctx.fillStyle = "rgba(0, 0, 0, 0.55)";
  ctx.beginPath();
  ctx.rect(-1e5, -1e5, 2e5, 2e5);
  ctx.rect(crop.x + crop.w, crop.y, -crop.w, crop.h);
  ctx.fill();
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = 1 / pane.scale;
  ctx.setLineDash([6 / pane.scale, 4 / pane.scale]);
  ctx.strokeRect(crop.x, crop.y, crop.w, crop.h);
  ctx.restore();
}

function drawSelection(ctx, pane, m) {
  var b = markBounds(m, measureText);
  var px = 1 / pane.scale;
  ctx.save();
  ctx.strokeStyle = "#2e7de0";
  ctx.lineWidth = px;
  ctx.setLineDash([4 * px, 3 * px]);
  ctx.strokeRect(b.x - 2 * px, b.y - 2 * px, b.w + 4 * px, b.h + 4 * px);
  ctx.setLineDash([]);
  ctx.fillStyle = "#ffffff";
  markHandles(m).forEach(function (h) {
    var s = MK_HANDLE_PX * px;
    ctx.fillRect(h.x - s, h.y - s, 2 * s, 2 * s);
    ctx.strokeRect(h.x - s, h.y - s, 2 * s, 2 * s);
  });
  ctx.restore();
}

var measureCtx = null;

function measureText(line, size) {
  if (!measureCtx) measureCtx = document.createElement("canvas").getContext("2d");
  measureCtx.font = textFont(size);
  return measureCtx.measureText(line).width;
}

// The full-size picture as pixels, made when a hiding mark first needs it.
function sourcePixels(pane) {
  var mk = pane.mk;
  if (!mk.src) {
    var c = document.createElement("canvas");
    c.width = pane.nw;
    c.height = pane.nh;
    var ctx = c.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(pane.media, 0, 0);
    mk.src = ctx;
  }
  return mk.src;
}

// The pixels a pixelate or blur mark shows, made from the original picture
// once per box: {canvas, x, y} in picture pixels.
function hiddenPixels(pane, m) {
  var mk = pane.mk;
  var key = m.type + ":" + [m.x0, m.y0, m.x1, m.y1].join(",");
  var hit = mk.cache.get(key);
  if (hit) return hit;
  var b = pixelBox(normRect(m.x0, m.y0, m.x1, m.y1), pane.nw, pane.nh);
  if (!b.w || !b.h) return null;
  var data = sourcePixels(pane).getImageData(b.x, b.y, b.w, b.h);
  var local = { x: 0, y: 0, w: b.w, h: b.h };
  var block = redactBlock(b.w, b.h);
  if (m.type === "pixelate") pixelateData(data, local, block, mk.rand);
  else blurData(data, local, block, mk.rand);
  var c = document.createElement("canvas");
  c.width = b.w;
  c.height = b.h;
  c.getContext("2d").putImageData(data, 0, 0);
  hit = { canvas: c, x: b.x, y: b.y };
  if (mk.cache.size > 64) mk.cache.clear();
  mk.cache.set(key, hit);
  return hit;
}

// ---- Pointer ----

function picturePoint(pane, e) {
  var r = pane.mk.layer.getBoundingClientRect();
  var o = markupOrigin(pane);
  return { x: (e.clientX - r.left - o.x) / pane.scale, y: (e.clientY - r.top - o.y) / pane.scale };
}

function onMarkDown(pane, e) {
  var mk = pane.mk;
  // The middle button and Space with the left one pan, as outside the mode.
  if (e.button === 1 || mk.space || mk.saving) return;
  e.stopPropagation();
  if (e.button !== 0) return;
  commitText(pane);
  var p = picturePoint(pane, e);
  var tol = MK_HIT_PX / pane.scale;
  mk.canvases[2].setPointerCapture(e.pointerId);
  if (mk.tool === "select") {
    var sel = mk.sel >= 0 ? mk.state.marks[mk.sel] : null;
    var h = sel ? handleAt(sel, p.x, p.y, (MK_HANDLE_PX + 2) / pane.scale) : "";
    var index = h ? mk.sel : markAt(mk.state.marks, p.x, p.y, tol, measureText);
    mk.sel = index;
    if (index >= 0) mk.drag = { id: e.pointerId, index: index, handle: h, x: p.x, y: p.y, start: copyMark(mk.state.marks[index]), moved: false };
    paintMarks(pane);
    return;
  }
  if (mk.tool === "text") {
    openTextEditor(pane, p.x, p.y);
    return;
  }
  var m = { type: mk.tool, color: mkPrefs.color, width: markWidth(mk.tool, mkPrefs.width), size: mkPrefs.size, x0: p.x, y0: p.y, x1: p.x, y1: p.y };
  if (mk.tool === "pen" || mk.tool === "highlight") m.pts = [[p.x, p.y]];
  mk.live = m;
  mk.drag = { id: e.pointerId, index: -1, x: p.x, y: p.y, crop: mk.tool === "crop", moved: false };
  paintLive(pane);
}

function onMarkMove(pane, e) {
  var mk = pane.mk;
  if (!mk || !mk.drag || e.pointerId !== mk.drag.id) return;
  var p = picturePoint(pane, e);
  var d = mk.drag;
  if (d.index >= 0) {
    if (!d.moved && Math.hypot(p.x - d.x, p.y - d.y) * pane.scale < MK_MIN_DRAG) return;
    if (!d.moved) {
      d.moved = true;
      paintMarks(pane);
    }
    mk.live = d.handle ? resizeMark(d.start, d.handle, p.x, p.y, e.shiftKey) : moveMark(d.start, p.x - d.x, p.y - d.y);
    paintLive(pane);
    return;
  }
  var m = mk.live;
  if (m.pts) {
    m.pts.push([p.x, p.y]);
  } else if (m.type !== "step") {
    var q = e.shiftKey ? constrainPoint(m.type, m.x0, m.y0, p.x, p.y) : p;
    m.x1 = q.x;
    m.y1 = q.y;
  }
  d.moved = d.moved || Math.hypot(p.x - d.x, p.y - d.y) * pane.scale >= MK_MIN_DRAG;
  paintLive(pane);
}

function onMarkUp(pane, e, released) {
  var mk = pane.mk;
  if (!mk || !mk.drag || e.pointerId !== mk.drag.id) return;
  // Where the button came up counts, even when the engine ran the moves
  // before it together into none.
  if (released) onMarkMove(pane, e);
  var d = mk.drag;
  var m = mk.live;
  mk.drag = null;
  mk.live = null;
  if (released && d.index >= 0 && d.moved && m) {
    mk.state.marks[d.index] = m;
    commitState(pane);
  } else if (released && d.index < 0 && m) {
    finishMark(pane, m, d.moved);
  } else {
    paintMarks(pane);
  }
  paintLive(pane);
}

// A drawn mark joins the state; a click draws nothing but a step, and a crop
// that covers the whole picture is no crop.
function finishMark(pane, m, moved) {
  var mk = pane.mk;
  if (m.type === "crop") {
    var b = pixelBox(normRect(m.x0, m.y0, m.x1, m.y1), pane.nw, pane.nh);
    if (!moved || b.w < 2 || b.h < 2) return paintMarks(pane);
    mk.state.crop = b.w === pane.nw && b.h === pane.nh ? null : b;
    return commitState(pane);
  }
  if (!moved && m.type !== "step" && !m.pts) return paintMarks(pane);
  if (m.type === "step") {
    delete m.x1;
    delete m.y1;
  }
  if (!m.pts) delete m.pts;
  mk.state.marks.push(m);
  commitState(pane);
}

// ---- Text ----

function openTextEditor(pane, x, y) {
  var mk = pane.mk;
  var el = document.createElement("textarea");
  el.className = "mktext";
  el.spellcheck = false;
  el.rows = 1;
  mk.edit = { el: el, x: x, y: y, size: mkPrefs.size, color: mkPrefs.color };
  mk.layer.appendChild(el);
  placeTextEditor(pane);
  el.addEventListener("input", function () { placeTextEditor(pane); });
  el.addEventListener("pointerdown", function (e) { e.stopPropagation(); });
  el.addEventListener("keydown", function (e) {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      dropText(pane);
    } else if (e.key === "Enter" && e.ctrlKey) {
      e.preventDefault();
      commitText(pane);
    }
  });
  setTimeout(function () { el.focus(); }, 0);
}

function placeTextEditor(pane) {
  var ed = pane.mk.edit;
  var s = ed.size * pane.scale;
  var lines = ed.el.value.split("\n");
  var longest = 1;
  lines.forEach(function (l) { longest = Math.max(longest, measureText(l, ed.size) * pane.scale); });
  var o = markupOrigin(pane);
  Object.assign(ed.el.style, {
    left: o.x + ed.x * pane.scale + "px",
    top: o.y + ed.y * pane.scale + "px",
    fontSize: s + "px",
    lineHeight: s * 1.25 + "px",
    color: ed.color,
    width: longest + s + "px",
    height: lines.length * s * 1.25 + "px",
  });
}

function commitText(pane) {
  var mk = pane.mk;
  if (!mk || !mk.edit) return;
  var ed = mk.edit;
  mk.edit = null;
  ed.el.remove();
  if (!ed.el.value.trim()) return;
  mk.state.marks.push({ type: "text", color: ed.color, width: 0, size: ed.size, x0: ed.x, y0: ed.y, text: ed.el.value });
  commitState(pane);
}

function dropText(pane) {
  var mk = pane.mk;
  if (!mk.edit) return;
  mk.edit.el.remove();
  mk.edit = null;
}

// ---- Rendering and saving ----

// The picture with every mark drawn in at full size, cut to the crop.
function renderMarkup(pane) {
  var mk = pane.mk;
  var full = document.createElement("canvas");
  full.width = pane.nw;
  full.height = pane.nh;
  var ctx = full.getContext("2d");
  ctx.drawImage(pane.media, 0, 0);
  var nums = stepNumbers(mk.state.marks);
  mk.state.marks.forEach(function (m, i) { drawMark(ctx, m, nums[i], function (mm) { return hiddenPixels(pane, mm); }); });
  var crop = mk.state.crop;
  if (!crop) return full;
  var out = document.createElement("canvas");
  out.width = crop.w;
  out.height = crop.h;
  out.getContext("2d").drawImage(full, -crop.x, -crop.y);
  return out;
}

function canvasPng(canvas) {
  return new Promise(function (resolve, reject) {
    canvas.toBlob(function (b) { if (b) resolve(b); else reject(new Error("encode")); }, "image/png");
  });
}

function showMarkupMessage(pane, message) {
  var el = pane.mk && pane.mk.bar.querySelector(".mkmsg");
  if (el) el.textContent = message;
}

// Renders, uploads and, once the program has written the new file, shows
// it in the tab; an error leaves the marks as they were.
async function saveMarkup(pane) {
  var mk = pane.mk;
  if (!mk || mk.saving) return;
  commitText(pane);
  mk.saving = true;
  mk.bar.classList.add("busy");
  showMarkupMessage(pane, mkText("pvSaving", "Saving\u2026"));
  var answer = null;
  try {
    var blob = await canvasPng(renderMarkup(pane));
    var res = await fetch("markup/" + encodeURIComponent(String(pane.id)), {
      method: "POST", body: blob, headers: { "Content-Type": "image/png" },
    });
    answer = await res.json().catch(function () { return null; });
    if (!res.ok && answer && !answer.error) answer = null;
  } catch (e) {
    answer = null;
  }
  mk.saving = false;
  mk.bar.classList.remove("busy");
  var item = itemById(pane.id);
  if (!answer || answer.error || !answer.url || !item) {
    showMarkupMessage(pane, (answer && answer.error) || mkText("pvError", "Error"));
    return;
  }
  item.url = answer.url;
  if (answer.name) item.name = answer.name;
  leaveMarkup(pane);
  pane.nw = 0;
  pane.media.src = answer.url;
  renderTabs();
}

// ---- Leaving ----

var leavePane = null;

function askLeave(pane) {
  if (!pane.mk) return;
  if (!markupDirty(pane)) return leaveMarkup(pane);
  leavePane = pane;
  $("mkTitle").textContent = mkText("mkLeaveTitle", "Discard the marks?");
  $("mkBody").textContent = mkText("mkLeaveBody", "");
  $("mkYes").textContent = mkText("mkLeaveYes", "Discard");
  $("mkNo").textContent = mkText("mkLeaveNo", "Keep editing");
  $("markModal").hidden = false;
  $("mkNo").focus();
}

function hideLeaveDialog() {
  $("markModal").hidden = true;
  leavePane = null;
}

function confirmLeave() {
  var pane = leavePane;
  hideLeaveDialog();
  if (pane) leaveMarkup(pane);
}

window.mivraMarkupDialogKey = function (key) {
  if (key === "Escape") hideLeaveDialog();
  else if (key === "Enter") confirmLeave();
};

// ---- Keys: true when the key was the mode's ----

var MK_KEYS = {};
MK_TOOLS.forEach(function (t) { MK_KEYS["Key" + t.key] = t.id; });

window.mivraMarkupKey = function (e) {
  var pane = view;
  if (!pane || pane.video) return false;
  var mk = pane.mk;
  var typing = e.target && (e.target.tagName === "TEXTAREA" || e.target.tagName === "INPUT" || e.target.tagName === "SELECT");
  if (!mk) {
    if (e.code === "KeyE" && !e.ctrlKey && !e.altKey && !e.metaKey && !typing) {
      e.preventDefault();
      enterMarkup(pane);
      return true;
    }
    return false;
  }
  if (typing && e.target.tagName === "TEXTAREA") {
    // Typing keys are the text's; Ctrl+S saves with the text in.
    if (e.ctrlKey && !e.shiftKey && !e.altKey && e.code === "KeyS") {
      e.preventDefault();
      saveMarkup(pane);
    }
    return true;
  }
  if (typing) return false;
  if (e.ctrlKey && !e.altKey) {
    var k = e.code;
    if (k === "KeyS" && !e.shiftKey) saveMarkup(pane);
    else if ((k === "KeyZ" && e.shiftKey) || (k === "KeyY" && !e.shiftKey)) stepHistory(pane, 1);
    else if (k === "KeyZ") stepHistory(pane, -1);
    else return false;
    e.preventDefault();
    return true;
  }
  if (e.altKey || e.metaKey) return false;
  if (e.key === "Escape") {
    e.preventDefault();
    if (mk.live || mk.drag) {
      mk.live = null;
      mk.drag = null;
      paintMarks(pane);
      paintLive(pane);
    } else if (mk.sel >= 0) {
      mk.sel = -1;
      paintMarks(pane);
    } else {
      askLeave(pane);
    }
    return true;
  }
  if (e.key === "Delete" || e.key === "Backspace") {
    e.preventDefault();
    deleteSelected(pane);
    return true;
  }
  if (e.code === "Space") {
    e.preventDefault();
    mk.space = true;
    mk.layer.classList.add("space");
    return true;
  }
  var tool = MK_KEYS[e.code];
  if (tool && !e.shiftKey) {
    e.preventDefault();
    setTool(pane, tool);
    return true;
  }
  return false;
};

window.addEventListener("keyup", function (e) {
  if (e.code !== "Space") return;
  panes.forEach(function (p) {
    if (p.mk) {
      p.mk.space = false;
      p.mk.layer.classList.remove("space");
    }
  });
});

$("mkNo").addEventListener("click", hideLeaveDialog);
$("mkYes").addEventListener("click", confirmLeave);
