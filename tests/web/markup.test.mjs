// Markup mode of the image view: the geometry, the hiding of pixels, the
// picture Save renders and uploads, and the mode's keys and questions, with
// the native side stubbed and the upload answered by the test.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { booted, rgbPng, usePages } from "./harness.mjs";

const W = 400;
const H = 300;

// Every pixel a different colour from its neighbours, so that no drawing
// can leave a pixel unchanged by chance and a hidden area cannot look like
// the original.
function patternPixel(x, y) {
  const v = (x * 73856093) ^ (y * 19349663);
  return [(v >>> 3) & 255, (v >>> 11) & 255, ((x * 7 + y * 13) * 5) & 255];
}

function patternPng(w, h) {
  return rgbPng(w, h, patternPixel);
}

const pages = usePages({
  history: "mivra-markup-page-",
  async fill(folder) {
    await writeFile(path.join(folder, "shot.png"), patternPng(W, H));
    await writeFile(path.join(folder, "marked.png"), patternPng(W, H));
  },
});

const shot = (id = 1) => ({ id, name: `Mivra_${id}.png`, video: false, url: `${pages.url}/hist/shot.png` });

// The results page on one picture, in markup mode unless told otherwise;
// uploads are answered by `upload(body)` ({status, json}) and kept in page.uploads.
async function open({ answers = {}, enter = true, upload } = {}) {
  const page = await pages.open("/results", {
    mivraGetItems: { resolve: [shot(1)] },
    ...answers,
  });
  page.uploads = [];
  await page.route("**/markup/*", async (route) => {
    const body = route.request().postDataBuffer();
    page.uploads.push({ url: route.request().url(), body, type: route.request().headers()["content-type"] });
    const a = upload ? upload(body) : { status: 200, json: { id: 1, name: "Mivra_1_marked.png", url: `${pages.url}/hist/marked.png` } };
    await route.fulfill({ status: a.status, contentType: "application/json", body: JSON.stringify(a.json) });
  });
  await page.setViewportSize({ width: 1000, height: 720 });
  await booted(page);
  await page.waitForFunction(() => view && view.nw > 0);
  if (enter) {
    await page.keyboard.press("e");
    await page.waitForFunction(() => view.mk);
  }
  return page;
}

// The client point of a picture point in the current view.
const client = (page, x, y) =>
  page.evaluate(([x, y]) => {
    const r = view.mk.layer.getBoundingClientRect();
    const o = markupOrigin(view);
    return { x: r.left + o.x + x * view.scale, y: r.top + o.y + y * view.scale };
  }, [x, y]);

async function drag(page, from, to, { steps = 5, shift = false } = {}) {
  const a = await client(page, from[0], from[1]);
  const b = await client(page, to[0], to[1]);
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps });
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}

async function clickAt(page, x, y) {
  const p = await client(page, x, y);
  await page.mouse.click(p.x, p.y);
}

const marks = (page) => page.evaluate(() => view.mk.state.marks.map((m) => m.type));

// Decodes PNG bytes in the page: {w, h, data (as a plain array)}.
const decode = (page, bytes) =>
  page.evaluate(async (b64) => {
    const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bin], { type: "image/png" }));
    const c = document.createElement("canvas");
    c.width = bmp.width;
    c.height = bmp.height;
    const ctx = c.getContext("2d");
    ctx.drawImage(bmp, 0, 0);
    return { w: bmp.width, h: bmp.height, data: Array.from(ctx.getImageData(0, 0, bmp.width, bmp.height).data) };
  }, bytes.toString("base64"));

const px = (img, x, y) => img.data.slice((y * img.w + x) * 4, (y * img.w + x) * 4 + 3);
const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");

