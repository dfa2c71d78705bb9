'use strict';
// The page in headless Chromium: every file it makes, compared byte for
// byte with what the native programs write for the same input.
//
// Environment: TH02_SITE and TH02_SINGLE (the two forms of the page),
// TH02_NATIVE_BIN (the build tree of the native programs), TH02_SAMPLE (the
// sample archive), TH02_ARTIFACTS (where the screenshot goes),
// TH02_PMD_SONGS (a folder of real PMD songs, th02_*.M, read when it is
// there), and CHROMIUM (the browser; else the first of chromium,
// chromium-browser, google-chrome on PATH).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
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

const program = (relative) => {
  const file = path.join(NATIVE, relative);
  assert.ok(fs.existsSync(file), `${file} is missing: build the native programs first (cmake --build build/default)`);
  return file;
};
const VARNOX = program('extractor/VARNOX');
const RCPCONV = program('converter/rcpconv');
const RCP2SMF = program('sequencer/rcp2smf');
const PMD2WAV = program('pmd2wav/pmd2wav');
// Real PMD songs, read from there when they are there; never copied.
const PMD_SONGS = process.env.TH02_PMD_SONGS;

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

// What the native programs write from the sample: VARNOX's music files,
// each MMD's RCP file, each RCP file's MIDI file, by name.
function nativeOutputs(work) {
  execFileSync(VARNOX, [SAMPLE], { cwd: work });
  for (const name of fs.readdirSync(work).filter((n) => n.endsWith('.MMD'))) {
    execFileSync(RCPCONV, [name], { cwd: work });
  }
  for (const name of fs.readdirSync(work).filter((n) => n.endsWith('.RCP'))) {
    execFileSync(RCP2SMF, [name], { cwd: work });
  }
  return filesOf(work);
}

function filesOf(dir) {
  const files = new Map();
  for (const name of fs.readdirSync(dir).sort()) files.set(name, fs.readFileSync(path.join(dir, name)));
  return files;
}

function assertSameFiles(actual, expected, what) {
  assert.deepEqual([...actual.keys()].sort(), [...expected.keys()].sort(), `${what}: the names`);
  for (const [name, bytes] of expected) {
    assert.ok(Buffer.from(actual.get(name)).equals(bytes), `${what}: ${name} differs from the native program's`);
  }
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

let work;
let native;
let server;
let base;
let browser;
const consoleErrors = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'th02-web-'));
  fs.mkdirSync(path.join(work, 'native'));
  native = nativeOutputs(path.join(work, 'native'));
  assert.ok(native.size >= 4, `the sample made only ${[...native.keys()]}`);
  // Files to drop alone: the sample's songs, an MMD header whose 18 streams
  // start where the file ends (it looks like a song, and rcpconv fails it
  // as cut short), and a file of text.
  const alone = path.join(work, 'alone');
  fs.mkdirSync(alone);
  for (const name of native.keys()) {
    if (/\.(MMD|RCP)$/.test(name)) fs.writeFileSync(path.join(alone, name), native.get(name));
  }
  const cut = Buffer.alloc(81);
  for (let track = 0; track < 18; ++track) cut.writeUInt16LE(81, 2 + track * 4);
  fs.writeFileSync(path.join(alone, 'CUT.MMD'), cut);
  fs.writeFileSync(path.join(alone, 'junk.bin'), Buffer.from('not a song, not an archive\n'.repeat(20)));
  // Songs of the RCP family that rcp2smf refuses: an RCP header cut short,
  // and an MCP song.
  fs.writeFileSync(path.join(alone, 'SHORT.RCP'), Buffer.from('RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0'));
  fs.writeFileSync(path.join(alone, 'OLD.MCP'), Buffer.concat([Buffer.from('M1'), Buffer.alloc(300)]));
  server = await serve(path.resolve(SITE));
  base = `http://127.0.0.1:${server.address().port}/`;
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'profile')}`,
    // The songs play without a click first; headless, to no speaker.
    '--autoplay-policy=no-user-gesture-required',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findBrowser(), headless: true, args, pipe: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${url}: ${m.text()}`); });
  page.on('pageerror', (e) => consoleErrors.push(`${url}: ${e.message}`));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return page;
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
  await page.waitForSelector('body[data-idle="true"]', { timeout: 60000 });
}

// Files picked with the file chooser.
async function pickFiles(page, paths) {
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
  await page.waitForSelector('body[data-idle="true"]', { timeout: 60000 });
}

const card = (name) => `#results section.file[data-name="${name}"]`;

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

async function messagesOf(page, selector) {
  return page.$$eval(`${selector} .messages li`, (items) => items.map((li) => ({
    level: li.className, text: li.childNodes[1].textContent,
  })));
}

test('the sample archive dropped on the page makes the native programs\' files, one by one and as a ZIP', async () => {
  const page = await openPage(base);
  await dropFiles(page, [{ name: 'sample.dat', bytes: fs.readFileSync(SAMPLE) }]);
  const links = await linksOf(page, card('sample.dat'));
  assertSameFiles(links, native, 'links');

  const said = await messagesOf(page, card('sample.dat'));
  const varnoxOut = execFileSync(VARNOX, [SAMPLE], { cwd: fs.mkdtempSync(path.join(work, 'again-')) }).toString();
  assert.deepEqual(said.filter((m) => m.level === 'info').map((m) => m.text), varnoxOut.trim().split('\n'));

  // The ZIP's link is caught as the page clicks it.
  await page.evaluate(() => {
    HTMLAnchorElement.prototype.click = function () { window.zipHref = this.href; };
  });
  await page.click('#zip');
  await page.waitForFunction(() => window.zipHref);
  const zip = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch(window.zipHref)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const entries = fflate.unzipSync(new Uint8Array(Buffer.from(zip, 'base64')));
  assertSameFiles(new Map(Object.entries(entries)), native, 'ZIP');
  await page.close();
});

