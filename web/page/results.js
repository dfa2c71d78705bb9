// The files dropped, each a card of what the worker made of it: the files
// made (as links, and all of them as a ZIP), what the programs said, the
// songs' players. Each file is kept to be made again, in place, when an
// option changes.
import { zipSync } from 'fflate';
import { $, element, messageList, setStatus, titleElement } from './dom.js';
import { engine } from './engine.js';
import { readOptions } from './options.js';
import { outputItem } from './outputs.js';
import { post } from './worker-link.js';

const results = $('results');
const progress = $('progress');
const zipButton = $('zip');

const KINDS = {
  archive: 'TH02 archive', mmd: 'MMD song', rcp: 'RCP song', control: 'control file', smf: 'MIDI file', wav: 'WAV file',
  pmd: 'PMD song', unknown: 'not recognised',
};

// Job id -> { card, file, generation, made: [{ name, bytes }], urls,
// players }: the file dropped, kept to be made again when an option
// changes, and what its latest run made.
const jobs = new Map();
const batches = [];       // the ids of each drop, which go to the worker together
let nextId = 1;
let pending = 0;
let ready = false;

// The files of one drop or pick go to the worker together: a song there
// takes the control files that came with it.
export function take(files) {
  const ids = [];
  for (const file of files) {
    const id = nextId++;
    const card = element('section', 'file');
    card.dataset.name = file.name;
    const title = element('h3', '', file.name);
    title.append(' ', element('span', 'kind', ''));
    card.append(title, element('p', 'state hint', 'Working…'));
    results.append(card);
    jobs.set(id, { card, file, generation: 0, made: [], urls: [], players: [] });
    ids.push(id);
  }
  if (ids.length === 0) return;
  batches.push(ids);
  send(ids);
}

// A change of an option makes every file on the page again, in place.
export function remake() {
  for (const ids of batches) send(ids);
}

// The batch's files still on the page, to the worker with the options
// as they are now; a result of an earlier run is then passed over.
async function send(ids) {
  const live = ids.filter((id) => jobs.get(id).card.isConnected);
  if (live.length === 0) return;
  for (const id of live) jobs.get(id).generation += 1;
  pending += live.length;
  document.body.dataset.idle = 'false';
  setStatus(ready ? 'Working…' : 'Starting the converters…');
  const options = readOptions();
  const generations = live.map((id) => jobs.get(id).generation);
  const read = [];
  for (const id of live) {
    const job = jobs.get(id);
    read.push({ id, generation: job.generation, name: job.file.name, bytes: await job.file.arrayBuffer() });
  }
  // An option changed again while the files were read: that run goes.
  if (live.some((id, i) => jobs.get(id).generation !== generations[i])) {
    finishJobs(live.length);
    return;
  }
  post({ type: 'jobs', jobs: read, options }, read.map((job) => job.bytes));
}

// The worker's module is ready for files.
export function converterReady() {
  ready = true;
  document.body.dataset.ready = 'true';
  if (pending === 0) setStatus('Ready: drop files.');
}

// How far the walk of an archive is.
export function showProgress({ done, total }) {
  progress.hidden = false;
  if (total > 0) {
    progress.max = total;
    progress.value = done;
    setStatus(`Extracting music files: ${done} of ${total}`);
  } else {
    progress.removeAttribute('value');
    setStatus(`Extracting music files: ${done}`);
  }
}

export function showResult({ result }) {
  const job = jobs.get(result.id);
  if (job && job.generation === result.generation && job.card.isConnected) {
    clearCard(job);
    const card = job.card;
    card.dataset.kind = result.kind;
    card.querySelector('.kind').textContent = KINDS[result.kind];
    const title = titleElement(result.title, result.titleText);
    if (title) card.firstChild.insertBefore(title, card.querySelector('.kind'));
    if (result.messages.length) card.append(messageList(result.messages));
    const list = element('ul', 'outputs');
    for (const output of result.outputs) list.append(outputItem(job, output));
    card.append(list);
    zipButton.disabled = madeFiles().length === 0;
  }
  finishJobs(1);
}

// A file the page failed on (its module broke), or the module that did not
// start (id null).
export function showFailure({ id, generation, text }) {
  const job = id !== null ? jobs.get(id) : null;
  const said = `the page failed: ${text}`;
  if (!job) {
    setStatus(said);
    return;
  }
  if (job.generation === generation && job.card.isConnected) {
    clearCard(job);
    job.card.append(messageList([{ program: 'page', text: said, level: 'error' }]));
  }
  finishJobs(1);
}

// What a job's last run showed goes, before the next run's is shown.
function clearCard(job) {
  for (const player of job.players) {
    engine.forget(player);
    if (player.source.release) player.source.release();
  }
  for (const url of job.urls) URL.revokeObjectURL(url);
  job.players = [];
  job.urls = [];
  job.made = [];
  const card = job.card;
  while (card.lastChild !== card.firstChild) card.lastChild.remove();
  const heading = card.firstChild;
  heading.querySelector('.kind').textContent = '';
  const title = heading.querySelector('.title');
  if (title) title.remove();
}

// Every file made, in the order of the cards.
function madeFiles() {
  const files = [];
  for (const job of jobs.values()) if (job.card.isConnected) files.push(...job.made);
  return files;
}

function finishJobs(count) {
  pending -= count;
  if (pending === 0) {
    progress.hidden = true;
    const made = madeFiles().length;
    setStatus(`Done. ${made} file${made === 1 ? '' : 's'} made.`);
    document.body.dataset.idle = 'true';
  }
}

// Every file made, as one ZIP; names made twice (the same song dropped
// twice) get a number.
export function downloadZip() {
  const entries = {};
  for (const file of madeFiles()) {
    let name = file.name;
    for (let n = 2; name in entries; ++n) name = file.name.replace(/(\.[^.]*)?$/, (ext) => ` (${n})${ext}`);
    entries[name] = [file.bytes, { level: 0 }];
  }
  const zip = zipSync(entries);
  const link = element('a');
  link.download = 'th02-music.zip';
  link.href = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
  link.id = 'zip-link';
  document.body.append(link);
  link.click();
  link.remove();
}
