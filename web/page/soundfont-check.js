// The structure of a SoundFont checked before the synthesizer reads it:
// a bank whose indices point past their tables, run backwards or send a
// preset's zones round the file makes the synthesizer build presets of
// millions of zones (gigabytes, and a sound far over full scale), so
// such a bank is refused here with the reason.
//
// An SF2 (or SF3, its samples compressed) file is a RIFF 'sfbk' of three
// lists: 'INFO', 'sdta' (the samples, 'smpl') and 'pdta' (the presets'
// nine tables). Checked: every chunk within its parent and the file; the
// tables' sizes whole records; each preset's and instrument's first zone
// (bag) in order and within the bags, the terminal record's included;
// each zone's generators and modulators in order and within theirs; the
// zones that name an instrument or a sample naming one there is; every
// sample's start, end and loop within the sample data; and no preset or
// instrument of more than MAX_ZONES zones, nor a preset that reaches more
// than MAX_ZONES instrument zones through its own (a note plays a voice
// for each it matches).
// DLS banks are refused: the page reads SF2 and SF3 only.

// The most zones one preset or instrument may have, and the most
// instrument zones one preset may reach: real banks have a few hundred at
// most (a key and velocity layers each).
export const MAX_ZONES = 4096;

const CHUNK_HEADER = 8;
// The size of a record of each table of 'pdta', in bytes.
const RECORD_SIZE = { phdr: 38, pbag: 4, pmod: 10, pgen: 4, inst: 22, ibag: 4, imod: 10, igen: 4, shdr: 46 };
// Where a preset's (phdr) and an instrument's (inst) first zone is given.
const PRESET_BAG_AT = 24;
const INSTRUMENT_BAG_AT = 20;
// A sample header's start, end, loop start and loop end, and its type.
const SAMPLE_START_AT = 20;
const SAMPLE_END_AT = 24;
const SAMPLE_LOOP_START_AT = 28;
const SAMPLE_LOOP_END_AT = 32;
const SAMPLE_TYPE_AT = 44;
// Sample types: compressed (SF3, start and end in bytes of 'smpl'), and
// in ROM (not in the file).
const SAMPLE_COMPRESSED = 0x10;
const SAMPLE_IN_ROM = 0x8000;
const BYTES_PER_SAMPLE = 2;
// The generators that name an instrument (in a preset's zone) and a
// sample (in an instrument's zone).
const GEN_INSTRUMENT = 41;
const GEN_SAMPLE_ID = 53;

const refuse = (reason) => ({ ok: false, reason });
const OK = { ok: true, reason: '' };

function text(view, at) {
  let s = '';
  for (let i = 0; i < 4; ++i) s += String.fromCharCode(view.getUint8(at + i));
  return s;
}

// The chunks from `from` to `to`, each { id, at (of its data), size }, or
// the reason they are not whole.
function chunks(view, from, to, where) {
  const found = [];
  let at = from;
  while (at < to) {
    if (to - at < CHUNK_HEADER) return `a chunk header in ${where} runs past its end`;
    const id = text(view, at);
    const size = view.getUint32(at + 4, true);
    if (size > to - at - CHUNK_HEADER) return `chunk '${id}' in ${where} runs past its end`;
    found.push({ id, at: at + CHUNK_HEADER, size });
    at += CHUNK_HEADER + size + (size & 1);
  }
  return found;
}

// The chunks inside the list `id` among `top`, by name, or a reason.
function list(view, top, id) {
  const entry = top.find((c) => c.id === 'LIST' && c.size >= 4 && text(view, c.at) === id);
  if (!entry) return `the list '${id}' is missing`;
  const inner = chunks(view, entry.at + 4, entry.at + entry.size, `'${id}'`);
  if (typeof inner === 'string') return inner;
  return Object.fromEntries(inner.map((c) => [c.id, c]));
}

// The tables of 'pdta' as { at, count } by name, or a reason.
function tables(pdta) {
  const out = {};
  for (const [name, size] of Object.entries(RECORD_SIZE)) {
    const chunk = pdta[name];
    if (!chunk) return `the table '${name}' is missing`;
    if (chunk.size % size !== 0) return `the table '${name}' is not whole records of ${size} bytes`;
    out[name] = { at: chunk.at, count: chunk.size / size, size };
  }
  for (const name of ['phdr', 'pbag', 'inst', 'ibag', 'shdr']) {
    if (out[name].count < 1) return `the table '${name}' has no terminal record`;
  }
  return out;
}

const field16 = (view, table, index, at) => view.getUint16(table.at + index * table.size + at, true);
const field32 = (view, table, index, at) => view.getUint32(table.at + index * table.size + at, true);

// A preset's or an instrument's first zone.
const firstZone = (view, headers, index, bagAt) => field16(view, headers, index, bagAt);

// Each header's (a preset's or an instrument's) first zone, the terminal
// header's included: in order, within the bags, none of too many zones.
function headerZones(view, headers, bagAt, bags, what) {
  let previous = 0;
  for (let i = 0; i < headers.count; ++i) {
    const bag = firstZone(view, headers, i, bagAt);
    if (bag < previous) return `${what} ${i}'s zones start before the previous one's`;
    if (bag >= bags.count) return `${what} ${i}'s zones start past the zone table`;
    if (i > 0 && bag - previous > MAX_ZONES) return `${what} ${i - 1} has over ${MAX_ZONES} zones`;
    previous = bag;
  }
  return null;
}