test('an MMD song and an RCP song dropped alone, a song that does not convert and a junk file', async () => {
  const page = await openPage(base);
  const alone = path.join(work, 'alone');
  const mmd = [...native.keys()].find((n) => n.endsWith('.MMD'));
  const rcp = [...native.keys()].find((n) => n.endsWith('.RCP'));
  const mid = [...native.keys()].find((n) => n.endsWith('.mid'));

  await pickFiles(page, [mmd, rcp, 'CUT.MMD', 'junk.bin'].map((n) => path.join(alone, n)));
  assertSameFiles(await linksOf(page, card(mmd)), new Map([[rcp, native.get(rcp)], [mid, native.get(mid)]]), mmd);
  assertSameFiles(await linksOf(page, card(rcp)), new Map([[mid, native.get(mid)]]), rcp);

  // rcpconv's own words for the song that does not convert.
  let rcpconvSays = '';
  try {
    execFileSync(RCPCONV, ['CUT.MMD'], { cwd: alone, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  } catch (failure) {
    rcpconvSays = failure.stdout.toString().trim();
  }
  assert.equal(rcpconvSays, 'コンバートに失敗しました');
  assert.deepEqual(await messagesOf(page, card('CUT.MMD')), [{ level: 'error', text: rcpconvSays }]);
  assert.equal((await linksOf(page, card('CUT.MMD'))).size, 0);

  // rcp2smf's own lines, as it prints them for a file of that name.
  await pickFiles(page, ['SHORT.RCP', 'OLD.MCP'].map((n) => path.join(alone, n)));
  for (const name of ['SHORT.RCP', 'OLD.MCP']) {
    const run = spawnSync(RCP2SMF, [name], { cwd: alone });
    assert.equal(run.status, 1);
    const lines = run.stderr.toString().trim().split('\n');
    assert.deepEqual((await messagesOf(page, card(name))).map((m) => m.text), lines, name);
    assert.equal((await linksOf(page, card(name))).size, 0);
  }

  assert.equal(await page.$eval(card('junk.bin'), (c) => c.dataset.kind), 'unknown');
  const junk = await messagesOf(page, card('junk.bin'));
  assert.equal(junk.length, 1);
  assert.equal(junk[0].level, 'error');
  assert.match(junk[0].text, /not a TH02 archive, an MMD song, an RCP song, a PMD song or a control file/);
  assert.equal((await linksOf(page, card('junk.bin'))).size, 0);
  await page.close();
});

// An MMD song of one track holding `events` (RCP's 4-byte events), its
// other 17 tracks empty.
function oneTrackMmd(title, events) {
  const titleBytes = Buffer.concat([Buffer.from(title), Buffer.from([0])]);
  const stream = Buffer.from([...events.flat(), 0xfe]);
  const header = Buffer.alloc(80);
  header[0] = 120;
  const first = header.length + titleBytes.length;
  for (let track = 0; track < 18; ++track) {
    header.writeUInt16LE(track === 0 ? first : first + stream.length, 2 + track * 4);
  }
  return Buffer.concat([header, titleBytes, stream, Buffer.from([0xfe])]);
}

// 朝の小道 and a full-width space in Shift-JIS.
const SJIS_TITLE = Buffer.from([0x92, 0xa9, 0x82, 0xcc, 0x8f, 0xac, 0x93, 0xb9, 0x81, 0x40]);

// A note in an endless loop (F9, the note, F8 with count 0); measures of
// three quarters (144 ticks, FD after each), which rcp2smf writes as 3/4
// unless plain.
const SONGS = {
  LOOP: () => oneTrackMmd('LOOP', [[0xf9, 0, 0, 0], [0x3c, 48, 40, 100], [0xf8, 0, 0, 0]]),
  WALTZ: () => oneTrackMmd('WALTZ', Array(4).fill([[0x3c, 144, 100, 100], [0xfd, 0, 0, 0]]).flat()),
  // Three minutes at the default 120 beats a minute: 360 quarter notes
  // climbing and falling; its title in Shift-JIS.
  LONG: () => oneTrackMmd(Buffer.concat([Buffer.from('  '), SJIS_TITLE, Buffer.from('  ')]),
    Array.from({ length: 360 }, (_, i) => [0x3c + Math.abs((i % 24) - 12), 48, 40, 100])),
};

// An MCP song (Recomposer 1.0): a 256-byte header, then the rhythm
// patterns, eight melody tracks and the rhythm track, each closed by FE.
function mcpSong(signature, title, melody) {
  const header = Buffer.alloc(0x100);
  header.write(signature, 0, 'latin1');
  header.write(title.padEnd(30, ' '), 2, 'latin1');
  header[0x20] = 48;   // timebase
  header[0x21] = 120;  // tempo
  header[0x22] = 4;
  header[0x23] = 4;
  [0, 1, 2, 3, 4, 5, 6, 7, 9].forEach((channel, i) => { header[0x40 + i] = channel; });
  const end = [0xFE, 0, 0, 0];
  const tracks = [end, [...melody.flat(), ...end]];
  for (let i = 1; i < 8; ++i) tracks.push(end);
  tracks.push(end);
  return Buffer.concat([header, Buffer.from(tracks.flat())]);
}

test('MCP songs convert as rcp2smf converts them, the old ones of two zero bytes by their .MCP name', async () => {
  const dir = path.join(work, 'mcp');
  fs.mkdirSync(dir, { recursive: true });
  const melody = [[60, 24, 24, 100], [64, 24, 12, 90], [67, 48, 40, 80]];
  fs.writeFileSync(path.join(dir, 'NEW.MCP'), mcpSong('M1', 'MCP song', melody));
  fs.writeFileSync(path.join(dir, 'old.mcp'), mcpSong('\0\0', 'old MCP song', melody));
  fs.writeFileSync(path.join(dir, 'OLD.BIN'), mcpSong('\0\0', 'old MCP song', melody));
  const page = await openPage(base);
  await pickFiles(page, ['NEW.MCP', 'old.mcp', 'OLD.BIN'].map((n) => path.join(dir, n)));
  for (const [song, mid] of [['NEW.MCP', 'NEW.mid'], ['old.mcp', 'old.mid']]) {
    const run = spawnSync(RCP2SMF, [song], { cwd: dir });
    assert.equal(run.status, 0, run.stderr.toString());
    assertSameFiles(await linksOf(page, card(song)), new Map([[mid, fs.readFileSync(path.join(dir, mid))]]), song);
  }
  // Their titles, read as rcp2smf reads the songs.
  for (const [song, title] of [['NEW.MCP', 'MCP song'], ['old.mcp', 'old MCP song']]) {
    assert.deepEqual(await page.$$eval(`${card(song)} .title`, (t) => t.map((e) => e.textContent)), [title, title], song);
  }
  // Without the name, two zero bytes are no song of the family.
  assert.equal(await page.$eval(card('OLD.BIN'), (c) => c.dataset.kind), 'unknown');
  assert.equal(await page.$$eval(`${card('OLD.BIN')} .title`, (t) => t.length), 0);
  await page.close();
});

test('the options reach the cores as the command lines\' do: title placement, loop count, plain', async () => {
  const dir = path.join(work, 'options');
  fs.mkdirSync(dir);
  const cases = [
    { song: 'TUNE.MMD', name: 'TITLE.MMD', placement: '', letters: [], loops: 2 },
    { song: 'TUNE.MMD', name: 'MEMO.MMD', placement: 'NM', letters: ['-NM'], loops: 2 },
    { song: 'TUNE.MMD', name: 'NEITHER.MMD', placement: 'N', letters: ['-N'], loops: 2 },
    { song: 'LOOP', name: 'ONCE.MMD', placement: '', letters: [], loops: 1 },
    { song: 'LOOP', name: 'SEVEN.MMD', placement: '', letters: [], loops: 7 },
    { song: 'WALTZ', name: 'THREE.MMD', placement: '', letters: [], loops: 2 },
    { song: 'WALTZ', name: 'PLAIN.MMD', placement: '', letters: [], loops: 2, plain: true },
  ];
  const page = await openPage(base);
  // The loop field takes what rcp2smf --loops takes, as the module says.
  assert.deepEqual(await page.$eval('#loops', (input) => [input.min, input.max, input.value]), ['1', '100', '2']);
  const made = new Map();
  for (const c of cases) {
    fs.writeFileSync(path.join(dir, c.name), SONGS[c.song] ? SONGS[c.song]() : native.get(c.song));
    const rcp = c.name.replace('.MMD', '.RCP');
    execFileSync(RCPCONV, [...c.letters, c.name], { cwd: dir });
    execFileSync(RCP2SMF, ['--loops', String(c.loops), ...(c.plain ? ['--plain'] : []), rcp], { cwd: dir });
    const expected = new Map([rcp, c.name.replace('.MMD', '.mid')].map((n) => [n, fs.readFileSync(path.join(dir, n))]));
    for (const [name, bytes] of expected) made.set(name, bytes);

    await page.select('#placement', c.placement);
    await page.$eval('#loops', (input, loops) => { input.value = String(loops); }, c.loops);
    await page.$eval('#plain', (box, plain) => { box.checked = plain; }, Boolean(c.plain));
    await pickFiles(page, [path.join(dir, c.name)]);
    assertSameFiles(await linksOf(page, card(c.name)), expected, c.name);
  }
  // Each case made files of its own.
  const distinct = (names) => new Set(names.map((n) => made.get(n).toString('base64'))).size;
  assert.equal(distinct(['TITLE.RCP', 'MEMO.RCP', 'NEITHER.RCP']), 3);
  assert.equal(distinct(['ONCE.mid', 'SEVEN.mid']), 2);
  assert.equal(distinct(['THREE.mid', 'PLAIN.mid']), 2);
  await page.close();
});

// Control files as rcp2smf reads them: the maker's signature and each
// layout's own, then bytes that differ from offset to offset up to the
// layout's size, so that every message of the setup carries data.
function controlFile(kind) {
  const file = Buffer.alloc(kind === 'CM6' ? 0x5849 : 0xa71);
  for (let i = 0x80; i < file.length; ++i) file[i] = (i * 5 + (i >> 7)) & 0x7f;
  file.write('COME ON MUSIC', 0, 'latin1');
  if (kind === 'CM6') file.write('R CM-64', 0x10, 'latin1');
  else file.write('GS CONTROL 1.0', 0x0e, 'latin1');
  return file;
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

// rcp2smf run on SONG in a folder of its own that holds `files` beside it:
// its MIDI file and what it said.
function rcp2smfBeside(song, files, args = []) {
  const dir = fs.mkdtempSync(path.join(work, 'beside-'));
  for (const [name, bytes] of files) fs.writeFileSync(path.join(dir, name), bytes);
  const run = spawnSync(RCP2SMF, [...args, song], { cwd: dir });
  assert.equal(run.status, 0, run.stderr.toString());
  return {
    smf: fs.readFileSync(path.join(dir, song.replace(/\.RCP$/, '.mid'))),
    said: run.stderr.toString().split('\n').filter((l) => l !== ''),
  };
}

// An RCP 3.0 song of one track whose size field says 17 MiB: a note and the
// track's end, then zeros. rcp2smf reads 16 MiB of a song and finds the
// track cut short there; the page reads the same.
function songOverTheBound() {
  const trackSize = 17 * 1024 * 1024;
  const file = Buffer.alloc(0xc98 + trackSize);
  file.write('COME ON MUSIC RECOMPOSER RCP3.0', 0, 'latin1');
  file.fill(0x20, 0x20, 0x208);  // title and memo
  file.writeUInt16LE(1, 0x208);  // tracks
  file.writeUInt16LE(48, 0x20a);  // timebase
  file.writeUInt16LE(120, 0x20c);  // tempo
  file[0x20e] = 4;
  file[0x20f] = 4;
  file.fill(0xf7, 0xb18, 0xc98);  // user exclusives
  file.writeUInt32LE(trackSize, 0xc98);
  file[0xc98 + 4] = 1;
  file.fill(0x20, 0xc98 + 10, 0xc98 + 46);  // comment
  Buffer.from([60, 100, 48, 0, 24, 0, 0xfe, 0xfe, 0xfe, 0, 0xfe, 0]).copy(file, 0xc98 + 46);
  return file;
}

test('a song over 16 MiB converts in the page as rcp2smf converts it, from its first 16 MiB', async () => {
  const dir = fs.mkdtempSync(path.join(work, 'bound-'));
  fs.writeFileSync(path.join(dir, 'BIG.G36'), songOverTheBound());
  const run = spawnSync(RCP2SMF, ['BIG.G36'], { cwd: dir });
  assert.equal(run.status, 0, run.stderr.toString());
  const said = run.stderr.toString().split('\n').filter((l) => l !== '');
  assert.ok(said.some((l) => l.startsWith('rcp2smf: BIG.G36: track 1')), said.join('\n'));
  const page = await openPage(base);
  await pickFiles(page, [path.join(dir, 'BIG.G36')]);
  assertSameFiles(await linksOf(page, card('BIG.G36')), new Map([['BIG.mid', fs.readFileSync(path.join(dir, 'BIG.mid'))]]), 'BIG.G36');
  assert.deepEqual((await messagesOf(page, card('BIG.G36'))).map((m) => m.text), said);
  await page.close();
});

test('control files dropped with a song set up the sound module as rcp2smf does with them beside the song', async () => {
  const tune = native.get('TUNE.RCP');
  const cm6 = controlFile('CM6');
  const gsd = controlFile('GSD');
  // 曲 is 8B C8 in Shift-JIS: the page has its name in UTF-8, as a file
  // written with that name has it on disk.
  const song = namingSong(tune, 'SETUP.CM6', 'SETUP.GSD');
  const japanese = namingSong(tune, Buffer.from([0x8b, 0xc8, 0x2e, 0x43, 0x4d, 0x36]), null);
  const dropped = [['setup.cm6', cm6], ['Setup.Gsd', gsd]];
  const missing = ' among the files dropped with the song';
  const cases = [
    { what: 'both files, their names in another case', song: ['SETUP.RCP', song], with: dropped },
    { what: 'no reset', song: ['SETUP.RCP', song], with: dropped, boxes: { 'no-reset': true }, args: ['--no-reset'] },
    { what: 'a Shift-JIS name', song: ['KYOKU.RCP', japanese], with: [['曲.cm6', cm6]] },
    { what: 'the song alone', song: ['SETUP.RCP', song], with: [], warnings: 2 },
    { what: 'a CM6 and a GSD cut short', song: ['SETUP.RCP', song], with: [['SETUP.CM6', cm6], ['SETUP.GSD', gsd.subarray(0, 0x100)]], warnings: 1 },
    { what: 'control files off', song: ['SETUP.RCP', song], with: dropped, boxes: { 'no-control': true }, args: ['--no-control'] },
  ];
  const page = await openPage(base);
  const made = new Map();
  for (const c of cases) {
    const [name, bytes] = c.song;
    const expected = rcp2smfBeside(name, [c.song, ...c.with], c.args);
    assert.equal(expected.said.length, c.warnings ?? 0, `${c.what}: ${expected.said}`);
    for (const id of ['no-control', 'no-reset']) {
      await page.$eval(`#${id}`, (box, on) => { box.checked = on; }, Boolean(c.boxes?.[id]));
    }
    await page.evaluate(() => { document.getElementById('results').textContent = ''; });
    await dropFiles(page, [c.song, ...c.with].map(([n, b]) => ({ name: n, bytes: b })));
    const mid = name.replace('.RCP', '.mid');
    assertSameFiles(await linksOf(page, card(name)), new Map([[mid, expected.smf]]), c.what);
    // rcp2smf's warnings, the folder named as the files dropped.
    const said = (await messagesOf(page, card(name))).map((m) => m.text);
    assert.deepEqual(said, expected.said.map((l) => l.replace(/ in \.$/, missing)), c.what);
    made.set(c.what, expected.smf);
    for (const [other] of c.with) {
      assert.equal(await page.$eval(card(other), (e) => e.dataset.kind), 'control', `${c.what}: ${other}`);
    }
  }
  // The setup measure is there only with the files, and the reset counts.
  const distinct = (names) => new Set(names.map((n) => made.get(n).toString('base64'))).size;
  assert.equal(distinct(['both files, their names in another case', 'no reset', 'the song alone', 'a CM6 and a GSD cut short']), 4);
  assert.ok(made.get('the song alone').equals(made.get('control files off')));
  assert.ok(made.get('the song alone').equals(native.get('TUNE.mid')));
  await page.close();
});

// A TH02 archive from a list of entries { name (bytes), content, coded,
// kind, extracted }: 32-byte records (kind word, the name complemented,
// stored size, extracted size, data offset), a closing record, then each
// entry's bytes XOR 0xC6, run-length coded when `coded`.
function buildArchive(entries) {
  const encodeRuns = (content) => {
    const out = [];
    for (let i = 0; i < content.length;) {
      out.push(content[i]);
      if (out.length > 1 && content[i] === content[i - 1]) {
        let count = 0;
        while (count < 255 && i + 1 + count < content.length && content[i + 1 + count] === content[i]) ++count;
        out.push(count);
        i += 1 + count;
      } else {
        ++i;
      }
    }
    return Buffer.from(out);
  };
  const directory = Buffer.alloc(32 * (entries.length + 1));
  const payloads = [];
  let offset = directory.length;
  entries.forEach((entry, index) => {
    const stored = entry.coded ? encodeRuns(entry.content) : Buffer.from(entry.content);
    const record = directory.subarray(index * 32, index * 32 + 32);
    record.writeUInt16LE(entry.kind ?? 0x9595, 0);
    Buffer.from(entry.name).forEach((byte, i) => { record[3 + i] = ~byte & 0xff; });
    record.writeUInt32LE(stored.length, 16);
    record.writeUInt32LE(entry.extracted ?? entry.content.length, 20);
    record.writeUInt32LE(offset, 24);
    payloads.push(Buffer.from(stored.map((byte) => byte ^ 0xc6)));
    offset += stored.length;
  });
  return Buffer.concat([directory, ...payloads]);
}

// What VARNOX prints and writes for an archive, its names decoded from
// Shift-JIS.
function varnoxRun(archive) {
  const dir = fs.mkdtempSync(path.join(work, 'varnox-'));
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

test('archives of many entries, Shift-JIS names, an entry too large for the page and a broken record', async () => {
  const sjis = (bytes, ext) => Buffer.concat([Buffer.from(bytes), Buffer.from(ext)]);
  const tune = native.get('TUNE.MMD');
  const many = [];
  for (let i = 0; i < 300; ++i) {
    many.push({ name: Buffer.from(`S${String(i).padStart(3, '0')}.M`), content: Buffer.from(`song ${i} `.repeat(i % 7 + 1)), coded: i % 2 === 0 });
    if (i % 50 === 0) many.push({ name: Buffer.from(`D${i}.TXT`), content: Buffer.from('not music') });
  }
  // 曲 is 8B C8 in Shift-JIS.
  many.push({ name: sjis([0x8b, 0xc8], '.MMD'), content: tune, coded: true });
  const cases = [
    { name: 'many.dat', entries: many, progress: 301 },
    {
      name: 'broken.dat',
      entries: [
        { name: Buffer.from('A.M'), content: Buffer.from('aaaa') },
        { name: Buffer.from('B.M2'), content: Buffer.from('bbbb') },
        { name: Buffer.from('C.M'), content: Buffer.from('cccc'), kind: 0x1234 },
        { name: Buffer.from('D.M'), content: Buffer.from('dddd') },
      ],
    },
  ];
  const page = await openPage(base);
  for (const c of cases) {
    const archive = buildArchive(c.entries);
    const expected = varnoxRun(archive);
    // The MMD songs go on through rcpconv and rcp2smf.
    const songs = [...expected.files.keys()].filter((n) => n.endsWith('.MMD'));
    for (const song of songs) {
      const stem = song.slice(0, -4);
      expected.files.set(`${stem}.RCP`, native.get('TUNE.RCP'));
      expected.files.set(`${stem}.mid`, native.get('TUNE.mid'));
    }
    await page.evaluate(() => {
      window.statusSeen = [];
      new MutationObserver(() => window.statusSeen.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    });
    await dropFiles(page, [{ name: c.name, bytes: archive }]);
    assertSameFiles(await linksOf(page, card(c.name)), expected.files, c.name);
    const said = await messagesOf(page, card(c.name));
    assert.deepEqual(said.filter((m) => m.level === 'info').map((m) => m.text), expected.out, `${c.name}: VARNOX's output`);
    assert.deepEqual(said.filter((m) => m.level === 'error').map((m) => m.text), expected.err, `${c.name}: VARNOX's errors`);
    if (c.progress) {
      const seen = await page.evaluate(() => window.statusSeen.filter((t) => t.startsWith('Extracting')));
      assert.ok(seen.length > 0, 'no progress shown');
      assert.equal(seen[seen.length - 1], `Extracting music files: ${c.progress} of ${c.progress}`);
    }
  }
  assert.equal(varnoxRun(buildArchive(cases[1].entries)).status, 1);

  // An entry whose code states 4 GiB is listed with a note, and the walk
  // goes on to the next.
  const big = buildArchive([
    { name: Buffer.from('BIG.M'), content: Buffer.from('xx'), coded: true, extracted: 0xffffffff },
    { name: Buffer.from('NEXT.M'), content: Buffer.from('next') },
  ]);
  await dropFiles(page, [{ name: 'big.dat', bytes: big }]);
  assertSameFiles(await linksOf(page, card('big.dat')), new Map([['NEXT.M', Buffer.from('next')]]), 'big.dat');
  const listed = await page.$$eval(`${card('big.dat')} li.output.failed`, (items) => items.map((li) => li.textContent));
  assert.equal(listed.length, 1);
  assert.match(listed[0], /^BIG\.M.*4294967295 bytes/);
  await page.close();
});

test('each MIDI file gets a piano roll: notes drawn, one colour for each channel', async () => {
  const page = await openPage(base);
  await dropFiles(page, [{ name: 'sample.dat', bytes: fs.readFileSync(SAMPLE) }]);
  await page.waitForSelector(`${card('sample.dat')} canvas.roll[data-drawn="true"]`);
  const roll = await page.$eval(`${card('sample.dat')} canvas.roll`, (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const colours = new Map();
    for (let i = 0; i < data.length; i += 4) {
      const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
      colours.set(key, (colours.get(key) || 0) + 1);
    }
    // The colours in the first tenth of the roll, where every track of the
    // sample starts.
    const early = new Set();
    for (let y = 0; y < canvas.height; ++y) {
      for (let x = 0; x < canvas.width / 10; ++x) {
        const i = (y * canvas.width + x) * 4;
        early.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
      }
    }
    return { channels: canvas.dataset.channels.split(','), colours: [...colours.entries()], early: [...early], pixels: data.length / 4 };
  });
  const background = '16,20,28';
  const barLine = '58,67,82';
  const notes = roll.colours.filter(([key]) => key !== background && key !== barLine);
  assert.ok(roll.colours.some(([key]) => key === barLine), 'no bar line drawn');
  assert.ok(notes.reduce((sum, [, count]) => sum + count, 0) > roll.pixels / 200, 'hardly any note drawn');
  assert.ok(roll.channels.length >= 2, `the sample's notes are on channels ${roll.channels}`);
  assert.equal(notes.length, roll.channels.length, `colours ${notes.map(([key]) => key)} for channels ${roll.channels}`);
  for (const [colour] of notes) assert.ok(roll.early.includes(colour), `the channel drawn in ${colour} does not start with the song`);

  // The screenshot shows a song that fails and a file refused beside it,
  // and a song with one of the two control files it names.
  await pickFiles(page, ['CUT.MMD', 'junk.bin'].map((n) => path.join(work, 'alone', n)));
  await dropFiles(page, [
    { name: 'SETUP.RCP', bytes: namingSong(native.get('TUNE.RCP'), 'SETUP.CM6', 'SETUP.GSD') },
    { name: 'setup.cm6', bytes: controlFile('CM6') },
  ]);

  // ... a song with a Japanese title, a PMD song with the picture of its
  // parts, and the sample's song paused part way.
  await dropFiles(page, [{ name: 'LONG.MMD', bytes: SONGS.LONG() }]);
  const th02 = PMD_SONGS && path.join(PMD_SONGS, 'th02_STAGE1.M');
  await dropFiles(page, [th02 && fs.existsSync(th02)
    ? { name: 'STAGE1.M', bytes: fs.readFileSync(th02) }
    : { name: 'FMSONG.M', bytes: fmTestSong({ loop: true }) }]);
  await page.waitForSelector('canvas.parts[data-drawn="true"]');
  const tune = playerOf(card('sample.dat'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds > 6, 'playing');
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'paused', 'paused');

  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'screenshot.png'), fullPage: true });
  await page.close();
});

// ---- Playing ----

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('the sample\'s MIDI file plays to its end with the default SoundFont: sound, pause, seek, one song at a time', async () => {
  const page = await openPage(base);
  assert.match(await page.$eval('#bank-status', (e) => e.textContent), /TimGM6mb\.sf2 \(the default\)/);
  // The licence of the default bank, as Debian gives it.
  const licence = await page.$eval('.licence pre', (e) => e.textContent);
  assert.equal(licence, fs.readFileSync('/usr/share/doc/timgm6mb-soundfont/copyright', 'utf8').trim());
  await dropFiles(page, [{ name: 'sample.dat', bytes: fs.readFileSync(SAMPLE) }]);
  const tune = playerOf(card('sample.dat'));
  const before = await playerState(page, tune);
  assert.equal(before.state, 'stopped');

  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds > 0.5 && p.peak > 0.01, 'playing with sound');
  const playing = await playerState(page, tune);
  // The song's length as the piano roll reads it from the MIDI file.
  const rollLength = Number((await page.$eval(`${card('sample.dat')} .legend`, (e) => e.textContent)).match(/([\d.]+) s$/)[1]);
  assert.ok(Math.abs(playing.duration - rollLength) < 0.2, `length ${playing.duration}, the roll's ${rollLength}`);
  // The roll's line stands where playback is.
  const cursor = await page.$eval(`${card('sample.dat')} .roll-wrap .cursor`, (c) => ({ hidden: c.hidden, left: parseFloat(c.style.left) }));
  assert.equal(cursor.hidden, false);
  assert.ok(cursor.left > 0 && cursor.left < 100, `cursor at ${cursor.left}%`);

  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'paused', 'paused');
  const paused = await playerState(page, tune);
  await sleep(600);
  assert.equal((await playerState(page, tune)).seconds, paused.seconds, 'the time went on while paused');

  // Seek to two seconds before the end while paused, then play on to the end.
  const near = paused.duration - 2;
  await page.$eval(`${tune} .seek`, (slider, at) => {
    slider.value = String(at);
    slider.dispatchEvent(new Event('change'));
  }, near);
  await // (to the first event from there on)
  await waitForPlayer(page, tune, (p, at) => p.seconds >= at - 0.01 && p.seconds < at + 0.5, 'moved by the slider', near);
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'ended', 'played to the end', null, 10000);
  const ended = await playerState(page, tune);
  assert.ok(Math.abs(ended.seconds - ended.duration) < 0.01, `ended at ${ended.seconds} of ${ended.duration}`);
  assert.equal(ended.time, '0:17 / 0:17');

  // A MIDI file dropped plays too, and only one song plays at a time.
  await dropFiles(page, [{ name: 'TUNE.mid', bytes: native.get('TUNE.mid') }]);
  assert.equal(await page.$eval(card('TUNE.mid'), (c) => c.dataset.kind), 'smf');
  // Its title: the name of its first track, which rcp2smf gives the song's.
  assert.deepEqual(await page.$$eval(`${card('TUNE.mid')} .title`, (t) => t.map((e) => e.textContent)), ['Morning Lane']);
  const dropped = playerOf(card('TUNE.mid'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds < 2, 'played again from the start');
  await page.click(`${dropped} button.play`);
  await waitForPlayer(page, dropped, (p) => p.state === 'playing' && p.seconds > 0.2, 'the dropped MIDI file playing');
  assert.notEqual((await playerState(page, tune)).state, 'playing');
  assert.equal((await playerState(page, dropped)).duration, ended.duration);
  await page.close();
});

