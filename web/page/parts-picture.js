// The picture of a PMD song: a row for each part that plays, a bar where
// it sounds (higher in the row the higher its note, among the part's own),
// a line where the loop starts.
import { element } from './dom.js';
import { legendOnly, startDrawing, swatch, timeline } from './timeline.js';

const ROW_LINE = '#3a4352';
const NAME_BACKGROUND = 'rgba(16, 20, 28, 0.8)';
const WHITE = '#ffffff';
// The height of a part's row in the page, and the least of the picture.
const ROW_HEIGHT = 24;
const LEAST_HEIGHT = 60;

// FM parts warm, SSG parts cool, the rhythm grey.
function partColour(name) {
  const extension = /^C([123])$/.exec(name);  // the YM2608's channel-3 extension parts
  if (extension) return ['#ffd0a0', '#e0ff80', '#a0c0ff'][extension[1] - 1];
  if (/^[ABCDEF]$/.test(name)) return ['#ff7a5a', '#ffb43a', '#ffe14d', '#ff5ad9', '#c88aff', '#ff8fa3'][name.charCodeAt(0) - 65];
  if (/^[GHI]$/.test(name)) return ['#3ad1c8', '#3aa6ff', '#9be35a'][name.charCodeAt(0) - 71];
  return '#b0b0b0';
}

// The picture of the song the worker describes as `fm` (its parts, each
// with its spans as [start s, end s, pitch] in a row), as a timeline.
export function partsPicture(fm) {
  const length = fm.frames / fm.rate;
  if (fm.parts.length === 0) return legendOnly('No part of this song sounds.', length);
  const picture = timeline(length, 'roll parts');
  const canvas = picture.canvas;
  canvas.style.height = `${Math.max(LEAST_HEIGHT, fm.parts.length * ROW_HEIGHT)}px`;
  canvas.dataset.parts = fm.parts.map((p) => p.name).join(',');
  for (const part of fm.parts) picture.legend.append(swatch(partColour(part.name), `part ${part.name}`));
  picture.legend.append(element('span', '', fm.loopStart === null ? `${length.toFixed(1)} s` : `loop from ${fm.loopStart.toFixed(1)} s, ${length.toFixed(1)} s in all`));
  requestAnimationFrame(() => drawParts(canvas, fm, length));
  return picture;
}

function drawParts(canvas, fm, length) {
  const { g, width, height, x } = startDrawing(canvas, length, LEAST_HEIGHT, 120);
  const row = height / fm.parts.length;
  g.fillStyle = ROW_LINE;
  for (let i = 1; i < fm.parts.length; ++i) g.fillRect(0, Math.floor(i * row), width, 1);
  const sounding = fm.parts.map((part, i) => drawSpans(g, part, Math.floor(i * row), row, x));
  // The loop's start over the bars, and each row's part named at its left.
  g.fillStyle = WHITE;
  if (fm.loopStart !== null) g.fillRect(x(fm.loopStart), 0, 1, height);
  g.font = `${Math.max(9, Math.min(12, Math.floor(row) - 3))}px sans-serif`;
  g.textBaseline = 'middle';
  fm.parts.forEach((part, i) => {
    const middle = Math.floor((i + 0.5) * row);
    g.fillStyle = NAME_BACKGROUND;
    g.fillRect(0, middle - 6, 18, 12);
    g.fillStyle = WHITE;
    g.fillText(part.name, 2, middle);
  });
  canvas.dataset.spans = sounding.join(',');
  canvas.dataset.drawn = 'true';
}

// Each span of a part a bar in its row (from `rowTop`), higher the higher
// its note among the part's own; one of no pitch (a drum) the row's
// height. Gives how many spans it drew.
function drawSpans(g, part, rowTop, row, x) {
  g.fillStyle = partColour(part.name);
  const top = rowTop + 2;
  const tall = Math.max(2, Math.floor(row) - 3);
  let low = Infinity;
  let high = -Infinity;
  for (let k = 2; k < part.spans.length; k += 3) {
    if (part.spans[k] > 0) { low = Math.min(low, part.spans[k]); high = Math.max(high, part.spans[k]); }
  }
  const bar = Math.max(2, Math.floor(tall / 4));
  for (let k = 0; k < part.spans.length; k += 3) {
    const left = x(part.spans[k]);
    const w = Math.max(1, x(part.spans[k + 1]) - left - 1);
    const pitch = part.spans[k + 2];
    if (pitch > 0) {
      const place = high > low ? (high - pitch) / (high - low) : 0.5;
      g.fillRect(left, top + Math.round(place * (tall - bar)), w, bar);
    } else {
      g.fillRect(left, top, w, tall);
    }
  }
  return part.spans.length / 3;
}
