// A song drawn against its time, as the piano roll of a MIDI file and the
// picture of a PMD song's parts both are: a canvas with a line where
// playback is, a click on it that plays from there, and a legend below.
// Its player drives it through { nodes, length (seconds),
// setCursor(seconds or null), onSeek(seconds) }.
import { element } from './dom.js';

const BACKGROUND = '#10141c';
// The least width a drawing is made at, and the width of one whose canvas
// has none yet.
const LEAST_WIDTH = 300;
const UNLAID_WIDTH = 800;

// The canvas and its legend, in a song of `length` seconds.
export function timeline(length, canvasClass) {
  const legend = element('p', 'legend');
  const wrap = element('div', 'roll-wrap');
  const canvas = element('canvas', canvasClass);
  const cursor = element('div', 'cursor');
  cursor.hidden = true;
  wrap.append(canvas, cursor);
  const view = {
    nodes: [wrap, legend], canvas, legend, length, onSeek: null,
    setCursor(at) {
      cursor.hidden = at === null;
      if (at !== null) cursor.style.left = `${(Math.min(1, Math.max(0, at / Math.max(length, 0.001))) * 100).toFixed(3)}%`;
    },
  };
  canvas.addEventListener('click', (event) => {
    const box = canvas.getBoundingClientRect();
    if (view.onSeek && box.width > 0) view.onSeek(((event.clientX - box.left) / box.width) * length);
  });
  return view;
}

// A song with nothing to draw: its legend alone says why.
export function legendOnly(text, length) {
  return { nodes: [element('p', 'legend', text)], length, setCursor: () => {}, onSeek: null };
}

// A colour of the legend and what it stands for.
export function swatch(colour, text) {
  const item = element('span');
  const box = element('i');
  box.style.background = colour;
  item.append(box, text);
  return item;
}

// The canvas made as large as its box (at least `leastHeight` high,
// `unlaidHeight` before it is laid out) and cleared: its context, its
// size, and the column of each time.
export function startDrawing(canvas, length, leastHeight, unlaidHeight) {
  const width = Math.max(LEAST_WIDTH, Math.round(canvas.clientWidth || UNLAID_WIDTH));
  const height = Math.max(leastHeight, Math.round(canvas.clientHeight || unlaidHeight));
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  g.fillStyle = BACKGROUND;
  g.fillRect(0, 0, width, height);
  const x = (seconds) => Math.floor((seconds / Math.max(length, 0.001)) * (width - 1));
  return { g, width, height, x };
}