test('a three-minute song starts within two seconds; its Shift-JIS title stands beside each name', async (t) => {
  const dir = fs.mkdtempSync(path.join(work, 'long-'));
  fs.writeFileSync(path.join(dir, 'LONG.MMD'), SONGS.LONG());
  execFileSync(RCPCONV, ['LONG.MMD'], { cwd: dir });
  execFileSync(RCP2SMF, ['LONG.RCP'], { cwd: dir });
  const page = await openPage(base);
  await pickFiles(page, [path.join(dir, 'LONG.MMD')]);
  const made = filesOf(dir);
  made.delete('LONG.MMD');
  assertSameFiles(await linksOf(page, card('LONG.MMD')), made, 'LONG.MMD');
  const titles = await page.$$eval(`${card('LONG.MMD')} .title`, (items) => items.map((t) => t.textContent));
  // The card's, the RCP file's and the MIDI file's: the header's text
  // without the spaces around it.
  assert.deepEqual(titles, ['朝の小道', '朝の小道', '朝の小道']);
  const sample = await page.$$eval(`${card('LONG.MMD')} h3`, (h) => h.map((e) => e.textContent));
  assert.match(sample[0], /^LONG\.MMD 朝の小道/);

  const long = playerOf(card('LONG.MMD'));
  assert.equal((await playerState(page, long)).time, '0:00 / 3:00');
  const started = Date.now();
  await page.click(`${long} button.play`);
  await waitForPlayer(page, long, (p) => p.state === 'playing' && p.seconds > 0 && p.peak > 0.01, 'the long song playing');
  const took = Date.now() - started;
  assert.ok(took < 2000, `the song took ${took} ms to start`);
  t.diagnostic(`a three-minute song started ${took} ms after play was pressed, the SoundFont loaded first`);
  await page.close();
});