// Each zone's first generator and modulator: in order, within theirs.
function bagIndices(view, bags, gens, mods, what) {
  let gen = 0;
  let mod = 0;
  for (let i = 0; i < bags.count; ++i) {
    const g = field16(view, bags, i, 0);
    const m = field16(view, bags, i, 2);
    if (g < gen || g > gens.count) return `${what} zone ${i}'s generators are out of order or past their table`;
    if (m < mod || m > mods.count) return `${what} zone ${i}'s modulators are out of order or past their table`;
    gen = g;
    mod = m;
  }
  return null;
}

// The generators that name an instrument or a sample: one there is (the
// terminal record names none).
function generatorTargets(view, gens, operator, targets, what) {
  for (let i = 0; i < gens.count; ++i) {
    if (field16(view, gens, i, 0) !== operator) continue;
    if (field16(view, gens, i, 2) >= targets.count - 1) return `generator ${i} names no ${what}`;
  }
  return null;
}

// Every sample's start, end and loop within the sample data ('smpl' of
// `smplBytes` bytes); a compressed one's start and end in bytes of it.
function sampleRanges(view, samples, smplBytes) {
  const frames = Math.floor(smplBytes / BYTES_PER_SAMPLE);
  for (let i = 0; i < samples.count - 1; ++i) {
    const type = field16(view, samples, i, SAMPLE_TYPE_AT);
    if (type & SAMPLE_IN_ROM) continue;
    const start = field32(view, samples, i, SAMPLE_START_AT);
    const end = field32(view, samples, i, SAMPLE_END_AT);
    const limit = type & SAMPLE_COMPRESSED ? smplBytes : frames;
    if (start > end || end > limit) return `sample ${i} runs outside the sample data`;
    if (type & SAMPLE_COMPRESSED) continue;  // its loop is in its decoded frames
    const loopStart = field32(view, samples, i, SAMPLE_LOOP_START_AT);
    const loopEnd = field32(view, samples, i, SAMPLE_LOOP_END_AT);
    if (loopStart > frames || loopEnd > frames) return `sample ${i}'s loop runs outside the sample data`;
  }
  return null;
}

// The instrument zones each preset reaches through its zones' instruments.
function presetLayers(view, t) {
  const instrumentZones = (k) => firstZone(view, t.inst, k + 1, INSTRUMENT_BAG_AT) - firstZone(view, t.inst, k, INSTRUMENT_BAG_AT);
  for (let p = 0; p < t.phdr.count - 1; ++p) {
    let reached = 0;
    const zonesEnd = firstZone(view, t.phdr, p + 1, PRESET_BAG_AT);
    for (let z = firstZone(view, t.phdr, p, PRESET_BAG_AT); z < zonesEnd; ++z) {
      const gensEnd = field16(view, t.pbag, z + 1, 0);
      for (let g = field16(view, t.pbag, z, 0); g < gensEnd; ++g) {
        if (field16(view, t.pgen, g, 0) === GEN_INSTRUMENT) reached += instrumentZones(field16(view, t.pgen, g, 2));
      }
    }
    if (reached > MAX_ZONES) return `preset ${p} reaches over ${MAX_ZONES} instrument zones`;
  }
  return null;
}

function checkPresets(view, t, smplBytes) {
  return headerZones(view, t.phdr, PRESET_BAG_AT, t.pbag, 'preset')
    ?? headerZones(view, t.inst, INSTRUMENT_BAG_AT, t.ibag, 'instrument')
    ?? bagIndices(view, t.pbag, t.pgen, t.pmod, 'preset')
    ?? bagIndices(view, t.ibag, t.igen, t.imod, 'instrument')
    ?? generatorTargets(view, t.pgen, GEN_INSTRUMENT, t.inst, 'instrument')
    ?? generatorTargets(view, t.igen, GEN_SAMPLE_ID, t.shdr, 'sample')
    ?? presetLayers(view, t)
    ?? sampleRanges(view, t.shdr, smplBytes);
}

// { ok, reason } for the bytes of a bank (an ArrayBuffer or a Uint8Array).
export function checkSoundFont(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const view = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  if (u8.length < CHUNK_HEADER + 4 || text(view, 0) !== 'RIFF') return refuse('not a SoundFont (no RIFF header)');
  const form = text(view, CHUNK_HEADER);
  if (form === 'DLS ') return refuse('a DLS bank: this page plays SF2 and SF3 SoundFonts only');
  if (form !== 'sfbk') return refuse('not a SoundFont (its RIFF form is not sfbk)');
  const riffSize = view.getUint32(4, true);
  if (riffSize < 4 || riffSize > u8.length - CHUNK_HEADER) return refuse('the RIFF chunk runs past the end of the file');
  const top = chunks(view, CHUNK_HEADER + 4, CHUNK_HEADER + riffSize, 'the file');
  if (typeof top === 'string') return refuse(top);
  const sdta = list(view, top, 'sdta');
  if (typeof sdta === 'string') return refuse(sdta);
  const pdta = list(view, top, 'pdta');
  if (typeof pdta === 'string') return refuse(pdta);
  const t = tables(pdta);
  if (typeof t === 'string') return refuse(t);
  const reason = checkPresets(view, t, sdta.smpl ? sdta.smpl.size : 0);
  return reason ? refuse(reason) : OK;
}
