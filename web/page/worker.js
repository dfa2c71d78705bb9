'use strict';
// The page's worker: takes each dropped file as far as it goes (archive ->
// music files -> MMD -> RCP -> MIDI) through the functions of the
// WebAssembly module, and posts back what it made and what the programs
// said. Names travel as bytes, as the programs see them: an archive's are
// Shift-JIS, a dropped file's are UTF-8. The control files (CM6, GSD, MTD)
// dropped together with songs are kept for those songs, which find the
// ones they name among them as rcp2smf finds them in a song's folder. A
// MIDI file dropped goes back to be played; a WAV file stays here, and the
// page asks for its frames as it plays it.

if (typeof createTh02 === 'undefined') importScripts('th02.js');

// The largest file the page takes: the module's memory is 32-bit.
const MAX_INPUT = 1024 * 1024 * 1024;

// What the programs fix and the page must say as they do, given by the
// module (th02_constants in exports.cpp): the codes of th02_identify, the
// options of th02_convert_rcp, the names th02_output_name gives, the size
// of the largest control file rcp2smf reads, how it begins a message, the
// loop counts it takes, and the fields of each record. Every module gives
// the same; they are read from the first.
let constants = null;

let current = null;  // the file being worked on, for the walk's progress
let loaded = null;   // the module `ready` gave, for the renders, which run at once
function startModule() {
  return createTh02({
    onWalkProgress: (done, total) => {
      if (current !== null) postMessage({ type: 'progress', id: current, done, total });
    },
  }).then((mod) => {
    if (constants === null) constants = readConstants(mod);
    loaded = mod;
    return mod;
  });
}
// A module that failed (its memory could not grow, say) takes no more
// calls: the next file gets a fresh one.
let ready = startModule();

// Copies bytes into the module; 0 when its memory is full.
function copyIn(mod, bytes) {
  const ptr = mod._th02_alloc(bytes.length);
  if (ptr) mod.HEAPU8.set(bytes, ptr);
  return ptr;
}