test("geometry: constraint, arrow heads, hits, handles, resizing and step numbers", async () => {
  const page = await open({ enter: false });
  const r = await page.evaluate(() => {
    const round = (p) => [Math.round(p.x * 1000) / 1000, Math.round(p.y * 1000) / 1000];
    const line = { type: "line", color: "#000000", width: 4, x0: 0, y0: 0, x1: 100, y1: 0 };
    const rect = { type: "rect", color: "#000000", width: 4, x0: 10, y0: 10, x1: 110, y1: 60 };
    const ell = { type: "ellipse", color: "#000000", width: 4, x0: 0, y0: 0, x1: 200, y1: 100 };
    const box = { type: "pixelate", color: "#000000", width: 4, x0: 50, y0: 50, x1: 20, y1: 20 };
    const pen = { type: "pen", color: "#000000", width: 4, x0: 0, y0: 0, pts: [[0, 0], [10, 0], [10, 20]] };
    const step = { type: "step", color: "#000000", width: 4, size: 24, x0: 300, y0: 300 };
    return {
      constrain: [
        ["line", 0, 0, 100, 10], ["arrow", 0, 0, 10, 100], ["arrow", 0, 0, 50, 45], ["line", 0, 0, -50, -48],
        ["rect", 0, 0, 40, -10], ["ellipse", 10, 10, -20, 5], ["pen", 0, 0, 3, 4],
      ].map(([t, a, b, c, d]) => round(constrainPoint(t, a, b, c, d))),
      head: (() => {
        const h = arrowHead(0, 0, 100, 0, 4);
        return [h.tip, h.left.map(Math.round), h.right.map(Math.round), h.base];
      })(),
      // A short arrow's head never takes more than half of it.
      shortHead: arrowHead(0, 0, 10, 0, 12).base,
      hits: [
        [line, 50, 3], [line, 50, 9], [line, 105, 0], [line, 108, 0],
        [rect, 60, 10], [rect, 60, 35], [rect, 12, 35], [rect, 120, 35],
        [ell, 100, 0], [ell, 100, 50], [ell, 0, 50], [ell, 40, 30],
        [box, 35, 35], [box, 60, 35], [pen, 10, 10], [pen, 3, 12], [step, 310, 310], [step, 330, 300],
      ].map(([m, x, y]) => hitMark(m, x, y, 3)),
      topmost: markAt([rect, { ...rect, color: "#ffffff" }, line], 60, 10, 3),
      none: markAt([rect, line], 300, 300, 3),
      handles: [markHandles(line).map((h) => h.h), markHandles(box).map((h) => [h.h, h.x, h.y]), markHandles(step).length],
      handleHit: [handleAt(rect, 111, 59, 4), handleAt(rect, 60, 11, 4), handleAt(rect, 60, 30, 4)],
      resized: [
        resizeMark(rect, "se", 150, 100, false),
        resizeMark(rect, "w", 0, 999, false),
        resizeMark(rect, "nw", 90, 0, true),
        resizeMark(line, "p1", 80, 70, true),
        resizeMark(pen, "e", 20, 0, false).pts,
      ].map((m) => (Array.isArray(m) ? m : [m.x0, m.y0, Math.round(m.x1), Math.round(m.y1)])),
      moved: moveMark(pen, 5, -5).pts,
      penUntouched: pen.pts,
      steps: stepNumbers([step, line, step, rect, step]),
      closedUp: stepNumbers([step, line, rect, step]),
    };
  });
  assert.deepEqual(r.constrain, [
    [100.499, 0], [0, 100.499], [47.566, 47.566], [-49.01, -49.01], [40, -40], [-20, -20], [3, 4],
  ]);
  assert.deepEqual(r.head, [[100, 0], [84, 9], [84, -9], [84, 0]]);
  assert.deepEqual(r.shortHead, [5, 0]);
  assert.deepEqual(r.hits, [
    true, false, true, false,
    true, false, true, false,
    true, false, true, false,
    true, false, true, false, true, false,
  ]);
  assert.equal(r.topmost, 1);
  assert.equal(r.none, -1);
  assert.deepEqual(r.handles[0], ["p0", "p1"]);
  assert.deepEqual(r.handles[1], [
    ["nw", 20, 20], ["n", 35, 20], ["ne", 50, 20], ["e", 50, 35], ["se", 50, 50], ["s", 35, 50], ["sw", 20, 50], ["w", 20, 35],
  ]);
  assert.equal(r.handles[2], 0);
  assert.deepEqual(r.handleHit, ["se", "n", ""]);
  assert.deepEqual(r.resized, [
    [10, 10, 150, 100],
    [0, 10, 110, 60],
    [50, 0, 110, 60], // Shift keeps the dragged corner's box square, anchored at the opposite corner
    [0, 0, 75, 75],
    [[0, 0], [20, 0], [20, 20]],
  ]);
  assert.deepEqual(r.moved, [[5, -5], [15, -5], [15, 15]]);
  assert.deepEqual(r.penUntouched, [[0, 0], [10, 0], [10, 20]]);
  assert.deepEqual(r.steps, [1, null, 2, null, 3]);
  assert.deepEqual(r.closedUp, [1, null, null, 2]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("undo and redo step through whole states, the crop included, and a new step drops the redo line", async () => {
  const page = await open({ enter: false });
  const r = await page.evaluate(() => {
    const a = { type: "line", x0: 0, y0: 0, x1: 1, y1: 1 };
    const b = { type: "rect", x0: 0, y0: 0, x1: 5, y1: 5 };
    const h = makeHistory({ marks: [], crop: null });
    const s = { marks: [a], crop: null };
    recordState(h, s);
    s.marks.push(b);
    recordState(h, s);
    s.crop = { x: 1, y: 2, w: 3, h: 4 };
    recordState(h, s);
    s.marks[0].x1 = 99; // what was recorded is a copy
    const out = [];
    const show = (st) => (st ? [st.marks.map((m) => m.type + m.x1).join(","), st.crop && st.crop.w] : null);
    out.push(show(undoState(h)), show(undoState(h)), show(redoState(h)), show(redoState(h)), show(redoState(h)));
    out.push(show(undoState(h)), show(undoState(h)), show(undoState(h)), show(undoState(h)));
    recordState(h, { marks: [b], crop: null });
    out.push(show(redoState(h)), h.states.length);
    return { out, dirty: [hasMarks({ marks: [], crop: null }), hasMarks({ marks: [], crop: { w: 1 } }), hasMarks({ marks: [a], crop: null })] };
  });
  assert.deepEqual(r.out, [
    ["line1,rect5", null], ["line1", null], ["line1,rect5", null], ["line1,rect5", 3], null,
    ["line1,rect5", null], ["line1", null], ["", null], null,
    null, 2,
  ]);
  assert.deepEqual(r.dirty, [false, true, true]);
  await page.close();
});

test("hiding pixels: cells of at least 12 pixels, noised, nothing left of the original, nothing outside touched", async () => {
  const page = await open({ enter: false });
  const r = await page.evaluate(() => {
    const w = 120;
    const h = 90;
    const make = () => {
      const data = new Uint8ClampedArray(w * h * 4);
      for (let i = 0; i < w * h; i++) {
        data[i * 4] = (i * 37) & 255;
        data[i * 4 + 1] = (i * 91) & 255;
        data[i * 4 + 2] = (i * 13) & 255;
        data[i * 4 + 3] = 255;
      }
      return { data, width: w, height: h };
    };
    const box = { x: 10.5, y: 20.2, w: 61, h: 40.1 }; // fractional edges: whole pixels outward
    const report = (kind) => {
      const orig = make();
      const img = make();
      const block = redactBlock(box.w, box.h);
      if (kind === "pixelate") pixelateData(img, box, block, noiseSource());
      else blurData(img, box, block, noiseSource());
      const inBox = (x, y) => x >= 10 && x < 72 && y >= 20 && y < 61;
      let same = 0;
      let inside = 0;
      let outsideChanged = 0;
      const colours = new Map();
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const k = (y * w + x) * 4;
          const eq = img.data[k] === orig.data[k] && img.data[k + 1] === orig.data[k + 1] && img.data[k + 2] === orig.data[k + 2];
          if (inBox(x, y)) {
            inside++;
            if (eq) same++;
            const c = img.data[k] + "," + img.data[k + 1] + "," + img.data[k + 2];
            colours.set(c, (colours.get(c) || 0) + 1);
          } else if (!eq) outsideChanged++;
        }
      }
      // Cell colours as laid out: each cell one colour, for the pixelation.
      const xs = cellEdges(62, block);
      const ys = cellEdges(41, block);
      let cellsConstant = true;
      for (let j = 0; j + 1 < ys.length; j++) {
        for (let i = 0; i + 1 < xs.length; i++) {
          const k0 = ((20 + ys[j]) * w + 10 + xs[i]) * 4;
          for (let y = 20 + ys[j]; y < 20 + ys[j + 1]; y++) {
            for (let x = 10 + xs[i]; x < 10 + xs[i + 1]; x++) {
              const k = (y * w + x) * 4;
              if (img.data[k] !== img.data[k0] || img.data[k + 1] !== img.data[k0 + 1] || img.data[k + 2] !== img.data[k0 + 2]) cellsConstant = false;
            }
          }
        }
      }
      const widths = xs.slice(1).map((e, i) => e - xs[i]).concat(ys.slice(1).map((e, i) => e - ys[i]));
      return { block, inside, same, outsideChanged, cellsConstant, minCell: Math.min(...widths), colours: colours.size };
    };
    // Two runs of the same box differ: the noise is not a fixed offset.
    const twice = [0, 1].map(() => {
      const img = make();
      pixelateData(img, box, 12, noiseSource());
      return Array.from(img.data.slice((30 * w + 20) * 4, (30 * w + 20) * 4 + 3)).join(",");
    });
    return {
      blocks: [[10, 10], [300, 16], [300, 100], [40, 400]].map(([bw, bh]) => redactBlock(bw, bh)),
      edges: [cellEdges(30, 12), cellEdges(5, 12), cellEdges(36, 12)],
      pixelate: report("pixelate"),
      blur: report("blur"),
      twiceDiffer: twice[0] !== twice[1],
    };
  });
  assert.deepEqual(r.blocks, [12, 12, 20, 12 > 40 / 5 ? 12 : 8]);
  assert.deepEqual(r.edges, [[0, 15, 30], [0, 5], [0, 12, 24, 36]]);
  for (const kind of ["pixelate", "blur"]) {
    const k = r[kind];
    assert.equal(k.inside, 62 * 41, kind);
    assert.equal(k.outsideChanged, 0, kind);
    // Coincidences of noise and mean leave a few pixels; a copy would leave all.
    assert.ok(k.same / k.inside < 0.02, `${kind}: ${k.same} of ${k.inside} pixels as before`);
  }
  assert.equal(r.pixelate.cellsConstant, true);
  assert.ok(r.pixelate.minCell >= 12, String(r.pixelate.minCell));
  assert.ok(r.pixelate.colours <= 15, String(r.pixelate.colours)); // 5 × 3 cells
  assert.ok(r.blur.colours > 200, String(r.blur.colours)); // smooth, not blocks
  assert.equal(r.twiceDiffer, true);
  await page.close();
});

test("the highlighter multiplies: dark text under it stays dark, light ground takes its colour; steps show their number", async () => {
  const page = await open({ enter: false });
  const r = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 40;
    c.height = 20;
    const ctx = c.getContext("2d");
    ctx.fillStyle = "#000000";
    ctx.fillRect(0, 0, 20, 20);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(20, 0, 20, 20);
    drawMark(ctx, { type: "highlight", color: "#fdd835", width: 16, pts: [[0, 10], [40, 10]] }, null, null);
    const at = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);
    const s = document.createElement("canvas");
    s.width = 60;
    s.height = 60;
    const sctx = s.getContext("2d");
    sctx.fillStyle = "#ffffff";
    sctx.fillRect(0, 0, 60, 60);
    drawMark(sctx, { type: "step", color: "#1e88e5", width: 6, size: 36, x0: 30, y0: 30 }, 7, null);
    const data = sctx.getImageData(0, 0, 60, 60).data;
    let light = 0;
    // Inside the circle: the number's light pixels on the filled disc.
    for (let y = 18; y < 42; y++) for (let x = 18; x < 42; x++) if (data[(y * 60 + x) * 4] > 200) light++;
    return { dark: at(10, 10), ground: at(30, 10), outside: at(30, 0), light, disc: Array.from(sctx.getImageData(30, 6, 1, 1).data) };
  });
  assert.deepEqual(r.dark, [0, 0, 0, 255]);
  // 90 % of the way from white to the colour.
  assert.ok(Math.abs(r.ground[0] - 253) <= 2 && Math.abs(r.ground[1] - 220) <= 2 && Math.abs(r.ground[2] - 73) <= 2, String(r.ground));
  assert.deepEqual(r.outside, [255, 255, 255, 255]);
  assert.deepEqual(r.disc, [0x1e, 0x88, 0xe5, 255]);
  assert.ok(r.light > 20, String(r.light));
  await page.close();
});

