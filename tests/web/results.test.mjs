// The results page: tabs, image view, actions and the close dialog, with the
// native side stubbed.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { booted, rgbPng, usePages } from "./harness.mjs";

// Pictures of known sizes in the served history folder: PNG files, the only
// pictures it serves.
const sizes = { small: [300, 200], large: [3000, 2000], wide: [1600, 400] };

// A plain red RGB PNG of w×h pixels.
function redPng(w, h) {
  return rgbPng(w, h, () => [0xcc, 0x33, 0x33]);
}

const pages = usePages({
  history: "mivra-results-page-",
  async fill(folder) {
    for (const [name, [w, h]] of Object.entries(sizes)) {
      await writeFile(path.join(folder, name + ".png"), redPng(w, h));
    }
  },
});

function item(id, file = "small", video = false) {
  return { id, name: `Mivra_${id}.${video ? "mp4" : "png"}`, video, url: `${pages.url}/hist/${file}.png` };
}

// A destination the user has agreed to already.
const published = { available: true, place: "up.example.test", confirmed: true };

async function open(answers = {}, viewport = { width: 1000, height: 720 }, clock = false) {
  const p = await pages.open("/results", answers);
  await p.setViewportSize(viewport);
  // The page hears of the new size in its next rendering step, before that
  // step's animation frames: wait for one so no refit lands mid-test.
  await p.waitForFunction((v) => innerWidth === v.width && innerHeight === v.height, viewport);
  await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (clock) await p.clock.install();
  await booted(p);
  return p;
}

const state = (page) =>
  page.evaluate(() => ({
    tabs: [...document.querySelectorAll("#tabs .tab")].map((t) => t.querySelector(".name").textContent),
    active: document.querySelector("#tabs .tab.active .name")?.textContent ?? null,
    panes: document.querySelectorAll("#panes .pane").length,
    visiblePanes: [...document.querySelectorAll("#panes .pane")].filter((p) => !p.hidden).length,
    empty: !$("empty").hidden,
    emptyText: $("empty").textContent,
    actions: !$("actions").hidden,
    saveAll: !$("saveAll").hidden,
  }));

const calls = (page, name) =>
  page.evaluate((name) => window.__log.filter((e) => e.what === name).map((e) => e.args), name);

const hud = (page) => page.evaluate(() => ($("hud").hidden ? null : $("hud").textContent));

// The visible picture once its zoom transition has ended.
async function settled(page) {
  await page.waitForFunction(() => {
    const img = document.querySelector("#panes .pane:not([hidden]) img");
    return img && img.getAnimations().length === 0;
  });
}

async function waitHud(page) {
  await page.waitForFunction(() => !$("hud").hidden);
  return hud(page);
}

test("word forms follow Russian and English rules", async () => {
  const page = await open();
  const got = await page.evaluate(() => {
    const ru = "скриншот|скриншота|скриншотов";
    const pick = (n) => wordForm(n, ru, "ru");
    return {
      first: [1, 21, 101].map(pick),
      second: [2, 3, 4, 22, 23, 24].map(pick),
      third: [5, 11, 12, 13, 14, 15, 20, 25, 30, 111, 112, 113, 114].map(pick),
      video: [1, 2, 5].map((n) => wordForm(n, "видео", "ru")),
      en: [1, 2, 0].map((n) => wordForm(n, "screenshot|screenshots", "en")),
      enSingle: wordForm(3, "video", "en"),
      counts: openCounts(
        [{ video: false }, { video: true }, { video: true }, { video: true }],
        "screenshot|screenshots",
        "video|videos",
        "en",
      ),
      noWords: openCounts([{ video: false }, { video: false }], "", "", "en"),
    };
  });
  assert.deepEqual(got.first, Array(3).fill("скриншот"));
  assert.deepEqual(got.second, Array(6).fill("скриншота"));
  assert.deepEqual(got.third, Array(13).fill("скриншотов"));
  assert.deepEqual(got.video, ["видео", "видео", "видео"]);
  assert.deepEqual(got.en, ["screenshot", "screenshots", "screenshots"]);
  assert.equal(got.enSingle, "video");
  assert.equal(got.counts, "1 screenshot, 3 videos");
  assert.equal(got.noWords, "2 ");
  await page.close();
});