const u32 = (bytes, at) => (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;

// The fields of a record (see exports.cpp), then frees it; null for none.
function recordFields(mod, ptr) {
  if (!ptr) return null;
  const heap = mod.HEAPU8;
  const end = ptr + 4 + u32(heap, ptr);
  const fields = [];
  for (let at = ptr + 4; at + 4 <= end;) {
    const size = u32(heap, at);
    fields.push(heap.slice(at + 4, at + 4 + size));
    at += 4 + size;
  }
  mod._th02_free(ptr);
  return fields;
}

// The record as an object of its fields by name, read by the layout the
// module gives for it: a number, bytes, or a list of objects.
function takeRecord(mod, ptr, layout) {
  const fields = recordFields(mod, ptr);
  if (fields === null) return null;
  let next = 0;
  const read = (group) => {
    const out = {};
    for (const field of group) {
      if (field.type === 'bytes') {
        out[field.name] = fields[next++];
      } else {
        const number = u32(fields[next++], 0);
        if (field.type === 'number') {
          out[field.name] = number;
        } else {
          out[field.name] = [];
          for (let i = 0; i < number; ++i) out[field.name].push(read(field.each));
        }
      }
    }
    return out;
  };
  return read(layout);
}

function readConstants(mod) {
  const fields = recordFields(mod, mod._th02_constants());
  if (fields === null) throw new Error('no memory for the module\'s constants');
  const read = JSON.parse(new TextDecoder('utf-8').decode(fields[0]));
  read.kind = Object.fromEntries(read.kinds.map((k) => [k.code, k.kind]));
  read.codes = Object.fromEntries(read.kinds.filter((k) => !k.control).map((k) => [k.kind, k.code]));
  read.control = Object.fromEntries(read.kinds.filter((k) => k.control).map((k) => [k.code, k.control]));
  return read;
}

// Runs one exported function over `bytes`, with more arguments after the
// pointer and size, and reads its record; null when memory ran out.
function call(mod, name, bytes, ...rest) {
  const ptr = copyIn(mod, bytes);
  if (!ptr && bytes.length > 0) return null;
  try {
    return takeRecord(mod, mod[`_${name}`](ptr, bytes.length, ...rest), constants.records[name]);
  } finally {
    mod._th02_free(ptr);
  }
}

// rcp2smf reads a song of two zero bytes as MCP only by its name, which
// the module judges as the program does.
function namedMcp(mod, nameBytes) {
  const ptr = copyIn(mod, nameBytes);
  try {
    return (ptr || nameBytes.length === 0) && mod._th02_named_mcp(ptr, nameBytes.length) === 1;
  } finally {
    mod._th02_free(ptr);
  }
}

function outputName(mod, nameBytes, program) {
  const out = call(mod, 'th02_output_name', nameBytes, constants.programs[program]);
  return out ? out.name : nameBytes;
}

const utf8 = new TextEncoder();
const decoders = { 'utf-8': new TextDecoder('utf-8'), shift_jis: new TextDecoder('shift_jis') };
const utf8Text = (bytes) => decoders['utf-8'].decode(bytes);
const OUT_OF_MEMORY = 'not enough memory in the page for this file';

function message(program, text, level) {
  return { program, text, level };
}

// rcpconv's message with the English the module gives for it beside.
function rcpconvMessage(text) {
  const known = constants.rcpconvMessages.find((m) => m.text === text);
  return { ...message('rcpconv', text, 'error'), gloss: known ? known.gloss : undefined };
}

// The title bytes in a song's header (Shift-JIS, decoded by the page);
// empty when it has none.
function titleOf(mod, bytes, kind, nameBytes) {
  const code = { mmd: constants.codes.mmd, rcp: constants.codes.rcp }[kind];
  const named = kind === 'rcp' && nameBytes && namedMcp(mod, nameBytes) ? 1 : 0;
  const read = call(mod, 'th02_song_title', bytes, code, named);
  return read ? read.title : new Uint8Array(0);
}

// The VARNOX lines, one message each.
function lines(program, text, level) {
  return text.split('\n').filter((line) => line !== '').map((line) => message(program, line, level));
}

// The MMD song's RCP file, then its MIDI file.
function fromMmd(mod, name, bytes, options, outputs) {
  const rcpName = outputName(mod, name.bytes, 'rcpconv');
  const letters = utf8.encode(options.letters);
  const ptr = copyIn(mod, letters);
  let converted = null;
  try {
    converted = call(mod, 'th02_convert_mmd', bytes, ptr, letters.length);
  } finally {
    mod._th02_free(ptr);
  }
  if (!converted) {
    outputs.push({ failed: true, from: name.text, messages: [message('rcpconv', OUT_OF_MEMORY, 'error')] });
    return;
  }
  const rcp = converted.rcp;
  if (converted.converted !== 1) {
    outputs.push({ failed: true, from: name.text, kind: 'rcp', messages: [rcpconvMessage(utf8Text(converted.message))] });
    return;
  }
  const rcpEntry = { bytes: rcpName, text: decoders[name.encoding].decode(rcpName), encoding: name.encoding };
  const title = titleOf(mod, rcp, 'rcp', rcpName);
  outputs.push({ name: rcpEntry.text, kind: 'rcp', from: name.text, bytes: rcp, messages: [], title });
  fromRcp(mod, rcpEntry, rcp, options, outputs);
}

// The RCP song's MIDI file; rcp2smf's words are those of the program run
// on a file of the song's name, with the control files beside it.
function fromRcp(mod, name, bytes, options, outputs) {
  const midName = outputName(mod, name.bytes, 'rcp2smf');
  const said = (what) => `${constants.messagePrefix}${name.text}: ${what}`;
  const flag = constants.flags;
  const flags = (options.plain ? flag.plain : 0) | (options.noControl ? flag.noControl : 0) |
    (options.noReset ? flag.noReset : 0);
  const controls = options.controls || new Uint8Array(0);
  const ptr = copyIn(mod, controls);
  const namePtr = copyIn(mod, name.bytes);
  let converted = null;
  try {
    if ((ptr || controls.length === 0) && (namePtr || name.bytes.length === 0)) {
      converted = call(mod, 'th02_convert_rcp', bytes, namePtr, name.bytes.length, loopPasses(options.loops), flags, ptr,
        controls.length);
    }
  } finally {
    mod._th02_free(ptr);
    mod._th02_free(namePtr);
  }
  if (!converted) {
    outputs.push({ failed: true, from: name.text, kind: 'mid', messages: [message('rcp2smf', said(OUT_OF_MEMORY), 'error')] });
    return;
  }
  const messages = converted.warnings.map((warning) => message('rcp2smf', said(utf8Text(warning.text)), 'warning'));
  const smf = converted.smf;
  if (converted.converted !== 1) {
    messages.push(message('rcp2smf', said(utf8Text(converted.error)), 'error'));
    outputs.push({ failed: true, from: name.text, kind: 'mid', messages });
    return;
  }
  outputs.push({
    name: decoders[name.encoding].decode(midName), kind: 'mid', from: name.text, bytes: smf, messages,
    title: titleOf(mod, bytes, 'rcp', name.bytes),
  });
}

function fromArchive(mod, id, bytes, options, result) {
  current = id;
  let walk;
  try {
    walk = call(mod, 'th02_walk_archive', bytes);
  } finally {
    current = null;
  }
  if (!walk) {
    result.messages.push(message('VARNOX', OUT_OF_MEMORY, 'error'));
    return;
  }
  const sjis = decoders.shift_jis;
  result.messages.push(...lines('VARNOX', sjis.decode(walk.out), 'info'));
  result.messages.push(...lines('VARNOX', sjis.decode(walk.err), 'error'));
  result.status = walk.status;
  for (const music of walk.files) {
    const file = music.bytes;
    const name = { bytes: music.name, text: sjis.decode(music.name), encoding: 'shift_jis' };
    if (music.built !== 1) {
      result.outputs.push({ failed: true, name: name.text, kind: 'music', from: result.name, messages: [message('page', utf8Text(music.note), 'warning')] });
      continue;
    }
    const mmd = /\.MMD$/.test(name.text);
    const pmd = !mmd && identify(mod, name.text, file)?.kind === 'pmd';
    result.outputs.push({
      name: name.text, kind: 'music', from: result.name, bytes: file, messages: [],
      title: mmd ? titleOf(mod, file, 'mmd') : undefined,
    });
    if (mmd) fromMmd(mod, name, file, options, result.outputs);
    if (pmd) fromPmd(mod, name, file, options, result.outputs);
  }
}

// PCM songs the page plays, by id, kept here: { rate, channels, frames,
// read(at, count) -> { left, right } }, the page asking for their frames
// as it plays them. A WAV file's are read from its bytes (framesOf); a
// PMD song's are rendered by pmd2wav's core (FmRender).
const pcmSongs = new Map();
let nextPcm = 1;

// The RIFF WAVE layout the page plays: 16-bit PCM, one or two channels:
// { rate, channels, frames, data (the samples' bytes) }, or null. Every
// field is read within the file.
function readWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (tag(at) === 'fmt ' && size >= 16 && body + 16 <= bytes.length) {
      format = {
        code: view.getUint16(body, true), channels: view.getUint16(body + 2, true),
        rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true),
      };
    } else if (tag(at) === 'data' && format) {
      const { code, channels, rate, bits } = format;
      if (code !== 1 || bits !== 16 || channels < 1 || channels > 2 || rate < 1000 || rate > 384000) return null;
      const end = Math.min(bytes.length, body + size);
      const frames = Math.floor((end - body) / (2 * channels));
      return { rate, channels, frames, data: bytes.subarray(body, body + frames * 2 * channels) };
    }
    at = body + size + (size & 1);
  }
  return null;
}

