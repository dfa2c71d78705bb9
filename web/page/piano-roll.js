// The piano roll of a MIDI file: its notes per channel against time, bar
// lines from the time signatures and the tempo map.
import { element } from './dom.js';
import { barTicks, readSmf, secondsAt } from './smf.js';
import { legendOnly, startDrawing, swatch, timeline } from './timeline.js';

// One colour for each MIDI channel.
const CHANNEL_COLOURS = [
  '#ff5a5a', '#ffa23a', '#ffe14d', '#9be35a', '#3ad17a', '#3ad1c8', '#3aa6ff', '#5a6bff',
  '#a65aff', '#ff5ad9', '#ff8fa3', '#c8a27a', '#b8e0ff', '#d9ff8f', '#ffffff', '#a0a0a0',
];
const BAR_LINE = '#3a4352';
// The notes around the lowest and the highest that the roll shows.
const KEY_MARGIN = 2;

// The roll of the MIDI file `smf` (its bytes), as a timeline.
export function pianoRoll(smf) {
  const song = readSmf(smf);
  if (!song) return legendOnly('Not a MIDI file this page can draw.', 0);
  const seconds = secondsAt(song);
  const length = seconds(song.endTick);
  if (song.notes.length === 0) return legendOnly('No notes in this song.', length);
  const roll = timeline(length, 'roll');
  const channels = [...new Set(song.notes.map((n) => n.channel))].sort((a, b) => a - b);
  roll.canvas.dataset.channels = channels.join(',');
  roll.canvas.dataset.notes = String(song.notes.length);
  for (const channel of channels) roll.legend.append(swatch(CHANNEL_COLOURS[channel], `channel ${channel + 1}`));
  roll.legend.append(element('span', '', `${song.notes.length} notes, ${length.toFixed(1)} s`));
  requestAnimationFrame(() => drawRoll(roll.canvas, song, seconds, channels));
  return roll;
}

function drawRoll(canvas, song, seconds, channels) {
  const { g, height, x } = startDrawing(canvas, seconds(song.endTick), 100, 180);
  let low = 127;
  let high = 0;
  for (const note of song.notes) { low = Math.min(low, note.key); high = Math.max(high, note.key); }
  low = Math.max(0, low - KEY_MARGIN);
  high = Math.min(127, high + KEY_MARGIN);
  const at = (tick) => x(seconds(tick));
  const row = height / (high - low + 1);
  g.fillStyle = BAR_LINE;
  for (const tick of barTicks(song)) g.fillRect(at(tick), 0, 1, height);
  for (const channel of channels) {
    g.fillStyle = CHANNEL_COLOURS[channel];
    for (const note of song.notes) {
      if (note.channel !== channel) continue;
      const left = at(note.start);
      const top = Math.floor((high - note.key) * row);
      g.fillRect(left, top, Math.max(2, at(note.end) - left), Math.max(2, Math.floor(row)));
    }
  }
  canvas.dataset.drawn = 'true';
}
