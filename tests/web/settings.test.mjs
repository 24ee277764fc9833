// The settings page with stubbed bindings: boot, lists, device push, the
// FFmpeg field, tabs, save and cancel, and the key-cap capture.
import assert from "node:assert/strict";
import { test } from "node:test";
import { booted, usePages } from "./harness.mjs";

const pages = usePages();

const stored = {
  language: "en",
  autostart: true,
  hotkeyScreenshot: "Ctrl+Shift+S",
  hotkeyVideo: "Ctrl+Shift+V",
  fps: 50,
  codec: "libx265",
  ffmpegPath: "/usr/bin/ffmpeg",
  audio: true,
  audioDevice: "out-2",
  mic: false,
  micDevice: "in-1",
  profile: "compact",
  publishKind: "",
  publishFolder: "",
  publishLinkPrefix: "",
  publishUrl: "",
  publishMethod: "POST",
  publishField: "file",
  publishHeaders: "",
  publishLinkFrom: "body",
  timerSeconds: 5,
  hotkeyWholeScreen: "",
  hotkeyLastRegion: "Alt+F7",
};

const meta = {
  languages: [
    { code: "ru", name: "Русский" },
    { code: "en", name: "English" },
  ],
  fpsOptions: [15, 24, 30, 48, 60, 50],
  codecs: [
    { value: "libx264", label: "H.264 (libx264)" },
    { value: "libx265", label: "H.265 (libx265)" },
    { value: "mpeg4", label: "MPEG-4" },
  ],
  audioDevices: [{ value: "", label: "Default" }],
  micDevices: [{ value: "", label: "Default" }],
  profiles: [
    { value: "speed", label: "Speed" },
    { value: "balanced", label: "Balanced" },
    { value: "compact", label: "Compact" },
  ],
};

function settingsPage(settings = stored, more = {}) {
  return pages.open("/settings", {
    mivraGetMeta: { resolve: meta },
    mivraGetSettings: { resolve: settings },
    mivraFFmpegStatus: { resolve: { found: true, version: "6.1.1" } },
    ...more,
  });
}

const calls = (page, name) =>
  page.evaluate((name) => window.__log.filter((e) => e.what === name).map((e) => e.args), name);

const selected = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ["language", "fps", "codec", "profile", "audioDevice", "micDevice"].map((id) => [
        id,
        { value: $(id).value, disabled: $(id).disabled, count: $(id).options.length },
      ]),
    ),
  );

async function saveRecord(page) {
  await page.click("#save");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraClose"));
  const saved = await calls(page, "mivraSaveSettings");
  assert.equal(saved.length, 1);
  return saved[0][0];
}