// Frames [at, at + count) of a PCM song as two Float32Arrays, cut at its end.
function framesOf(song, at, count) {
  const first = Math.min(song.frames, Math.max(0, at));
  const length = Math.max(0, Math.min(song.frames - first, count));
  const left = new Float32Array(length);
  const right = new Float32Array(length);
  const view = new DataView(song.data.buffer, song.data.byteOffset, song.data.byteLength);
  const stride = 2 * song.channels;
  for (let i = 0; i < length; ++i) {
    const offset = (first + i) * stride;
    left[i] = view.getInt16(offset, true) / 32768;
    right[i] = song.channels === 2 ? view.getInt16(offset + 2, true) / 32768 : left[i];
  }
  return { left, right };
}

// ---- PMD songs: pmd2wav's VGM and WAV, rendered when they are wanted ----

// The render's WAV bytes asked of the module at a time: about a second
// and a half.
const RENDER_STEP_BYTES = 1 << 18;
// What the renders keep, for seeking back and for the WAV's link, up to
// this much in all, the songs played longest ago dropped first. One WAV
// is at most pmd2wav's time limit, 1800 s at 44,100 Hz (318 MB).
const RENDER_CACHE_BYTES = 768 << 20;
const renders = new Set();

// A PMD song's render through pmd2wav's core: its VGM played by the chip
// model into the WAV the program writes, made block by block from the
// start as the player (or the WAV's link) wants it. Its warnings (the
// rhythm played silent) go to the page as they are said.
class FmRender {
  constructor(id, vgm, options, frames, wavSize, say) {
    Object.assign(this, { id, vgm, options, frames, wavSize, say, rate: options.rate, channels: 2 });
    this.used = 0;
    this.reset();
    renders.add(this);
  }