test("remembered choices: what the native side gives is taken only where it is valid", async () => {
  const page = await open({
    answers: { mivraMarkupPrefs: { resolve: { color: "#00BCD4", width: 12, size: 36 } } },
  });
  const r = await page.evaluate(() => {
    const base = { color: "#e53935", width: 6, size: 24 };
    return {
      taken: mkPrefs,
      table: [
        null, "x", {}, { color: "red", width: 7, size: 1000 }, { color: "#123456", width: 3, size: 16 },
        { color: "#12345", width: "3", size: null },
      ].map((p) => markupPrefsFrom(p, base)),
      shown: {
        custom: view.mk.bar.querySelector(".mkcustom").classList.contains("on"),
        width: view.mk.bar.querySelector(".mkwidth.on").dataset.width,
        size: view.mk.bar.querySelector(".mksize").value,
      },
    };
  });
  assert.deepEqual(r.taken, { color: "#00bcd4", width: 12, size: 36 });
  assert.deepEqual(r.table, [
    { color: "#e53935", width: 6, size: 24 },
    { color: "#e53935", width: 6, size: 24 },
    { color: "#e53935", width: 6, size: 24 },
    { color: "#e53935", width: 6, size: 24 },
    { color: "#123456", width: 3, size: 16 },
    { color: "#e53935", width: 6, size: 24 },
  ]);
  assert.deepEqual(r.shown, { custom: true, width: "12", size: "36" });
  // A new choice is handed to the native side.
  await page.click('.mkswatch[data-colour="#43a047"]');
  await page.click('.mkwidth[data-width="3"]');
  const saved = await page.evaluate(() => window.__log.filter((e) => e.what === "mivraSaveMarkupPrefs").map((e) => e.args[0]));
  assert.deepEqual(saved.at(-1), { color: "#43a047", width: 3, size: 36 });
  await page.close();
});

