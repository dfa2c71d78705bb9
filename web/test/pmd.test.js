'use strict';
// PMD songs through pmd2wav's core in the page: their titles, the parts of
// their pictures, their WAV and VGM byte for byte pmd2wav's on both
// boards, their loops, played with sound and sought; TH02's own songs
// when the folder TH02_PMD_SONGS names holds them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  PMD2WAV, PMD_SONGS, assertSameFiles, assertSameFmFiles, card, closePage, dropFiles, fixture, fmItemOf,
  fmPlayerOf, folder, linksOf, messagesOf, openPage, pickFiles, pictureOf, playerState, pmd2wavFiles, seek,
  takeFmFiles, varnoxRun, waitForPlayer, waitUntilIdle,
} = require('./helpers.js');

// FMSONG.M (and LOOPED.M86, the same looping from its second note): about
// three seconds; A plays four FM notes climbing (C, E, G, C an octave up),
// G an SSG line, K the SSG bass drum on the beats; its #Title 朝の小道.

test('a PMD song in an archive: its title, its parts, its WAV and VGM pmd2wav\'s on both boards, played to its end', async () => {
  // fm.dat: FMSONG.M, and NOTPMD.M, a file of that name that is none.
  const archive = fixture('fm.dat');
  const expected = varnoxRun(archive);
  const dir = folder('pmd');
  fs.writeFileSync(path.join(dir, 'FMSONG.M'), expected.files.get('FMSONG.M'));
  const page = await openPage();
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
      await waitUntilIdle(page);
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
    // A's notes climb: each bar above the last.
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
  await closePage(page);
});

test('a PMD song dropped: its #Title beside its name, its loop played as the loop option says, sought back and forth', async () => {
  const dir = folder('pmd-loop');
  fs.writeFileSync(path.join(dir, 'LOOPED.M86'), fixture('LOOPED.M86'));
  const native = pmd2wavFiles(dir, 'LOOPED.M86', ['--loops', '3']);
  const page = await openPage();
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
    await seek(page, player, at);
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
  await closePage(page);
});

test('a three-minute PMD song starts within two seconds of play, rendered as it plays', async (t) => {
  // LONG.M: 233 quarter notes of 48 ticks (16 ms each) climbing and
  // falling, no loop.
  const page = await openPage();
  await dropFiles(page, [{ name: 'LONG.M', bytes: fixture('LONG.M') }]);
  const player = fmPlayerOf(card('LONG.M'));
  assert.equal((await playerState(page, player)).time, '0:00 / 3:00');
  const started = Date.now();
  await page.click(`${player} button.play`);
  await waitForPlayer(page, player, (p) => p.state === 'playing' && p.seconds > 0 && p.peak > 0.01, 'the long song playing');
  const took = Date.now() - started;
  assert.ok(took < 2000, `the song took ${took} ms to start`);
  t.diagnostic(`a three-minute PMD song started ${took} ms after play was pressed`);
  await closePage(page);
});

test('a TH02 song starts within two seconds, and its WAV is pmd2wav\'s', async (t) => {
  const real = PMD_SONGS && path.join(PMD_SONGS, 'th02_STAGE1.M');
  if (!real || !fs.existsSync(real)) {
    t.skip('no TH02 songs at TH02_PMD_SONGS');
    return;
  }
  const dir = folder('th02');
  fs.copyFileSync(real, path.join(dir, 'STAGE1.M'));  // a temporary copy, removed with the rest
  const native = pmd2wavFiles(dir, 'STAGE1.M');
  const page = await openPage();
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
      const title = await page.$$eval(`${card(name)} h3 .title`, (items) => items.map((e) => e.textContent));
      // pmd2wav names a song of no #Title by its file; the page shows none.
      const listed = list.match(/^title: (.*)$/m)[1].trim();
      assert.deepEqual(title, listed === name ? [] : [listed], `${board}: ${name}`);
      const parts = await pictureOf(page, card(name));
      assert.deepEqual(parts.parts, list.match(/^parts: (.*)$/m)[1].split(' '), `${board}: ${name}`);
      // Each part that plays sounds somewhere in the picture.
      assert.ok(parts.spans.every((count) => count > 0), `${board}: ${name}: spans ${parts.spans}`);
    }
  }
  await closePage(page);
});
