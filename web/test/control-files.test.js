'use strict';
// Control files (CM6, GSD) dropped with the songs that name them: each
// song's MIDI file the one rcp2smf writes with them beside the song, its
// warnings the program's, and the song played through their setup.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const {
  assertSameFiles, card, closePage, dropFiles, fixture, linksOf, messagesOf, namingSong, openPage, playerOf,
  playerState, rcp2smfBeside, seek, suite, waitForPlayer,
} = require('./helpers.js');

test('control files dropped with a song set up the sound module as rcp2smf does with them beside the song', async () => {
  const tune = suite.native.get('TUNE.RCP');
  const cm6 = fixture('SETUP.CM6');
  const gsd = fixture('SETUP.GSD');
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
  const page = await openPage();
  const made = new Map();
  for (const c of cases) {
    const [name] = c.song;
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
  assert.ok(made.get('the song alone').equals(suite.native.get('TUNE.mid')));
  await closePage(page);
});

test('a song set up by a CM6 and a GSD plays through their MT-32 and GS exclusives, silent until its notes', async () => {
  const page = await openPage();
  await dropFiles(page, [
    { name: 'SETUP.RCP', bytes: namingSong(suite.native.get('TUNE.RCP'), 'SETUP.CM6', 'SETUP.GSD') },
    { name: 'SETUP.CM6', bytes: fixture('SETUP.CM6') },
    { name: 'SETUP.GSD', bytes: fixture('SETUP.GSD') },
  ]);
  const setup = playerOf(card('SETUP.RCP'));
  await page.click(`${setup} button.play`);
  await waitForPlayer(page, setup, (p) => p.state === 'playing' && p.seconds > 2, 'playing the setup measure');
  assert.equal((await playerState(page, setup)).peak, 0, 'sound during the setup measure');
  // The song after the setup: its last 17 seconds are the sample's tune.
  const { duration } = await playerState(page, setup);
  await seek(page, setup, duration - 16);
  await waitForPlayer(page, setup, (p) => p.state === 'playing' && p.peak > 0.01, 'the song after its setup');
  await closePage(page);
});
