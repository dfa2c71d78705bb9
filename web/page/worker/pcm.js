// The PCM songs the page plays, kept here by id: { rate, channels, frames,
// read(at, count) -> { left, right }, release() }, the page asking for
// their frames as it plays them. A WAV file's are read from its bytes; a
// PMD song's are rendered by pmd2wav's core (fm.js).

const songs = new Map();
let nextSong = 1;

// Keeps a song; its id.
export function keepSong(song) {
  const id = nextSong++;
  songs.set(id, song);
  return id;
}

export function songOf(id) {
  return songs.get(id);
}

// A song the page no longer shows, forgotten.
export function releaseSong(id) {
  songs.get(id)?.release?.();
  songs.delete(id);
}

// The lowest and highest rates of a WAV file the page plays.
const LOWEST_RATE = 1000;
const HIGHEST_RATE = 384000;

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
      if (code !== 1 || bits !== 16 || channels < 1 || channels > 2 || rate < LOWEST_RATE || rate > HIGHEST_RATE) return null;
      const end = Math.min(bytes.length, body + size);
      const frames = Math.floor((end - body) / (2 * channels));
      return { rate, channels, frames, data: bytes.subarray(body, body + frames * 2 * channels) };
    }
    at = body + size + (size & 1);
  }
  return null;
}

// Frames [at, at + count) of a WAV file's song as two Float32Arrays, cut
// at its end.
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

// A WAV file kept to be played: what the page is told of it ({ id, rate,
// channels, frames }), or null when the page does not play its layout.
export function keepWav(bytes) {
  const wav = readWav(bytes);
  if (!wav) return null;
  const id = keepSong({ ...wav, read: (at, count) => framesOf(wav, at, count) });
  return { id, rate: wav.rate, channels: wav.channels, frames: wav.frames };
}
