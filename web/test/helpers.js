'use strict';
// What the browser suite's files share: the page served and opened in
// headless Chromium, files dropped on it, its links and messages read
// back, its players watched, and the native programs (and the suite's
// fixtures, which web_fixtures writes from the programs' own test
// builders) run for what the page must make.
//
// Environment: TH02_SITE and TH02_SINGLE (the two forms of the page),
// TH02_NATIVE_BIN (the build tree of the native programs and of
// web_fixtures), TH02_SAMPLE (the sample archive), TH02_ARTIFACTS (where
// the screenshot goes), TH02_SOUNDFONT (the site's SoundFont),
// TH02_PMD_SONGS (a folder of real PMD songs, th02_*.M, read when it is
// there), and CHROMIUM (the browser; else the first of chromium,
// chromium-browser, google-chrome on PATH).
const { before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const fflate = require('fflate');

const env = (name) => {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value;
};
const SITE = env('TH02_SITE');
const SINGLE = env('TH02_SINGLE');
const NATIVE = env('TH02_NATIVE_BIN');
const SAMPLE = env('TH02_SAMPLE');
const ARTIFACTS = env('TH02_ARTIFACTS');
const SOUNDFONT = env('TH02_SOUNDFONT');
// Real PMD songs, read from there when they are there; never copied.
const PMD_SONGS = process.env.TH02_PMD_SONGS;

const program = (relative) => {
  const file = path.join(NATIVE, relative);
  assert.ok(fs.existsSync(file), `${file} is missing: build the native programs first (cmake --build build/default)`);
  return file;
};
const VARNOX = program('extractor/VARNOX');
const RCPCONV = program('converter/rcpconv');
const RCP2SMF = program('sequencer/rcp2smf');
const PMD2WAV = program('pmd2wav/pmd2wav');
const FIXTURES = program('web/web_fixtures');

function findBrowser() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  assert.fail('no Chromium found: set CHROMIUM or put chromium on PATH');
}

function filesOf(dir) {
  const files = new Map();
  for (const name of fs.readdirSync(dir).sort()) files.set(name, fs.readFileSync(path.join(dir, name)));
  return files;
}

// What the native programs write from the sample: VARNOX's music files,
// each MMD's RCP file, each RCP file's MIDI file, by name.
function nativeOutputs(dir) {
  execFileSync(VARNOX, [SAMPLE], { cwd: dir });
  for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.MMD'))) {
    execFileSync(RCPCONV, [name], { cwd: dir });
  }
  for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.RCP'))) {
    execFileSync(RCP2SMF, [name], { cwd: dir });
  }
  return filesOf(dir);
}

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// The site, served on 127.0.0.1 from a port the system picks.
function serve(root) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// What a file's tests share, set before its first test: its own folder
// (`work`), the sample's files as the native programs make them
// (`native`), the suite's fixtures, the site's address (`base`).
const suite = { work: null, native: null, base: null };
let server;
let browser;