test("the rendered picture: arrow pixels in colour, hidden boxes, text, and every other pixel as it was", async () => {
  const page = await open();
  // Scale 1: picture and client pixels match.
  assert.equal(await page.evaluate(() => view.scale), 1);
  await page.keyboard.press("a");
  await drag(page, [40, 40], [240, 40]);
  await page.keyboard.press("k");
  await drag(page, [260, 120], [380, 280]);
  await page.keyboard.press("x");
  await drag(page, [40, 200], [120, 240]);
  await page.keyboard.press("t");
  await clickAt(page, 40, 100);
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains("mktext"));
  await page.keyboard.type("Hi");
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => !view.mk);
  assert.deepEqual(page.errors, []);
  assert.equal(page.uploads.length, 1);
  assert.match(page.uploads[0].url, /\/markup\/1$/);
  assert.equal(page.uploads[0].type, "image/png");
  const img = await decode(page, page.uploads[0].body);
  assert.deepEqual([img.w, img.h], [W, H]);

  const red = "#e53935";
  // Along the shaft and inside the head.
  for (let x = 45; x <= 215; x += 5) {
    for (const y of [39, 40]) assert.equal(hex(px(img, x, y)), red, `arrow at ${x},${y}`);
  }
  assert.equal(hex(px(img, 232, 40)), red);
  // The solid box: its colour everywhere.
  for (let y = 200; y < 240; y += 3) for (let x = 40; x < 120; x += 3) assert.equal(hex(px(img, x, y)), red);
  // The pixelated box: one colour per cell, and almost nothing as it was.
  let same = 0;
  const cells = new Set();
  for (let y = 120; y < 280; y++) {
    for (let x = 260; x < 380; x++) {
      const c = px(img, x, y);
      if (hex(c) === hex(patternPixel(x, y))) same++;
      cells.add(hex(c));
    }
  }
  assert.ok(same < 120 * 160 * 0.02, `${same} pixels unchanged`);
  assert.ok(cells.size <= 10 * 13, String(cells.size));
  // The text: pixels of its colour near where it was typed.
  let textPixels = 0;
  for (let y = 100; y < 125; y++) for (let x = 40; x < 75; x++) if (hex(px(img, x, y)) === red) textPixels++;
  assert.ok(textPixels > 20, String(textPixels));
  // Everything away from the marks is the original.
  const near = (x, y) =>
    (x >= 32 && x <= 248 && y >= 26 && y <= 54) || (x >= 259 && x <= 381 && y >= 119 && y <= 281) ||
    (x >= 39 && x <= 121 && y >= 199 && y <= 241) || (x >= 38 && x <= 90 && y >= 98 && y <= 132);
  let changed = 0;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) if (!near(x, y) && hex(px(img, x, y)) !== hex(patternPixel(x, y))) changed++;
  }
  assert.equal(changed, 0);

  // The tab now shows the new file under its new name.
  const tab = await page.evaluate(() => [items[0].name, items[0].url, view.media.getAttribute("src")]);
  assert.equal(tab[0], "Mivra_1_marked.png");
  assert.match(tab[1], /marked\.png$/);
  assert.equal(tab[2], tab[1]);
  assert.equal(await page.evaluate(() => document.querySelector("#tabs .tab.active .name").textContent), "Mivra_1_marked.png");
  await page.close();
});

