// PMD songs as pmd2wav makes them: the VGM, title and parts at once from
// the driver's log (quick), the WAV rendered by pmd2wav's core when it is
// played or taken, kept for seeking back and for the WAV's link.
import { call, constants, loaded, outputName, takeRecord } from './module.js';
import { keepSong, releaseSong, songOf } from './pcm.js';
import { OUT_OF_MEMORY, decoders, failureText, message, utf8Text } from './text.js';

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
  constructor(vgm, options, frames, wavSize, say) {
    Object.assign(this, { vgm, options, frames, wavSize, say, rate: options.rate, channels: 2 });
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
    const next = takeRecord(this.mod, this.mod._th02_render_next(this.handle, RENDER_STEP_BYTES), 'th02_render_next');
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
      const frames = chunk.data.length / constants.render.bytesPerFrame;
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

// The board and the loops the page's options give (an unknown board is
// pmd2wav's default, the module's first), the program's defaults for the
// rest.
function fmOptions(options) {
  const loops = constants.render.loops;
  const board = constants.boards.find((b) => b.name === options.board) ?? constants.boards[0];
  return {
    board: board.code,
    boardName: board.name,
    loops: Math.min(loops.max, Math.max(loops.min, Math.round(Number(options.loops)) || loops.default)),
    fade: constants.render.fade,
    rate: constants.render.rate,
  };
}

// A PMD song as pmd2wav plays it: its VGM, title and parts now (the
// driver's work is quick), its WAV when it is played or taken.
export function fromPmd(mod, name, bytes, options, outputs) {
  const said = (what) => `${constants.messagePrefixes.pmd2wav}${name.text}: ${what}`;
  const fm = fmOptions(options);
  const song = call(mod, 'th02_pmd_song', bytes, name.bytes, fm.board, fm.loops, fm.fade, fm.rate);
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
  let id = 0;
  const say = (lines) => postMessage({ type: 'said', song: id, messages: lines.map((l) => message('pmd2wav', said(l), 'warning')) });
  const render = new FmRender(song.vgm, fm, song.frames, song.wavSize, say);
  // What the song is made from, to make it again on another board.
  render.source = { name, bytes, options };
  id = keepSong(render);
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

// The song `id` made again on `board`; the one it was made as goes. Its
// output, or null when the song is no longer here.
export function againOnBoard(id, board) {
  const song = songOf(id);
  if (!song || !song.source || !loaded) return null;
  const { name, bytes, options } = song.source;
  const outputs = [];
  try {
    fromPmd(loaded, name, bytes, { ...options, board }, outputs);
    releaseSong(id);
  } catch (failure) {
    outputs.push({ failed: true, from: name.text, kind: 'fm', messages: [message('page', failureText(failure), 'error')] });
  }
  return outputs[0] || null;
}

// The song's WAV (rendered whole, `progress(done)` told how far) or VGM,
// as { blob } or { error }.
export async function songFile(id, what, progress) {
  const song = songOf(id);
  if (!song || !song.vgm) return { error: 'the song is no longer here' };
  if (what === 'vgm') return { blob: new Blob([song.vgm], { type: 'application/octet-stream' }) };
  try {
    return { blob: await song.wav(progress) };
  } catch (failure) {
    return { error: failureText(failure) };
  }
}