test('a song set up by a CM6 and a GSD plays through their MT-32 and GS exclusives, silent until its notes', async () => {
  const page = await openPage(base);
  await dropFiles(page, [
    { name: 'SETUP.RCP', bytes: namingSong(native.get('TUNE.RCP'), 'SETUP.CM6', 'SETUP.GSD') },
    { name: 'SETUP.CM6', bytes: controlFile('CM6') },
    { name: 'SETUP.GSD', bytes: controlFile('GSD') },
  ]);
  const setup = playerOf(card('SETUP.RCP'));
  await page.click(`${setup} button.play`);
  await waitForPlayer(page, setup, (p) => p.state === 'playing' && p.seconds > 2, 'playing the setup measure');
  assert.equal((await playerState(page, setup)).peak, 0, 'sound during the setup measure');
  // The song after the setup: its last 17 seconds are the sample's tune.
  const { duration } = await playerState(page, setup);
  await page.$eval(`${setup} .seek`, (slider, at) => {
    slider.value = String(at);
    slider.dispatchEvent(new Event('change'));
  }, duration - 16);
  await waitForPlayer(page, setup, (p) => p.state === 'playing' && p.peak > 0.01, 'the song after its setup');
  await page.close();
});

// An RCP v2 song of 36 tracks: the 16 of port B (channels 17-32) play a
// note each, one after the other; those of port A are empty.
function portBSong() {
  const header = Buffer.alloc(0x586, 0x20);
  header.write('RCM-PC98V2.0(C)COME ON MUSIC\r\n', 0, 'latin1');
  header.fill(0, 0x1c0, 0x206);
  header[0x1c0] = 48;  // timebase
  header[0x1c1] = 120;  // tempo
  header[0x1c2] = 4;
  header[0x1c3] = 4;
  header.fill(0x20, 0x1c6, 0x1e6);  // no control files
  header[0x1e6] = 36;
  const tracks = [];
  for (let i = 0; i < 36; ++i) {
    const channel = i < 16 ? i : i < 32 ? 0x10 + (i - 16) : i - 32;
    const events = channel >= 0x10 ? [[0xf4, 48 * (i - 16), 0, 0], [0x40 + i, 48, 40, 100]] : [];
    const track = Buffer.alloc(44, 0x20);
    const body = Buffer.from([...events.flat(), 0xfe, 0, 0, 0]);
    track.writeUInt16LE(44 + body.length, 0);
    track[2] = i + 1;
    track[3] = 0;
    track[4] = channel;
    track.fill(0, 5, 8);
    tracks.push(track, body);
  }
  return Buffer.concat([header, ...tracks]);
}

