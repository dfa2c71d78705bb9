'use strict';
// TH02 archives dropped on the page: every file made, one by one and as a
// ZIP, byte for byte what VARNOX, rcpconv and rcp2smf write, and VARNOX's
// own lines beside them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const {
  SAMPLE, VARNOX, assertSameFiles, card, closePage, dropFiles, fixture, folder, linksOf, messagesOf, mmdThrough,
  openPage, suite, varnoxRun, zipOf,
} = require('./helpers.js');

test('the sample archive dropped on the page makes the native programs\' files, one by one and as a ZIP', async () => {
  const page = await openPage();
  await dropFiles(page, [{ name: 'sample.dat', bytes: fs.readFileSync(SAMPLE) }]);
  const links = await linksOf(page, card('sample.dat'));
  assertSameFiles(links, suite.native, 'links');

  const said = await messagesOf(page, card('sample.dat'));
  const varnoxOut = execFileSync(VARNOX, [SAMPLE], { cwd: folder('again') }).toString();
  assert.deepEqual(said.filter((m) => m.level === 'info').map((m) => m.text), varnoxOut.trim().split('\n'));

  assertSameFiles(await zipOf(page), suite.native, 'ZIP');
  await closePage(page);
});

test('archives of many entries, Shift-JIS names, an entry too large for the page and a broken record', async () => {
  // many.dat: 301 music files, one of them 曲.MMD; broken.dat: a record of
  // an unknown kind among them.
  const cases = [{ name: 'many.dat', progress: 301 }, { name: 'broken.dat' }];
  const page = await openPage();
  for (const c of cases) {
    const archive = fixture(c.name);
    const expected = varnoxRun(archive);
    // The MMD songs go on through rcpconv and rcp2smf.
    for (const song of [...expected.files.keys()].filter((n) => n.endsWith('.MMD'))) {
      const stem = song.slice(0, -4);
      const { rcp, mid } = mmdThrough(expected.files.get(song));
      expected.files.set(`${stem}.RCP`, rcp);
      expected.files.set(`${stem}.mid`, mid);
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
      assert.ok(expected.files.has('曲.MMD'), `${c.name}: ${[...expected.files.keys()]}`);
      const seen = await page.evaluate(() => window.statusSeen.filter((t) => t.startsWith('Extracting')));
      assert.ok(seen.length > 0, 'no progress shown');
      assert.equal(seen[seen.length - 1], `Extracting music files: ${c.progress} of ${c.progress}`);
    }
  }
  assert.equal(varnoxRun(fixture('broken.dat')).status, 1);

  // An entry whose code states 4 GiB is listed with a note, and the walk
  // goes on to the next.
  await dropFiles(page, [{ name: 'big.dat', bytes: fixture('big.dat') }]);
  assertSameFiles(await linksOf(page, card('big.dat')), new Map([['NEXT.M', Buffer.from('next')]]), 'big.dat');
  const listed = await page.$$eval(`${card('big.dat')} li.output.failed`, (items) => items.map((li) => li.textContent));
  assert.equal(listed.length, 1);
  assert.match(listed[0], /^BIG\.M.*4294967295 bytes/);
  await closePage(page);
});