test("fit, zoom limits and the anchor point", async () => {
  const page = await open();
  const r = await page.evaluate(() => {
    const small = fitView(1000, 600, 300, 200);
    const large = fitView(1000, 600, 3000, 2000);
    const tiny = fitView(30, 30, 300, 200);
    let v = Object.assign({}, large);
    const step = zoomView(v, 1.15, 100, 50, 1000, 600);
    // The image point under (100, 50) before and after.
    const before = [(100 - v.tx) / v.scale, (50 - v.ty) / v.scale];
    const after = [(100 - step.tx) / step.scale, (50 - step.ty) / step.scale];
    for (let i = 0; i < 200; i++) v = Object.assign(v, zoomView(v, 1.15, 500, 300, 1000, 600));
    const maxed = v.scale;
    for (let i = 0; i < 200; i++) v = Object.assign(v, zoomView(v, 1 / 1.15, 500, 300, 1000, 600));
    const mined = v.scale;
    const outside = zoomView(large, 2, 5000, -1, 1000, 600);
    const centre = zoomView(large, 2, 500, 300, 1000, 600);
    return { small, large, tiny, step, before, after, maxed, mined, outside, centre };
  });
  assert.deepEqual(r.small, { fit: 1, min: 0.2, max: 8, scale: 1, tx: 350, ty: 200 });
  assert.equal(r.large.scale, 0.28); // (600 - 40) / 2000
  assert.equal(r.large.ty, 20);
  assert.ok(Math.abs(r.large.min - 0.056) < 1e-12);
  assert.equal(r.large.max, 8);
  assert.equal(r.tiny.scale, 1); // no room at all: never flipped
  assert.ok(Math.abs(r.step.scale - 0.28 * 1.15) < 1e-12);
  assert.ok(Math.abs(r.before[0] - r.after[0]) < 1e-9 && Math.abs(r.before[1] - r.after[1]) < 1e-9);
  assert.equal(r.maxed, 8);
  assert.ok(Math.abs(r.mined - 0.056) < 1e-12);
  assert.deepEqual(r.outside, r.centre);
  await page.close();
});