  reset() {
    if (this.handle && this.mod === loaded) this.mod._th02_render_free(this.handle);
    this.mod = null;
    this.handle = 0;
    this.generation = (this.generation || 0) + 1;
    this.header = new Uint8Array(0);
    this.chunks = [];  // { at (first frame), data (its WAV bytes) }
    this.made = 0;     // frames rendered from the start
    this.done = false;
  }

  start() {
    const mod = loaded;
    const { loops, fade, rate } = this.options;
    const started = call(mod, 'th02_render_start', this.vgm, loops, fade, rate);
    if (!started) throw new Error(OUT_OF_MEMORY);
    if (started.started !== 1) throw new Error(utf8Text(started.error));
    this.mod = mod;
    this.handle = started.handle;
  }

  // The next block of the WAV; false once it is all made.
  step() {
    if (this.done) return false;
    if (!this.handle || this.mod !== loaded) {
      this.reset();
      this.start();
    }
    const next = takeRecord(this.mod, this.mod._th02_render_next(this.handle, RENDER_STEP_BYTES), constants.records.th02_render_next);
    if (!next) throw new Error(OUT_OF_MEMORY);
    if (next.warnings.length) this.say(next.warnings.map((w) => utf8Text(w.text)));
    let bytes = next.bytes;
    const headerSize = constants.render.wavHeader;
    if (this.header.length < headerSize) {
      const take = Math.min(headerSize - this.header.length, bytes.length);
      const header = new Uint8Array(this.header.length + take);
      header.set(this.header);
      header.set(bytes.subarray(0, take), this.header.length);
      this.header = header;
      bytes = bytes.subarray(take);
    }
    if (bytes.length === 0 && next.bytes.length === 0) {
      this.done = true;
      this.mod._th02_render_free(this.handle);
      this.handle = 0;
      return false;
    }
    if (bytes.length > 0) {
      this.chunks.push({ at: this.made, data: bytes });
      this.made += bytes.length / constants.render.bytesPerFrame;
      makeRoom(this);
    }
    return true;
  }

  heldBytes() {
    return this.chunks.reduce((sum, chunk) => sum + chunk.data.length, 0);
  }

  // Frames [at, at + count) as two Float32Arrays, cut at the song's end.
  read(at, count) {
    this.used = ++renderUses;
    const first = Math.min(this.frames, Math.max(0, at));
    const length = Math.max(0, Math.min(this.frames - first, count));
    while (this.made < first + length && this.step());
    const left = new Float32Array(length);
    const right = new Float32Array(length);
    for (const chunk of this.chunks) {
      const frames = chunk.data.length / 4;
      const from = Math.max(first, chunk.at);
      const to = Math.min(first + length, chunk.at + frames);
      if (from >= to) continue;
      const samples = new Int16Array(chunk.data.buffer, chunk.data.byteOffset, frames * 2);
      for (let frame = from; frame < to; ++frame) {
        const i = (frame - chunk.at) * 2;
        left[frame - first] = samples[i] / 32768;
        right[frame - first] = samples[i + 1] / 32768;
      }
    }
    return { left, right };
  }

