'use strict';
// The player: MIDI files through the SoundFont synthesizer, WAV files
// from the worker's frames, the level of the sound reaching the speakers
// read from the page's meter: play, pause, seek, one song at a time, a
// long song that starts at once, a bank of the user's own, banks refused,
// a bank far too loud kept within full scale.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  RCP2SMF, RCPCONV, SAMPLE, SOUNDFONT, assertSameFiles, card, closePage, dropFiles, filesOf, fixture, folder,
  linksOf, messagesOf, openPage, pickFiles, playerOf, playerState, seek, sleep, suite, waitForPlayer,
} = require('./helpers.js');
const soundFont = require('./soundfont-builder.js');

test('the sample\'s MIDI file plays to its end with the default SoundFont: sound, pause, seek, one song at a time', async () => {
  const page = await openPage();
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
  await seek(page, tune, near);
  await waitForPlayer(page, tune, (p, at) => p.seconds >= at - 0.01 && p.seconds < at + 0.5, 'moved by the slider', near);
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'ended', 'played to the end', null, 10000);
  const ended = await playerState(page, tune);
  assert.ok(Math.abs(ended.seconds - ended.duration) < 0.01, `ended at ${ended.seconds} of ${ended.duration}`);
  assert.equal(ended.time, '0:17 / 0:17');

  // A MIDI file dropped plays too, and only one song plays at a time.
  await dropFiles(page, [{ name: 'TUNE.mid', bytes: suite.native.get('TUNE.mid') }]);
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
  await closePage(page);
});

test('a three-minute song starts within two seconds; its Shift-JIS title stands beside each name', async (t) => {
  // 360 quarter notes at 120 beats a minute; its title 朝の小道.
  const dir = folder('long');
  fs.writeFileSync(path.join(dir, 'LONG.MMD'), fixture('LONG.MMD'));
  execFileSync(RCPCONV, ['LONG.MMD'], { cwd: dir });
  execFileSync(RCP2SMF, ['LONG.RCP'], { cwd: dir });
  const page = await openPage();
  await pickFiles(page, [path.join(dir, 'LONG.MMD')]);
  const made = filesOf(dir);
  made.delete('LONG.MMD');
  assertSameFiles(await linksOf(page, card('LONG.MMD')), made, 'LONG.MMD');
  const titles = await page.$$eval(`${card('LONG.MMD')} .title`, (items) => items.map((e) => e.textContent));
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
  await closePage(page);
});

test('a song of 36 tracks plays the 16 channels of its port B', async () => {
  // Port B's 16 tracks (channels 17-32) play a note each; port A's are
  // empty.
  const dir = folder('ports');
  fs.writeFileSync(path.join(dir, 'PORTS.RCP'), fixture('PORTS.RCP'));
  const run = spawnSync(RCP2SMF, ['PORTS.RCP'], { cwd: dir });
  assert.equal(run.status, 0, run.stderr.toString());
  const page = await openPage();
  await pickFiles(page, [path.join(dir, 'PORTS.RCP')]);
  assertSameFiles(await linksOf(page, card('PORTS.RCP')), new Map([['PORTS.mid', fs.readFileSync(path.join(dir, 'PORTS.mid'))]]), 'PORTS.RCP');
  assert.equal(await page.$eval(`${card('PORTS.RCP')} canvas.roll`, (c) => c.dataset.notes), '16');
  const ports = playerOf(card('PORTS.RCP'));
  await page.click(`${ports} button.play`);
  await waitForPlayer(page, ports, (p) => p.state === 'playing' && p.peak > 0.01, 'port B playing');
  await closePage(page);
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
  const page = await openPage();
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
  await seek(page, tone, 2);
  await waitForPlayer(page, tone, (p) => p.state === 'ended', 'the tone to its end', null, 10000);
  assert.equal((await playerState(page, tone)).seconds, 3);
  const refused = await messagesOf(page, card('eight.wav'));
  assert.deepEqual(refused.map((m) => m.level), ['error']);
  assert.match(refused[0].text, /16-bit PCM/);
  await closePage(page);
});

// The default bank with every other preset's first zone (its bag index)
// set to 0xffff: read as it is, its presets would take gigabytes.
function zonesRoundTheFile(bytes) {
  const phdr = bytes.indexOf('phdr');
  const count = bytes.readUInt32LE(phdr + 4) / 38;
  for (let i = 1; i < count; i += 2) bytes.writeUInt16LE(0xffff, phdr + 8 + i * 38 + 24);
  return bytes;
}