test("a crop uploads exactly that part of the picture, and undo takes it back", async () => {
  const page = await open();
  await page.keyboard.press("c");
  await drag(page, [100, 50], [300, 200]);
  const crop = await page.evaluate(() => view.mk.state.crop);
  assert.deepEqual(crop, { x: 100, y: 50, w: 200, h: 150 });
  await page.keyboard.press("Control+z");
  assert.equal(await page.evaluate(() => view.mk.state.crop), null);
  await page.keyboard.press("Control+Shift+z");
  assert.deepEqual(await page.evaluate(() => view.mk.state.crop), crop);
  await page.click('.mkbtn[data-act="save"]');
  await page.waitForFunction(() => !view.mk);
  const img = await decode(page, page.uploads[0].body);
  assert.deepEqual([img.w, img.h], [200, 150]);
  let diff = 0;
  for (let y = 0; y < 150; y++) for (let x = 0; x < 200; x++) if (hex(px(img, x, y)) !== hex(patternPixel(x + 100, y + 50))) diff++;
  assert.equal(diff, 0);
  await page.close();
});

test("tools by key with the key in their tooltips; select, move, recolour, delete; steps close up", async () => {
  const page = await open({ answers: { mivraI18n: { resolve: { toolArrow: "Стрелка", lang: "ru" } } } });
  const tips = await page.evaluate(() => [...view.mk.bar.querySelectorAll("[data-tool]")].map((b) => b.title));
  assert.equal(tips.length, 13);
  assert.equal(tips[1], "Стрелка (A)");
  for (const [i, key] of ["V", "A", "L", "R", "O", "P", "H", "T", "N", "X", "K", "B", "C"].entries()) {
    assert.ok(tips[i].endsWith(`(${key})`), tips[i]);
    await page.keyboard.press(key.toLowerCase());
    assert.equal(await page.evaluate(() => view.mk.tool), ["select", "arrow", "line", "rect", "ellipse", "pen", "highlight", "text", "step", "redact", "pixelate", "blur", "crop"][i]);
  }
  await page.keyboard.press("n");
  for (const x of [50, 100, 150]) await clickAt(page, x, 60);
  assert.deepEqual(await page.evaluate(() => stepNumbers(view.mk.state.marks)), [1, 2, 3]);
  // A plain click of a drawing tool draws nothing.
  await page.keyboard.press("r");
  await clickAt(page, 200, 200);
  assert.deepEqual(await marks(page), ["step", "step", "step"]);
  await drag(page, [200, 150], [300, 250]);

  await page.keyboard.press("v");
  await clickAt(page, 100, 60);
  assert.equal(await page.evaluate(() => view.mk.sel), 1);
  await page.keyboard.press("Delete");
  assert.deepEqual(await marks(page), ["step", "step", "rect"]);
  assert.deepEqual(await page.evaluate(() => stepNumbers(view.mk.state.marks)), [1, 2, null]);

  // Move the rectangle by its edge, then recolour it.
  await drag(page, [200, 200], [220, 190]);
  await page.click('.mkswatch[data-colour="#1e88e5"]');
  const rect = await page.evaluate(() => view.mk.state.marks[2]);
  assert.deepEqual([rect.x0, rect.y0, rect.x1, rect.y1].map(Math.round), [220, 140, 320, 240]);
  assert.equal(rect.color, "#1e88e5");
  // Resize by its corner handle.
  await drag(page, [320, 240], [350, 260]);
  const grown = await page.evaluate(() => view.mk.state.marks[2]);
  assert.deepEqual([grown.x1, grown.y1].map(Math.round), [350, 260]);
  // Undo: the resize, the colour, the move, the delete, one at a time.
  for (const want of [[320, 240], [320, 240], [300, 250]]) {
    await page.keyboard.press("Control+z");
    const m = await page.evaluate(() => view.mk.state.marks.at(-1));
    assert.deepEqual([m.x1, m.y1].map(Math.round), want);
  }
  await page.keyboard.press("Control+z");
  assert.deepEqual(await marks(page), ["step", "step", "step", "rect"]);
  await page.keyboard.press("Control+y");
  assert.deepEqual(await marks(page), ["step", "step", "rect"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a drag whose moves the engine merged away still draws its mark where the button came up", async () => {
  const page = await open();
  await page.keyboard.press("x");
  const [a, b] = [await client(page, 30, 40), await client(page, 130, 90)];
  await page.evaluate(([a, b]) => {
    const c = view.mk.canvases[2];
    const ev = (p) => ({ bubbles: true, clientX: p.x, clientY: p.y, button: 0, pointerId: 1, pointerType: "mouse", isPrimary: true });
    c.dispatchEvent(new PointerEvent("pointerdown", ev(a)));
    c.dispatchEvent(new PointerEvent("pointerup", ev(b)));
  }, [a, b]);
  const m = await page.evaluate(() => view.mk.state.marks[0]);
  assert.deepEqual([m.type, m.x0, m.y0, m.x1, m.y1].map((v) => (typeof v === "number" ? Math.round(v) : v)), ["redact", 30, 40, 130, 90]);
  await page.close();
});

test("Esc drops the mark being drawn, then leaves, asking first when there are marks", async () => {
  const page = await open();
  // Nothing drawn yet: Esc leaves at once.
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !view.mk);
  await page.keyboard.press("e");
  await page.keyboard.press("l");
  const a = await client(page, 20, 20);
  const b = await client(page, 120, 90);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.keyboard.press("Escape");
  await page.mouse.up();
  assert.deepEqual(await marks(page), []);
  assert.equal(await page.evaluate(() => !!view.mk), true);
  await drag(page, [20, 20], [120, 90]);
  // Text being typed is the mark in progress too.
  await page.keyboard.press("t");
  await clickAt(page, 200, 200);
  await page.waitForFunction(() => document.activeElement.classList.contains("mktext"));
  await page.keyboard.type("gone");
  await page.keyboard.press("Escape");
  assert.deepEqual(await marks(page), ["line"]);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => !$("markModal").hidden && document.activeElement.id), "mkNo");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => $("markModal").hidden && !!view.mk), true);
  await page.keyboard.press("Escape");
  await page.click("#mkYes");
  assert.equal(await page.evaluate(() => view.mk), null);
  // The original picture is back on show, and nothing was uploaded.
  assert.equal(await page.evaluate(() => getComputedStyle(view.media).visibility), "visible");
  assert.equal(page.uploads.length, 0);
  await page.close();
});