test('a song of 36 tracks plays the 16 channels of its port B', async () => {
  const dir = fs.mkdtempSync(path.join(work, 'ports-'));
  fs.writeFileSync(path.join(dir, 'PORTS.RCP'), portBSong());
  const run = spawnSync(RCP2SMF, ['PORTS.RCP'], { cwd: dir });
  assert.equal(run.status, 0, run.stderr.toString());
  const page = await openPage(base);
  await pickFiles(page, [path.join(dir, 'PORTS.RCP')]);
  assertSameFiles(await linksOf(page, card('PORTS.RCP')), new Map([['PORTS.mid', fs.readFileSync(path.join(dir, 'PORTS.mid'))]]), 'PORTS.RCP');
  assert.equal(await page.$eval(`${card('PORTS.RCP')} canvas.roll`, (c) => c.dataset.notes), '16');
  const ports = playerOf(card('PORTS.RCP'));
  await page.click(`${ports} button.play`);
  await waitForPlayer(page, ports, (p) => p.state === 'playing' && p.peak > 0.01, 'port B playing');
  await page.close();
});

// A RIFF WAVE file of `seconds` of a 440 Hz tone at half of full scale.
function toneWav(seconds, rate, channels, bits = 16) {
  const frames = Math.round(seconds * rate);
  const bytesPer = bits / 8;
  const data = Buffer.alloc(frames * channels * bytesPer);
  for (let i = 0; i < frames; ++i) {
    const value = Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * 440 * i) / rate));
    for (let c = 0; c < channels; ++c) {
      if (bits === 16) data.writeInt16LE(value, (i * channels + c) * 2);
      else data[i * channels + c] = 128 + (value >> 8);
    }
  }
  const format = Buffer.alloc(16);
  format.writeUInt16LE(1, 0);
  format.writeUInt16LE(channels, 2);
  format.writeUInt32LE(rate, 4);
  format.writeUInt32LE(rate * channels * bytesPer, 8);
  format.writeUInt16LE(channels * bytesPer, 12);
  format.writeUInt16LE(bits, 14);
  const chunk = (name, body) => {
    const head = Buffer.alloc(8);
    head.write(name, 0, 'latin1');
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  const body = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', format), chunk('data', data)]);
  return Buffer.concat([chunk('RIFF', body).subarray(0, 8), body]);
}

test('a WAV file plays through the same player, its frames asked of the worker as it plays', async () => {
  const page = await openPage(base);
  await dropFiles(page, [
    { name: 'tone.wav', bytes: toneWav(3, 22050, 2) },
    { name: 'eight.wav', bytes: toneWav(1, 22050, 1, 8) },
  ]);
  assert.equal(await page.$eval(card('tone.wav'), (c) => c.dataset.kind), 'wav');
  const tone = `${card('tone.wav')} li.output[data-kind="pcm"] .player`;
  assert.equal((await playerState(page, tone)).time, '0:00 / 0:03');
  await page.click(`${tone} button.play`);
  await waitForPlayer(page, tone, (p) => p.state === 'playing' && p.seconds > 0.5 && p.peak > 0.4, 'the tone playing');
  assert.ok((await playerState(page, tone)).peak < 0.55, 'the tone louder than it is');
  await page.$eval(`${tone} .seek`, (slider) => {
    slider.value = '2';
    slider.dispatchEvent(new Event('change'));
  });
  await waitForPlayer(page, tone, (p) => p.state === 'ended', 'the tone to its end', null, 10000);
  assert.equal((await playerState(page, tone)).seconds, 3);
  const refused = await messagesOf(page, card('eight.wav'));
  assert.deepEqual(refused.map((m) => m.level), ['error']);
  assert.match(refused[0].text, /16-bit PCM/);
  await page.close();
});

