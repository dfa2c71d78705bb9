// The page: files in (dropped or picked), the worker's results out as
// cards of links, messages, titles, and a player and a picture of each
// song; each file made again when an option changes.
import { $, setStatus } from './dom.js';
import { offerBanks } from './engine.js';
import { addSaid } from './fm-item.js';
import { fillOptions, onOptionChange } from './options.js';
import { converterReady, downloadZip, remake, showFailure, showProgress, showResult, take } from './results.js';
import { listen, onStartFailure } from './worker-link.js';

listen({
  ready(data) {
    fillOptions(data);
    converterReady();
  },
  progress: showProgress,
  result: showResult,
  failed: showFailure,
  said: ({ song, messages }) => addSaid(song, messages),
});
onStartFailure((event) => setStatus(`The converters could not start: ${event.message}`));

onOptionChange(remake);

const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  take(Array.from(event.dataTransfer.files));
});
// A file dropped beside the box is not opened by the browser instead.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());
$('pick').addEventListener('change', (event) => {
  take(Array.from(event.target.files));
  event.target.value = '';
});

$('zip').addEventListener('click', downloadZip);
offerBanks();
