// What the page tests share: the program's own web server, a headless
// Chromium with a fresh profile, and pages whose native bindings are stubs.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { crc32, deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));

// Every binding a page may call. Each stub records its call and answers
// null unless the test gives another answer.
export const bindingNames = [
  "mivraReady", "mivraI18n", "mivraGetItems", "mivraSave", "mivraCopy", "mivraPublish", "mivraSaveAll",
  "mivraTransformVideo", "mivraConfirmClose", "mivraAbout", "mivraCheckUpdate", "mivraGetMeta",
  "mivraLoadAudioDevices", "mivraGetSettings", "mivraSaveSettings", "mivraFindFFmpeg", "mivraPickFFmpeg",
  "mivraFFmpegStatus", "mivraClose", "mivraMarkupPrefs", "mivraSaveMarkupPrefs", "mivraVideoPreviews",
  "mivraPublishInfo", "mivraPublishStore", "mivraPreparePublishing", "mivraPublishTest",
];

const defaultAnswers = {
  mivraI18n: { resolve: {} },
  mivraGetItems: { resolve: [] },
  mivraAbout: { resolve: {} },
};

// Starts serve_pages (built with the Linux preset) and reads its address;
// /hist/ serves historyDir when given.
export async function startServer(historyDir) {
  const program = process.env.MIVRA_SERVE_PAGES ?? path.join(here, "../../build/linux/tests/serve_pages");
  const child = spawn(program, historyDir ? [historyDir] : [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once("error", reject);
    exited.then((code) => reject(new Error(`serve_pages ended with ${code} before serving`)));
    lines.once("line", resolve);
  });
  return {
    url,
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

// The page server and the browser of one test file: started before its
// tests and stopped after them. With `history`, the file's pictures and
// clips go to a folder of their own made with that name prefix, which
// `fill(folder)` fills before the server serves it at /hist/ and which goes
// at the end. The tests open pages with `open(route, answers)` and find the
// server at `url`.
export function usePages({ history, fill } = {}) {
  let server;
  let browser;
  let folder;
  before(async () => {
    if (history) {
      folder = await mkdtemp(path.join(tmpdir(), history));
      await fill?.(folder);
    }
    server = await startServer(folder);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });
  return {
    get url() {
      return server.url;
    },
    open: (route, answers) => openPage(browser, server.url + route, answers),
  };
}

export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), "mivra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.MIVRA_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Runs before any script of the page: defines each binding as a stub that
// returns a promise, and records in window.__log, in order, every stub call
// and every "mivra-ready" event together with whether the body was still
// loading at that moment.
function installStubs({ names, answers }) {
  const log = [];
  window.__log = log;
  const loading = () => (document.body ? document.body.classList.contains("loading") : null);
  for (const name of names) {
    window[name] = (...args) => {
      log.push({ what: name, args, loading: loading() });
      const answer = answers[name] ?? { resolve: null };
      if ("hold" in answer) {
        // Settled later by the test through window.__held[name].
        return new Promise((resolve, reject) => {
          window.__held = window.__held || {};
          window.__held[name] = { resolve, reject };
        });
      }
      return "reject" in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.resolve);
    };
  }
  window.addEventListener("mivra-ready", () => log.push({ what: "event", loading: loading() }));
}

// A new tab on `url` with stubbed bindings; `answers` maps a binding's name
// to {resolve: value}, {reject: text} or {hold: true} (the call stays
// pending until the test settles it through window.__held[name]). Page
// errors are collected in page.errors.
async function openPage(browser, url, answers = {}) {
  const page = await browser.context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.addInitScript(installStubs, { names: bindingNames, answers: { ...defaultAnswers, ...answers } });
  await page.goto(url);
  return page;
}

export async function booted(page) {
  await page.waitForFunction(() => window.__log.some((e) => e.what === "mivraReady"));
}

// An RGB PNG of w×h pixels (8 bits, no interlace) whose pixel at x, y is
// pixel(x, y), an [r, g, b] array.
export function rgbPng(w, h, pixel) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) row.set(pixel(x, y), 1 + x * 3);
    rows.push(row);
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([
    signature, chunk("IHDR", head), chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0)),
  ]);
}