test('a SoundFont of the user\'s own is the one used; a file that is none, a broken bank and a DLS bank are refused', async () => {
  const dir = folder('bank');
  fs.copyFileSync(SOUNDFONT, path.join(dir, 'My Bank.sf2'));
  fs.writeFileSync(path.join(dir, 'junk.sf2'), Buffer.from('RIFF\x04\0\0\0sfbk'));
  fs.writeFileSync(path.join(dir, 'hostile.sf2'), zonesRoundTheFile(fs.readFileSync(SOUNDFONT)));
  fs.writeFileSync(path.join(dir, 'bank.dls'), Buffer.from('RIFF\x04\0\0\0DLS '));
  const page = await openPage();
  const bank = await page.$('#bank-pick');
  const refusals = [
    ['junk.sf2', /^SoundFont: junk\.sf2 cannot be read \(.+\); choose another$/],
    ['hostile.sf2', /^SoundFont: hostile\.sf2 cannot be read \(preset 1's zones start past the zone table\); choose another$/],
    ['bank.dls', /^SoundFont: bank\.dls cannot be read \(a DLS bank: this page plays SF2 and SF3 SoundFonts only\)/],
  ];
  for (const [name, message] of refusals) {
    await bank.uploadFile(path.join(dir, name));
    await page.waitForFunction((n) => document.getElementById('bank-status').textContent.startsWith(`SoundFont: ${n} cannot`), {}, name);
    assert.match(await page.$eval('#bank-status', (e) => e.textContent), message);
  }
  await bank.uploadFile(path.join(dir, 'My Bank.sf2'));
  await page.waitForSelector('#bank-status[data-bank="My Bank.sf2"]', { timeout: 20000 });
  assert.match(await page.$eval('#bank-status', (e) => e.textContent), /^SoundFont: My Bank\.sf2 \(yours\), \d+ presets$/);
  await dropFiles(page, [{ name: 'TUNE.mid', bytes: suite.native.get('TUNE.mid') }]);
  const tune = playerOf(card('TUNE.mid'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.peak > 0.01, 'playing with the user\'s bank');
  // Still the user's bank, not the default.
  assert.equal(await page.$eval('#bank-status', (e) => e.dataset.bank), 'My Bank.sf2');
  await closePage(page);
});

// A bank whose one instrument plays a looped full-scale square wave
// `layers` times over on every note: far louder than full scale summed.
function loudBank(layers) {
  const frames = 1000;
  const wave = Int16Array.from({ length: frames }, (_, i) => (i % 100 < 50 ? 32767 : -32767));
  return Buffer.from(soundFont.bank((d) => ({
    ...d,
    inst: [soundFont.instrument(0), soundFont.instrument(layers)],
    ibag: [...Array.from({ length: layers }, (_, i) => soundFont.bag(2 * i, 0)), soundFont.bag(2 * layers, 0)],
    igen: [...Array(layers).fill([soundFont.gen(54, 1), soundFont.gen(53, 0)]).flat(), soundFont.gen(0, 0)],
    shdr: [soundFont.sample({ end: frames, loopStart: 100, loopEnd: 900 }), []],
    smpl: wave,
  })));
}

test('whatever the bank, the sound stays within full scale', async (t) => {
  const dir = folder('loud');
  fs.writeFileSync(path.join(dir, 'Loud.sf2'), loudBank(64));
  const page = await openPage();
  await (await page.$('#bank-pick')).uploadFile(path.join(dir, 'Loud.sf2'));
  await page.waitForSelector('#bank-status[data-bank="Loud.sf2"]', { timeout: 20000 });
  await dropFiles(page, [{ name: 'TUNE.mid', bytes: suite.native.get('TUNE.mid') }]);
  const tune = playerOf(card('TUNE.mid'));
  await page.click(`${tune} button.play`);
  await waitForPlayer(page, tune, (p) => p.state === 'playing' && p.seconds > 1 && p.peak > 0.5, 'playing the loud bank');
  const { peak } = await playerState(page, tune);
  t.diagnostic(`the loud bank's peak: ${peak}`);
  assert.ok(peak <= 1, `a peak of ${peak}`);
  await closePage(page);
});