test("boot selects the newest of three items and shows its size and zoom", async () => {
  const page = await open({ mivraGetItems: { resolve: [item(1), item(2, "wide"), item(3, "large")] } });
  let s = await state(page);
  assert.deepEqual(s.tabs, ["Mivra_1.png", "Mivra_2.png", "Mivra_3.png"]);
  assert.equal(s.active, "Mivra_3.png");
  assert.equal(s.panes, 1); // panes are built when first shown
  const vp = await page.evaluate(() => [$("viewport").clientWidth, $("viewport").clientHeight]);
  const fit = Math.min((vp[0] - 40) / 3000, (vp[1] - 40) / 2000, 1);
  assert.equal(await waitHud(page), `3000×2000 · ${Math.round(fit * 100)}%`);

  // The larger image sits inside a 20 px margin, the small one at 100 %, centred.
  await settled(page);
  const box = await page.evaluate(() => {
    const r = document.querySelector("#panes .pane:not([hidden]) img").getBoundingClientRect();
    const v = $("viewport").getBoundingClientRect();
    return { left: r.left - v.left, top: r.top - v.top, right: v.right - r.right, bottom: v.bottom - r.bottom };
  });
  assert.ok(Math.min(box.left, box.top, box.right, box.bottom) >= 19, JSON.stringify(box));
  assert.ok(Math.abs(Math.min(box.left, box.top) - 20) <= 1.5, JSON.stringify(box));

  await page.click("#tabs .tab >> nth=0");
  assert.equal(await waitHud(page), "300×200 · 100%");
  await settled(page);
  const centred = await page.evaluate(() => {
    const p = [...document.querySelectorAll("#panes .pane")].find((e) => !e.hidden);
    const r = p.querySelector("img").getBoundingClientRect();
    const v = $("viewport").getBoundingClientRect();
    return [r.left - v.left + r.width / 2 - v.width / 2, r.top - v.top + r.height / 2 - v.height / 2];
  });
  assert.ok(Math.abs(centred[0]) <= 1.5 && Math.abs(centred[1]) <= 1.5, String(centred));
  s = await state(page);
  assert.equal(s.panes, 2);
  assert.equal(s.visiblePanes, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a wheel step zooms by 1.15 around the pointer and the HUD click fits again", async () => {
  const page = await open({ mivraGetItems: { resolve: [item(1, "large")] } });
  await waitHud(page);
  const read = () =>
    page.evaluate(() => ({ scale: view.scale, tx: view.tx, ty: view.ty, fit: view.fit }));
  // What the page saw when each wheel step arrived: its view and the pointer
  // in viewport terms. A late layout change (the window's first resize) can
  // refit the picture between any read of ours and the step itself.
  await page.evaluate(() => {
    window.seenAtWheel = [];
    window.addEventListener(
      "wheel",
      (e) => {
        const r = $("viewport").getBoundingClientRect();
        seenAtWheel.push({ scale: view.scale, tx: view.tx, ty: view.ty, ax: e.clientX - r.left, ay: e.clientY - r.top });
      },
      { capture: true },
    );
  });
  const vpBox = await page.evaluate(() => {
    const r = $("viewport").getBoundingClientRect();
    return { x: r.left, y: r.top };
  });
  await page.mouse.move(vpBox.x + 300, vpBox.y + 200);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => seenAtWheel.length === 1 && view.scale !== seenAtWheel[0].scale);
  const v1 = await read();
  const [w0] = await page.evaluate(() => seenAtWheel);
  assert.ok(Math.abs(v1.scale / w0.scale - 1.15) < 1e-9);
  assert.ok(Math.abs((w0.ax - w0.tx) / w0.scale - (w0.ax - v1.tx) / v1.scale) < 1e-6);
  assert.ok(Math.abs((w0.ay - w0.ty) / w0.scale - (w0.ay - v1.ty) / v1.scale) < 1e-6);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => seenAtWheel.length === 2 && view.scale !== seenAtWheel[1].scale);
  const [, w1] = await page.evaluate(() => seenAtWheel);
  assert.ok(Math.abs((await read()).scale * 1.15 - w1.scale) < 1e-9);

  // Panning moves the picture with the pointer.
  const before = await read();
  await page.mouse.down();
  await page.mouse.move(vpBox.x + 340, vpBox.y + 225);
  await page.mouse.up();
  const panned = await read();
  assert.deepEqual([panned.tx - before.tx, panned.ty - before.ty], [40, 25]);

  await page.click("#hud");
  const [reset, fitted] = await page.evaluate(() => {
    const vp = $("viewport");
    const f = fitView(vp.clientWidth, vp.clientHeight, view.nw, view.nh);
    return [{ scale: view.scale, tx: view.tx, ty: view.ty }, { scale: f.scale, tx: f.tx, ty: f.ty }];
  });
  assert.deepEqual(reset, fitted);
  await page.close();
});

