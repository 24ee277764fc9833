// The video pane of the results page: player, trim on the seek bar, crop box,
// zoom and pan, and Apply, with the native side stubbed and small MP4s made
// by ffmpeg for the run.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { booted, usePages } from "./harness.mjs";

// Clips of known length and size: the one the tests edit, and the one an
// edit is said to have produced.
const clips = { clip: [320, 240, 10], edited: [160, 96, 4] };

async function makeClips(folder) {
  for (const [name, [w, h, secs]] of Object.entries(clips)) {
    // A key frame every 10 frames keeps seeks short.
    await promisify(execFile)("ffmpeg", [
      "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", `testsrc=size=${w}x${h}:rate=30`,
      "-t", String(secs), "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p",
      "-movflags", "+faststart", path.join(folder, name + ".mp4"),
    ]);
  }
  // Sound the engine decodes beside a picture it may not (Chromium has no
  // MPEG-4 Part 2 decoder): what a recording made with the settings' other
  // encoders looks like here.
  await promisify(execFile)("ffmpeg", [
    "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-c:a", "aac",
    "-shortest", "-movflags", "+faststart", path.join(folder, "mpeg4.mp4"),
  ]);
}

const pages = usePages({ history: "mivra-video-page-", fill: makeClips });

const url = (file) => `${pages.url}/hist/${file}.mp4`;
const video = (id, file = "clip") => ({ id, name: `Mivra_${id}.mp4`, video: true, url: url(file) });

async function open(answers = {}) {
  const page = await pages.open("/results", {
    mivraGetItems: { resolve: [video(1)] },
    ...answers,
  });
  await page.setViewportSize({ width: 1000, height: 720 });
  await booted(page);
  await canPlay(page);
  return page;
}

// The active pane once its player can play and the busy overlay is gone.
async function canPlay(page) {
  await page.waitForFunction(
    () => view && view.video && view.vw > 0 && view.media.readyState >= 3 && view.busyEl.hidden,
  );
}

const calls = (page, name) =>
  page.evaluate((name) => window.__log.filter((e) => e.what === name).map((e) => e.args), name);

const pane = (page) =>
  page.evaluate(() => ({
    mode: view.mode, ts: view.ts, te: view.te, hasTrim: view.hasTrim, crop: view.crop, loop: view.media.loop,
    apply: !view.btnApply.hidden, discard: !view.btnDiscard.hidden, cropShown: !view.cropEl.hidden,
    locked: view.cropEl.classList.contains("locked"), busy: view.busy, paused: view.media.paused,
    time: view.time.textContent, tip: view.tip.classList.contains("show") ? view.tip.textContent : null,
  }));

// Screen point of a fraction of the seek bar's track.
async function barPoint(page, f) {
  const r = await page.evaluate(() => {
    const b = view.track.getBoundingClientRect();
    return { x: b.left, y: b.top + b.height / 2, w: b.width };
  });
  return { x: r.x + f * r.w, y: r.y };
}

async function dragTrimHandle(page, which, f) {
  const h = await page.evaluate((which) => {
    const b = view[which].getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, which);
  const to = await barPoint(page, f);
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 3 });
  await page.mouse.up();
}

// Screen centre of a crop handle ("" for the box itself).
async function cropPoint(page, handle) {
  return page.evaluate((handle) => {
    const el = handle ? view.box.querySelector(".vh." + handle) : view.box;
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, handle);
}

async function dragBy(page, from, dx, dy) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 4 });
  await page.mouse.up();
}

async function applyAndConfirm(page, how = "click") {
  await page.click(".vpane:not([hidden]) .vbtn.apply");
  assert.equal(await page.evaluate(() => document.activeElement.id), "emNo");
  if (how === "click") await page.click("#emYes");
  else await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraTransformVideo"));
  return (await calls(page, "mivraTransformVideo"))[0];
}

