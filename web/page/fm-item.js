// A PMD song as pmd2wav renders it: its WAV and VGM as links made when
// taken, its title, what it is, and a board of its own; the player and the
// picture of its parts follow (outputs.js).
import { $, clock, element, messageList, titleElement } from './dom.js';
import { engine } from './engine.js';
import { boardNames, boardText } from './options.js';
import { request } from './worker-link.js';

// The item's head. `remade(output)` is the item for the song made again on
// another board.
export function fmItem(job, output, item, remade) {
  const fm = output.fm;
  item.dataset.song = String(fm.id);
  const links = element('span', 'name');
  links.append(fileLink(job, output.name, fm.id, 'wav', fm.wavSize), ' ', fileLink(job, output.vgmName, fm.id, 'vgm', fm.vgmSize));
  item.append(links);
  const title = titleElement(null, output.titleText);
  if (title) item.append(title);
  const loops = fm.loopStart === null ? 'no loop' : `its loop ${fm.loops === 1 ? 'once' : `${fm.loops} times`}, then a fade of ${fm.fade} s`;
  item.append(element('span', 'what', `FM song (pmd2wav) on the ${fm.board} board (${boardText(fm.board)}), ${clock(fm.frames / fm.rate)} with ${loops}${fm.capped ? ', cut at the time limit' : ''}`));
  item.append(boardChoice(job, output, item, remade));
}

// The board of one PMD song, the page's option's at first: the song
// made again on the other, in place.
function boardChoice(job, output, item, remade) {
  const label = element('label', 'board', 'board ');
  const select = element('select');
  for (const board of boardNames()) {
    const option = element('option', '', board);
    option.value = board;
    option.selected = board === output.fm.board;
    select.append(option);
  }
  select.setAttribute('aria-label', `board of ${output.name}`);
  select.addEventListener('change', async () => {
    select.disabled = true;
    const old = job.players.find((p) => item.contains(p.box));
    if (old) {
      engine.forget(old);
      job.players.splice(job.players.indexOf(old), 1);
    }
    const answer = await request({ type: 'board', song: output.fm.id, board: select.value });
    if (!job.card.isConnected || !item.isConnected) return;
    if (answer.output) item.replaceWith(remade(answer.output));
    else select.disabled = false;
  });
  label.append(select);
  return label;
}

// A link to a file the worker makes when it is taken: a PMD song's VGM,
// or its WAV, rendered then (tens of megabytes). Once made, it is a
// plain download.
function fileLink(job, name, song, what, size) {
  const link = element('a', 'render', name);
  link.href = '#';
  link.dataset.file = name;
  link.title = `${what === 'wav' ? 'WAV' : 'VGM'}, ${size} bytes, made when taken`;
  let making = false;
  link.addEventListener('click', async (event) => {
    if (link.hasAttribute('download')) return;
    event.preventDefault();
    if (making) return;
    making = true;
    link.dataset.state = 'making';
    const answer = await request({ type: 'file', song, what }, (done) => {
      link.textContent = `${name} (rendering ${Math.floor(done * 100)}%)`;
    });
    making = false;
    link.textContent = name;
    if (!answer.blob || !job.card.isConnected) {
      link.dataset.state = 'failed';
      link.title = `not made: ${answer.error}`;
      return;
    }
    link.href = URL.createObjectURL(answer.blob);
    job.urls.push(link.href);
    link.download = name;
    link.dataset.state = 'made';
    link.click();
  });
  return link;
}

// Messages a PMD song's render says as it plays, added to its item, each
// once.
export function addSaid(song, messages) {
  const item = $('results').querySelector(`li.output[data-kind="fm"][data-song="${song}"]`);
  if (!item) return;
  const list = item.querySelector('.messages');
  const shown = new Set([...list.querySelectorAll('li')].map((li) => li.textContent));
  for (const li of messageList(messages).children) if (!shown.has(li.textContent)) list.append(li);
}
