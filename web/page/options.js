// The page's options, as the programs' command lines have them: rcpconv's
// title placement, rcp2smf's and pmd2wav's loop count, rcp2smf's --plain,
// --no-control and --no-reset, and pmd2wav's board.
import { $, element } from './dom.js';

const FIELDS = ['placement', 'loops', 'plain', 'no-control', 'no-reset', 'board'];

// The boards pmd2wav plays on, as the module names them ({ name, card,
// driver, chip }), the default first; none until it is ready.
let boards = [];

// The options as they are now, for the worker.
export function readOptions() {
  return {
    letters: $('placement').value,
    loops: $('loops').value,  // the worker takes it into rcp2smf's bounds
    plain: $('plain').checked,
    noControl: $('no-control').checked,
    noReset: $('no-reset').checked,
    board: $('board').value,
  };
}

// What the module gives the options, when it is ready: the loop counts
// rcp2smf takes and the boards.
export function fillOptions(ready) {
  const loops = $('loops');
  loops.min = String(ready.loops.min);
  loops.max = String(ready.loops.max);
  if (loops.value === '') loops.value = String(ready.loops.default);
  boards = ready.boards;
  const select = $('board');
  boards.forEach((board, i) => {
    const option = element('option', '', `${board.name}: ${boardText(board.name)}${i === 0 ? ' (the default)' : ''}`);
    option.value = board.name;
    option.selected = i === 0;
    select.append(option);
  });
}

export function boardNames() {
  return boards.map((board) => board.name);
}

// A board as the page describes it: the board and its chip.
export function boardText(name) {
  const board = boards.find((b) => b.name === name);
  return board ? `${board.card}, ${board.chip}` : name;
}

export function onOptionChange(handler) {
  for (const id of FIELDS) $(id).addEventListener('change', handler);
}