test("time, trim, seek and crop arithmetic", async () => {
  const page = await pages.open("/results");
  await booted(page);
  const r = await page.evaluate(() => {
    const st = (o) => Object.assign({ mode: "", ts: 0, te: 10, hasTrim: false, duration: 10, vw: 320, vh: 240 }, o);
    return {
      times: [0, 59.9, 65, 600, 3599, 3725, -3, NaN, Infinity].map(fmtTime),
      labels: [
        timeLabel(st({ duration: 3725, te: 3725 }), 0),
        timeLabel(st({ ts: 3, te: 13, hasTrim: true, duration: 20 }), 8),
        timeLabel(st({ ts: 3, te: 13, hasTrim: true, duration: 20 }), 1),
      ],
      // Handles never come closer than min(0.1 s, duration / 50).
      gaps: [
        dragTrimEnd(st({ ts: 1, te: 2, duration: 2 }), 0.5),
        dragTrimStart(st({ ts: 0, te: 1, duration: 2 }), 1.5),
        dragTrimEnd(st({ ts: 4, te: 10 }), 2),
        dragTrimStart(st({ ts: 0, te: 0.05 }), 3),
        dragTrimEnd(st({ ts: 4, te: 8 }), 12),
        dragTrimStart(st({ te: 8 }), -1),
      ],
      seeks: [
        [st({ ts: 2, te: 5, hasTrim: true }), 1],
        [st({ ts: 2, te: 5, hasTrim: true }), 6],
        [st({ ts: 2, te: 5, mode: "trim" }), 3],
        [st({ ts: 2, te: 5 }), 1],
        [st(), 20],
        [st({ ts: 5, te: 5.02, hasTrim: true }), 9],
      ].map(([s, t]) => clampSeek(s, t)),
      trims: [[0.04, 9.97], [0.06, 10], [0, 9.94], [0, 10]].map(([a, b]) => hasTrimAt(a, b, 10)),
    };
  });
  assert.deepEqual(r.times, ["0:00", "0:59", "1:05", "10:00", "59:59", "1:02:05", "0:00", "0:00", "0:00"]);
  assert.deepEqual(r.labels, ["0:00 / 1:02:05", "0:05 / 0:10", "0:00 / 0:10"]);
  const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-9);
  assert.ok(near(r.gaps, [1.04, 0.96, 4.1, 0, 10, 0]), String(r.gaps));
  assert.ok(near(r.seeks, [2, 4.95, 3, 1, 9.95, 5]), String(r.seeks));
  assert.deepEqual(r.trims, [false, true, true, false]);
  await page.close();
});

test("crop box clamps at every edge and corner and keeps its minimum size", async () => {
  const page = await pages.open("/results");
  await booted(page);
  const c0 = { x: 100, y: 80, w: 120, h: 90 };
  // [handle, dx, dy, scale, expected]
  const cases = [
    ["", -500, -500, 1, { x: 0, y: 0, w: 120, h: 90 }],
    ["", 500, 500, 1, { x: 200, y: 150, w: 120, h: 90 }],
    ["", 500, -500, 1, { x: 200, y: 0, w: 120, h: 90 }],
    ["", -30, 20, 1, { x: 70, y: 100, w: 120, h: 90 }],
    ["nw", -500, -500, 1, { x: 0, y: 0, w: 220, h: 170 }],
    ["se", 500, 500, 1, { x: 100, y: 80, w: 220, h: 160 }],
    ["ne", 500, -500, 1, { x: 100, y: 0, w: 220, h: 170 }],
    ["sw", -500, 500, 1, { x: 0, y: 80, w: 220, h: 160 }],
    ["n", 0, -500, 1, { x: 100, y: 0, w: 120, h: 170 }],
    ["e", 300, 0, 1, { x: 100, y: 80, w: 220, h: 90 }],
    // Collapsing: at scale 1.5 and above the floor is 16 video pixels...
    ["e", -500, 0, 1.5, { x: 100, y: 80, w: 16, h: 90 }],
    ["w", 500, 0, 3, { x: 204, y: 80, w: 16, h: 90 }],
    ["s", 0, -500, 2, { x: 100, y: 80, w: 120, h: 16 }],
    // ...at 0.5 it is 48, at 1 it is 24.
    ["n", 0, 500, 0.5, { x: 100, y: 122, w: 120, h: 48 }],
    ["se", -500, -500, 0.5, { x: 100, y: 80, w: 48, h: 48 }],
    ["nw", 500, 500, 1, { x: 196, y: 146, w: 24, h: 24 }],
    // Past the far edge and collapsed: still inside the frame.
    ["w", 1000, 0, 0.5, { x: 172, y: 80, w: 48, h: 90 }],
  ];
  const got = await page.evaluate(
    ({ c0, cases }) => cases.map(([h, dx, dy, s]) => dragCrop(c0, h, dx, dy, 320, 240, s)),
    { c0, cases },
  );
  cases.forEach(([h, dx, dy, s, want], i) => assert.deepEqual(got[i], want, `${h || "move"} ${dx},${dy} at ${s}`));

  const full = await page.evaluate(() =>
    [null, { x: 0, y: 0, w: 320, h: 240 }, { x: 1, y: 1, w: 318, h: 238 }, { x: 2, y: 0, w: 318, h: 240 },
      { x: 0, y: 0, w: 317, h: 240 }].map((c) => isFullCrop(c, 320, 240)),
  );
  assert.deepEqual(full, [true, true, true, false, false]);
  await page.close();
});

