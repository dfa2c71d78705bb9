'use strict';
// The page in a single file, opened from disk: the same files made, a
// SoundFont asked for before a MIDI file plays, a PMD song played with
// none.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const {
  SAMPLE, SINGLE, SOUNDFONT, assertSameFiles, assertSameFmFiles, card, closePage, dropFiles, fixture, fmItemOf,
  fmPlayerOf, folder, linksOf, openPage, pickFiles, playerOf, playerState, pmd2wavFiles, suite, takeFmFiles,
  waitForPlayer,
} = require('./helpers.js');

test('the page in a single file, opened from disk, makes the same files', async () => {
  const page = await openPage(pathToFileURL(path.resolve(SINGLE, 'index.html')).href);
  await dropFiles(page, [{ name: 'sample.dat', bytes: fs.readFileSync(SAMPLE) }]);
  assertSameFiles(await linksOf(page, card('sample.dat')), suite.native, 'single-file page');

  // It carries no SoundFont: it asks for one, and plays with the one given.
  assert.match(await page.$eval('#bank-status', (e) => e.textContent), /this page carries none/);
  const tune = playerOf(card('sample.dat'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'stopped', 'asking for a SoundFont');
  assert.match((await playerState(page, tune)).note, /choose a SoundFont/);
  const dir = folder('single');
  fs.copyFileSync(SOUNDFONT, path.join(dir, 'bank.sf2'));
  await (await page.$('#bank-pick')).uploadFile(path.join(dir, 'bank.sf2'));
  await page.waitForSelector('#bank-status[data-bank="bank.sf2"]', { timeout: 20000 });
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds > 0.3 && p.peak > 0.01, 'playing from disk');

  // A PMD song plays from disk too, with no SoundFont, and its files are
  // pmd2wav's.
  const fmDir = folder('single-pmd');
  fs.writeFileSync(path.join(fmDir, 'FMSONG.M'), fixture('FMSONG.M'));
  const fmNative = pmd2wavFiles(fmDir, 'FMSONG.M');
  await pickFiles(page, [path.join(fmDir, 'FMSONG.M')]);
  // Its files taken before it is played: the WAV rendered whole then.
  assertSameFmFiles(await takeFmFiles(page, fmItemOf(card('FMSONG.M'))), fmNative.files, 'from disk');
  const fm = fmPlayerOf(card('FMSONG.M'));
  await page.click(`${fm} button.play`);
  await waitForPlayer(page, fm, (p) => p.state === 'playing' && p.seconds > 0.3 && p.peak > 0.01, 'a PMD song playing from disk');
  await closePage(page);
});