before(async () => {
  suite.work = fs.mkdtempSync(path.join(os.tmpdir(), 'th02-web-'));
  fs.mkdirSync(path.join(suite.work, 'native'));
  suite.native = nativeOutputs(path.join(suite.work, 'native'));
  assert.ok(suite.native.size >= 4, `the sample made only ${[...suite.native.keys()]}`);
  fs.mkdirSync(path.join(suite.work, 'fixtures'));
  execFileSync(FIXTURES, [path.join(suite.work, 'fixtures')]);
  server = await serve(path.resolve(SITE));
  suite.base = `http://127.0.0.1:${server.address().port}/`;
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(suite.work, 'profile')}`,
    // The songs play without a click first; headless, to no speaker.
    '--autoplay-policy=no-user-gesture-required',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findBrowser(), headless: true, args, pipe: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (suite.work) fs.rmSync(suite.work, { recursive: true, force: true });
});

// A fixture web_fixtures wrote, by its name: its path, or its bytes.
const fixturePath = (name) => path.join(suite.work, 'fixtures', name);
const fixture = (name) => fs.readFileSync(fixturePath(name));

// A folder of the test's own, under the file's.
const folder = (prefix) => fs.mkdtempSync(path.join(suite.work, `${prefix}-`));

// Errors each page wrote to its console, checked when it is closed.
const consoleErrors = new WeakMap();

// The page at `url` (the site's by default), once its converters are ready.
async function openPage(url = suite.base) {
  const page = await browser.newPage();
  const errors = [];
  consoleErrors.set(page, errors);
  await page.setViewport({ width: 1100, height: 900 });
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`${url}: ${m.text()}`); });
  page.on('pageerror', (e) => errors.push(`${url}: ${e.message}`));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return page;
}

// Closes the page, which must have written no error to its console.
async function closePage(page) {
  await page.close();
  assert.deepEqual(consoleErrors.get(page), [], 'errors on the console');
}

// Files dropped on the drop box, as a user drags them there.
async function dropFiles(page, files) {
  const payload = files.map(({ name, bytes }) => ({ name, data: Buffer.from(bytes).toString('base64') }));
  await page.evaluate((items) => {
    const transfer = new DataTransfer();
    for (const { name, data } of items) {
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    }
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, payload);
  await waitUntilIdle(page);
}

// Files picked with the file chooser.
async function pickFiles(page, paths) {
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
  await waitUntilIdle(page);
}

const waitUntilIdle = (page) => page.waitForSelector('body[data-idle="true"]', { timeout: 60000 });

const card = (name) => `#results section.file[data-name="${name}"]`;

// The bytes behind a URL of the page, read in the page.
async function bytesAt(page, href) {
  const data = await page.evaluate(async (url) => {
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, href);
  return Buffer.from(data, 'base64');
}

// Every link of one card, read from its blob in the page.
async function linksOf(page, selector) {
  const links = await page.$$eval(`${selector} a[download]`, async (anchors) => {
    const out = [];
    for (const a of anchors) {
      const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      out.push({ name: a.getAttribute('download'), data: btoa(text) });
    }
    return out;
  });
  return new Map(links.map(({ name, data }) => [name, Buffer.from(data, 'base64')]));
}

// The ZIP of every file made, its link caught as the page clicks it: its
// entries by name.
async function zipOf(page) {
  await page.evaluate(() => {
    HTMLAnchorElement.prototype.click = function () { window.zipHref = this.href; };
  });
  await page.click('#zip');
  await page.waitForFunction(() => window.zipHref);
  const zip = await bytesAt(page, await page.evaluate(() => window.zipHref));
  return new Map(Object.entries(fflate.unzipSync(new Uint8Array(zip))));
}

async function messagesOf(page, selector) {
  return page.$$eval(`${selector} .messages li`, (items) => items.map((li) => ({
    level: li.className, text: li.childNodes[1].textContent,
  })));
}

function assertSameFiles(actual, expected, what) {
  assert.deepEqual([...actual.keys()].sort(), [...expected.keys()].sort(), `${what}: the names`);
  for (const [name, bytes] of expected) {
    assert.ok(Buffer.from(actual.get(name)).equals(bytes), `${what}: ${name} differs from the native program's`);
  }
}

// ---- The native programs ----

// What VARNOX prints and writes for an archive, its names decoded from
// Shift-JIS.
function varnoxRun(archive) {
  const dir = folder('varnox');
  fs.writeFileSync(`${dir}.dat`, archive);
  const run = spawnSync(VARNOX, [`${dir}.dat`], { cwd: dir });
  const sjis = new TextDecoder('shift_jis');
  const files = new Map();
  for (const name of fs.readdirSync(dir, { encoding: 'buffer' })) {
    files.set(sjis.decode(name), fs.readFileSync(Buffer.concat([Buffer.from(dir + path.sep), name])));
  }
  const lines = (bytes) => sjis.decode(bytes).split('\n').filter((l) => l !== '');
  return { files, out: lines(run.stdout), err: lines(run.stderr), status: run.status };
}

// An MMD song through rcpconv and rcp2smf: its RCP file and MIDI file.
function mmdThrough(mmd) {
  const dir = folder('mmd');
  fs.writeFileSync(path.join(dir, 'SONG.MMD'), mmd);
  execFileSync(RCPCONV, ['SONG.MMD'], { cwd: dir });
  execFileSync(RCP2SMF, ['SONG.RCP'], { cwd: dir });
  return { rcp: fs.readFileSync(path.join(dir, 'SONG.RCP')), mid: fs.readFileSync(path.join(dir, 'SONG.mid')) };
}

// rcp2smf run on SONG in a folder of its own that holds `files` beside it:
// its MIDI file and what it said.
function rcp2smfBeside(song, files, args = []) {
  const dir = folder('beside');
  for (const [name, bytes] of files) fs.writeFileSync(path.join(dir, name), bytes);
  const run = spawnSync(RCP2SMF, [...args, song], { cwd: dir });
  assert.equal(run.status, 0, run.stderr.toString());
  return {
    smf: fs.readFileSync(path.join(dir, song.replace(/\.RCP$/, '.mid'))),
    said: run.stderr.toString().split('\n').filter((l) => l !== ''),
  };
}

// An RCP song (v2) that names a CM6 and a GSD in its header's slots; a
// name is given as its bytes.
function namingSong(song, cm6, gsd) {
  const named = Buffer.from(song);
  for (const [at, name] of [[0x1c6, cm6], [0x1d6, gsd]]) {
    named.fill(0x20, at, at + 16);
    if (name) Buffer.from(name).copy(named, at);
  }
  return named;
}

// What pmd2wav writes for SONG (in `dir`) as ARGS ... OUTPUT, by name, and
// what --list says of it.
function pmd2wavFiles(dir, song, args = []) {
  const stem = song.replace(/\.[^.]*$/, '');
  const files = new Map();
  const said = {};
  for (const ext of ['wav', 'vgm']) {
    const run = spawnSync(PMD2WAV, [...args, song, `${stem}.${ext}`], { cwd: dir });
    assert.equal(run.status, 0, run.stderr.toString());
    said[ext] = run.stderr.toString().split('\n').filter((l) => l !== '');
    files.set(`${stem}.${ext}`, fs.readFileSync(path.join(dir, `${stem}.${ext}`)));
    fs.rmSync(path.join(dir, `${stem}.${ext}`));
  }
  const list = execFileSync(PMD2WAV, [...args, '--list', song], { cwd: dir }).toString();
  return { files, said, parts: list.match(/^parts: (.*)$/m)[1].split(' '), title: list.match(/^title: (.*)$/m)[1] };
}

// ---- Players ----

const playerOf = (selector) => `${selector} li.output[data-kind="mid"] .player`;

async function playerState(page, selector) {
  return page.$eval(selector, (box) => ({
    state: box.dataset.state,
    seconds: Number(box.dataset.seconds),
    peak: Number(box.dataset.peak || 0),
    duration: Number(box.querySelector('.seek').max),
    time: box.querySelector('.time').textContent,
    note: box.querySelector('.note').textContent,
  }));
}

// Waits until `predicate(state, arg)` holds for the player's state (the
// page's own policy allows no eval: the predicate's text goes in whole).
async function waitForPlayer(page, selector, predicate, what, arg = null, timeout = 20000) {
  // eslint-disable-next-line no-new-func
  const check = new Function('sel', 'arg', `const box = document.querySelector(sel);
    const p = { state: box.dataset.state, seconds: Number(box.dataset.seconds), peak: Number(box.dataset.peak || 0) };
    return (${predicate})(p, arg);`);
  try {
    await page.waitForFunction(check, { timeout, polling: 50 }, selector, arg);
  } catch (failure) {
    assert.fail(`${what}: ${JSON.stringify(await playerState(page, selector))}`);
  }
}

// The player's slider moved to `seconds` and let go.
async function seek(page, selector, seconds) {
  await page.$eval(`${selector} .seek`, (slider, at) => {
    slider.value = String(at);
    slider.dispatchEvent(new Event('change'));
  }, seconds);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- PMD songs ----

const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const fmItemOf = (selector) => `${selector} li.output[data-kind="fm"]`;
const fmPlayerOf = (selector) => `${fmItemOf(selector)} .player`;

// The links of a PMD song taken: each made (its WAV rendered) when
// clicked; their names, sizes and SHA-256 as the page has them.
async function takeFmFiles(page, selector) {
  await page.evaluate(() => {
    // The page's own click of a link made, which would save the file,
    // caught.
    HTMLAnchorElement.prototype.click = function () { window.taken = (window.taken || 0) + 1; };
  });
  const names = await page.$$eval(`${selector} a.render`, (links) => links.map((a) => a.dataset.file));
  for (const name of names) {
    await page.click(`${selector} a.render[data-file="${name}"]`);
    await page.waitForSelector(`${selector} a.render[data-file="${name}"][download]`, { timeout: 60000 });
  }
  const files = await page.$$eval(`${selector} a.render`, async (links) => {
    const out = [];
    for (const a of links) {
      const bytes = await (await fetch(a.href)).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      out.push({ name: a.getAttribute('download'), size: bytes.byteLength, sha: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') });
    }
    return out;
  });
  return new Map(files.map((f) => [f.name, f]));
}

function assertSameFmFiles(taken, expected, what) {
  assert.deepEqual([...taken.keys()].sort(), [...expected.keys()].sort(), `${what}: the names`);
  for (const [name, bytes] of expected) {
    assert.equal(taken.get(name).size, bytes.length, `${what}: ${name}'s size`);
    assert.equal(taken.get(name).sha, sha(bytes), `${what}: ${name} differs from pmd2wav's`);
  }
}

// The picture's parts, drawn.
async function pictureOf(page, selector) {
  await page.waitForSelector(`${fmItemOf(selector)} canvas.parts[data-drawn="true"]`);
  return page.$eval(`${fmItemOf(selector)} canvas.parts`, (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 300) ++lit;
    // Where part A's bars stand (its colour, FF7A5A) in each quarter of
    // the picture: the mean row of their pixels.
    const heights = [0, 1, 2, 3].map((quarter) => {
      let sum = 0;
      let count = 0;
      for (let y = 0; y < canvas.height; ++y) {
        for (let x = Math.floor((quarter * canvas.width) / 4); x < Math.floor(((quarter + 1) * canvas.width) / 4); ++x) {
          const i = (y * canvas.width + x) * 4;
          if (data[i] === 0xff && data[i + 1] === 0x7a && data[i + 2] === 0x5a) { sum += y; ++count; }
        }
      }
      return count ? sum / count : null;
    });
    return { parts: canvas.dataset.parts.split(','), spans: canvas.dataset.spans.split(',').map(Number), lit, heights };
  });
}

module.exports = {
  ARTIFACTS, PMD2WAV, PMD_SONGS, RCP2SMF, RCPCONV, SAMPLE, SINGLE, SOUNDFONT, VARNOX,
  assertSameFiles, assertSameFmFiles, card, closePage, dropFiles, filesOf, fixture, fixturePath, fmItemOf,
  fmPlayerOf, folder, linksOf, messagesOf, mmdThrough, namingSong, openPage, pickFiles, pictureOf, playerOf,
  playerState, pmd2wavFiles, rcp2smfBeside, seek, sleep, suite, takeFmFiles, varnoxRun, waitForPlayer,
  waitUntilIdle, zipOf,
};