test("the player: can play, size and length known, no native controls, fitted to the stage", async () => {
  const page = await open();
  const s = await page.evaluate(() => {
    const v = view.media;
    const stage = view.stage.getBoundingClientRect();
    const layer = view.layer.getBoundingClientRect();
    return {
      duration: view.duration, vw: view.vw, vh: view.vh, controls: v.controls, loop: v.loop, preload: v.preload,
      pip: v.disablePictureInPicture, list: v.getAttribute("controlslist"), time: view.time.textContent,
      hud: $("hud").hidden ? null : $("hud").textContent, scale: view.scale, z: view.layer.style.getPropertyValue("--z"),
      stage: [view.stage.clientWidth, view.stage.clientHeight], layer: [layer.left - stage.left, layer.top - stage.top, layer.width, layer.height],
      order: [...view.el.querySelectorAll(".vbtns > *")].map((e) => e.className),
    };
  });
  assert.ok(Math.abs(s.duration - 10) < 0.1, String(s.duration));
  assert.deepEqual([s.vw, s.vh, s.controls, s.loop, s.preload, s.pip], [320, 240, false, true, "auto", true]);
  assert.match(s.list, /nodownload/);
  assert.equal(s.time, "0:00 / 0:10");
  // Enlarged to fill the stage less a 16 px margin, and centred.
  const fit = Math.min((s.stage[0] - 16) / 320, (s.stage[1] - 16) / 240);
  assert.ok(fit > 1 && Math.abs(s.scale - fit) < 1e-9, JSON.stringify(s));
  assert.equal(s.hud, `320×240 · ${Math.round(fit * 100)}%`);
  assert.equal(Number(s.z), fit);
  assert.ok(Math.abs(s.layer[0] * 2 + s.layer[2] - s.stage[0]) <= 1.5, JSON.stringify(s));
  assert.ok(Math.abs(s.layer[1] * 2 + s.layer[3] - s.stage[1]) <= 1.5, JSON.stringify(s));
  assert.deepEqual(s.order, ["vbtn play", "vvolg", "vtime", "vbtn crop", "vbtn trim", "vbtn apply", "vbtn discard"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("click toggles playback, a drag pans, a click in crop mode outside the box does not", async () => {
  const page = await open();
  const centre = await page.evaluate(() => {
    const b = view.stage.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  });
  await page.mouse.click(centre.x, centre.y);
  await page.waitForFunction(() => !view.media.paused);
  // Within 4 px it is still a click.
  await dragBy(page, centre, 3, 2);
  await page.waitForFunction(() => view.media.paused);
  const t0 = await page.evaluate(() => [view.tx, view.ty]);
  await dragBy(page, centre, 40, -25);
  const t1 = await page.evaluate(() => [view.tx, view.ty, view.media.paused]);
  assert.deepEqual(t1, [t0[0] + 40, t0[1] - 25, true]);

  // In crop mode the box covers the picture; shrink it, then click beside it.
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  await dragBy(page, await cropPoint(page, "se"), -200, -150);
  const stage = await page.evaluate(() => {
    const b = view.stage.getBoundingClientRect();
    return { x: b.right - 30, y: b.bottom - 30 };
  });
  await page.mouse.click(stage.x, stage.y);
  // The press was seen (the pointer was captured and let go) and nothing played.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal((await pane(page)).paused, true);

  // Space and the arrows; a frame is 1/30 s.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.evaluate(() => { view.media.currentTime = 2; });
  await page.waitForFunction(() => Math.abs(view.media.currentTime - 2) < 1e-3);
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press(".");
  const stepped = await page.evaluate(() => view.media.currentTime);
  assert.ok(Math.abs(stepped - (2 + 2 / 30)) < 1e-3, String(stepped));
  await page.keyboard.press("ArrowLeft");
  const back = await page.evaluate(() => view.media.currentTime);
  assert.ok(Math.abs(back - (2 + 1 / 30)) < 1e-3, String(back));
  await page.keyboard.press("Space");
  await page.waitForFunction(() => !view.media.paused);
  await page.keyboard.press("Space");
  await page.waitForFunction(() => view.media.paused);
  await page.close();
});

test("volume: the button and the slider follow the mute rules", async () => {
  const page = await open();
  const read = () =>
    page.evaluate(() => ({ vol: view.vol, muted: view.muted, el: [view.media.volume, view.media.muted],
      slider: view.slider.value }));
  await page.click(".vpane:not([hidden]) .vbtn.vol");
  assert.deepEqual(await read(), { vol: 1, muted: true, el: [0, true], slider: "0" });
  await page.click(".vpane:not([hidden]) .vbtn.vol");
  assert.deepEqual(await read(), { vol: 1, muted: false, el: [1, false], slider: "1" });
  await page.hover(".vpane:not([hidden]) .vbtn.vol");
  await page.waitForFunction(() => view.volGroup.classList.contains("open"));
  assert.equal((await pane(page)).tip, "Mute");
  await page.fill(".vpane:not([hidden]) .vvol input", "0.4");
  assert.deepEqual(await read(), { vol: 0.4, muted: false, el: [0.4, false], slider: "0.4" });
  await page.fill(".vpane:not([hidden]) .vvol input", "0");
  assert.deepEqual(await read(), { vol: 0, muted: true, el: [0, true], slider: "0" });
  // Unmuting from volume 0 restores full volume.
  await page.click(".vpane:not([hidden]) .vbtn.vol");
  assert.deepEqual(await read(), { vol: 1, muted: false, el: [1, false], slider: "1" });
  await page.close();
});

test("trim on the seek bar: handles, the edge slack, looping inside the trim", async () => {
  const page = await open();
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  let s = await pane(page);
  assert.deepEqual([s.mode, s.ts, s.loop, s.apply], ["trim", 0, false, false]);
  assert.ok(Math.abs(s.te - 10) < 0.1);

  // Within 0.05 s of both ends: no trim, nothing to apply.
  await dragTrimHandle(page, "ths", 0.004);
  await dragTrimHandle(page, "the", 0.997);
  s = await pane(page);
  assert.ok(Math.abs(s.ts - 0.04) < 0.01 && s.hasTrim === false && s.apply === false, JSON.stringify(s));

  // Seeking is held inside the trim.
  await dragTrimHandle(page, "ths", 0.3);
  await dragTrimHandle(page, "the", 0.6);
  s = await pane(page);
  assert.ok(s.hasTrim && s.apply && s.discard && Math.abs(s.ts - 3) < 0.05 && Math.abs(s.te - 6) < 0.05);
  const p = await barPoint(page, 0.9);
  await page.mouse.click(p.x, p.y);
  const t = await page.evaluate(() => view.media.currentTime);
  assert.ok(Math.abs(t - (s.te - 0.05)) < 1e-6, String(t));
  // The end handle cannot pass the start handle.
  await dragTrimHandle(page, "the", 0.1);
  s = await pane(page);
  assert.ok(Math.abs(s.te - s.ts - 0.1) < 1e-9, JSON.stringify(s));
  await dragTrimHandle(page, "the", 0.6);

  // Leaving the mode keeps the trim; reaching te − 0.04 jumps back to ts.
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  s = await pane(page);
  assert.deepEqual([s.mode, s.hasTrim, s.loop], ["", true, false]);
  const back = await page.evaluate(async () => {
    const v = view.media;
    v.currentTime = view.te - 0.03;
    await new Promise((r) => v.addEventListener("seeked", r, { once: true }));
    await new Promise((r) => v.addEventListener("seeked", r, { once: true }));
    return [v.currentTime, view.ts];
  });
  assert.ok(Math.abs(back[0] - back[1]) < 1e-3, String(back));
  // The label counts inside the trim.
  assert.equal((await pane(page)).time, "0:00 / 0:03");

  // Discard drops the trim and turns the element's looping back on.
  await page.click(".vpane:not([hidden]) .vbtn.discard");
  s = await pane(page);
  assert.deepEqual([s.mode, s.hasTrim, s.ts, s.loop, s.apply, s.discard, s.time.endsWith("/ 0:10")],
    ["", false, 0, true, false, false, true]);
  await page.close();
});

test("crop mode: the box, its lock outside the mode, and a full crop counting as none", async () => {
  const page = await open();
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  let s = await pane(page);
  assert.deepEqual([s.mode, s.crop, s.cropShown, s.locked, s.apply], ["crop", { x: 0, y: 0, w: 320, h: 240 }, true,
    false, false]);
  assert.equal(await page.evaluate(() => view.el.classList.contains("cropping")), true);
  // Handles keep their screen size at any zoom.
  const sizes = await page.evaluate(() => {
    const a = view.box.querySelector(".vh.se").getBoundingClientRect().width;
    zoomVideo(view, 1.15 * 1.15, 10, 10);
    const b = view.box.querySelector(".vh.se").getBoundingClientRect().width;
    fitVideo(view);
    return [a, b];
  });
  assert.ok(Math.abs(sizes[0] - sizes[1]) < 0.5, String(sizes));

  // Moved in by less than a pixel of video on each side: still full.
  const scale = await page.evaluate(() => view.scale);
  await dragBy(page, await cropPoint(page, "se"), -0.8 * scale, -0.8 * scale);
  await dragBy(page, await cropPoint(page, "nw"), 0.8 * scale, 0.8 * scale);
  s = await pane(page);
  assert.equal(s.apply, false, JSON.stringify(s));
  // Left by the trim button, a full crop disappears.
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  s = await pane(page);
  assert.deepEqual([s.mode, s.cropShown], ["trim", false]);

  // A real crop stays visible but locked outside crop mode.
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  await dragBy(page, await cropPoint(page, "nw"), 50 * scale, 40 * scale);
  s = await pane(page);
  assert.ok(s.apply && Math.abs(s.crop.x - 50) <= 1 && Math.abs(s.crop.y - 40) <= 1, JSON.stringify(s));
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  s = await pane(page);
  assert.deepEqual([s.cropShown, s.locked], [true, true]);
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  // The crop button twice: the crop is gone, and with no trim so are Apply and Discard.
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  s = await pane(page);
  assert.deepEqual([s.mode, s.crop, s.cropShown, s.apply, s.discard], ["", null, false, false, false]);
  await page.close();
});

test("the edit sent for trim only, crop only, both, and neither after Discard", async () => {
  const cases = [
    { name: "trim only", trim: [0, 0.75], crop: null, want: { start: 0, end: 7.5, cropX: 0, cropY: 0, cropW: 0, cropH: 0 } },
    { name: "crop only", trim: null, crop: [30, 20, -50, -60], want: { start: 0, end: 0, cropX: 30, cropY: 20, cropW: 240, cropH: 160 } },
    { name: "both", trim: [0.2, 0.5], crop: [0, 0, -160, -120], want: { start: 2, end: 5, cropX: 0, cropY: 0, cropW: 160, cropH: 120 } },
  ];
  for (const c of cases) {
    const page = await open({ mivraTransformVideo: { resolve: "started" } });
    if (c.trim) {
      await page.click(".vpane:not([hidden]) .vbtn.trim");
      if (c.trim[0]) await dragTrimHandle(page, "ths", c.trim[0]);
      await dragTrimHandle(page, "the", c.trim[1]);
      await page.click(".vpane:not([hidden]) .vbtn.trim");
    }
    if (c.crop) {
      await page.click(".vpane:not([hidden]) .vbtn.crop");
      const scale = await page.evaluate(() => view.scale);
      const [x, y, dw, dh] = c.crop;
      if (x || y) await dragBy(page, await cropPoint(page, "nw"), x * scale, y * scale);
      await dragBy(page, await cropPoint(page, "se"), dw * scale, dh * scale);
    }
    const [id, edit] = await applyAndConfirm(page, c.name === "both" ? "enter" : "click");
    assert.equal(id, 1);
    for (const k of ["start", "end"]) assert.ok(Math.abs(edit[k] - c.want[k]) < 0.05, `${c.name}: ${JSON.stringify(edit)}`);
    for (const k of ["cropX", "cropY", "cropW", "cropH"]) {
      assert.ok(Number.isInteger(edit[k]) && Math.abs(edit[k] - c.want[k]) <= 1, `${c.name}: ${JSON.stringify(edit)}`);
    }
    // Busy: the spinner is up and the player has let go of the file.
    await page.waitForFunction(() => view.busy && !view.media.getAttribute("src"));
    assert.equal(await page.evaluate(() => view.el.classList.contains("busy") && !view.busyEl.hidden), true);
    await page.close();
  }

  // Neither: after Discard there is nothing to apply.
  const page = await open();
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  await dragBy(page, await cropPoint(page, "se"), -100, -100);
  await page.click(".vpane:not([hidden]) .vbtn.discard");
  assert.equal((await pane(page)).apply, false);
  assert.deepEqual(await page.evaluate(() => buildEdit(view)),
    { start: 0, end: 0, cropX: 0, cropY: 0, cropW: 0, cropH: 0 });
  // The hidden button does nothing.
  await page.evaluate(() => view.btnApply.click());
  assert.equal(await page.evaluate(() => $("editModal").hidden), true);
  await page.close();
});

test("Cancel and Escape leave the edit alone", async () => {
  const page = await open();
  await page.click(".vpane:not([hidden]) .vbtn.crop");
  await dragBy(page, await cropPoint(page, "se"), -100, -100);
  await page.click(".vpane:not([hidden]) .vbtn.apply");
  assert.equal(await page.textContent("#emTitle"), "Apply transformation?");
  await page.click("#emNo");
  await page.click(".vpane:not([hidden]) .vbtn.apply");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => $("editModal").hidden), true);
  // The dialog's keys were handled: a later Ctrl+C reaches the page.
  await page.keyboard.press("Control+KeyC");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraCopy"));
  assert.deepEqual(await calls(page, "mivraTransformVideo"), []);
  await page.close();
});

test("a refusal or a failed report ends as an error and the pane is usable again", async () => {
  const cases = [
    { name: "busy", answers: { mivraTransformVideo: { resolve: "busy" } } },
    { name: "error", answers: { mivraTransformVideo: { resolve: "error" } } },
    { name: "rejected", answers: { mivraTransformVideo: { reject: "gone" } } },
    { name: "report", answers: { mivraTransformVideo: { resolve: "started" } }, report: true },
  ];
  for (const c of cases) {
    const page = await open(c.answers);
    await page.clock.install();
    await page.click(".vpane:not([hidden]) .vbtn.crop");
    await dragBy(page, await cropPoint(page, "se"), -100, -100);
    const before = await pane(page);
    await applyAndConfirm(page);
    if (c.report) {
      await page.waitForFunction(() => view.busy && !view.media.getAttribute("src"));
      // A report for a tab that is not open changes nothing.
      await page.evaluate(() => mivraTransformDone({ id: 99, status: "ok", name: "x.mp4", url: "http://127.0.0.1:1/x" }));
      await page.evaluate(() => mivraTransformDone({ id: 1, status: "error" }));
    }
    await page.waitForFunction(() => view.tip.textContent === "Error");
    await canPlay(page);
    const s = await pane(page);
    assert.equal(s.busy, false, c.name);
    assert.equal(s.tip, "Error", c.name);
    assert.deepEqual([s.crop, s.apply, s.mode], [before.crop, true, before.mode], c.name);
    assert.equal(await page.evaluate(() => view.media.src), url("clip"), c.name);
    assert.equal(await page.evaluate(() => view.el.classList.contains("busy")), false, c.name);
    await page.clock.runFor(1900);
    assert.equal((await pane(page)).tip, null, c.name);
    assert.deepEqual(page.errors, [], c.name);
    await page.close();
  }
});

// What the pane shows once it has given up on its video.
const unplayable = (page) =>
  page.evaluate(() => ({
    busy: view.busy, busyClass: view.el.classList.contains("busy"), spinner: !view.busyEl.hidden,
    tip: view.tip.classList.contains("show") ? view.tip.textContent : null,
  }));

test("a video the engine cannot play: the spinner goes, the tip says so, the pane stays usable", async () => {
  const noPlay = "This video cannot be played here";
  const noCodec = "This video's codec cannot be shown here; H.264 plays everywhere";
  for (const [file, tip] of [["missing", noPlay], ["mpeg4", noCodec]]) {
    const page = await pages.open("/results", {
      mivraGetItems: { resolve: [video(1, file)] },
      mivraSave: { resolve: "saved" },
    });
    await page.setViewportSize({ width: 1000, height: 720 });
    await booted(page);
    await page.waitForFunction(() => view && view.video && view.busyEl.hidden && view.tip.textContent !== "");
    assert.deepEqual(await unplayable(page), { busy: false, busyClass: false, spinner: false, tip }, file);
    // A button's own tip comes and goes; the message stays.
    await page.hover(".vpane:not([hidden]) .vbtn.trim");
    assert.equal((await unplayable(page)).tip, "Trim", file);
    await page.mouse.move(5, 5);
    assert.equal((await unplayable(page)).tip, tip, file);
    // The file can still be saved.
    await page.click("#btnSave");
    await page.waitForFunction(() => $("popover").textContent === "Saved");
    assert.deepEqual(page.errors, [], file);
    await page.close();
  }

  // An edit whose result cannot be played ends its busy state all the same.
  const page = await open({ mivraTransformVideo: { resolve: "started" } });
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  await dragTrimHandle(page, "the", 0.4);
  await applyAndConfirm(page);
  await page.waitForFunction(() => view.busy && !view.media.getAttribute("src"));
  await page.evaluate((u) => mivraTransformDone({ id: 1, name: "Mivra_1_x.mp4", status: "ok", url: u }), url("missing"));
  await page.waitForFunction(() => !view.busy);
  assert.deepEqual(await unplayable(page), { busy: false, busyClass: false, spinner: false, tip: noPlay });
  assert.equal(await page.evaluate(() => document.querySelector("#tabs .tab.active .name").textContent), "Mivra_1_x.mp4");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("after ok the tab shows the new file, fitted afresh; a report for a closed tab is ignored", async () => {
  const page = await open({ mivraTransformVideo: { resolve: "started" } });
  await page.evaluate(() => zoomVideo(view, 1.15, 10, 10));
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  await dragTrimHandle(page, "the", 0.4);
  await applyAndConfirm(page);
  await page.waitForFunction(() => view.busy && !view.media.getAttribute("src"));
  await page.evaluate(
    (u) => mivraTransformDone({ id: 1, name: "Mivra_1_edited.mp4", status: "ok", url: u }),
    url("edited"),
  );
  await canPlay(page);
  const s = await page.evaluate(() => ({
    tab: document.querySelector("#tabs .tab.active .name").textContent, item: items[0],
    src: view.media.src, vw: view.vw, vh: view.vh, scale: view.scale, fit: view.fit, busy: view.busy,
    hasTrim: view.hasTrim, mode: view.mode, apply: !view.btnApply.hidden, hud: $("hud").textContent,
    stage: [view.stage.clientWidth, view.stage.clientHeight],
  }));
  assert.equal(s.tab, "Mivra_1_edited.mp4");
  assert.deepEqual(s.item, { id: 1, name: "Mivra_1_edited.mp4", video: true, url: url("edited") });
  assert.match(s.src, new RegExp("^" + url("edited").replace(/[.?]/g, "\\$&") + "\\?t=\\d+$"));
  const fit = Math.min((s.stage[0] - 16) / 160, (s.stage[1] - 16) / 96);
  assert.deepEqual([s.vw, s.vh, s.busy, s.hasTrim, s.mode, s.apply], [160, 96, false, false, "", false]);
  assert.ok(Math.abs(s.scale - fit) < 1e-9, JSON.stringify(s));
  assert.equal(s.hud, `160×96 · ${Math.round(fit * 100)}%`);

  // A report arriving after its tab was closed is dropped.
  await page.evaluate(() => mivraAddItem({ id: 2, name: "Mivra_2.mp4", video: true, url: items[0].url }));
  await page.evaluate(() => closeItem(1));
  await page.evaluate((u) => mivraTransformDone({ id: 1, status: "ok", name: "late.mp4", url: u }), url("clip"));
  assert.deepEqual(await page.evaluate(() => items.map((i) => i.name)), ["Mivra_2.mp4"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("zoom by the wheel keeps the point under the pointer, within the video limits", async () => {
  const page = await open();
  const box = await page.evaluate(() => {
    const b = view.stage.getBoundingClientRect();
    return { x: b.left, y: b.top };
  });
  const read = () => page.evaluate(() => ({ scale: view.scale, tx: view.tx, ty: view.ty, fit: view.fit }));
  const v0 = await read();
  await page.mouse.move(box.x + 200, box.y + 150);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction((s) => view.scale !== s, v0.scale);
  const v1 = await read();
  assert.ok(Math.abs(v1.scale / v0.scale - 1.15) < 1e-9);
  assert.ok(Math.abs((200 - v0.tx) / v0.scale - (200 - v1.tx) / v1.scale) < 1e-6);
  const limits = await page.evaluate(() => {
    for (let i = 0; i < 100; i++) zoomVideo(view, 1.15, 0, 0);
    const hi = view.scale;
    for (let i = 0; i < 200; i++) zoomVideo(view, 1 / 1.15, 0, 0);
    return [hi, view.scale];
  });
  assert.ok(Math.abs(limits[0] - Math.max(v0.fit * 8, 8)) < 1e-9);
  assert.ok(Math.abs(limits[1] - Math.max(v0.fit * 0.15, 0.02)) < 1e-9);
  await page.click("#hud");
  assert.deepEqual(await read(), v0);
  await page.close();
});

// ---- Seek-bar previews ----

// A strip of the 10 s clip as the native side pushes it: a picture every
// 2 s (the pictures themselves are not needed here).
const strip = (over = {}) => ({ id: 1, src: url("clip"), times: [0, 2, 4, 6, 8], url: "http://prev.invalid/k/", ...over });

async function pushStrip(page, s = strip()) {
  await page.evaluate((s) => window.mivraPreviews(s), s);
}

const preview = (page) =>
  page.evaluate(() => {
    const ctrl = view.ctrl.getBoundingClientRect();
    const box = view.prev.getBoundingClientRect();
    return {
      shown: !view.prev.hidden,
      src: view.prevImg.getAttribute("src"),
      time: view.prevTime.textContent,
      left: box.left - ctrl.left,
      right: ctrl.right - box.right,
      alt: view.prevImg.alt,
      currentTime: view.media.currentTime,
    };
  });

test("nearest preview and where it goes", async () => {
  const page = await pages.open("/results");
  await booted(page);
  const r = await page.evaluate(() => ({
    nearest: [
      [[0, 2, 4], 0], [[0, 2, 4], 0.9], [[0, 2, 4], 1], [[0, 2, 4], 1.1], [[0, 2, 4], 3.99], [[0, 2, 4], 9],
      [[0, 2, 4], -1], [[5], 0], [[], 3], [null, 3], [[0, 8.3, 16.7, 25], 12.6],
    ].map(([times, t]) => nearestPreview(times, t)),
    left: [[800, 400, 160], [800, 10, 160], [800, 790, 160], [100, 50, 160], [800, 80, 160]].map(([w, x, pw]) =>
      previewLeft(w, x, pw)),
  }));
  // A tie goes to the earlier picture.
  assert.deepEqual(r.nearest, [0, 0, 0, 1, 2, 2, 0, 0, -1, -1, 2]);
  assert.deepEqual(r.left, [320, 0, 640, 0, 0]);
  await page.close();
});

test("hovering the seek bar shows the nearest preview and its time once the strip exists", async () => {
  const page = await open({
    mivraVideoPreviews: { resolve: "started" },
    mivraI18n: { resolve: { previewAlt: "Key frame near this point" } },
  });
  assert.deepEqual(await calls(page, "mivraVideoPreviews"), [[1]]);
  // No strip yet: the pane is as it always was.
  let p = await barPoint(page, 0.5);
  await page.mouse.move(p.x, p.y);
  assert.equal((await preview(page)).shown, false);

  // Pushes for another file or of nothing usable are ignored.
  await pushStrip(page, strip({ src: url("edited") }));
  await pushStrip(page, strip({ times: [] }));
  await pushStrip(page, strip({ id: 7 }));
  await page.mouse.move(p.x + 1, p.y);
  assert.equal((await preview(page)).shown, false);

  await pushStrip(page);
  const cases = [
    [0.5, "http://prev.invalid/k/3.jpg", "0:04"],
    [0.29, "http://prev.invalid/k/2.jpg", "0:02"],
    [0.31, "http://prev.invalid/k/3.jpg", "0:04"],
    [0.95, "http://prev.invalid/k/5.jpg", "0:08"],
    [0, "http://prev.invalid/k/1.jpg", "0:00"],
  ];
  for (const [f, src, time] of cases) {
    p = await barPoint(page, f);
    await page.mouse.move(p.x, p.y);
    const s = await preview(page);
    assert.deepEqual([s.shown, s.src, s.time], [true, src, time], `at ${f}`);
  }
  // Kept inside the controls at both ends; hovering seeks nothing.
  let s = await preview(page);
  assert.ok(s.left >= 0 && s.left < 1, JSON.stringify(s));
  assert.equal(s.alt, "Key frame near this point");
  assert.equal(s.currentTime, 0);
  p = await barPoint(page, 1);
  await page.mouse.move(p.x, p.y);
  s = await preview(page);
  assert.ok(s.right >= 0 && s.right < 1, JSON.stringify(s));
  // Leaving the bar hides it.
  await page.mouse.move(p.x, p.y - 200);
  assert.equal((await preview(page)).shown, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("dragging the playhead or a trim handle shows previews and seeks the exact frame on release", async () => {
  const page = await open({ mivraVideoPreviews: { resolve: "started" } });
  await pushStrip(page);
  const from = await barPoint(page, 0.2);
  const to = await barPoint(page, 0.63);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  // While dragging: the preview of 6 s for 6.3 s, the playhead drawn there,
  // the player not yet moved.
  let s = await preview(page);
  assert.deepEqual([s.shown, s.src, s.time], [true, "http://prev.invalid/k/4.jpg", "0:06"]);
  assert.equal(s.currentTime, 0);
  const head = await page.evaluate(() => parseFloat(view.head.style.left));
  assert.ok(Math.abs(head - 63) < 1, String(head));
  await page.mouse.up();
  await page.waitForFunction(() => Math.abs(view.media.currentTime - 6.3) < 0.05 && !view.media.seeking);
  assert.equal(await page.evaluate(() => view.pendingSeek), null);

  // The trim's end handle: its preview follows the handle; the player is
  // put before the end on release, as without previews.
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  const h = await page.evaluate(() => {
    const b = view.the.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  });
  const end = await barPoint(page, 0.41);
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps: 3 });
  s = await preview(page);
  assert.deepEqual([s.shown, s.src, s.time], [true, "http://prev.invalid/k/3.jpg", "0:04"]);
  assert.ok(Math.abs(s.currentTime - 6.3) < 0.05, "no seek while dragging");
  await page.mouse.up();
  const te = await page.evaluate(() => view.te);
  assert.ok(Math.abs(te - 4.1) < 0.05, String(te));
  await page.waitForFunction((te) => Math.abs(view.media.currentTime) < 1e-6 || Math.abs(view.media.currentTime - (te - 0.05)) < 1e-3, te);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a new strip is asked for after an edit replaces the file", async () => {
  const page = await open({
    mivraVideoPreviews: { resolve: "started" },
    mivraTransformVideo: { resolve: "started" },
  });
  await pushStrip(page);
  await page.click(".vpane:not([hidden]) .vbtn.trim");
  await dragTrimHandle(page, "the", 0.4);
  await applyAndConfirm(page);
  await page.evaluate((u) => window.mivraTransformDone({ id: 1, status: "ok", name: "Mivra_1_e.mp4", url: u }),
    url("edited"));
  await canPlay(page);
  assert.deepEqual(await calls(page, "mivraVideoPreviews"), [[1], [1]]);
  // The old strip is gone until the new one comes.
  const p = await barPoint(page, 0.5);
  await page.mouse.move(p.x, p.y);
  assert.equal((await preview(page)).shown, false);
  await pushStrip(page, strip({ src: url("edited"), times: [0, 2] }));
  await page.mouse.move(p.x + 2, p.y);
  assert.equal((await preview(page)).src, "http://prev.invalid/k/2.jpg");
  await page.close();
});
