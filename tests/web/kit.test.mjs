// The page kit (common.js) and the theme's loading state, in every page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { booted, usePages } from "./harness.mjs";

const pages = usePages();

const readyLog = (page) => page.evaluate(() => window.__log.filter((e) => e.what === "event" || e.what === "mivraReady"));

for (const route of ["/results", "/settings", "/about"]) {
  test(`${route} boots once: shown, then "mivra-ready", then mivraReady`, async () => {
    const page = await pages.open(route);
    await booted(page);
    await page.waitForLoadState("load");
    assert.deepEqual(await readyLog(page), [
      { what: "event", loading: false },
      { what: "mivraReady", args: [], loading: false },
    ]);
    // Fully visible once the fade-in is over.
    await page.waitForFunction(() => getComputedStyle(document.body).opacity === "1", null, { timeout: 2000 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test("pages boot with English texts when the text table fails", async () => {
  const page = await pages.open("/results", { mivraI18n: { reject: "error" } });
  await booted(page);
  assert.equal(await page.title(), "Editor");
  assert.equal(await page.textContent("#btnCopy"), "Copy");
  await page.close();
});

// Runs mivraBoot in a loaded page with a fresh log and the body loading
// again; `kind` picks the initializer.
async function bootWith(page, kind) {
  return page.evaluate(async (kind) => {
    window.__log.length = 0;
    document.body.classList.add("loading");
    const seen = {};
    const inits = {
      ok: async () => {
        seen.loading = document.body.classList.contains("loading");
        seen.opacity = getComputedStyle(document.body).opacity;
      },
      rejects: async () => {
        await null;
        throw new Error("boom");
      },
      throws: () => {
        throw new Error("sync boom");
      },
    };
    let outcome;
    try {
      await mivraBoot(inits[kind]);
      outcome = "resolved";
    } catch (e) {
      outcome = "rejected: " + e.message;
    }
    return { outcome, seen, loading: document.body.classList.contains("loading") };
  }, kind);
}

test("the initializer runs while the page is loading and invisible", async () => {
  const page = await pages.open("/settings");
  await booted(page);
  const r = await bootWith(page, "ok");
  assert.deepEqual(r, { outcome: "resolved", seen: { loading: true, opacity: "0" }, loading: false });
  await page.close();
});

test("a failing initializer still shows the page and calls mivraReady, then fails the boot", async () => {
  const page = await pages.open("/settings");
  await booted(page);
  for (const [kind, outcome] of [
    ["rejects", "rejected: boom"],
    ["throws", "rejected: sync boom"],
  ]) {
    const r = await bootWith(page, kind);
    assert.equal(r.outcome, outcome, kind);
    assert.equal(r.loading, false, kind);
    assert.deepEqual(
      await readyLog(page),
      [
        { what: "event", loading: false },
        { what: "mivraReady", args: [], loading: false },
      ],
      kind,
    );
  }
  await page.close();
});

test("a rejected mivraReady does not fail the boot", async () => {
  const page = await pages.open("/about", { mivraReady: { reject: "error" } });
  await booted(page);
  assert.equal((await bootWith(page, "ok")).outcome, "resolved");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a once listener of mivra-ready runs exactly once per load", async () => {
  const page = await pages.open("/about");
  await page.addInitScript(() => {
    window.__onceRuns = 0;
    window.addEventListener("mivra-ready", () => window.__onceRuns++, { once: true });
  });
  await page.reload();
  await booted(page);
  assert.equal(await page.evaluate(() => window.__onceRuns), 1);
  await page.close();
});

test("$ finds an element by id, or nothing", async () => {
  const page = await pages.open("/results");
  await booted(page);
  assert.deepEqual(await page.evaluate(() => [$("saveAll").id, $("nope")]), ["saveAll", null]);
  await page.close();
});
