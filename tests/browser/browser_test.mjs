// The demo's page in a real browser (the system's Chromium, headless):
// serves the built page on a free port of 127.0.0.1 and checks what a person
// sees there against the native demo run headless with the same frames and
// keys: the canvas's pixels, byte for byte after the colour table, and the
// text panel, exactly the program's text.
//
//   node browser_test.mjs --web DIR --demo VELDO_DEMO [--assets DIR] [--page-shot FILE.png]
//
// DIR holds index.html, veldo-web.js, .wasm and .data; VELDO_DEMO is the
// native program and --assets the folder with its meshes and textures
// (default: the program's folder). --page-shot writes a picture of the page
// after the interactive run.
import { spawnSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, dirname, extname, join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

function fail(message) {
  console.error(`browser test: FAIL: ${message}`);
  process.exitCode = 1;
}

function options() {
  const o = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!o.web || !o.demo) throw new Error('usage: browser_test.mjs --web DIR --demo VELDO_DEMO');
  o.web = resolve(o.web);
  o.demo = resolve(o.demo);
  o.assets = resolve(o.assets ?? dirname(o.demo));
  return o;
}

function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {}
    }
  }
  throw new Error('no chromium on PATH');
}

// A static server for the page's folder on a free port.
function serve(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root)) return res.writeHead(403).end();
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// The RGBA pixels of an 8-bit indexed PNG, as the demo's screenshots are.
function decodeIndexedPng(bytes) {
  let pos = 8;
  let width = 0, height = 0, palette = null;
  const data = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('latin1', pos + 4, pos + 8);
    const body = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error('not an 8-bit indexed PNG');
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const indices = new Uint8Array(width * height);
  let prev = new Uint8Array(width);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    const row = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    const out = new Uint8Array(width);
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? out[x - 1] : 0, b = prev[x], c = x > 0 ? prev[x - 1] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[x] = (row[x] + p) & 255;
    }
    indices.set(out, y * width);
    prev = out;
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < indices.length; ++i) {
    const e = indices[i] * 3;
    rgba.set([palette[e], palette[e + 1], palette[e + 2], 255], i * 4);
  }
  return { width, height, rgba };
}

// The native demo run headless with a key script: its screenshot's pixels and its text.
function headless(o, keys, frames) {
  const dir = mkdtempSync(join(tmpdir(), 'veldo-browser-'));
  try {
    const shot = join(dir, 'shot.png');
    const args = ['--headless', '--screenshot', shot];
    if (frames) args.push('--frames', String(frames));
    if (keys) args.push('--keys', keys);
    const run = spawnSync(o.demo, args, { cwd: o.assets, stdio: ['ignore', 'pipe', 'pipe'] });
    if (run.status !== 0) throw new Error(`veldo-demo ${args.join(' ')}: ${run.stderr}`);
    return { ...decodeIndexedPng(readFileSync(shot)), text: run.stdout.toString() };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function canvasState(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const pixels = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
    return {
      state: canvas.dataset.state,
      frames: Number(canvas.dataset.frames),
      keys: canvas.dataset.keys,
      text: document.getElementById('text').textContent,
      pixels: Array.from(pixels),
    };
  });
}

// Waits until `test(arg)` holds in the page; fails with `what` after 10 s.
async function until(page, what, test, arg) {
  try {
    await page.waitForFunction(test, arg, { timeout: 10000 });
  } catch {
    throw new Error(`${what} (state '${await page.evaluate(
        () => JSON.stringify(document.getElementById('screen').dataset))}')`);
  }
}

function waitState(page, states) {
  return until(page, `the page never reached ${states.join(' or ')}`,
               (s) => s.includes(document.getElementById('screen').dataset.state), states);
}

const frameReached = (n) => Number(document.getElementById('screen').dataset.frames) >= n;
const keyRead = (k) => document.getElementById('screen').dataset.keys.includes(k);

function samePixels(what, seen, expected) {
  let differing = 0, first = -1;
  for (let i = 0; i < expected.length; ++i) {
    if (seen[i] !== expected[i]) {
      if (first < 0) first = i;
      ++differing;
    }
  }
  if (differing > 0) {
    const p = first >> 2;
    fail(`${what}: ${differing} of ${expected.length} canvas bytes differ from the headless ` +
         `screenshot, first at pixel (${p % 320}, ${p / 320 | 0})`);
  }
  return differing === 0;
}

function lit(pixels) {
  let n = 0;
  for (let i = 0; i < pixels.length; i += 4) n += pixels[i] | pixels[i + 1] | pixels[i + 2] ? 1 : 0;
  return n;
}

// The text up to the report is the program's own, as piped; the panel is the
// page's terminal, so the report starts on a fresh line there, as it does
// natively on a terminal. The report's figures come from the clock, so only
// its frames and its form are compared.
function sameText(what, seen, expected, frames) {
  const cut = expected.indexOf('There were: ');
  const before = expected.slice(0, cut) + '\n';
  const reportForm = new RegExp(
    `^There were: \\d+\\.\\d seconds and ${frames} frames\\n\\d+\\.\\d fps\\n$`);
  if (!seen.startsWith(before) || !reportForm.test(seen.slice(before.length))) {
    fail(`${what}: the text panel is not the program's text:\n${seen}\n-- expected --\n${expected}`);
  }
}

