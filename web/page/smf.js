// The Standard MIDI File, read back for the piano roll and the title of a
// MIDI file dropped: notes per channel, the tempo map, the time signatures
// and the first track's name. Every read is within the file.

// Notes per channel, the tempo map and the time signatures of an SMF;
// null when it is not one this reader follows.
export function readSmf(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (bytes.length < 14 || tag(0) !== 'MThd') return null;
  const division = view.getUint16(12);
  if (division & 0x8000 || division === 0) return null;
  const song = { division, notes: [], tempos: [{ tick: 0, perQuarter: 500000 }], meters: [], endTick: 0 };
  let at = 8 + view.getUint32(4);
  let tracks = 0;
  while (at + 8 <= bytes.length) {
    const size = view.getUint32(at + 4);
    const end = Math.min(bytes.length, at + 8 + size);
    if (tag(at) === 'MTrk') readTrack(bytes, at + 8, end, song, tracks++);
    at += 8 + size;
  }
  song.tempos.sort((a, b) => a.tick - b.tick);
  song.meters.sort((a, b) => a.tick - b.tick);
  return song;
}

// `index`: the track's place; the first one's name is the song's
// (song.name, its bytes), as rcp2smf writes the title.
function readTrack(bytes, at, end, song, index) {
  let tick = 0;
  let running = 0;
  const sounding = new Map();  // channel * 128 + key -> start ticks
  const variable = () => {
    let value = 0;
    for (let i = 0; i < 4 && at < end; ++i) {
      const byte = bytes[at++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) break;
    }
    return value;
  };
  const noteOff = (channel, key) => {
    const starts = sounding.get(channel * 128 + key);
    if (starts && starts.length) song.notes.push({ channel, key, start: starts.shift(), end: tick });
  };
  while (at < end) {
    tick += variable();
    if (at >= end) break;
    let status = bytes[at];
    if (status & 0x80) at += 1; else status = running;
    if (status === 0xff) {
      const type = bytes[at++];
      const size = variable();
      if (type === 0x51 && size === 3) {
        song.tempos.push({ tick, perQuarter: (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2] });
      } else if (type === 0x03 && index === 0 && song.name === undefined) {
        song.name = bytes.subarray(at, Math.min(end, at + size));
      } else if (type === 0x58 && size >= 2) {
        song.meters.push({ tick, numerator: bytes[at], denominator: 2 ** bytes[at + 1] });
      }
      at += size;
    } else if (status === 0xf0 || status === 0xf7) {
      const size = variable();  // read before `at` is, which it moves
      at += size;
    } else if (status >= 0x80) {
      running = status;
      const channel = status & 0x0f;
      const type = status & 0xf0;
      const size = type === 0xc0 || type === 0xd0 ? 1 : 2;
      const key = bytes[at];
      const velocity = bytes[at + 1];
      at += size;
      if (type === 0x90 && velocity > 0) {
        const slot = channel * 128 + key;
        if (!sounding.has(slot)) sounding.set(slot, []);
        sounding.get(slot).push(tick);
      } else if (type === 0x80 || (type === 0x90 && velocity === 0)) {
        noteOff(channel, key);
      }
    } else {
      break;  // a data byte with no status before it
    }
    song.endTick = Math.max(song.endTick, tick);
  }
}

// The name of a MIDI file's first track (its song's title), or none.
export function readSmfName(bytes) {
  const song = readSmf(bytes);
  return song ? song.name : undefined;
}

// Seconds at each tick, from the tempo map.
export function secondsAt(song) {
  const steps = [];
  let seconds = 0;
  let last = { tick: 0, perQuarter: 500000 };
  for (const tempo of song.tempos) {
    seconds += ((tempo.tick - last.tick) * last.perQuarter) / (song.division * 1e6);
    steps.push({ tick: tempo.tick, seconds, perQuarter: tempo.perQuarter });
    last = tempo;
  }
  return (tick) => {
    let step = steps[0];
    for (let lo = 0, hi = steps.length - 1; lo <= hi;) {
      const mid = (lo + hi) >> 1;
      if (steps[mid].tick <= tick) { step = steps[mid]; lo = mid + 1; } else hi = mid - 1;
    }
    return step.seconds + ((tick - step.tick) * step.perQuarter) / (song.division * 1e6);
  };
}

// The most bar lines drawn.
const MAX_BARS = 100000;

// The ticks of each bar line, from the time signatures (4/4 until the first).
export function barTicks(song) {
  const bars = [];
  const meters = [{ tick: 0, numerator: 4, denominator: 4 }, ...song.meters];
  for (let i = 0; i < meters.length; ++i) {
    const meter = meters[i];
    const until = i + 1 < meters.length ? meters[i + 1].tick : song.endTick;
    const bar = (song.division * 4 * Math.max(1, meter.numerator)) / meter.denominator;
    for (let tick = meter.tick; tick < until && bars.length < MAX_BARS; tick += bar) bars.push(tick);
  }
  return bars;
}