  // The whole WAV as a Blob, made from what is kept and rendered on, the
  // worker free for the player's requests between blocks.
  async wav(progress) {
    for (;;) {
      if (this.released) throw new Error('the song is no longer on the page');
      const generation = this.generation;
      while (this.generation === generation && this.step()) {
        progress(this.made / this.frames);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      // Made whole, unless another render took its room meanwhile.
      if (this.generation === generation && this.done) {
        return new Blob([this.header, ...this.chunks.map((c) => c.data)], { type: 'audio/wav' });
      }
    }
  }

  release() {
    this.released = true;
    this.reset();
    renders.delete(this);
  }
}

let renderUses = 0;

// Room for `render` to keep what it has made: the renders used longest
// ago drop what they hold until all of them fit.
function makeRoom(render) {
  let held = 0;
  for (const r of renders) held += r.heldBytes();
  const others = [...renders].filter((r) => r !== render && r.chunks.length > 0).sort((a, b) => a.used - b.used);
  while (held > RENDER_CACHE_BYTES && others.length) {
    const dropped = others.shift();
    held -= dropped.heldBytes();
    dropped.reset();
  }
}

// The board and the loops the page's options give, the program's
// defaults for the rest.
function fmOptions(options) {
  const loops = constants.render.loops;
  return {
    board: constants.boards[options.board] ?? constants.boards['86'],
    boardName: options.board === '26k' ? '26k' : '86',
    loops: Math.min(loops.max, Math.max(loops.min, Math.round(Number(options.loops)) || loops.default)),
    fade: constants.render.fade,
    rate: constants.render.rate,
  };
}

// A PMD song as pmd2wav plays it: its VGM, title and parts now (the
// driver's work is quick), its WAV when it is played or taken.
function fromPmd(mod, name, bytes, options, outputs) {
  const said = (what) => `pmd2wav: ${name.text}: ${what}`;
  const fm = fmOptions(options);
  const namePtr = copyIn(mod, name.bytes);
  let song = null;
  try {
    if (namePtr || name.bytes.length === 0) {
      song = call(mod, 'th02_pmd_song', bytes, namePtr, name.bytes.length, fm.board, fm.loops, fm.fade, fm.rate);
    }
  } finally {
    mod._th02_free(namePtr);
  }
  if (!song) {
    outputs.push({ failed: true, from: name.text, kind: 'fm', messages: [message('pmd2wav', said(OUT_OF_MEMORY), 'error')] });
    return;
  }
  const messages = song.warnings.map((w) => message('pmd2wav', said(utf8Text(w.text)), 'warning'));
  if (song.read !== 1) {
    messages.push(message('pmd2wav', said(utf8Text(song.error)), 'error'));
    outputs.push({ failed: true, from: name.text, kind: 'fm', messages });
    return;
  }
  const wavName = decoders[name.encoding].decode(outputName(mod, name.bytes, 'pmd2wav'));
  const id = nextPcm++;
  const say = (lines) => postMessage({ type: 'said', song: id, messages: lines.map((l) => message('pmd2wav', said(l), 'warning')) });
  const render = new FmRender(id, song.vgm, fm, song.frames, song.wavSize, say);
  // What the song is made from, to make it again on another board.
  render.source = { name, bytes, options };
  pcmSongs.set(id, render);
  const vgmRate = constants.render.vgmRate;
  outputs.push({
    name: wavName, vgmName: wavName.replace(/\.wav$/, '.vgm'), kind: 'fm', from: name.text, messages,
    titleText: utf8Text(song.title),
    fm: {
      id, rate: fm.rate, channels: 2, frames: song.frames, wavSize: song.wavSize, vgmSize: song.vgm.length,
      board: fm.boardName, loops: fm.loops, fade: fm.fade, capped: song.capped === 1,
      loopStart: song.looped === 1 ? song.loopStart / vgmRate : null, length: song.total / vgmRate,
      // Each part's spans as [start s, end s, pitch (cents, 0 none)] in a row.
      parts: song.parts.map((p) => ({ name: utf8Text(p.name), spans: Float64Array.from(p.spans.flatMap((s) => [s.start / vgmRate, s.end / vgmRate, s.pitch])) })),
    },
  });
}

// The kind of a file by its content; null when it does not fit in memory.
function identify(mod, name, bytes) {
  if (bytes.length > MAX_INPUT) return { kind: 'large' };
  // A Standard MIDI File or a WAV file, which none of the programs reads,
  // to be played.
  if (bytes.length >= 14 && utf8Text(bytes.subarray(0, 4)) === 'MThd') return { kind: 'smf' };
  if (bytes.length >= 12 && utf8Text(bytes.subarray(0, 4)) === 'RIFF' && utf8Text(bytes.subarray(8, 12)) === 'WAVE') {
    return { kind: 'wav' };
  }
  const named = namedMcp(mod, utf8.encode(name));
  const ptr = copyIn(mod, bytes);
  const code = ptr || bytes.length === 0 ? mod._th02_identify(ptr, bytes.length, named ? 1 : 0) : null;
  mod._th02_free(ptr);
  if (code === null) return null;
  return { kind: constants.kind[code], control: constants.control[code] };
}

// The control files as th02_convert_rcp takes them: each name's UTF-8
// bytes and the file's bytes as far as rcp2smf reads, as fields of a
// record.
function controlBlock(files) {
  const parts = [];
  const field = (bytes) => {
    const size = new Uint8Array(4);
    new DataView(size.buffer).setUint32(0, bytes.length, true);
    parts.push(size, bytes);
  };
  for (const file of files) {
    const values = { name: utf8.encode(file.name), bytes: file.bytes.subarray(0, constants.controlMaxSize) };
    for (const f of constants.controlFile) field(values[f.name]);
  }
  const block = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    block.set(part, at);
    at += part.length;
  }
  return block;
}