test("closing tabs: the next one moves in, the last one leaves the empty state", async () => {
  const page = await open({ mivraGetItems: { resolve: [item(1), item(2), item(3)] } });
  await page.click("#tabs .tab >> nth=1");
  await page.click("#tabs .tab.active .x");
  let s = await state(page);
  assert.deepEqual(s.tabs, ["Mivra_1.png", "Mivra_3.png"]);
  assert.equal(s.active, "Mivra_3.png");
  // Middle button on a tab closes it.
  await page.click("#tabs .tab >> nth=0", { button: "middle" });
  s = await state(page);
  assert.deepEqual(s.tabs, ["Mivra_3.png"]);
  await page.click("#tabs .tab .x");
  s = await state(page);
  assert.deepEqual(s, {
    tabs: [],
    active: null,
    panes: 0,
    visiblePanes: 0,
    empty: true,
    emptyText: "No open files",
    actions: false,
    saveAll: false,
  });
  assert.equal(await hud(page), null);
  // The native side is never told.
  assert.deepEqual(await calls(page, "mivraConfirmClose"), []);
  await page.close();
});

test("the 65th tab drops the oldest tab and its pane and is selected", async () => {
  const page = await open({ mivraGetItems: { resolve: [item(1)] } });
  await page.evaluate(() => {
    for (let i = 2; i <= 65; i++) {
      mivraAddItem({ id: i, name: `Mivra_${i}.png`, video: false, url: items[0].url });
    }
  });
  const s = await state(page);
  assert.equal(s.tabs.length, 64);
  assert.equal(s.tabs[0], "Mivra_2.png");
  assert.equal(s.active, "Mivra_65.png");
  assert.equal(s.panes, 64); // each added tab was shown once; the first tab's pane is gone
  assert.equal(await page.evaluate(() => panes.has(1)), false);
  // A push of an item the page already lists only selects it.
  await page.evaluate(() => mivraAddItem({ id: 10, name: "Mivra_10.png", video: false, url: "" }));
  assert.equal((await state(page)).tabs.length, 64);
  assert.equal((await state(page)).active, "Mivra_10.png");
  await page.close();
});

