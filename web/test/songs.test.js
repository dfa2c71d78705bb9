'use strict';
// Songs dropped alone: MMD songs through rcpconv and rcp2smf, songs of the
// RCP family through rcp2smf, each file byte for byte the program's and
// each failure in the program's own words.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  RCP2SMF, RCPCONV, assertSameFiles, card, closePage, fixture, fixturePath, folder, linksOf, messagesOf, openPage,
  pickFiles, suite,
} = require('./helpers.js');

// rcpconv's words for a song cut short, as it prints them.
const CONVERSION_FAILED = 'コンバートに失敗しました';

test('an MMD song and an RCP song dropped alone, a song that does not convert and a junk file', async () => {
  const dir = folder('alone');
  const native = suite.native;
  const mmd = [...native.keys()].find((n) => n.endsWith('.MMD'));
  const rcp = [...native.keys()].find((n) => n.endsWith('.RCP'));
  const mid = [...native.keys()].find((n) => n.endsWith('.mid'));
  for (const name of [mmd, rcp]) fs.writeFileSync(path.join(dir, name), native.get(name));
  fs.copyFileSync(fixturePath('CUT.MMD'), path.join(dir, 'CUT.MMD'));
  fs.writeFileSync(path.join(dir, 'junk.bin'), Buffer.from('not a song, not an archive\n'.repeat(20)));
  // Songs of the RCP family that rcp2smf refuses: an RCP header cut short,
  // and an MCP song.
  fs.writeFileSync(path.join(dir, 'SHORT.RCP'), Buffer.from('RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0'));
  fs.writeFileSync(path.join(dir, 'OLD.MCP'), Buffer.concat([Buffer.from('M1'), Buffer.alloc(300)]));

  const page = await openPage();
  await pickFiles(page, [mmd, rcp, 'CUT.MMD', 'junk.bin'].map((n) => path.join(dir, n)));
  assertSameFiles(await linksOf(page, card(mmd)), new Map([[rcp, native.get(rcp)], [mid, native.get(mid)]]), mmd);
  assertSameFiles(await linksOf(page, card(rcp)), new Map([[mid, native.get(mid)]]), rcp);

  // rcpconv's own words for the song that does not convert.
  let rcpconvSays = '';
  try {
    execFileSync(RCPCONV, ['CUT.MMD'], { cwd: dir, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  } catch (failure) {
    rcpconvSays = failure.stdout.toString().trim();
  }
  assert.equal(rcpconvSays, CONVERSION_FAILED);
  assert.deepEqual(await messagesOf(page, card('CUT.MMD')), [{ level: 'error', text: rcpconvSays }]);
  assert.equal((await linksOf(page, card('CUT.MMD'))).size, 0);

  // rcp2smf's own lines, as it prints them for a file of that name.
  await pickFiles(page, ['SHORT.RCP', 'OLD.MCP'].map((n) => path.join(dir, n)));
  for (const name of ['SHORT.RCP', 'OLD.MCP']) {
    const run = spawnSync(RCP2SMF, [name], { cwd: dir });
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
  await closePage(page);
});

test('rcpconv\'s messages get their English meaning beside them', async () => {
  const page = await openPage();
  await pickFiles(page, [fixturePath('CUT.MMD')]);
  const said = await page.$$eval(`${card('CUT.MMD')} .messages li`, (items) => items.map((li) => ({
    text: li.childNodes[1].textContent, gloss: li.querySelector('.gloss').textContent, lang: li.querySelector('.gloss').lang,
  })));
  assert.deepEqual(said, [{
    text: CONVERSION_FAILED,
    gloss: 'the song cannot be converted whole: it is cut short or a track has too many events',
    lang: 'en',
  }]);
  await closePage(page);
});

test('MCP songs convert as rcp2smf converts them, the old ones of two zero bytes by their .MCP name', async () => {
  const dir = folder('mcp');
  fs.copyFileSync(fixturePath('NEW.MCP'), path.join(dir, 'NEW.MCP'));
  fs.copyFileSync(fixturePath('old.mcp'), path.join(dir, 'old.mcp'));
  fs.copyFileSync(fixturePath('old.mcp'), path.join(dir, 'OLD.BIN'));
  const page = await openPage();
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
  await closePage(page);
});

test('a song over 16 MiB converts in the page as rcp2smf converts it, from its first 16 MiB', async () => {
  // An RCP 3.0 song whose one track's size field says 17 MiB.
  const dir = folder('bound');
  fs.writeFileSync(path.join(dir, 'BIG.G36'), fixture('BIG.G36'));
  const run = spawnSync(RCP2SMF, ['BIG.G36'], { cwd: dir });
  assert.equal(run.status, 0, run.stderr.toString());
  const said = run.stderr.toString().split('\n').filter((l) => l !== '');
  assert.ok(said.some((l) => l.startsWith('rcp2smf: BIG.G36: track 1')), said.join('\n'));
  const page = await openPage();
  await pickFiles(page, [path.join(dir, 'BIG.G36')]);
  assertSameFiles(await linksOf(page, card('BIG.G36')), new Map([['BIG.mid', fs.readFileSync(path.join(dir, 'BIG.mid'))]]), 'BIG.G36');
  assert.deepEqual((await messagesOf(page, card('BIG.G36'))).map((m) => m.text), said);
  await closePage(page);
});