// The passes of an endless loop, from what the page's field holds: the
// default for none, else within rcp2smf's bounds.
function loopPasses(value) {
  const loops = constants.loops;
  return Math.min(loops.max, Math.max(loops.min, Math.round(Number(value)) || loops.default));
}

function run(mod, job, identified, options) {
  const bytes = job.bytes;
  const result = { id: job.id, generation: job.generation, name: job.name, kind: 'unknown', messages: [], outputs: [] };
  if (identified === null) {
    result.messages.push(message('page', OUT_OF_MEMORY, 'error'));
    return result;
  }
  if (identified.kind === 'large') {
    result.messages.push(message('page', `${bytes.length} bytes: too large for the page (the limit is ${MAX_INPUT})`, 'error'));
    return result;
  }
  result.kind = identified.kind;
  const name = { bytes: utf8.encode(job.name), text: job.name, encoding: 'utf-8' };
  if (identified.kind === 'mmd' || identified.kind === 'rcp') result.title = titleOf(mod, bytes, identified.kind, name.bytes);
  if (identified.kind === 'archive') fromArchive(mod, job.id, bytes, options, result);
  else if (identified.kind === 'pmd') {
    fromPmd(mod, name, bytes, options, result.outputs);
    const fm = result.outputs[result.outputs.length - 1];
    if (fm.titleText) result.titleText = fm.titleText;
  }
  else if (identified.kind === 'mmd') fromMmd(mod, name, bytes, options, result.outputs);
  else if (identified.kind === 'rcp') fromRcp(mod, name, bytes, options, result.outputs);
  else if (identified.kind === 'smf') {
    result.outputs.push({ name: job.name, kind: 'mid', dropped: true, from: job.name, bytes, messages: [] });
  } else if (identified.kind === 'wav') {
    const wav = readWav(bytes);
    if (wav) {
      const id = nextPcm++;
      pcmSongs.set(id, { ...wav, read: (at, count) => framesOf(wav, at, count) });
      result.outputs.push({
        name: job.name, kind: 'pcm', dropped: true, from: job.name, messages: [],
        pcm: { id, rate: wav.rate, channels: wav.channels, frames: wav.frames },
      });
    } else {
      result.messages.push(message('page', 'a WAV file the page does not play: it plays 16-bit PCM of one or two channels', 'error'));
    }
  } else if (identified.kind === 'control') {
    const use = options.noControl ? 'not used: control files are off' : 'for the songs dropped with it';
    result.messages.push(message('page', `${identified.control} control file, ${use}`, 'info'));
  } else if (/\.(m|m2|m26|m86)$/i.test(job.name)) {
    // Named as a PMD song: pmd2wav reads it as one, and says why not.
    fromPmd(mod, name, bytes, options, result.outputs);
  } else {
    result.messages.push(message('page', 'not a TH02 archive, an MMD song, an RCP song, a PMD song or a control file: nothing to convert', 'error'));
  }
  return result;
}

