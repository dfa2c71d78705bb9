'use strict';
// Small SoundFonts (SF2) built from a readable description of their
// tables, for the suite's checks of how the page takes a bank.

const chunk = (id, data) => {
  const pad = data.length & 1 ? Buffer.alloc(1) : Buffer.alloc(0);
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(data.length, 4);
  return Buffer.concat([head, data, pad]);
};
const riffList = (kind, id, parts) => chunk(kind, Buffer.concat([Buffer.from(id, 'latin1'), ...parts]));

// Records of a table, each described as [[offset, bytes, value], ...].
function records(size, described) {
  return Buffer.concat(described.map((fields) => {
    const r = Buffer.alloc(size);
    for (const [at, bytes, value] of fields) r.writeUIntLE(value, at, bytes);
    return r;
  }));
}
const preset = (bag) => [[24, 2, bag]];
const instrument = (bag) => [[20, 2, bag]];
const bag = (gen, mod) => [[0, 2, gen], [2, 2, mod]];
const gen = (operator, amount) => [[0, 2, operator], [2, 2, amount]];
const sample = ({ start = 0, end = 50, loopStart = 10, loopEnd = 40, type = 1 } = {}) =>
  [[20, 4, start], [24, 4, end], [28, 4, loopStart], [32, 4, loopEnd], [36, 4, 44100], [40, 1, 60], [44, 2, type]];

// One preset of one zone playing one instrument of one zone playing one
// sample of 100 frames, and the terminal records; `change` edits the
// description before the bank is built.
function bank(change = (d) => d) {
  const d = change({
    phdr: [preset(0), preset(1)],
    pbag: [bag(0, 0), bag(1, 0)],
    pmod: [[]],
    pgen: [gen(41, 0), gen(0, 0)],
    inst: [instrument(0), instrument(1)],
    ibag: [bag(0, 0), bag(1, 0)],
    imod: [[]],
    igen: [gen(53, 0), gen(0, 0)],
    shdr: [sample(), []],
    smplFrames: 100,
    smpl: null,  // the frames (an Int16Array), or smplFrames of silence
    riffExtra: 0,
  });
  const sizes = { phdr: 38, pbag: 4, pmod: 10, pgen: 4, inst: 22, ibag: 4, imod: 10, igen: 4, shdr: 46 };
  const pdta = Object.entries(sizes).map(([id, size]) =>
    d[id] instanceof Buffer ? chunk(id, d[id]) : chunk(id, records(size, d[id])));
  const file = riffList('RIFF', 'sfbk', [
    riffList('LIST', 'INFO', [chunk('ifil', Buffer.from([2, 0, 1, 0]))]),
    riffList('LIST', 'sdta', [chunk('smpl', d.smpl ? Buffer.from(d.smpl.buffer, d.smpl.byteOffset, d.smpl.byteLength) : Buffer.alloc(d.smplFrames * 2))]),
    riffList('LIST', 'pdta', pdta),
  ]);
  file.writeUInt32LE(file.readUInt32LE(4) + d.riffExtra, 4);
  return new Uint8Array(file);
}

module.exports = { bag, bank, gen, instrument, preset, sample };
