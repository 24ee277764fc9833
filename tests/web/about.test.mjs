// The about view, standalone (/about) and in the settings page's About tab:
// filling, the update button, and update events pushed as the program would.
import assert from "node:assert/strict";
import { test } from "node:test";
import { booted, usePages } from "./harness.mjs";

const pages = usePages();

const about = {
  title: "О программе",
  name: "Mivra",
  version: "1.0.1",
  icon: "appicon",
  tagline: "Screenshots and screen recording",
  madeIn: "Made in Kazan, 2026",
  update: "Check for updates",
  features: ["One", "Two", "Three", "Four"],
};

const view = (page) =>
  page.evaluate(() => ({
    logo: $("logo").getAttribute("src"),
    alt: $("logo").alt,
    name: $("name").textContent,
    tagline: $("tagline").textContent,
    version: $("version").textContent,
    madeIn: $("madeIn").textContent,
    features: [...$("features").children].map((li) => li.textContent),
    button: { text: $("update").textContent, disabled: $("update").disabled, hidden: $("update").hidden },
    spinner: !!$("update").querySelector(".btn-spinner"),
    box: !$("updBox").hidden,
    fill: $("updFill").style.width,
    meta: $("updMeta").textContent,
    msg: { text: $("updateMsg").textContent, cls: [...$("updateMsg").classList].sort().join(" ") },
  }));

const push = (page, ev) => page.evaluate((ev) => window.mivraUpdateEvent(ev), ev);