test("boot fills every field from the stored settings and the metadata", async () => {
  const page = await settingsPage();
  await booted(page);
  const s = await selected(page);
  assert.deepEqual(s.language, { value: "en", disabled: false, count: 2 });
  // 50 Hz stored on a 60 Hz display: listed last and still selected.
  assert.deepEqual(s.fps, { value: "50", disabled: false, count: 6 });
  assert.equal(await page.evaluate(() => $("fps").options[5].textContent), "50");
  assert.equal(s.codec.value, "libx265");
  assert.equal(s.profile.value, "compact");
  // Devices are not there yet: the default entry shows; mic is off.
  assert.deepEqual(s.audioDevice, { value: "", disabled: false, count: 1 });
  assert.deepEqual(s.micDevice, { value: "", disabled: true, count: 1 });
  assert.deepEqual(
    await page.evaluate(() => [$("autostart").checked, $("audio").checked, $("mic").checked, $("ffmpeg").value]),
    [true, true, false, "/usr/bin/ffmpeg"],
  );
  assert.equal(await page.getAttribute("#hkShot", "data-combo"), "Ctrl+Shift+S");
  assert.deepEqual(await page.$$eval("#hkShot > *", (els) => els.map((e) => `${e.className}:${e.textContent}`)), [
    "kc:Ctrl",
    "kc-plus:+",
    "kc:Shift",
    "kc-plus:+",
    "kc:S",
  ]);
  assert.deepEqual(await calls(page, "mivraLoadAudioDevices"), [[]]);
  // After "mivra-ready" the FFmpeg status is read for the field's path.
  await page.waitForFunction(() => $("ffStatus").textContent !== "");
  assert.deepEqual(await calls(page, "mivraFFmpegStatus"), [["/usr/bin/ffmpeg"]]);
  assert.deepEqual(await page.evaluate(() => [$("ffStatus").className, $("ffStatus").textContent]), [
    "ff-status ok",
    "ffmpeg found \u00b7 6.1.1",
  ]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("texts come from the dictionary, with English where a name is missing", async () => {
  const page = await settingsPage(stored, {
    mivraI18n: { resolve: { title: "Настройки", save2: "Сохранить", autostartRun: "Launch at login", hkHint: "Press" } },
  });
  await booted(page);
  assert.equal(await page.title(), "Настройки");
  assert.equal(await page.textContent("#save"), "Сохранить");
  assert.equal(await page.textContent("#l-autostart"), "Launch at login");
  assert.equal(await page.textContent("#cancel"), "Cancel");
  assert.equal(await page.textContent("#g-hotkeys"), "Hotkeys");
  assert.equal(await page.getAttribute("#ffPick", "title"), "Choose file");
  await page.evaluate(() => renderKeys($("hkVid"), ""));
  assert.equal(await page.$eval("#hkVid", (el) => el.innerHTML), '<span class="kc-empty">Press</span>');
  await page.close();
});

test("unknown stored values select nothing, the list shows its first option and saving stores it", async () => {
  const odd = { ...stored, language: "de", codec: "vp9", audioDevice: "gone", mic: true, micDevice: "in-9" };
  const page = await settingsPage(odd);
  await booted(page);
  // The devices arrive, but neither remembered one is among them.
  await page.evaluate(() =>
    window.mivraAudioDevices({
      outputs: [
        { value: "", label: "Default" },
        { value: "out-1", label: "Speakers" },
      ],
      inputs: [
        { value: "", label: "Default" },
        { value: "in-1", label: "Headset" },
      ],
    }),
  );
  const s = await selected(page);
  assert.equal(s.language.value, "ru");
  assert.equal(s.codec.value, "libx264");
  assert.deepEqual(s.audioDevice, { value: "", disabled: false, count: 2 });
  assert.deepEqual(s.micDevice, { value: "", disabled: false, count: 2 });
  const rec = await saveRecord(page);
  assert.equal(rec.language, "ru");
  assert.equal(rec.codec, "libx264");
  assert.equal(rec.audioDevice, "");
  assert.equal(rec.micDevice, "");
  await page.close();
});

test("the device push selects the devices remembered at boot", async () => {
  const page = await settingsPage({ ...stored, mic: true });
  await booted(page);
  // The user picks another entry first; the push still restores the stored one.
  await page.evaluate(() => {
    window.mivraAudioDevices({
      outputs: [
        { value: "", label: "Default" },
        { value: "out-1", label: "Speakers" },
        { value: "out-2", label: "HDMI" },
      ],
      inputs: [
        { value: "", label: "Default" },
        { value: "in-1", label: "Headset" },
      ],
    });
  });
  const s = await selected(page);
  assert.deepEqual(s.audioDevice, { value: "out-2", disabled: false, count: 3 });
  assert.deepEqual(s.micDevice, { value: "in-1", disabled: false, count: 2 });
  assert.deepEqual(await page.$$eval("#audioDevice option", (o) => o.map((x) => x.textContent)), [
    "Default",
    "Speakers",
    "HDMI",
  ]);
  await page.close();
});

test("toggles disable their device lists whenever they change", async () => {
  const page = await settingsPage();
  await booted(page);
  await page.click("#tab-video");
  await page.click("label.switch:has(#audio)");
  await page.click("label.switch:has(#mic)");
  assert.deepEqual(await page.evaluate(() => [$("audioDevice").disabled, $("micDevice").disabled]), [true, false]);
  await page.close();
});

test("save sends the twelve fields and the publishing ones as edited, then closes", async () => {
  const page = await settingsPage();
  await booted(page);
  await page.selectOption("#language", "ru");
  await page.click("#tab-video");
  await page.selectOption("#fps", "24");
  await page.selectOption("#profile", "speed");
  await page.fill("#ffmpeg", "  C:\\ff\\ffmpeg.exe ");
  const rec = await saveRecord(page);
  assert.deepEqual(rec, {
    language: "ru",
    autostart: true,
    hotkeyScreenshot: "Ctrl+Shift+S",
    hotkeyVideo: "Ctrl+Shift+V",
    fps: 24,
    codec: "libx265",
    ffmpegPath: "  C:\\ff\\ffmpeg.exe ",
    audio: true,
    audioDevice: "",
    mic: false,
    micDevice: "",
    profile: "speed",
    publishKind: "",
    publishFolder: "",
    publishLinkPrefix: "",
    publishUrl: "",
    publishMethod: "POST",
    publishField: "file",
    publishHeaders: "",
    publishLinkFrom: "body",
    hotkeyWholeScreen: "",
    hotkeyLastRegion: "Alt+F7",
    timerSeconds: 5,
  });
  // Closing comes only after the save call.
  const order = await page.evaluate(() =>
    window.__log.map((e) => e.what).filter((w) => w === "mivraSaveSettings" || w === "mivraClose"),
  );
  assert.deepEqual(order, ["mivraSaveSettings", "mivraClose"]);
  await page.close();
});

test("a key-cap field without a combo attribute saves an empty string", async () => {
  const page = await settingsPage();
  await booted(page);
  await page.evaluate(() => $("hkVid").removeAttribute("data-combo"));
  assert.equal((await saveRecord(page)).hotkeyVideo, "");
  await page.close();
});

test("cancel closes without saving", async () => {
  const page = await settingsPage();
  await booted(page);
  await page.click("#cancel");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraClose"));
  assert.deepEqual(await calls(page, "mivraSaveSettings"), []);
  await page.close();
});

test("failing metadata stops the boot with texts shown and no values", async () => {
  const page = await settingsPage(stored, { mivraGetMeta: { reject: "error" } });
  await booted(page);
  assert.equal(await page.textContent("#save"), "Save");
  assert.equal(await page.evaluate(() => document.body.classList.contains("loading")), false);
  assert.deepEqual(await page.evaluate(() => [$("language").options.length, $("ffmpeg").value]), [0, ""]);
  assert.deepEqual(await calls(page, "mivraLoadAudioDevices"), []);
  await page.close();
});

// What Save does now, awaited to its end; the record it sent, or none.
async function trySave(page) {
  await page.evaluate(() => save());
  return calls(page, "mivraSaveSettings");
}

test("Save stays disabled and sends nothing when the metadata or the settings failed to load", async () => {
  const cases = [
    ["metadata rejected", { mivraGetMeta: { reject: "error" } }],
    ["settings rejected", { mivraGetSettings: { reject: "error" } }],
    ["both rejected", { mivraGetMeta: { reject: "error" }, mivraGetSettings: { reject: "error" } }],
    ["no settings record", { mivraGetSettings: { resolve: null } }],
    ["no metadata record", { mivraGetMeta: { resolve: "error" } }],
  ];
  for (const [name, answers] of cases) {
    const page = await settingsPage(stored, answers);
    await booted(page);
    assert.equal(await page.evaluate(() => $("save").disabled), true, name);
    // Clicked anyway (the button takes no click), and its handler run directly.
    await page.click("#save", { force: true });
    assert.deepEqual(await trySave(page), [], name);
    assert.deepEqual(await calls(page, "mivraClose"), [], name);
    // Cancel still closes the window.
    await page.click("#cancel");
    await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraClose"));
    await page.close();
  }
});

test("Save is disabled while the metadata or the settings are pending, enabled once both are there", async () => {
  for (const pending of ["mivraGetMeta", "mivraGetSettings"]) {
    const page = await settingsPage(stored, { [pending]: { hold: true } });
    // Both were asked for; one has answered.
    await page.waitForFunction(
      () =>
        window.__log.some((e) => e.what === "mivraGetMeta") &&
        window.__log.some((e) => e.what === "mivraGetSettings") &&
        window.__held !== undefined,
    );
    assert.equal(await page.evaluate(() => $("save").disabled), true, pending);
    assert.deepEqual(await trySave(page), [], pending);
    await page.evaluate(
      ([name, answer]) => window.__held[name].resolve(answer),
      [pending, pending === "mivraGetMeta" ? meta : stored],
    );
    await booted(page);
    assert.equal(await page.evaluate(() => $("save").disabled), false, pending);
    // The stored devices are not among the default-only lists.
    assert.deepEqual(await saveRecord(page), { ...stored, audioDevice: "", micDevice: "" }, pending);
    await page.close();
  }
});

test("the FFmpeg buttons fill the field and refresh the status", async () => {
  const page = await settingsPage(stored, {
    mivraFindFFmpeg: { resolve: "/opt/ffmpeg" },
    mivraPickFFmpeg: { resolve: "" },
    mivraFFmpegStatus: { resolve: { found: false, version: "" } },
  });
  await booted(page);
  await page.click("#tab-video");
  await page.click("#ffAuto");
  await page.waitForFunction(() => window.__log.filter((e) => e.what === "mivraFFmpegStatus").length === 2);
  assert.equal(await page.inputValue("#ffmpeg"), "/opt/ffmpeg");
  assert.deepEqual(await page.evaluate(() => [$("ffStatus").className, $("ffStatus").textContent]), [
    "ff-status err",
    "ffmpeg not found",
  ]);
  // A cancelled dialog changes nothing but still refreshes.
  await page.click("#ffPick");
  await page.waitForFunction(() => window.__log.filter((e) => e.what === "mivraFFmpegStatus").length === 3);
  assert.equal(await page.inputValue("#ffmpeg"), "/opt/ffmpeg");
  // Typing commits on leaving the field.
  await page.fill("#ffmpeg", "/x/ffmpeg");
  await page.click("#l-fps");
  await page.waitForFunction(() => window.__log.filter((e) => e.what === "mivraFFmpegStatus").length === 4);
  assert.deepEqual((await calls(page, "mivraFFmpegStatus")).at(-1), ["/x/ffmpeg"]);
  await page.close();
});

test("pure rules: the status line and the option match", async () => {
  const page = await settingsPage();
  await booted(page);
  const r = await page.evaluate(() => {
    const t = { found: "F", missing: "M" };
    return [
      ffStatusView({ found: true, version: "" }, t),
      ffStatusView({ found: true, version: "7.0" }, t),
      ffStatusView(null, t),
      matchIndex([{ value: 30 }, { value: 50 }], "50"),
      matchIndex([{ value: "a" }], "b"),
      settingsRecord({ fps: "060" }).fps,
    ];
  });
  assert.deepEqual(r, [
    { cls: "ok", text: "F" },
    { cls: "ok", text: "F \u00b7 7.0" },
    { cls: "err", text: "M" },
    1,
    -1,
    60,
  ]);
  await page.close();
});

test("tabs show one panel and hide the action bar on About", async () => {
  const page = await settingsPage();
  await booted(page);
  const state = () =>
    page.evaluate(() => ({
      active: [...document.querySelectorAll(".settings-tab.active")].map((t) => t.id),
      shown: ["interface", "video", "about"].filter((n) => !$("panel-" + n).hidden),
      actions: !$("settings-actions").hidden,
    }));
  assert.deepEqual(await state(), { active: ["tab-interface"], shown: ["interface"], actions: true });
  await page.click("#tab-about");
  assert.deepEqual(await state(), { active: ["tab-about"], shown: ["about"], actions: false });
  await page.click("#tab-video");
  assert.deepEqual(await state(), { active: ["tab-video"], shown: ["video"], actions: true });
  await page.close();
});

// ---- Key-cap capture ----

test("key naming and capture steps for a table of key events", async () => {
  const page = await settingsPage();
  await booted(page);
  const cases = [
    [{ keyCode: 83, ctrlKey: true, shiftKey: true }, "down", { combo: "Ctrl+Shift+S" }],
    [{ keyCode: 83, shiftKey: true, ctrlKey: true, altKey: true, metaKey: true }, "down", { combo: "Ctrl+Shift+Alt+Win+S" }],
    [{ keyCode: 101, ctrlKey: true }, "down", { combo: "Ctrl+5" }], // keypad 5
    [{ keyCode: 96 }, "down", { combo: "0" }],
    [{ keyCode: 48, altKey: true }, "down", { combo: "Alt+0" }],
    [{ keyCode: 120 }, "down", { combo: "F9" }],
    [{ keyCode: 135, metaKey: true }, "down", { combo: "Win+F24" }],
    [{ keyCode: 44, ctrlKey: true }, "up", { combo: "Ctrl+PrtSc" }],
    [{ keyCode: 44 }, "up", { combo: "PrtSc" }],
    [{ keyCode: 27, ctrlKey: true }, "down", { restore: true }],
    [{ keyCode: 8 }, "down", { pending: [] }], // Backspace has no name
    [{ keyCode: 46, ctrlKey: true }, "down", { pending: ["Ctrl"] }], // Delete neither
    [{ keyCode: 17, ctrlKey: true }, "down", { pending: ["Ctrl"] }],
    [{ keyCode: 16, ctrlKey: true, shiftKey: true }, "down", { pending: ["Ctrl", "Shift"] }],
    [{ keyCode: 13 }, "down", { pending: [] }],
    [{ keyCode: 83, ctrlKey: true }, "up", { pending: ["Ctrl"] }], // releases never end a capture, but PrtSc
    [{ keyCode: 136 }, "down", { pending: [] }],
  ];
  const got = await page.evaluate((cases) => cases.map(([ev, phase]) => captureStep(ev, phase)), cases);
  assert.deepEqual(
    got,
    cases.map((c) => c[2]),
  );
  await page.close();
});

test("capturing in the real field: focus, modifiers, a key, Escape, blur", async () => {
  const page = await settingsPage();
  await booted(page);
  const caps = () => page.$$eval("#hkShot > *", (els) => els.map((e) => `${e.className}:${e.textContent}`));
  const combo = () => page.getAttribute("#hkShot", "data-combo");
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);

  await page.click("#hkShot");
  assert.deepEqual(await caps(), ["kc kc-pending:\u2026"]);
  assert.equal(await page.evaluate(() => $("hkShot").classList.contains("capturing")), true);
  await page.keyboard.down("Control");
  await page.keyboard.down("Shift");
  assert.deepEqual(await caps(), ["kc:Ctrl", "kc-plus:+", "kc:Shift", "kc-plus:+", "kc kc-pending:\u2026"]);
  await page.keyboard.press("KeyK");
  await page.keyboard.up("Shift");
  await page.keyboard.up("Control");
  assert.equal(await combo(), "Ctrl+Shift+K");
  assert.deepEqual(await caps(), ["kc:Ctrl", "kc-plus:+", "kc:Shift", "kc-plus:+", "kc:K"]);
  assert.notEqual(await focused(), "hkShot");

  // Escape keeps the previous string; so does leaving the field.
  await page.click("#hkShot");
  await page.keyboard.press("Backspace");
  assert.deepEqual(await caps(), ["kc kc-pending:\u2026"]);
  await page.keyboard.press("Escape");
  assert.equal(await combo(), "Ctrl+Shift+K");
  assert.notEqual(await focused(), "hkShot");
  await page.click("#hkShot");
  await page.keyboard.down("Alt");
  await page.click("#l-hkVid");
  await page.keyboard.up("Alt");
  assert.equal(await combo(), "Ctrl+Shift+K");
  assert.equal(await page.evaluate(() => $("hkShot").classList.contains("capturing")), false);

  // Print Screen arrives only as a release.
  await page.click("#hkVid");
  await page.evaluate(() => {
    const ev = (type) =>
      new KeyboardEvent(type, { keyCode: 44, key: "PrintScreen", ctrlKey: true, bubbles: true, cancelable: true });
    $("hkVid").dispatchEvent(ev("keyup"));
  });
  assert.equal(await page.getAttribute("#hkVid", "data-combo"), "Ctrl+PrtSc");
  // A keypad digit saves as the main-row digit.
  // (Playwright's Numpad7 is Home with Num Lock off, so the event is made here.)
  await page.click("#hkVid");
  await page.evaluate(() =>
    $("hkVid").dispatchEvent(new KeyboardEvent("keydown", { keyCode: 103, key: "7", location: 3, bubbles: true })),
  );
  const rec = await saveRecord(page);
  assert.equal(rec.hotkeyScreenshot, "Ctrl+Shift+K");
  assert.equal(rec.hotkeyVideo, "7");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the timer's delay and the optional hotkeys: shown, captured, cleared and saved", async () => {
  const page = await settingsPage(stored, { mivraI18n: { resolve: { timerSeconds: "{n} с", hkHint: "Press" } } });
  await booted(page);
  assert.deepEqual(
    await page.$$eval("#timerSeconds option", (os) => os.map((o) => `${o.value}:${o.textContent}:${o.selected}`)),
    ["3:3 с:false", "5:5 с:true", "10:10 с:false"],
  );
  // Empty by default: the hint, as in any empty field.
  assert.equal(await page.$eval("#hkWhole", (el) => el.innerHTML), '<span class="kc-empty">Press</span>');
  assert.equal(await page.getAttribute("#hkLast", "data-combo"), "Alt+F7");
  assert.equal(await page.getAttribute("#hkLast", "title"), "Backspace or Delete clears the combination");

  await page.click("#hkWhole");
  await page.keyboard.down("Control");
  await page.keyboard.down("Shift");
  await page.keyboard.press("KeyF");
  await page.keyboard.up("Shift");
  await page.keyboard.up("Control");
  assert.equal(await page.getAttribute("#hkWhole", "data-combo"), "Ctrl+Shift+F");
  // Backspace empties an optional field; in the screenshot's it is no key.
  await page.click("#hkLast");
  await page.keyboard.press("Delete");
  assert.equal(await page.getAttribute("#hkLast", "data-combo"), "");
  await page.click("#hkShot");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Escape");
  assert.equal(await page.getAttribute("#hkShot", "data-combo"), "Ctrl+Shift+S");

  await page.selectOption("#timerSeconds", "10");
  const rec = await saveRecord(page);
  assert.equal(rec.hotkeyWholeScreen, "Ctrl+Shift+F");
  assert.equal(rec.hotkeyLastRegion, "");
  assert.equal(rec.timerSeconds, 10);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a combination another field holds is refused and the line names that field", async () => {
  const page = await settingsPage(stored, { mivraI18n: { resolve: { hkVideo: "Запись видео" } } });
  await booted(page);
  const status = () => page.evaluate(() => [$("hkStatus").className, $("hkStatus").textContent]);
  const capture = async (id, mods, key) => {
    await page.click(`#${id}`);
    for (const m of mods) await page.keyboard.down(m);
    await page.keyboard.press(key);
    for (const m of [...mods].reverse()) await page.keyboard.up(m);
  };
  await capture("hkWhole", ["Control", "Shift"], "KeyV");
  assert.equal(await page.getAttribute("#hkWhole", "data-combo"), "");
  assert.deepEqual(await status(), ["ff-status err", "Already used for \u201cЗапись видео\u201d"]);
  // The screenshot's and the video's are checked against each other too.
  await capture("hkShot", ["Alt"], "F7");
  assert.equal(await page.getAttribute("#hkShot", "data-combo"), "Ctrl+Shift+S");
  assert.deepEqual(await status(), ["ff-status err", "Already used for \u201cLast region again\u201d"]);
  // A free one is taken and the line goes.
  await capture("hkWhole", ["Control", "Shift"], "KeyF");
  assert.equal(await page.getAttribute("#hkWhole", "data-combo"), "Ctrl+Shift+F");
  assert.deepEqual(await status(), ["ff-status", ""]);
  // Giving a field its own combination again is no clash.
  await capture("hkVid", ["Control", "Shift"], "KeyV");
  assert.equal(await page.getAttribute("#hkVid", "data-combo"), "Ctrl+Shift+V");
  assert.deepEqual(await status(), ["ff-status", ""]);
  await page.close();
});

test("pure rules: the same combination in other spellings", async () => {
  const page = await settingsPage();
  await booted(page);
  const others = [
    { name: "shot", combo: "ctrl + shift + s" },
    { name: "video", combo: "" },
    { name: "whole", combo: "Super+F05" },
    { name: "last", combo: "Control+PrintScreen" },
  ];
  const cases = [
    ["Ctrl+Shift+S", "shot"],
    ["Shift+Ctrl+S", "shot"],
    ["S+Shift+Ctrl", "shot"],
    ["Ctrl+S", ""],
    ["Ctrl+Shift+S+Alt", ""],
    ["Win+F5", "whole"],
    ["Meta+F5", "whole"],
    ["Ctrl+PrtSc", "last"],
    ["", ""], // an empty field clashes with no other empty one
    ["Ctrl+Shift", ""], // no key, nothing registered
  ];
  const got = await page.evaluate(
    ({ cases, others }) => cases.map(([combo]) => hotkeyClash(combo, others)),
    { cases, others },
  );
  assert.deepEqual(
    got,
    cases.map((c) => c[1]),
  );
  await page.close();
});

// The publishing tab: the stored destination fills it; Save asks the native
// side first (with the token typed) and stays open, on the tab, with the
// reason when it says no; Test shows the link or the error pushed back.
test("publishing: filled from the store, checked before saving, tested", async () => {
  const upload = {
    ...stored,
    publishKind: "upload",
    publishUrl: "https://up.example.test/api",
    publishMethod: "PUT",
    publishField: "file",
    publishHeaders: "Authorization: Bearer {token}",
    publishLinkFrom: "data.url",
  };
  const page = await settingsPage(upload, {
    mivraPublishStore: { resolve: { available: true, hasToken: true } },
    mivraPreparePublishing: { resolve: "No credential store here" },
    mivraPublishTest: { resolve: "started" },
    mivraI18n: { resolve: { pubTokenKept: "A token is kept" } },
  });
  await booted(page);
  await page.click("#tab-publish");
  const shown = await page.evaluate(() => ({
    kind: $("pubKind").value,
    upload: !$("pubUploadFields").hidden,
    folder: !$("pubFolderFields").hidden,
    field: !$("pubFieldRow").hidden,
    link: $("pubLinkFrom").value,
    path: $("pubJsonPath").value,
    kept: $("pubToken").placeholder,
  }));
  assert.deepEqual(shown, {
    kind: "upload", upload: true, folder: false, field: false, link: "json", path: "data.url", kept: "A token is kept",
  });

  await page.fill("#pubToken", "s3cret");
  await page.click("#tab-video");
  await page.click("#save");
  await page.waitForFunction(() => $("pubStatus").textContent === "No credential store here");
  assert.equal(await page.evaluate(() => !$("panel-publish").hidden), true);
  assert.deepEqual(await calls(page, "mivraSaveSettings"), []);
  assert.deepEqual(await calls(page, "mivraClose"), []);
  const [[checked]] = await calls(page, "mivraPreparePublishing");
  assert.deepEqual(checked, {
    token: "s3cret",
    publishKind: "upload",
    publishFolder: "",
    publishLinkPrefix: "",
    publishUrl: "https://up.example.test/api",
    publishMethod: "PUT",
    publishField: "file",
    publishHeaders: "Authorization: Bearer {token}",
    publishLinkFrom: "data.url",
  });

  await page.selectOption("#pubLinkFrom", "location");
  assert.equal(await page.evaluate(() => $("pubJsonRow").hidden), true);
  await page.click("#pubTest");
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraPublishTest"));
  assert.equal((await calls(page, "mivraPublishTest"))[0][0].publishLinkFrom, "location");
  await page.evaluate(() => mivraPublishTestDone({ ok: true, link: "https://img.test/t.png", error: "" }));
  assert.equal(await page.textContent("#pubStatus"), "https://img.test/t.png");
  await page.evaluate(() => mivraPublishTestDone({ ok: false, link: "", error: "The server answered 401" }));
  assert.equal(await page.textContent("#pubStatus"), "The server answered 401");

  // With the destination accepted, the save goes through.
  await page.selectOption("#pubKind", "");
  assert.equal(await page.evaluate(() => $("pubUploadFields").hidden && $("pubTestRow").hidden), true);
  await page.evaluate(() => {
    window.mivraPreparePublishing = () => Promise.resolve("");
  });
  const rec = await saveRecord(page);
  assert.equal(rec.publishKind, "");
  assert.deepEqual(page.errors, []);
  await page.close();
});
