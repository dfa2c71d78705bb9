'use strict';
// The page's check of a SoundFont's structure (page/soundfont-check.js),
// run in Node: small banks built here, each broken in one way, and the
// real banks of the machine, which pass.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');

const checker = import('../page/soundfont-check.js');

const { bag, bank, gen, instrument, preset, sample } = require('./soundfont-builder.js');

test('a small well-formed bank passes; each break of its structure is refused with its reason', async () => {
  const { checkSoundFont, MAX_ZONES } = await checker;
  assert.deepEqual(checkSoundFont(bank()), { ok: true, reason: '' });
  const zones = (n) => (d) => ({
    ...d,
    phdr: [preset(0), preset(n)],
    pbag: [...Array(n).fill(bag(0, 0)), bag(1, 0)],
  });
  assert.equal(checkSoundFont(bank(zones(MAX_ZONES))).ok, true);
  // An instrument of MAX_ZONES zones, played by one preset zone or two.
  const layers = (presetZones) => (d) => ({
    ...d,
    phdr: [preset(0), preset(presetZones)],
    pbag: [...Array(presetZones).fill(0).map((_, i) => bag(i, 0)), bag(presetZones, 0)],
    pgen: [...Array(presetZones).fill(gen(41, 0)), gen(0, 0)],
    inst: [instrument(0), instrument(MAX_ZONES)],
    ibag: [...Array(MAX_ZONES).fill(bag(0, 0)), bag(1, 0)],
  });
  assert.equal(checkSoundFont(bank(layers(1))).ok, true);
  const cases = [
    ['not RIFF', () => new Uint8Array(Buffer.from('RIFX\0\0\0\0sfbk')), /no RIFF header/],
    ['a DLS bank', () => new Uint8Array(Buffer.from('RIFF\x04\0\0\0DLS ')), /DLS bank/],
    ['another RIFF form', () => new Uint8Array(Buffer.from('RIFF\x04\0\0\0WAVE')), /not sfbk/],
    ['the RIFF chunk longer than the file', () => bank((d) => ({ ...d, riffExtra: 2 })), /past the end of the file/],
    ['the file cut short', () => bank().subarray(0, bank().length - 10), /past the end of the file/],
    ['a table not whole records', () => bank((d) => ({ ...d, pbag: Buffer.alloc(10) })), /'pbag' is not whole records/],
    ['no terminal sample', () => bank((d) => ({ ...d, shdr: [] })), /'shdr' has no terminal/],
    ['a preset\'s zones backwards', () => bank((d) => ({ ...d, phdr: [preset(1), preset(0)] })), /preset 1's zones start before/],
    ['a preset\'s zones past the table', () => bank((d) => ({ ...d, phdr: [preset(0), preset(0xffff)] })), /preset 1's zones start past/],
    ['the terminal preset past the bags', () => bank((d) => ({ ...d, phdr: [preset(0), preset(2)] })), /preset 1's zones start past/],
    ['an instrument\'s zones past the table', () => bank((d) => ({ ...d, inst: [instrument(5), instrument(5)] })), /instrument 0's zones start past/],
    ['a zone\'s generators past the table', () => bank((d) => ({ ...d, pbag: [bag(0, 0), bag(3, 0)] })), /preset zone 1's generators/],
    ['a zone\'s generators backwards', () => bank((d) => ({ ...d, ibag: [bag(1, 0), bag(0, 0)] })), /instrument zone 1's generators/],
    ['a zone\'s modulators past the table', () => bank((d) => ({ ...d, ibag: [bag(0, 0), bag(1, 2)] })), /instrument zone 1's modulators/],
    ['a zone naming no instrument', () => bank((d) => ({ ...d, pgen: [gen(41, 1), gen(0, 0)] })), /names no instrument/],
    ['a zone naming no sample', () => bank((d) => ({ ...d, igen: [gen(53, 7), gen(0, 0)] })), /names no sample/],
    ['a sample past the data', () => bank((d) => ({ ...d, shdr: [sample({ end: 101 }), []] })), /sample 0 runs outside/],
    ['a sample ending before its start', () => bank((d) => ({ ...d, shdr: [sample({ start: 60 }), []] })), /sample 0 runs outside/],
    ['a loop past the data', () => bank((d) => ({ ...d, shdr: [sample({ loopEnd: 0xffffffff }), []] })), /sample 0's loop/],
    ['a compressed sample past the bytes', () => bank((d) => ({ ...d, shdr: [sample({ type: 0x11, end: 201 }), []] })), /sample 0 runs outside/],
    ['a preset of too many zones', () => bank(zones(MAX_ZONES + 1)), new RegExp(`preset 0 has over ${MAX_ZONES} zones`)],
    ['an instrument of too many zones', () => bank((d) => ({ ...layers(1)(d), inst: [instrument(0), instrument(MAX_ZONES + 1)], ibag: [...Array(MAX_ZONES + 1).fill(bag(0, 0)), bag(1, 0)] })),
      new RegExp(`instrument 0 has over ${MAX_ZONES} zones`)],
    ['a preset reaching too many instrument zones', () => bank(layers(2)), new RegExp(`preset 0 reaches over ${MAX_ZONES} instrument zones`)],
  ];
  for (const [what, build, reason] of cases) {
    const result = checkSoundFont(build());
    assert.equal(result.ok, false, what);
    assert.match(result.reason, reason, what);
  }
  // A compressed sample's end is in bytes of the data, so past its frames
  // is fine; a sample in ROM is not in the file.
  assert.equal(checkSoundFont(bank((d) => ({ ...d, shdr: [sample({ type: 0x11, end: 200 }), []] }))).ok, true);
  assert.equal(checkSoundFont(bank((d) => ({ ...d, shdr: [sample({ type: 0x8001, end: 1 << 30 }), []] }))).ok, true);
});

test('the real banks of the machine pass, and TimGM6mb with every other preset\'s zones sent round the file does not', async () => {
  const { checkSoundFont } = await checker;
  const banks = [process.env.TH02_SOUNDFONT || '/usr/share/sounds/sf2/TimGM6mb.sf2',
    '/usr/share/sounds/sf2/FluidR3_GM.sf2', '/usr/share/sounds/sf3/default-GM.sf3'].filter((f) => fs.existsSync(f));
  for (const file of banks) assert.deepEqual(checkSoundFont(fs.readFileSync(file)), { ok: true, reason: '' }, file);
  const hostile = fs.readFileSync(banks[0]);
  const phdr = hostile.indexOf('phdr');
  const count = hostile.readUInt32LE(phdr + 4) / 38;
  for (let i = 1; i < count; i += 2) hostile.writeUInt16LE(0xffff, phdr + 8 + i * 38 + 24);
  assert.match(checkSoundFont(hostile).reason, /preset 1's zones start past the zone table/);
});