test("tab names are plain text", async () => {
  const evil = { id: 1, name: '<img src=x onerror="window.__pwned=1">', video: false, url: "" };
  const page = await open({ mivraGetItems: { resolve: [evil] } });
  assert.equal((await state(page)).tabs[0], evil.name);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test("feedback bubbles: texts and the 1.8 s hide that a new action restarts", async () => {
  const page = await open(
    {
      mivraGetItems: { resolve: [item(7)] },
      mivraSave: { resolve: "canceled" },
      mivraCopy: { resolve: "copied" },
      mivraPublish: { resolve: "error" },
      mivraPublishInfo: { resolve: published },
    },
    undefined,
    true,
  );
  const bubble = () => page.evaluate(() => ($("popover").hidden ? null : $("popover").textContent));
  await page.click("#btnSave");
  await page.waitForFunction(() => $("popover").textContent === "Canceled");
  assert.deepEqual(await calls(page, "mivraSave"), [[7]]);
  await page.clock.runFor(1000);
  assert.equal(await bubble(), "Canceled");
  await page.click("#btnCopy");
  await page.waitForFunction(() => $("popover").textContent === "Copied");
  await page.clock.runFor(1000); // 2 s after the first, 1 s after the second
  assert.equal(await bubble(), "Copied");
  await page.clock.runFor(900);
  assert.equal(await bubble(), null);

  await page.click("#btnPublish");
  await page.waitForFunction(() => $("popover").textContent === "Error");
  // Placed above its button, inside the window.
  const pos = await page.evaluate(() => {
    // Its laid-out box: the pop-in animation moves it for a moment.
    const p = $("popover");
    const b = $("btnPublish").getBoundingClientRect();
    const top = parseFloat(p.style.top);
    const left = parseFloat(p.style.left);
    return { gap: b.top - (top + p.offsetHeight), centre: left + p.offsetWidth / 2 - (b.left + b.width / 2) };
  });
  assert.ok(Math.abs(pos.gap - 10) < 1 && Math.abs(pos.centre) < 1, JSON.stringify(pos));
  await page.close();
});

test("a rejected action shows the error bubble", async () => {
  const page = await open({ mivraGetItems: { resolve: [item(1)] }, mivraSave: { reject: "boom" } });
  await page.click("#btnSave");
  await page.waitForFunction(() => $("popover").textContent === "Error");
  await page.close();
});

// The archive is written whole or not at all; the bubble at Save all says
// which, and says nothing when nothing was listed (no dialog opened).
test("Save all: saved, canceled, error, rejected, and no bubble for nothing listed", async () => {
  const cases = [
    { answer: { resolve: "saved" }, shown: "Saved" },
    { answer: { resolve: "canceled" }, shown: "Canceled" },
    { answer: { resolve: "error" }, shown: "Error" },
    { answer: { reject: "gone" }, shown: "Error" },
    { answer: { resolve: null }, shown: null },
  ];
  for (const c of cases) {
    const page = await open({ mivraGetItems: { resolve: [item(1)] }, mivraSaveAll: c.answer });
    await page.click("#saveAll");
    await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraSaveAll"));
    if (c.shown) {
      await page.waitForFunction((t) => !$("popover").hidden && $("popover").textContent === t, c.shown);
    } else {
      // The bubble shown while the dialog is open goes once the answer is in.
      await page.waitForFunction(() => $("popover").hidden);
    }
    assert.deepEqual(page.errors, [], JSON.stringify(c));
    await page.close();
  }
});

test("shortcuts: Ctrl+S, C and U only, and none while the close dialog is open", async () => {
  const page = await open({
    mivraGetItems: { resolve: [item(4), item(5, "video", true)] },
    mivraPublishInfo: { resolve: published },
  });
  await page.click("#tabs .tab >> nth=0");
  await page.keyboard.press("Control+Shift+KeyS");
  await page.keyboard.press("Control+Alt+KeyC");
  await page.keyboard.press("Control+KeyX");
  await page.keyboard.press("Control+KeyS");
  await page.keyboard.press("Control+KeyC");
  await page.keyboard.press("Control+KeyU");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraPublish"));
  assert.deepEqual(await calls(page, "mivraSave"), [[4]]);
  assert.deepEqual(await calls(page, "mivraCopy"), [[4]]);
  assert.deepEqual(await calls(page, "mivraPublish"), [[4]]);

  await page.evaluate(() => mivraRequestClose());
  await page.keyboard.press("Control+KeyS");
  // The dialog's own keys are handled, so the Ctrl+S before them was seen too.
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => $("closeModal").hidden), true);
  assert.deepEqual(await calls(page, "mivraSave"), [[4]]);
  await page.close();
});

test("close dialog: counts in both languages, Cancel, Escape and Enter", async () => {
  const ru = {
    lang: "ru",
    closeBody: "Открыто: {n}.",
    wShot: "скриншот|скриншота|скриншотов",
    wVid: "видео",
    closeYes: "Закрыть",
  };
  const list = (shots, videos) => [
    ...Array.from({ length: shots }, (_, i) => item(i + 1)),
    ...Array.from({ length: videos }, (_, i) => item(100 + i, "small", true)),
  ];
  for (const [shots, videos, want] of [
    [22, 0, "Открыто: 22 скриншота."],
    [12, 1, "Открыто: 12 скриншотов, 1 видео."],
  ]) {
    const page = await open({ mivraI18n: { resolve: ru }, mivraGetItems: { resolve: list(shots, videos) } });
    await page.evaluate(() => mivraRequestClose());
    assert.equal(await page.textContent("#cmBody"), want);
    assert.equal(await page.evaluate(() => document.activeElement.id), "cmNo");
    await page.close();
  }

  const page = await open({ mivraGetItems: { resolve: list(1, 3) } });
  await page.evaluate(() => mivraRequestClose());
  assert.equal(await page.textContent("#cmBody"), "1 , 3 ");
  await page.click("#cmNo");
  assert.equal(await page.evaluate(() => $("closeModal").hidden), true);
  await page.evaluate(() => mivraRequestClose());
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => $("closeModal").hidden), true);
  assert.deepEqual(await calls(page, "mivraConfirmClose"), []);
  await page.evaluate(() => mivraRequestClose());
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraConfirmClose"));
  await page.close();

  const en = await open({
    mivraI18n: { resolve: { closeBody: "{n} open.", wShot: "screenshot|screenshots", wVid: "video|videos" } },
    mivraGetItems: { resolve: list(1, 3) },
  });
  await en.evaluate(() => mivraRequestClose());
  assert.equal(await en.textContent("#cmBody"), "1 screenshot, 3 videos open.");
  await en.close();
});

