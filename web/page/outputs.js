// One file a job made, or could not make, as an item of its card: a link
// with its name, its title, what it is and what the programs said; a
// player and a timeline for each song that plays.
import { clock, element, messageList, titleElement } from './dom.js';
import { fmItem } from './fm-item.js';
import { partsPicture } from './parts-picture.js';
import { pianoRoll } from './piano-roll.js';
import { songPlayer } from './player.js';
import { readSmfName } from './smf.js';
import { pcmSource } from './worker-link.js';

const WHAT = {
  music: 'music file from the archive (VARNOX)',
  rcp: 'RCP song (rcpconv)',
  mid: 'Standard MIDI File (rcp2smf)',
};
const NOT_MADE = { mid: 'MIDI file', rcp: 'RCP song', fm: 'WAV or VGM' };

// The item of `output` (see the worker's result); the links and players it
// makes are kept in `job` to be let go with the card's next run.
export function outputItem(job, output) {
  const item = element('li', 'output');
  item.dataset.kind = output.kind || '';
  if (output.failed) {
    item.classList.add('failed');
    item.append(element('span', 'name', output.name || `${output.from}: no ${NOT_MADE[output.kind] || 'file'} made`));
  } else if (output.kind === 'pcm') {
    const { id, rate, channels, frames } = output.pcm;
    item.append(element('span', 'name', output.name),
      element('span', 'what', `WAV file, ${clock(frames / rate)} of ${channels === 2 ? 'stereo' : 'mono'} at ${rate} Hz`));
    item.append(addPlayer(job, pcmSource(id, rate, frames), null));
  } else if (output.kind === 'fm') {
    fmItem(job, output, item, (again) => outputItem(job, again));
  } else if (output.dropped) {
    item.append(element('span', 'name', output.name));
    const title = titleElement(readSmfName(output.bytes));
    if (title) item.append(title);
    item.append(element('span', 'what', `Standard MIDI File, ${output.bytes.length} bytes`));
  } else {
    item.append(...madeFile(job, output));
  }
  if (output.messages.length || output.kind === 'fm') item.append(messageList(output.messages));
  if (output.kind === 'fm' && !output.failed) {
    const { id, rate, frames } = output.fm;
    const picture = partsPicture(output.fm);
    item.append(addPlayer(job, pcmSource(id, rate, frames), picture), ...picture.nodes);
  }
  if (output.kind === 'mid' && !output.failed) {
    const roll = pianoRoll(output.bytes);
    item.append(addPlayer(job, { kind: 'midi', bytes: output.bytes, name: output.name }, roll), ...roll.nodes);
  }
  return item;
}

// A file made: its download link, its title and what it is; it goes into
// the ZIP.
function madeFile(job, output) {
  const link = element('a', 'download', output.name);
  link.download = output.name;
  link.href = URL.createObjectURL(new Blob([output.bytes], { type: output.kind === 'mid' ? 'audio/midi' : 'application/octet-stream' }));
  job.urls.push(link.href);
  job.made.push({ name: output.name, bytes: output.bytes });
  const title = titleElement(output.title);
  return [link, ...(title ? [title] : []), element('span', 'what', `${WHAT[output.kind]}, ${output.bytes.length} bytes`)];
}

function addPlayer(job, source, timeline) {
  const player = songPlayer(source, timeline);
  job.players.push(player);
  return player.box;
}