// The files of one drop together, since a song takes the control files
// dropped with it: first each file's kind, then each file in the order it
// came; one drop at a time, in the order they came.
let queue = Promise.resolve();
onmessage = (event) => {
  const batch = event.data;
  // Frames of a PCM song the page plays, answered at once; a song the
  // page no longer shows, forgotten.
  if (batch.type === 'frames') {
    const song = pcmSongs.get(batch.song);
    let frames = { left: new Float32Array(0), right: new Float32Array(0) };
    try {
      if (song) frames = song.read(batch.at, batch.count);
    } catch (failure) {
      postMessage({ type: 'said', song: batch.song, messages: [message('page', `the song could not be rendered: ${failureText(failure)}`, 'error')] });
    }
    postMessage({ type: 'frames', request: batch.request, ...frames }, [frames.left.buffer, frames.right.buffer]);
    return;
  }
  if (batch.type === 'release') {
    pcmSongs.get(batch.song)?.release?.();
    pcmSongs.delete(batch.song);
    return;
  }
  // A PMD song's WAV or VGM, made when its link is taken.
  // A PMD song made again on the board its card chooses; the one it
  // was made as goes.
  if (batch.type === 'board') {
    const song = pcmSongs.get(batch.song);
    const outputs = [];
    try {
      if (song && song.source && loaded) {
        const { name, bytes, options } = song.source;
        fromPmd(loaded, name, bytes, { ...options, board: batch.board }, outputs);
        song.release();
        pcmSongs.delete(batch.song);
      }
    } catch (failure) {
      outputs.push({ failed: true, from: song.source.name.text, kind: 'fm', messages: [message('page', failureText(failure), 'error')] });
    }
    postMessage({ type: 'board', request: batch.request, output: outputs[0] || null });
    return;
  }
  if (batch.type === 'file') {
    const song = pcmSongs.get(batch.song);
    const answer = (reply) => postMessage({ type: 'file', request: batch.request, ...reply });
    if (!song || !song.vgm) {
      answer({ error: 'the song is no longer here' });
    } else if (batch.what === 'vgm') {
      answer({ blob: new Blob([song.vgm], { type: 'application/octet-stream' }) });
    } else {
      const progress = (done) => postMessage({ type: 'rendering', request: batch.request, done });
      song.wav(progress).then((blob) => answer({ blob }), (failure) => answer({ error: failureText(failure) }));
    }
    return;
  }
  queue = queue.then(async () => {
    const jobs = batch.jobs.map((job) => ({ ...job, bytes: new Uint8Array(job.bytes) }));
    let kinds;
    try {
      const mod = await ready;
      kinds = jobs.map((job) => identify(mod, job.name, job.bytes));
    } catch (failure) {
      ready = startModule();
      for (const job of jobs) postMessage({ type: 'failed', id: job.id, generation: job.generation, text: failureText(failure) });
      return;
    }
    const controls = jobs.filter((job, i) => kinds[i] && kinds[i].kind === 'control');
    const options = { ...batch.options, controls: controlBlock(controls) };
    for (let i = 0; i < jobs.length; ++i) {
      const job = jobs[i];
      try {
        const result = run(await ready, job, kinds[i], options);
        const transfer = result.outputs.filter((o) => o.bytes).map((o) => o.bytes.buffer);
        postMessage({ type: 'result', result }, transfer);
      } catch (failure) {
        ready = startModule();
        postMessage({ type: 'failed', id: job.id, generation: job.generation, text: failureText(failure) });
      }
    }
  });
};

function failureText(failure) {
  return String(failure && failure.message ? failure.message : failure);
}

ready.then(() => postMessage({ type: 'ready', loops: constants.loops }), (failure) => postMessage({ type: 'failed', id: null, text: String(failure) }));