test("a close request with no tabs closes at once, without the dialog", async () => {
  const page = await open();
  assert.equal((await state(page)).empty, true);
  await page.evaluate(() => mivraRequestClose());
  assert.equal(await page.evaluate(() => $("closeModal").hidden), true);
  assert.deepEqual(await calls(page, "mivraConfirmClose"), [[]]);
  await page.close();
});

test("a failing item fetch shows the empty state", async () => {
  const page = await open({ mivraGetItems: { reject: "error" } });
  const s = await state(page);
  assert.equal(s.empty, true);
  assert.equal(s.actions, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// No destination: no button and no Ctrl+U. A new one asks once, naming the
// place (Escape cancels, Enter confirms); the bubble shows the percent, then
// the outcome the native side pushes.
test("publishing: offered only with a destination, asked once, progress and outcome", async () => {
  const cases = [
    { info: null, offered: false },
    { info: { available: false, place: "", confirmed: false }, offered: false },
    { info: { available: true, place: "/srv/www", confirmed: false }, offered: true },
  ];
  for (const c of cases) {
    const page = await open({
      mivraGetItems: { resolve: [item(3)] },
      mivraPublishInfo: { resolve: c.info },
      mivraPublish: { resolve: "started" },
    });
    assert.equal(await page.evaluate(() => !$("btnPublish").hidden), c.offered, JSON.stringify(c.info));
    if (!c.offered) {
      await page.keyboard.press("Control+KeyU");
      await page.keyboard.press("Control+KeyS"); // seen after the Ctrl+U
      await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraSave"));
      assert.deepEqual(await calls(page, "mivraPublish"), []);
      assert.equal(await page.evaluate(() => $("pubModal").hidden), true);
      await page.close();
      continue;
    }
    await page.keyboard.press("Control+KeyU");
    await page.waitForFunction(() => !$("pubModal").hidden);
    assert.equal(await page.evaluate(() => $("pmTitle").textContent), "Publish to /srv/www?");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => $("pubModal").hidden), true);
    assert.deepEqual(await calls(page, "mivraPublish"), []);

    await page.keyboard.press("Control+KeyU");
    await page.waitForFunction(() => !$("pubModal").hidden);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraPublish"));
    assert.deepEqual(await calls(page, "mivraPublish"), [[3]]);
    await page.evaluate(() => mivraPublishProgress({ id: 3, percent: 42.7 }));
    assert.equal(await page.evaluate(() => $("popover").textContent), "Publishing\u2026 42%");
    await page.evaluate(() => mivraPublishProgress({ id: 9, percent: 80 })); // another item's
    assert.equal(await page.evaluate(() => $("popover").textContent), "Publishing\u2026 42%");
    await page.evaluate(() => mivraPublishDone({ id: 3, ok: false, error: "The server answered 503" }));
    assert.equal(await page.evaluate(() => $("popover").textContent), "The server answered 503");

    // Asked once: the next publish starts at once.
    await page.click("#btnPublish");
    await page.waitForFunction(() => window.__log.filter((e) => e.what === "mivraPublish").length === 2);
    assert.equal(await page.evaluate(() => $("pubModal").hidden), true);
    await page.evaluate(() => mivraPublishDone({ id: 3, ok: true, error: "" }));
    assert.equal(await page.evaluate(() => $("popover").textContent), "Done, link copied to clipboard");
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