test('a SoundFont of the user\'s own is the one used; a file that is none is refused', async () => {
  const dir = fs.mkdtempSync(path.join(work, 'bank-'));
  fs.copyFileSync(SOUNDFONT, path.join(dir, 'My Bank.sf2'));
  fs.writeFileSync(path.join(dir, 'junk.sf2'), Buffer.from('RIFF\x04\0\0\0sfbk'));
  const page = await openPage(base);
  const bank = await page.$('#bank-pick');
  await bank.uploadFile(path.join(dir, 'junk.sf2'));
  await page.waitForFunction(() => /cannot be read/.test(document.getElementById('bank-status').textContent));
  await bank.uploadFile(path.join(dir, 'My Bank.sf2'));
  await page.waitForSelector('#bank-status[data-bank="My Bank.sf2"]', { timeout: 20000 });
  assert.match(await page.$eval('#bank-status', (e) => e.textContent), /^SoundFont: My Bank\.sf2 \(yours\), \d+ presets$/);
  await dropFiles(page, [{ name: 'TUNE.mid', bytes: native.get('TUNE.mid') }]);
  const tune = playerOf(card('TUNE.mid'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.peak > 0.01, 'playing with the user\'s bank');
  // Still the user's bank, not the default.
  assert.equal(await page.$eval('#bank-status', (e) => e.dataset.bank), 'My Bank.sf2');
  await page.close();
});

test('a change of an option makes the files already dropped again, in place, as the programs make them', async () => {
  const dir = fs.mkdtempSync(path.join(work, 'remake-'));
  fs.writeFileSync(path.join(dir, 'LOOP.MMD'), SONGS.LOOP());
  fs.writeFileSync(path.join(dir, 'WALTZ.MMD'), SONGS.WALTZ());
  fs.copyFileSync(path.join(work, 'alone', 'CUT.MMD'), path.join(dir, 'CUT.MMD'));
  const page = await openPage(base);
  await pickFiles(page, ['LOOP.MMD', 'CUT.MMD'].map((n) => path.join(dir, n)));
  await pickFiles(page, [path.join(dir, 'WALTZ.MMD')]);
  const order = () => page.$$eval('#results section.file', (cards) => cards.map((c) => c.dataset.name));
  assert.deepEqual(await order(), ['LOOP.MMD', 'CUT.MMD', 'WALTZ.MMD']);

  const expect = (rcpconvArgs, rcp2smfArgs) => {
    const out = fs.mkdtempSync(path.join(work, 'expected-'));
    const files = new Map();
    for (const song of ['LOOP', 'WALTZ']) {
      fs.copyFileSync(path.join(dir, `${song}.MMD`), path.join(out, `${song}.MMD`));
      execFileSync(RCPCONV, [...rcpconvArgs, `${song}.MMD`], { cwd: out });
      execFileSync(RCP2SMF, [...rcp2smfArgs, `${song}.RCP`], { cwd: out });
      files.set(song, new Map([`${song}.RCP`, `${song}.mid`].map((n) => [n, fs.readFileSync(path.join(out, n))])));
    }
    return files;
  };
  const steps = [
    { what: 'plain', act: () => page.click('#plain'), rcpconv: [], rcp2smf: ['--plain'] },
    {
      what: 'five loops',
      act: () => page.$eval('#loops', (input) => { input.value = '5'; input.dispatchEvent(new Event('change')); }),
      rcpconv: [], rcp2smf: ['--plain', '--loops', '5'],
    },
    { what: 'title into the memo', act: () => page.select('#placement', 'NM'), rcpconv: ['-NM'], rcp2smf: ['--plain', '--loops', '5'] },
  ];
  // The same cards stay: each marked now keeps its mark.
  await page.$$eval('#results section.file', (cards) => cards.forEach((c, i) => { c.dataset.mark = String(i); }));
  let before = await linksOf(page, card('LOOP.MMD'));
  let expected;
  for (const step of steps) {
    await step.act();
    await page.waitForSelector('body[data-idle="true"]', { timeout: 60000 });
    assert.deepEqual(await order(), ['LOOP.MMD', 'CUT.MMD', 'WALTZ.MMD'], step.what);
    assert.deepEqual(await page.$$eval('#results section.file', (c) => c.map((e) => e.dataset.mark)), ['0', '1', '2']);
    expected = expect(step.rcpconv, step.rcp2smf);
    for (const song of ['LOOP', 'WALTZ']) {
      assertSameFiles(await linksOf(page, card(`${song}.MMD`)), expected.get(song), `${step.what}: ${song}`);
      assert.equal(await page.$$eval(`${card(`${song}.MMD`)} .player`, (p) => p.length), 1, `${step.what}: ${song}'s player`);
    }
    const now = await linksOf(page, card('LOOP.MMD'));
    assert.ok(!now.get('LOOP.mid').equals(before.get('LOOP.mid')) || !now.get('LOOP.RCP').equals(before.get('LOOP.RCP')), `${step.what}: nothing changed`);
    before = now;
    // rcpconv's failure, said again once, with its English beside it.
    assert.deepEqual(await messagesOf(page, card('CUT.MMD')), [{ level: 'error', text: 'コンバートに失敗しました' }]);
  }
  // The ZIP holds the files of the last run only.
  await page.evaluate(() => {
    HTMLAnchorElement.prototype.click = function () { window.zipHref = this.href; };
  });
  await page.click('#zip');
  await page.waitForFunction(() => window.zipHref);
  const zip = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch(window.zipHref)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const entries = fflate.unzipSync(new Uint8Array(Buffer.from(zip, 'base64')));
  assertSameFiles(new Map(Object.entries(entries)), new Map([...expected.get('LOOP'), ...expected.get('WALTZ')]), 'ZIP');
  await page.close();
});

test('rcpconv\'s messages get their English meaning beside them', async () => {
  const page = await openPage(base);
  await pickFiles(page, [path.join(work, 'alone', 'CUT.MMD')]);
  const said = await page.$$eval(`${card('CUT.MMD')} .messages li`, (items) => items.map((li) => ({
    text: li.childNodes[1].textContent, gloss: li.querySelector('.gloss').textContent, lang: li.querySelector('.gloss').lang,
  })));
  assert.deepEqual(said, [{
    text: 'コンバートに失敗しました',
    gloss: 'the song cannot be converted whole: it is cut short or a track has too many events',
    lang: 'en',
  }]);
  await page.close();
});

// ---- PMD songs ----

// A compiled PMD song as MC writes one, from parts given as bytes (notes,
// rests, commands; each part closed by 80h, each R pattern by FFh): the
// header of part offsets, the R table, the memo strings (#Title among
// them) and the voices. Offsets count from the file's second byte.
function pmdSong({ parts = {}, patterns = [], voices = [], title = Buffer.from('test') }) {
  const data = [...Array(26).fill(0)];
  const word = (at, value) => { data[at] = value & 0xff; data[at + 1] = value >> 8; };
  const addWord = (value) => data.push(value & 0xff, value >> 8);
  const offsets = [];
  for (const letter of 'ABCDEFGHIJK') {
    offsets.push(data.length);
    data.push(...(parts[letter] || []), 0x80);
  }
  const patternOffsets = patterns.map((pattern) => {
    const at = data.length;
    data.push(...pattern, 0xff);
    return at;
  });
  const table = data.length;
  for (const at of patternOffsets) addWord(at);
  addWord(0);
  const memoOffsets = [];
  for (const memo of [Buffer.alloc(0), Buffer.alloc(0), Buffer.alloc(0), Buffer.from(title), Buffer.alloc(0)]) {
    memoOffsets.push(data.length);
    data.push(...memo, 0);
  }
  const memoTable = data.length;
  for (const at of memoOffsets) addWord(at);
  addWord(0);
  addWord(memoTable);
  data.push(0x48, 0xfe);
  const voiceTable = data.length;
  for (const voice of voices) data.push(voice.number, ...voice.registers);
  offsets.forEach((at, i) => word(2 * i, at));
  word(22, table);
  word(24, voiceTable);
  return Buffer.from([0, ...data]);
}

// Voice 0, a sine: algorithm 7, slot 4 alone sounding (TL 0, AR 31, RR 7).
const SINE_VOICE = {
  number: 0,
  // DT/ML, TL, KS/AR, AM/DR, SR, SL/RR for the slots in register order
  // (1, 3, 2, 4), then FB/ALG.
  registers: [1, 1, 1, 1, 127, 127, 127, 0, 31, 31, 31, 31, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7],
};
const note = (octave, n, length) => [(octave << 4) | n, length];
const rest = (length) => [0x0f, length];

// About three seconds at PMD's tempo (a tick is 16 ms): A plays four FM
// notes, G an SSG line, K the SSG bass drum on the beats (pattern R0).
// With `loop`, A and G loop from their second bar.
function fmTestSong({ loop = false } = {}) {
  const L = loop ? [0xf6] : [];
  return pmdSong({
    voices: [SINE_VOICE],
    title: SJIS_TITLE.subarray(0, 8),  // 朝の小道
    parts: {
      A: [0xff, 0, 0xfd, 110, ...note(4, 0, 48), ...L, ...note(4, 4, 48), ...note(4, 7, 48), ...note(5, 0, 48)],
      G: [0xfd, 12, ...rest(24), ...note(5, 7, 24), ...L, ...note(5, 4, 48), ...rest(48), ...note(5, 0, 24)],
      K: [0, 0, 0, 0],
    },
    patterns: [[0x80, 0x01, 48]],
  });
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

test('a PMD song in an archive: its title, its parts, its WAV and VGM pmd2wav\'s on both boards, played to its end', async () => {
  const song = fmTestSong();
  const archive = buildArchive([
    { name: Buffer.from('FMSONG.M'), content: song, coded: true },
    { name: Buffer.from('NOTPMD.M'), content: Buffer.from('not a PMD song') },
  ]);
  const expected = varnoxRun(archive);
  const dir = fs.mkdtempSync(path.join(work, 'pmd-'));
  fs.writeFileSync(path.join(dir, 'FMSONG.M'), expected.files.get('FMSONG.M'));
  const page = await openPage(base);
  assert.equal(await page.$eval('#board', (b) => b.value), '86');
  await dropFiles(page, [{ name: 'fm.dat', bytes: archive }]);
  const archiveCard = card('fm.dat');
  // The music files as VARNOX writes them; the song's WAV and VGM are not
  // made until taken.
  assertSameFiles(await linksOf(page, archiveCard), expected.files, 'fm.dat');
  assert.equal(await page.$$eval(`${archiveCard} li.output[data-kind="fm"]`, (items) => items.length), 1);
  for (const [board, args] of [['86', []], ['26k', ['--board', '26k']]]) {
    if (board !== '86') {
      await page.select('#board', board);
      await page.waitForSelector('body[data-idle="true"]', { timeout: 60000 });
    }
    const native = pmd2wavFiles(dir, 'FMSONG.M', args);
    assert.equal(native.title, '朝の小道');
    assert.deepEqual(await page.$$eval(`${fmItemOf(archiveCard)} .title`, (t) => t.map((e) => e.textContent)), ['朝の小道'], board);
    assert.match(await page.$eval(`${fmItemOf(archiveCard)} .what`, (e) => e.textContent), new RegExp(`on the ${board} board`));
    // The picture's rows: the parts pmd2wav --list names, each drawn.
    const picture = await pictureOf(page, archiveCard);
    assert.deepEqual(picture.parts, native.parts, `${board}: the parts`);
    // A has its four notes (each keyed anew), G sounds twice (its first
    // two notes one after the other, the SSG's volume held between them),
    // K a drum on each beat; each drawn.
    assert.deepEqual(picture.spans, [4, 2, 4], `${board}: the spans of A, G and K`);
    assert.ok(picture.lit > 1000, `${board}: ${JSON.stringify(picture)}`);
    // A's notes climb (C, E, G, C an octave up): each bar above the last.
    const [c, e, g, high] = picture.heights;
    assert.ok(c > e && e > g && g > high, `${board}: A's bars at rows ${picture.heights}`);

    const player = fmPlayerOf(archiveCard);
    const wav = native.files.get('FMSONG.wav');
    const length = (wav.length - 44) / 4 / 44100;
    assert.ok(Math.abs((await playerState(page, player)).duration - length) < 0.01, `${board}: the length`);
    await page.click(`${player} button.play`);
    await waitForPlayer(page, player, (p) => p.state === 'playing' && p.seconds > 0.3 && p.peak > 0.01, `${board}: playing with sound`);
    await waitForPlayer(page, player, (p) => p.state === 'ended', `${board}: played to its end`, null, 15000);
    const ended = await playerState(page, player);
    assert.ok(Math.abs(ended.seconds - length) < 0.01, `${board}: ended at ${ended.seconds} of ${length}`);

    assertSameFmFiles(await takeFmFiles(page, fmItemOf(archiveCard)), native.files, `board ${board}`);
    // What pmd2wav says as it writes the WAV (the YM2608's rhythm keyed by
    // K, silent), said by the render.
    assert.deepEqual((await messagesOf(page, fmItemOf(archiveCard))).map((m) => m.text), native.said.wav, `${board}: messages`);
    if (board === '86') assert.equal(native.said.wav.length, 1);
    // The ZIP still holds what VARNOX wrote, nothing rendered.
    assertSameFiles(await linksOf(page, `${archiveCard} li.output[data-kind="music"]`), expected.files, `${board}: the music files`);
  }
  await page.close();
});

test('a PMD song dropped: its #Title beside its name, its loop played as the loop option says, sought back and forth', async () => {
  const dir = fs.mkdtempSync(path.join(work, 'pmd-loop-'));
  fs.writeFileSync(path.join(dir, 'LOOPED.M86'), fmTestSong({ loop: true }));
  const native = pmd2wavFiles(dir, 'LOOPED.M86', ['--loops', '3']);
  const page = await openPage(base);
  await page.$eval('#loops', (input) => { input.value = '3'; });
  await pickFiles(page, [path.join(dir, 'LOOPED.M86')]);
  const song = card('LOOPED.M86');
  assert.equal(await page.$eval(song, (c) => c.dataset.kind), 'pmd');
  assert.match(await page.$eval(`${song} h3`, (h) => h.textContent), /^LOOPED\.M86 朝の小道/);
  const player = fmPlayerOf(song);
  const { duration } = await playerState(page, player);
  assert.ok(Math.abs(duration - (native.files.get('LOOPED.wav').length - 44) / 4 / 44100) < 0.01, `length ${duration}`);
  // The picture over the whole render: A's notes of the log (its first,
  // then its loop's three twice: to 5.44 s), then the loop's three again
  // for each pass after (from 3.12 s, 2.33 s long) up to the render's end
  // at 18.10 s, under the fade: five whole passes and two notes of a sixth.
  const { spans, heights } = await pictureOf(page, song);
  assert.equal(spans[0], 7 + 5 * 3 + 2, `A's spans ${spans[0]}`);
  assert.ok(heights.every((h) => h !== null), `A's bars by quarter ${heights}`);
  // Forward past what is rendered, back to what is, then on to the end.
  await page.click(`${player} button.play`);
  await waitForPlayer(page, player, (p) => p.state === 'playing' && p.peak > 0.01, 'playing');
  for (const at of [duration - 12, 1, duration - 1.5]) {
    await page.$eval(`${player} .seek`, (slider, to) => {
      slider.value = String(to);
      slider.dispatchEvent(new Event('change'));
    }, at);
    await waitForPlayer(page, player, (p, to) => p.state !== 'paused' && p.seconds >= to && p.seconds < to + 1, `sought to ${at}`, at);
  }
  await waitForPlayer(page, player, (p) => p.state === 'ended', 'played to its end', null, 10000);
  assertSameFmFiles(await takeFmFiles(page, fmItemOf(song)), native.files, 'LOOPED.M86, three loops');

  // The card's own board: the song made again on the 26K, the page's
  // option left as it is.
  await page.select(`${fmItemOf(song)} label.board select`, '26k');
  await page.waitForFunction((sel) => /on the 26k board/.test(document.querySelector(sel)?.textContent || ''), {}, `${fmItemOf(song)} .what`);
  assert.equal(await page.$eval('#board', (b) => b.value), '86');
  assert.equal(await page.$eval(`${fmItemOf(song)} label.board select`, (b) => b.value), '26k');
  const on26k = pmd2wavFiles(dir, 'LOOPED.M86', ['--loops', '3', '--board', '26k']);
  await page.click(`${player} button.play`);
  await waitForPlayer(page, player, (p) => p.state === 'playing' && p.peak > 0.01, 'playing on the 26k board');
  assertSameFmFiles(await takeFmFiles(page, fmItemOf(song)), on26k.files, 'LOOPED.M86 on the card\'s 26k board');

  // A file named as a PMD song that is none: pmd2wav's words for it.
  fs.writeFileSync(path.join(dir, 'BROKEN.M2'), Buffer.from('not a PMD song at all'));
  const run = spawnSync(PMD2WAV, ['BROKEN.M2', 'BROKEN.wav'], { cwd: dir });
  assert.equal(run.status, 1);
  await pickFiles(page, [path.join(dir, 'BROKEN.M2')]);
  assert.deepEqual((await messagesOf(page, card('BROKEN.M2'))).map((m) => [m.level, m.text]),
    run.stderr.toString().split('\n').filter((l) => l !== '').map((l) => ['error', l]));
  assert.equal(await page.$$eval(`${card('BROKEN.M2')} a`, (links) => links.length), 0);
  await page.close();
});

test('a three-minute PMD song starts within two seconds of play, rendered as it plays', async (t) => {
  // 233 quarter notes of 48 ticks (16 ms each) climbing and falling: three
  // minutes, no loop.
  const notes = Array.from({ length: 233 }, (_, i) => note(4, Math.abs((i % 24) - 12) % 12, 48)).flat();
  const long = pmdSong({ voices: [SINE_VOICE], title: Buffer.from('Long song'), parts: { A: [0xff, 0, 0xfd, 110, ...notes] } });
  const page = await openPage(base);
  await dropFiles(page, [{ name: 'LONG.M', bytes: long }]);
  const player = fmPlayerOf(card('LONG.M'));
  assert.equal((await playerState(page, player)).time, '0:00 / 3:00');
  const started = Date.now();
  await page.click(`${player} button.play`);
  await waitForPlayer(page, player, (p) => p.state === 'playing' && p.seconds > 0 && p.peak > 0.01, 'the long song playing');
  const took = Date.now() - started;
  assert.ok(took < 2000, `the song took ${took} ms to start`);
  t.diagnostic(`a three-minute PMD song started ${took} ms after play was pressed`);
  await page.close();
});

test('a TH02 song starts within two seconds, and its WAV is pmd2wav\'s', async (t) => {
  const real = PMD_SONGS && path.join(PMD_SONGS, 'th02_STAGE1.M');
  if (!real || !fs.existsSync(real)) {
    t.skip('no TH02 songs at TH02_PMD_SONGS');
    return;
  }
  const dir = fs.mkdtempSync(path.join(work, 'th02-'));
  fs.copyFileSync(real, path.join(dir, 'STAGE1.M'));  // a temporary copy, removed with the rest
  const native = pmd2wavFiles(dir, 'STAGE1.M');
  const page = await openPage(base);
  await pickFiles(page, [path.join(dir, 'STAGE1.M')]);
  const song = card('STAGE1.M');
  assert.match(await page.$eval(`${song} h3`, (h) => h.textContent), new RegExp(`^STAGE1\\.M ${native.title}`));
  const picture = await pictureOf(page, song);
  assert.deepEqual(picture.parts, native.parts);
  const player = fmPlayerOf(song);
  const started = Date.now();
  await page.click(`${player} button.play`);
  await waitForPlayer(page, player, (p) => p.state === 'playing' && p.seconds > 0 && p.peak > 0.01, 'the TH02 song playing');
  const took = Date.now() - started;
  assert.ok(took < 2000, `the song took ${took} ms to start`);
  t.diagnostic(`a TH02 song of ${(await playerState(page, player)).duration.toFixed(0)} s started ${took} ms after play was pressed`);
  const renderStart = Date.now();
  const taken = await takeFmFiles(page, fmItemOf(song));
  t.diagnostic(`its WAV and VGM made in ${Date.now() - renderStart} ms while it played`);
  assertSameFmFiles(taken, native.files, 'STAGE1.M');
  // What the render said: the rhythm played silent, as pmd2wav says.
  assert.deepEqual((await messagesOf(page, fmItemOf(song))).map((m) => m.text), native.said.wav);

  // Every song there (TH02's, and others that play channel 3's extension
  // parts): a PMD song to the page, its title and parts pmd2wav's, on both
  // boards.
  const songs = fs.readdirSync(PMD_SONGS).filter((n) => /\.m2?$/i.test(n)).sort();
  for (const name of songs) fs.copyFileSync(path.join(PMD_SONGS, name), path.join(dir, name));
  for (const board of ['86', '26k']) {
    await page.evaluate(() => { document.getElementById('results').textContent = ''; });
    await page.select('#board', board);
    await pickFiles(page, songs.map((n) => path.join(dir, n)));
    for (const name of songs) {
      const list = execFileSync(PMD2WAV, ['--board', board, '--list', name], { cwd: dir }).toString();
      assert.equal(await page.$eval(card(name), (c) => c.dataset.kind), 'pmd', name);
      const title = await page.$$eval(`${card(name)} h3 .title`, (t) => t.map((e) => e.textContent));
      // pmd2wav names a song of no #Title by its file; the page shows none.
      const listed = list.match(/^title: (.*)$/m)[1].trim();
      assert.deepEqual(title, listed === name ? [] : [listed], `${board}: ${name}`);
      const picture = await pictureOf(page, card(name));
      assert.deepEqual(picture.parts, list.match(/^parts: (.*)$/m)[1].split(' '), `${board}: ${name}`);
      // Each part that plays sounds somewhere in the picture.
      assert.ok(picture.spans.every((count) => count > 0), `${board}: ${name}: spans ${picture.spans}`);
    }
  }
  await page.close();
});

test('the page in a single file, opened from disk, makes the same files', async () => {
  const page = await openPage(pathToFileURL(path.resolve(SINGLE, 'index.html')).href);
  await dropFiles(page, [{ name: 'sample.dat', bytes: fs.readFileSync(SAMPLE) }]);
  assertSameFiles(await linksOf(page, card('sample.dat')), native, 'single-file page');

  // It carries no SoundFont: it asks for one, and plays with the one given.
  assert.match(await page.$eval('#bank-status', (e) => e.textContent), /this page carries none/);
  const tune = playerOf(card('sample.dat'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'stopped', 'asking for a SoundFont');
  assert.match((await playerState(page, tune)).note, /choose a SoundFont/);
  const dir = fs.mkdtempSync(path.join(work, 'single-'));
  fs.copyFileSync(SOUNDFONT, path.join(dir, 'bank.sf2'));
  await (await page.$('#bank-pick')).uploadFile(path.join(dir, 'bank.sf2'));
  await page.waitForSelector('#bank-status[data-bank="bank.sf2"]', { timeout: 20000 });
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds > 0.3 && p.peak > 0.01, 'playing from disk');

  // A PMD song plays from disk too, with no SoundFont, and its files are
  // pmd2wav's.
  const fmDir = fs.mkdtempSync(path.join(work, 'single-pmd-'));
  fs.writeFileSync(path.join(fmDir, 'FMSONG.M'), fmTestSong());
  const fmNative = pmd2wavFiles(fmDir, 'FMSONG.M');
  await pickFiles(page, [path.join(fmDir, 'FMSONG.M')]);
  // Its files taken before it is played: the WAV rendered whole then.
  assertSameFmFiles(await takeFmFiles(page, fmItemOf(card('FMSONG.M'))), fmNative.files, 'from disk');
  const fm = fmPlayerOf(card('FMSONG.M'));
  await page.click(`${fm} button.play`);
  await waitForPlayer(page, fm, (p) => p.state === 'playing' && p.seconds > 0.3 && p.peak > 0.01, 'a PMD song playing from disk');
  await page.close();
});

test('no page wrote an error to its console', () => {
  assert.deepEqual(consoleErrors, []);
});