async function main() {
  const o = options();
  const server = await serve(o.web);
  const base = `http://127.0.0.1:${server.address().port}/`;
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await chromium.launch({ executablePath: findChromium(), args });
  const errors = [];
  // Room for the canvas at twice its size beside the text panel.
  const open = async (query) => {
    const page = await browser.newPage({ viewport: { width: 1300, height: 440 } });
    page.on('console', (m) => { if (m.type() === 'error') errors.push(`${query}: ${m.text()}`); });
    page.on('pageerror', (e) => errors.push(`${query}: ${e.message}`));
    await page.goto(base + query);
    return page;
  };
  try {
    // Scripted runs: the start key counts as pressed, the canvas keeps the
    // last frame. 't' in frame 10 rebuilds the palette, so a stale colour
    // table shows; without it the picture must differ.
    const pictures = {};
    for (const [keys, frames] of [['10:t', 40], ['', 40]]) {
      const query = `?frames=${frames}` + (keys ? `&keys=${keys}` : '');
      const page = await open(query);
      await waitState(page, ['ended', 'failed']);
      const seen = await canvasState(page);
      const expected = headless(o, keys, frames);
      if (seen.state !== 'ended') fail(`${query}: the run did not end: ${seen.text}`);
      if (lit(seen.pixels) < 1000) fail(`${query}: the canvas is (nearly) black`);
      samePixels(query, seen.pixels, expected.rgba);
      sameText(query, seen.text, expected.text, frames);
      pictures[query] = seen.pixels;
      await page.close();
    }
    if (!pictures['?frames=40'].some((v, i) => v !== pictures['?frames=40&keys=10:t'][i])) {
      fail("the key 't' in frame 10 did not change the picture");
    }

    // A person's run: the page waits for the start key, keys from the page
    // reach the loop, Esc shows the report. The keys the loop read, replayed
    // headless, give the same last frame.
    const page = await open('');
    await waitState(page, ['waiting']);
    let seen = await canvasState(page);
    if (!seen.text.endsWith('Hit any key to begin')) fail(`the page does not wait: ${seen.text}`);
    await page.waitForTimeout(200);
    if ((await canvasState(page)).state !== 'waiting') fail('the run began without a key');
    await page.keyboard.press('Enter');
    await until(page, 'no frames after the start key', frameReached, 5);
    await page.keyboard.press('e');
    await until(page, "the key 'e' did not reach the frame loop", keyRead, ':e');
    await until(page, 'the frames stopped', frameReached, 60);
    await page.keyboard.press('Escape');
    await waitState(page, ['ended']);
    seen = await canvasState(page);
    if (!/^\d+:e,\d+:esc$/.test(seen.keys)) fail(`keys read by the loop: '${seen.keys}'`);
    const expected = headless(o, seen.keys, 0);
    samePixels(`keys ${seen.keys}`, seen.pixels, expected.rgba);
    sameText(`keys ${seen.keys}`, seen.text, expected.text, seen.frames);
    // Scaled by a whole factor, without smoothing.
    const look = await page.evaluate(() => {
      const canvas = document.getElementById('screen');
      const box = canvas.getBoundingClientRect();
      return { width: box.width, height: box.height, rendering: getComputedStyle(canvas).imageRendering };
    });
    const factor = look.width / 320;
    if (!Number.isInteger(factor) || look.height !== 200 * factor || look.rendering !== 'pixelated') {
      fail(`the canvas is shown at ${look.width} x ${look.height}, ${look.rendering}`);
    }
    if (o['page-shot']) await page.screenshot({ path: o['page-shot'] });
    await page.close();

    // A click on the picture starts the run as a key does.
    const clicked = await open('');
    await waitState(clicked, ['waiting']);
    await clicked.click('#screen');
    await until(clicked, 'a click did not start the run', frameReached, 2);
    await clicked.keyboard.press('Escape');
    await waitState(clicked, ['ended']);
    await clicked.close();

    // A window too narrow for both: the text follows right under the picture
    // (wrapped flex lines must not share out the window's height).
    const narrow = await browser.newPage({ viewport: { width: 700, height: 900 } });
    narrow.on('pageerror', (e) => errors.push(`narrow: ${e.message}`));
    await narrow.goto(base);
    await waitState(narrow, ['waiting']);
    const stacked = await narrow.evaluate(() => {
      const picture = document.getElementById('screen').getBoundingClientRect();
      const text = document.getElementById('text').getBoundingClientRect();
      return { below: text.top - picture.bottom, width: picture.width };
    });
    if (stacked.width !== 640 || stacked.below < 0 || stacked.below > 24) {
      fail(`narrow window: canvas ${stacked.width} wide, text ${stacked.below} px below it`);
    }
    await narrow.close();

    for (const e of errors) fail(`console: ${e}`);
  } finally {
    await browser.close();
    server.close();
  }
  if (!process.exitCode) console.log('browser test: passed (scripted runs, keys from the page, report)');
}

main().catch((e) => {
  fail(e.stack ?? String(e));
});