for (const route of ["/about", "/settings"]) {
  test(`${route}: the view is filled from the about record`, async () => {
    const page = await pages.open(route, { mivraAbout: { resolve: about } });
    await booted(page);
    const v = await view(page);
    assert.equal(v.logo, "appicon");
    assert.equal(v.alt, "Mivra");
    assert.equal(v.version, "v1.0.1");
    assert.equal(v.madeIn, "Made in Kazan, 2026");
    assert.deepEqual(v.features, ["One", "Two", "Three", "Four"]);
    assert.deepEqual(v.button, { text: "Check for updates", disabled: false, hidden: false });
    assert.equal(await page.getAttribute("#update", "data-label"), "Check for updates");
    assert.equal(v.box, false);
    // Only the standalone page takes its title from the record.
    assert.equal(await page.title(), route === "/about" ? "О программе" : "Settings");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test(`${route}: a failing mivraAbout leaves a working view with fallbacks`, async () => {
    const page = await pages.open(route, {
      mivraAbout: { reject: "error" },
      mivraCheckUpdate: { resolve: "busy" },
    });
    await booted(page);
    const v = await view(page);
    assert.deepEqual([v.logo, v.name, v.version, v.tagline, v.madeIn, v.features, v.button.text], [
      null,
      "Mivra",
      "v",
      "",
      "",
      [],
      "Check for updates",
    ]);
    if (route === "/about") assert.equal(await page.title(), "About");
    else await page.click("#tab-about");
    await page.click("#update");
    await page.waitForFunction(() => !$("update").disabled);
    assert.equal((await view(page)).button.text, "Check for updates");
    await page.close();
  });

  test(`${route}: the package's build shows its note instead of the update button`, async () => {
    const note = "Installed from a package: updates come with the system's package manager";
    const page = await pages.open(route, { mivraAbout: { resolve: { ...about, packaged: note } } });
    await booted(page);
    if (route === "/settings") await page.click("#tab-about");
    const v = await view(page);
    assert.equal(v.button.hidden, true);
    assert.equal(await page.isVisible("#update"), false);
    assert.deepEqual(v.msg, { text: note, cls: "about-updmsg show" });
    assert.equal(await page.isVisible("#updateMsg"), true);
    assert.equal(v.box, false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test("clicking sends force only with Shift, waits with a spinner after 'started'", async () => {
  const page = await pages.open("/about", {
    mivraAbout: { resolve: about },
    mivraCheckUpdate: { resolve: "started" },
  });
  await booted(page);
  await page.click("#update");
  await page.click("#update", { modifiers: ["Shift"], force: true });
  const args = await page.evaluate(() => window.__log.filter((e) => e.what === "mivraCheckUpdate").map((e) => e.args));
  // The second click hit a disabled button: nothing was sent.
  assert.deepEqual(args, [[false]]);
  const v = await view(page);
  assert.deepEqual(v.button, { text: "", disabled: true, hidden: false });
  assert.equal(v.spinner, true);
  await page.close();

  const shifted = await pages.open("/about", { mivraCheckUpdate: { resolve: "started" } });
  await booted(shifted);
  await shifted.click("#update", { modifiers: ["Shift"] });
  assert.deepEqual(
    await shifted.evaluate(() => window.__log.filter((e) => e.what === "mivraCheckUpdate").map((e) => e.args)),
    [[true]],
  );
  await shifted.close();
});

test("'busy', a failing call and a missing binding all restore the button at once, without a message", async () => {
  for (const answers of [{ mivraCheckUpdate: { resolve: "busy" } }, { mivraCheckUpdate: { reject: "error" } }, null]) {
    const page = await pages.open("/settings", { mivraAbout: { resolve: about }, ...answers });
    if (!answers) await page.evaluate(() => delete window.mivraCheckUpdate);
    await booted(page);
    await page.click("#tab-about");
    // An earlier result message goes when the button is clicked again.
    await push(page, { phase: "done", status: "error", message: "old" });
    await page.click("#update");
    await page.waitForFunction(() => !$("update").disabled);
    const v = await view(page);
    assert.deepEqual(v.button, { text: "Check for updates", disabled: false, hidden: false }, JSON.stringify(answers));
    assert.deepEqual(v.msg, { text: "", cls: "about-updmsg" });
    assert.equal(v.box, false);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test("each event phase draws the view as it should", async () => {
  const page = await pages.open("/about", {
    mivraAbout: { resolve: about },
    mivraCheckUpdate: { resolve: "started" },
  });
  await booted(page);
  await page.click("#update");

  await push(page, { phase: "start", message: "Downloading update…" });
  let v = await view(page);
  assert.deepEqual([v.button.hidden, v.button.disabled, v.box, v.fill, v.meta], [
    true,
    true,
    true,
    "0%",
    "Downloading update…",
  ]);

  await push(page, { phase: "progress", pct: 42, speed: "1.5 MB/s", done: 42, total: 100, message: "Downloading update…" });
  v = await view(page);
  assert.deepEqual([v.fill, v.meta], ["42%", "Downloading update… 42% \u00b7 1.5 MB/s"]);

  // No declared size: the speed alone.
  await push(page, { phase: "progress", pct: 0, speed: "800 KB/s", done: 5, total: -1, message: "Downloading update…" });
  assert.equal((await view(page)).meta, "Downloading update… 800 KB/s");
  await push(page, { phase: "progress", pct: 7, total: 100 });
  assert.equal((await view(page)).meta, "7%");

  await push(page, { phase: "restart", pct: 100, message: "Restarting…" });
  v = await view(page);
  assert.deepEqual([v.button.hidden, v.box, v.fill, v.meta], [true, true, "100%", "Restarting…"]);

  await push(page, { phase: "done", status: "uptodate", message: "You have the latest version" });
  v = await view(page);
  assert.deepEqual(v.button, { text: "Check for updates", disabled: false, hidden: false });
  assert.equal(v.box, false);
  assert.deepEqual(v.msg, { text: "You have the latest version", cls: "about-updmsg show" });

  await push(page, { phase: "done", status: "error", message: "Could not check for updates" });
  assert.deepEqual((await view(page)).msg, { text: "Could not check for updates", cls: "about-updmsg err show" });
  // A progress event after a result hides the message again.
  await push(page, { phase: "progress", pct: 1, total: 10 });
  assert.equal((await view(page)).msg.cls, "about-updmsg err");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("pure rules: the progress text", async () => {
  const page = await pages.open("/about");
  await booted(page);
  const got = await page.evaluate(() =>
    [
      {},
      { total: 100 },
      { total: 100, pct: 5 },
      { total: 0, pct: 5, speed: "1 KB/s" },
      { total: 100, pct: 50, speed: "2 MB/s" },
      { message: "M", total: -1 },
    ].map((ev) => [updateProgressText(ev), updateMetaText(ev)]),
  );
  assert.deepEqual(got, [
    ["", ""],
    ["0%", "0%"],
    ["5%", "5%"],
    ["1 KB/s", "1 KB/s"],
    ["50% \u00b7 2 MB/s", "50% \u00b7 2 MB/s"],
    ["", "M"],
  ]);
  await page.close();
});