test("zoom and pan keep working and marks stay in picture pixels", async () => {
  const page = await open();
  const vp = await page.evaluate(() => {
    const r = $("viewport").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(vp.x, vp.y);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => view.scale > 1.1);
  const scale = await page.evaluate(() => view.scale);
  await page.keyboard.press("r");
  await drag(page, [50, 50], [150, 100]);
  const m = await page.evaluate(() => view.mk.state.marks[0]);
  assert.deepEqual([m.x0, m.y0, m.x1, m.y1].map((v) => Math.round(v)), [50, 50, 150, 100]);
  // The middle button pans, and draws nothing.
  const before = await page.evaluate(() => [view.tx, view.ty]);
  await page.mouse.move(vp.x, vp.y);
  await page.mouse.down({ button: "middle" });
  await page.mouse.move(vp.x + 30, vp.y + 20);
  await page.mouse.up({ button: "middle" });
  assert.deepEqual(await page.evaluate(() => [view.tx, view.ty]), [before[0] + 30, before[1] + 20]);
  // Space with the left button pans too.
  await page.keyboard.down("Space");
  await page.mouse.down();
  await page.mouse.move(vp.x + 10, vp.y + 20);
  await page.mouse.up();
  await page.keyboard.up("Space");
  assert.deepEqual(await page.evaluate(() => [view.tx, view.ty]), [before[0] + 10, before[1] + 20]);
  assert.equal(await page.evaluate(() => view.mk.state.marks.length), 1);
  assert.equal(await page.evaluate(() => view.scale), scale);
  // The marks layer follows the view: the rectangle's corner is where the view puts it.
  const at = await page.evaluate(() => {
    const c = view.mk.canvases[1];
    const k = view.mk.dpr;
    const o = markupOrigin(view);
    const x = Math.round((o.x + 50 * view.scale) * k);
    const y = Math.round((o.y + 75 * view.scale) * k);
    return Array.from(c.getContext("2d").getImageData(x - 1, y, 3, 1).data).filter((v, i) => i % 4 === 3);
  });
  assert.ok(at.some((a) => a > 200), String(at));
  await page.close();
});

test("a refused upload shows its error and keeps the marks; unsaved marks count in the close question", async () => {
  const page = await open({
    answers: { mivraI18n: { resolve: { closeBody: "Close {n}?", wShot: "shot|shots", mkUnsaved: "Unsaved: {n}." } } },
    upload: () => ({ status: 409, json: { error: "The marked picture has the wrong size." } }),
  });
  await page.keyboard.press("r");
  await drag(page, [50, 50], [150, 100]);
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => view.mk.bar.querySelector(".mkmsg").textContent !== "Saving…" && !view.mk.saving);
  assert.equal(await page.evaluate(() => view.mk.bar.querySelector(".mkmsg").textContent), "The marked picture has the wrong size.");
  assert.deepEqual(await marks(page), ["rect"]);
  assert.equal(await page.evaluate(() => items[0].name), "Mivra_1.png");
  await page.evaluate(() => mivraRequestClose());
  assert.equal(await page.evaluate(() => $("cmBody").textContent), "Close 1 shot? Unsaved: 1.");
  await page.keyboard.press("Escape");
  // Still usable: another mark, another try.
  await drag(page, [200, 50], [250, 100]);
  assert.deepEqual(await marks(page), ["rect", "rect"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the Mark up button is on image tabs only and enters the mode", async () => {
  const page = await open({
    enter: false,
    answers: { mivraGetItems: { resolve: [{ id: 2, name: "Mivra_2.mp4", video: true, url: `${pages.url}/hist/none.mp4` }, shot(1)] } },
  });
  assert.equal(await page.evaluate(() => $("btnMarkup").hidden), false);
  assert.equal(await page.evaluate(() => $("btnMarkup").title), "Mark up (E)");
  await page.click("#btnMarkup");
  await page.waitForFunction(() => view.mk && view.mk.bar.isConnected);
  await page.click("#tabs .tab >> nth=0");
  assert.equal(await page.evaluate(() => $("btnMarkup").hidden), true);
  // E on a video tab does nothing.
  await page.keyboard.press("e");
  assert.equal(await page.evaluate(() => view.video && !view.mk), true);
  // The window grows while the picture's tab is hidden: back on it, the
  // layers fill the new stage.
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.waitForFunction(() => $("viewport").clientWidth === 1200);
  await page.click("#tabs .tab >> nth=1");
  const size = await page.evaluate(() => {
    const c = view.mk.canvases[0];
    const r = view.mk.layer.getBoundingClientRect();
    return [c.width, c.height, Math.round(r.width * devicePixelRatio), Math.round(r.height * devicePixelRatio)];
  });
  assert.deepEqual(size.slice(0, 2), size.slice(2));
  assert.equal(size[0], 1200);
  await page.close();
});
