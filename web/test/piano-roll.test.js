'use strict';
// The piano roll of each MIDI file, and the page's screenshot with a card
// of each kind on it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  ARTIFACTS, PMD_SONGS, SAMPLE, card, closePage, dropFiles, fixture, fixturePath, folder, namingSong, openPage,
  pickFiles, playerOf, suite, waitForPlayer,
} = require('./helpers.js');

test('each MIDI file gets a piano roll: notes drawn, one colour for each channel', async () => {
  const page = await openPage();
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
  const dir = folder('shown');
  fs.writeFileSync(path.join(dir, 'junk.bin'), Buffer.from('not a song, not an archive\n'.repeat(20)));
  await pickFiles(page, [fixturePath('CUT.MMD'), path.join(dir, 'junk.bin')]);
  await dropFiles(page, [
    { name: 'SETUP.RCP', bytes: namingSong(suite.native.get('TUNE.RCP'), 'SETUP.CM6', 'SETUP.GSD') },
    { name: 'setup.cm6', bytes: fixture('SETUP.CM6') },
  ]);

  // ... a song with a Japanese title, a PMD song with the picture of its
  // parts, and the sample's song paused part way.
  await dropFiles(page, [{ name: 'LONG.MMD', bytes: fixture('LONG.MMD') }]);
  const th02 = PMD_SONGS && path.join(PMD_SONGS, 'th02_STAGE1.M');
  await dropFiles(page, [th02 && fs.existsSync(th02)
    ? { name: 'STAGE1.M', bytes: fs.readFileSync(th02) }
    : { name: 'FMSONG.M', bytes: fixture('LOOPED.M86') }]);
  await page.waitForSelector('canvas.parts[data-drawn="true"]');
  const tune = playerOf(card('sample.dat'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds > 6, 'playing');
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'paused', 'paused');

  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'screenshot.png'), fullPage: true });
  await closePage(page);
});
