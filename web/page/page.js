'use strict';
// The page: files in (dropped or picked), the worker's results out as
// links, messages, titles, and a piano roll and a player of each MIDI
// file; each file made again when an option changes.

(function () {
  const $ = (id) => document.getElementById(id);
  const statusLine = $('status');
  const progress = $('progress');
  const results = $('results');
  const zipButton = $('zip');

  // The worker: its own script beside the page, or, in the page made of a
  // single file (which cannot load a script from disk), its text held in
  // the page (as base64).
  function startWorker() {
    const inline = document.getElementById('worker-source');
    if (inline) {
      const text = atob(inline.textContent.trim());
      const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
      const url = URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
      return new Worker(url);
    }
    return new Worker('worker.js');
  }

  const worker = startWorker();
  // Job id -> { card, file, generation, made: [{ name, bytes }], urls,
  // players }: the file dropped, kept to be made again when an option
  // changes, and what its latest run made.
  const jobs = new Map();
  const batches = [];       // the ids of each drop, which go to the worker together
  let nextId = 1;
  let pending = 0;
  let ready = false;

  function setStatus(text) {
    statusLine.textContent = text;
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function messageList(messages) {
    const list = element('ul', 'messages');
    for (const m of messages) {
      const item = element('li', m.level);
      item.lang = /[\u3000-\u9fff\uff00-\uffef]/.test(m.text) ? 'ja' : 'en';
      item.append(element('span', 'program', m.program), document.createTextNode(m.text));
      if (m.gloss) {
        const gloss = element('span', 'gloss', m.gloss);
        gloss.lang = 'en';
        item.append(gloss);
      }
      list.append(item);
    }
    return list;
  }

  const WHAT = {
    music: 'music file from the archive (VARNOX)',
    rcp: 'RCP song (rcpconv)',
    mid: 'Standard MIDI File (rcp2smf)',
  };

  const sjis = new TextDecoder('shift_jis');
  // A song's title from its header's Shift-JIS bytes, without the spaces
  // and zero bytes that pad it; at most 200 characters.
  function titleText(bytes) {
    if (!bytes || bytes.length === 0) return '';
    return sjis.decode(bytes).replace(/\0/g, ' ').trim().slice(0, 200);
  }

  // A title from Shift-JIS bytes, or one given as text (a PMD song's, which
  // pmd2wav's core decodes).
  function titleElement(bytes, given) {
    const text = given ? given.trim().slice(0, 200) : titleText(bytes);
    if (!text) return null;
    const title = element('span', 'title', text);
    title.lang = 'ja';
    return title;
  }

  function outputItem(job, output) {
    const item = element('li', 'output');
    item.dataset.kind = output.kind || '';
    if (output.failed) {
      item.classList.add('failed');
      item.append(element('span', 'name', output.name || `${output.from}: no ${{ mid: 'MIDI file', rcp: 'RCP song', fm: 'WAV or VGM' }[output.kind] || 'file'} made`));
    } else if (output.kind === 'pcm') {
      const { id, rate, channels, frames } = output.pcm;
      item.append(element('span', 'name', output.name),
        element('span', 'what', `WAV file, ${clock(frames / rate)} of ${channels === 2 ? 'stereo' : 'mono'} at ${rate} Hz`));
      const player = songPlayer({
        kind: 'pcm', rate, frames, produce: (at, count) => workerFrames(id, at, count), release: () => worker.postMessage({ type: 'release', song: id }),
      }, null);
      job.players.push(player);
      item.append(player.box);
    } else if (output.kind === 'fm') {
      fmItem(job, output, item);
    } else if (output.dropped) {
      item.append(element('span', 'name', output.name));
      const title = titleElement(readSmfName(output.bytes));
      if (title) item.append(title);
      item.append(element('span', 'what', `Standard MIDI File, ${output.bytes.length} bytes`));
    } else {
      const link = element('a', 'download', output.name);
      link.download = output.name;
      link.href = URL.createObjectURL(new Blob([output.bytes], { type: output.kind === 'mid' ? 'audio/midi' : 'application/octet-stream' }));
      job.urls.push(link.href);
      item.append(link);
      const title = titleElement(output.title);
      if (title) item.append(title);
      item.append(element('span', 'what', `${WHAT[output.kind]}, ${output.bytes.length} bytes`));
      job.made.push({ name: output.name, bytes: output.bytes });
    }
    if (output.messages.length || output.kind === 'fm') item.append(messageList(output.messages));
    if (output.kind === 'fm' && !output.failed) {
      const picture = partsPicture(output.fm);
      const { id, rate, frames } = output.fm;
      const player = songPlayer({
        kind: 'pcm', rate, frames, produce: (at, count) => workerFrames(id, at, count), release: () => worker.postMessage({ type: 'release', song: id }),
      }, picture);
      job.players.push(player);
      item.append(player.box, ...picture.nodes);
    }
    if (output.kind === 'mid' && !output.failed) {
      const roll = pianoRoll(output.bytes);
      const player = songPlayer({ kind: 'midi', bytes: output.bytes, name: output.name }, roll);
      job.players.push(player);
      item.append(player.box, ...roll.nodes);
    }
    return item;
  }

  const BOARDS = { 86: 'PC-9801-86, YM2608', '26k': 'PC-9801-26K, YM2203' };

  // A PMD song as pmd2wav renders it: its WAV and VGM as links made when
  // taken, its title, what it is; the player and the picture of its parts
  // follow.
  function fmItem(job, output, item) {
    const fm = output.fm;
    item.dataset.song = String(fm.id);
    const links = element('span', 'name');
    links.append(fileLink(job, output.name, fm.id, 'wav', fm.wavSize), ' ', fileLink(job, output.vgmName, fm.id, 'vgm', fm.vgmSize));
    item.append(links);
    const title = titleElement(null, output.titleText);
    if (title) item.append(title);
    const loops = fm.loopStart === null ? 'no loop' : `its loop ${fm.loops === 1 ? 'once' : `${fm.loops} times`}, then a fade of ${fm.fade} s`;
    item.append(element('span', 'what', `FM song (pmd2wav) on the ${fm.board} board (${BOARDS[fm.board]}), ${clock(fm.frames / fm.rate)} with ${loops}${fm.capped ? ', cut at the time limit' : ''}`));
    item.append(boardChoice(job, output, item));
  }

  // The board of one PMD song, the page's option's at first: the song
  // made again on the other, in place.
  function boardChoice(job, output, item) {
    const label = element('label', 'board', 'board ');
    const select = element('select');
    for (const board of Object.keys(BOARDS)) {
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
      const answer = await workerRequest({ type: 'board', song: output.fm.id, board: select.value });
      if (!job.card.isConnected || !item.isConnected) return;
      if (answer.output) item.replaceWith(outputItem(job, answer.output));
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
      const answer = await workerRequest({ type: 'file', song, what }, (done) => {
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

  // ---- The picture of a PMD song: which parts sound when ----

  // FM parts warm, SSG parts cool, the rhythm grey.
  function partColour(name) {
    const extension = /^C([123])$/.exec(name);  // the YM2608's channel-3 extension parts
    if (extension) return ['#ffd0a0', '#e0ff80', '#a0c0ff'][extension[1] - 1];
    if (/^[ABCDEF]$/.test(name)) return ['#ff7a5a', '#ffb43a', '#ffe14d', '#ff5ad9', '#c88aff', '#ff8fa3'][name.charCodeAt(0) - 65];
    if (/^[GHI]$/.test(name)) return ['#3ad1c8', '#3aa6ff', '#9be35a'][name.charCodeAt(0) - 71];
    return '#b0b0b0';
  }

  // One row for each part that plays, a bar where it sounds, a line where
  // the loop starts and one where playback is: { nodes, length (seconds),
  // setCursor(seconds or null), onSeek }.
  function partsPicture(fm) {
    const length = fm.frames / fm.rate;
    const picture = { nodes: [], length, setCursor: () => {}, onSeek: null };
    const legend = element('p', 'legend');
    if (fm.parts.length === 0) {
      legend.textContent = 'No part of this song sounds.';
      picture.nodes = [legend];
      return picture;
    }
    const wrap = element('div', 'roll-wrap');
    const canvas = element('canvas', 'roll parts');
    canvas.style.height = `${Math.max(60, fm.parts.length * 24)}px`;
    canvas.dataset.parts = fm.parts.map((p) => p.name).join(',');
    const cursor = element('div', 'cursor');
    cursor.hidden = true;
    wrap.append(canvas, cursor);
    for (const part of fm.parts) {
      const swatch = element('span');
      const box = element('i');
      box.style.background = partColour(part.name);
      swatch.append(box, `part ${part.name}`);
      legend.append(swatch);
    }
    legend.append(element('span', '', fm.loopStart === null ? `${length.toFixed(1)} s` : `loop from ${fm.loopStart.toFixed(1)} s, ${length.toFixed(1)} s in all`));
    requestAnimationFrame(() => drawParts(canvas, fm, length));
    picture.setCursor = (at) => {
      cursor.hidden = at === null;
      if (at !== null) cursor.style.left = `${(Math.min(1, Math.max(0, at / Math.max(length, 0.001))) * 100).toFixed(3)}%`;
    };
    canvas.addEventListener('click', (event) => {
      const box = canvas.getBoundingClientRect();
      if (picture.onSeek && box.width > 0) picture.onSeek(((event.clientX - box.left) / box.width) * length);
    });
    picture.nodes = [wrap, legend];
    return picture;
  }

  function drawParts(canvas, fm, length) {
    const width = Math.max(300, Math.round(canvas.clientWidth || 800));
    const height = Math.max(60, Math.round(canvas.clientHeight || 120));
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    g.fillStyle = '#10141c';
    g.fillRect(0, 0, width, height);
    const x = (seconds) => Math.floor((seconds / Math.max(length, 0.001)) * (width - 1));
    const row = height / fm.parts.length;
    g.fillStyle = '#3a4352';
    for (let i = 1; i < fm.parts.length; ++i) g.fillRect(0, Math.floor(i * row), width, 1);
    // Each span a bar, higher in its row the higher its note (among the
    // part's own notes); one of no pitch (a drum) the row's height.
    const sounding = [];
    fm.parts.forEach((part, i) => {
      g.fillStyle = partColour(part.name);
      const top = Math.floor(i * row) + 2;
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
      sounding.push(part.spans.length / 3);
    });
    // The loop's start over the bars, and each row's part named at its left.
    g.fillStyle = '#ffffff';
    if (fm.loopStart !== null) g.fillRect(x(fm.loopStart), 0, 1, height);
    g.font = `${Math.max(9, Math.min(12, Math.floor(row) - 3))}px sans-serif`;
    g.textBaseline = 'middle';
    fm.parts.forEach((part, i) => {
      const middle = Math.floor((i + 0.5) * row);
      g.fillStyle = 'rgba(16, 20, 28, 0.8)';
      g.fillRect(0, middle - 6, 18, 12);
      g.fillStyle = '#ffffff';
      g.fillText(part.name, 2, middle);
    });
    canvas.dataset.spans = sounding.join(',');
    canvas.dataset.drawn = 'true';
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

  function showResult(result) {
    const job = jobs.get(result.id);
    if (!job || job.generation !== result.generation || !job.card.isConnected) return;
    clearCard(job);
    const card = job.card;
    card.dataset.kind = result.kind;
    card.querySelector('.kind').textContent = {
      archive: 'TH02 archive', mmd: 'MMD song', rcp: 'RCP song', control: 'control file', smf: 'MIDI file', wav: 'WAV file',
      pmd: 'PMD song', unknown: 'not recognised',
    }[result.kind];
    const title = titleElement(result.title, result.titleText);
    if (title) card.firstChild.insertBefore(title, card.querySelector('.kind'));
    if (result.messages.length) card.append(messageList(result.messages));
    const list = element('ul', 'outputs');
    for (const output of result.outputs) list.append(outputItem(job, output));
    card.append(list);
    zipButton.disabled = madeFiles().length === 0;
  }

  // Every file made, in the order of the cards.
  function madeFiles() {
    const files = [];
    for (const job of jobs.values()) if (job.card.isConnected) files.push(...job.made);
    return files;
  }

  function finishJob() {
    finishJobs(1);
  }

  function finishJobs(count) {
    pending -= count;
    if (pending === 0) {
      progress.hidden = true;
      const count = madeFiles().length;
      setStatus(`Done. ${count} file${count === 1 ? '' : 's'} made.`);
      document.body.dataset.idle = 'true';
    }
  }

  // Requests to the worker that it answers by their number: frames of a
  // PCM song it holds, as the player asks for them, and the files of PMD
  // songs, with their progress meanwhile.
  const requests = new Map();
  let nextRequest = 1;
  function workerRequest(message, progress) {
    const request = nextRequest++;
    return new Promise((resolve) => {
      requests.set(request, { resolve, progress });
      worker.postMessage({ ...message, request });
    });
  }
  function workerFrames(song, at, count) {
    return workerRequest({ type: 'frames', song, at, count });
  }

  // Messages a PMD song's render says as it plays, added to its item.
  function addSaid(song, messages) {
    const item = results.querySelector(`li.output[data-kind="fm"][data-song="${song}"]`);
    if (!item) return;
    const list = item.querySelector('.messages');
    const shown = new Set([...list.querySelectorAll('li')].map((li) => li.textContent));
    for (const li of messageList(messages).children) if (!shown.has(li.textContent)) list.append(li);
  }

  worker.onmessage = (event) => {
    const data = event.data;
    if (data.type === 'frames' || data.type === 'file' || data.type === 'board') {
      const waiting = requests.get(data.request);
      requests.delete(data.request);
      if (waiting) waiting.resolve(data.type === 'frames' ? { left: data.left, right: data.right } : data);
    } else if (data.type === 'rendering') {
      const waiting = requests.get(data.request);
      if (waiting && waiting.progress) waiting.progress(data.done);
    } else if (data.type === 'said') {
      addSaid(data.song, data.messages);
    } else if (data.type === 'ready') {
      // The loop counts rcp2smf takes, as the module gives them.
      const loops = $('loops');
      loops.min = String(data.loops.min);
      loops.max = String(data.loops.max);
      if (loops.value === '') loops.value = String(data.loops.default);
      ready = true;
      document.body.dataset.ready = 'true';
      if (pending === 0) setStatus('Ready: drop files.');
    } else if (data.type === 'progress') {
      progress.hidden = false;
      if (data.total > 0) {
        progress.max = data.total;
        progress.value = data.done;
        setStatus(`Extracting music files: ${data.done} of ${data.total}`);
      } else {
        progress.removeAttribute('value');
        setStatus(`Extracting music files: ${data.done}`);
      }
    } else if (data.type === 'result') {
      showResult(data.result);
      finishJob();
    } else if (data.type === 'failed') {
      const job = data.id !== null ? jobs.get(data.id) : null;
      const text = `the page failed: ${data.text}`;
      if (job) {
        if (job.generation === data.generation && job.card.isConnected) {
          clearCard(job);
          job.card.append(messageList([{ program: 'page', text, level: 'error' }]));
        }
        finishJob();
      } else {
        setStatus(text);
      }
    }
  };
  worker.onerror = (event) => setStatus(`The converters could not start: ${event.message}`);

  function options() {
    return {
      letters: $('placement').value,
      loops: $('loops').value,  // the worker takes it into rcp2smf's bounds
      plain: $('plain').checked,
      noControl: $('no-control').checked,
      noReset: $('no-reset').checked,
      board: $('board').value,
    };
  }

  // The files of one drop or pick go to the worker together: a song there
  // takes the control files that came with it.
  function take(files) {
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

  // The batch's files still on the page, to the worker with the options
  // as they are now; a result of an earlier run is then passed over.
  async function send(ids) {
    const live = ids.filter((id) => jobs.get(id).card.isConnected);
    if (live.length === 0) return;
    for (const id of live) jobs.get(id).generation += 1;
    pending += live.length;
    document.body.dataset.idle = 'false';
    setStatus(ready ? 'Working…' : 'Starting the converters…');
    const settings = options();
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
    worker.postMessage({ jobs: read, options: settings }, read.map((job) => job.bytes));
  }

  // A change of an option makes every file on the page again, in place.
  function remake() {
    for (const ids of batches) send(ids);
  }
  for (const id of ['placement', 'loops', 'plain', 'no-control', 'no-reset', 'board']) $(id).addEventListener('change', remake);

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

  zipButton.addEventListener('click', () => {
    // Names made twice (the same song dropped twice) get a number.
    const entries = {};
    for (const file of madeFiles()) {
      let name = file.name;
      for (let n = 2; name in entries; ++n) name = file.name.replace(/(\.[^.]*)?$/, (ext) => ` (${n})${ext}`);
      entries[name] = [file.bytes, { level: 0 }];
    }
    const zip = fflate.zipSync(entries);
    const link = element('a');
    link.download = 'th02-music.zip';
    link.href = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
    link.id = 'zip-link';
    document.body.append(link);
    link.click();
    link.remove();
  });

  // ---- Playing: one AudioWorklet (player-worklet.js) for every song ----

  // A song's player on the page: play and pause, a position slider, the
  // time, a level meter. `source` is { kind: 'midi', bytes } (played by
  // the synthesizer with the SoundFont) or { kind: 'pcm', rate, frames,
  // produce(at, count) -> Promise of { left, right } Float32Arrays }
  // (frames rendered elsewhere, asked for as they are needed).
  function songPlayer(source, roll) {
    const box = element('div', 'player');
    const button = element('button', 'play', '▶ Play');
    button.type = 'button';
    const slider = element('input', 'seek');
    slider.type = 'range';
    slider.min = '0';
    slider.step = '0.01';
    slider.setAttribute('aria-label', 'position');
    const time = element('span', 'time');
    const meter = element('span', 'meter');
    meter.append(element('i'));
    const note = element('span', 'note');
    box.append(button, slider, time, meter, note);
    const player = {
      box, source, roll, duration: roll ? roll.length : source.kind === 'pcm' ? source.frames / source.rate : 0, position: 0, state: 'stopped', dragging: false,
      setDuration(seconds) {
        player.duration = seconds;
        slider.max = String(seconds);
        player.setTime(player.position);
      },
      setTime(seconds) {
        player.position = seconds;
        if (!player.dragging) slider.value = String(seconds);
        time.textContent = `${clock(seconds)} / ${clock(player.duration)}`;
        box.dataset.seconds = seconds.toFixed(3);
        if (roll) roll.setCursor(player.state === 'stopped' && seconds === 0 ? null : seconds);
      },
      setState(state, text = '') {
        player.state = state;
        box.dataset.state = state;
        button.textContent = state === 'playing' ? '❚❚ Pause' : state === 'loading' ? '… Loading' : '▶ Play';
        note.textContent = text;
        if (roll && state === 'stopped' && player.position === 0) roll.setCursor(null);
        if (state === 'playing') engine.meter();
      },
      setLevel(level) {
        meter.firstChild.style.width = `${Math.min(100, level * 100).toFixed(1)}%`;
      },
    };
    button.addEventListener('click', () => engine.toggle(player));
    // While the slider is held, playback does not move it; it moves the
    // song when let go (or at once from the keyboard).
    slider.addEventListener('pointerdown', () => { player.dragging = true; });
    slider.addEventListener('pointerup', () => { player.dragging = false; });
    slider.addEventListener('pointercancel', () => { player.dragging = false; });
    slider.addEventListener('input', () => {
      time.textContent = `${clock(Number(slider.value))} / ${clock(player.duration)}`;
    });
    slider.addEventListener('change', () => {
      player.dragging = false;
      engine.seek(player, Number(slider.value));
    });
    if (roll) roll.onSeek = (seconds) => engine.seek(player, seconds, true);
    player.setDuration(player.duration);
    player.setState('stopped');
    return player;
  }

  function clock(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }

  const bankStatus = $('bank-status');
  const defaultBankMeta = document.querySelector('meta[name="th02-soundfont"]');
  // The SoundFont the site carries, by its name beside the page; none in
  // the page made of a single file.
  const DEFAULT_BANK = defaultBankMeta && !defaultBankMeta.content.includes('@') ? defaultBankMeta.content : null;

  // The largest MIDI file played: the synthesizer reads it whole, on the
  // audio thread.
  const MAX_PLAYED_MIDI = 64 << 20;

  const engine = {
    context: null,
    node: null,
    analyser: null,
    starting: null,
    bank: null,        // { name, own } of the bank the processor has, or is loading
    bankLoading: null, // the promise of that load
    current: null,     // the player whose song the processor has
    replies: [],       // { type, resolve } waiting for the processor
    token: 0,          // counts the songs loaded, so a stale load gives way
    commands: 0,       // counts the commands sent to the processor

    async start() {
      if (!this.starting) {
        this.starting = (async () => {
          const context = new AudioContext({ latencyHint: 'playback' });
          await context.audioWorklet.addModule(workletUrl());
          const node = new AudioWorkletNode(context, 'th02-player', { numberOfInputs: 0, outputChannelCount: [2] });
          const analyser = context.createAnalyser();
          analyser.fftSize = 2048;
          node.connect(analyser);
          analyser.connect(context.destination);
          node.port.onmessage = (event) => this.received(event.data);
          Object.assign(this, { context, node, analyser });
        })();
        this.starting.catch(() => { this.starting = null; });
      }
      await this.starting;
      if (this.context.state === 'suspended') await this.context.resume();
    },

    // A command to the processor, numbered: what it tells of the time
    // before it has taken the latest is passed over.
    command(message) {
      this.commands += 1;
      this.node.port.postMessage({ ...message, command: this.commands });
    },

    reply(type) {
      return new Promise((resolve) => this.replies.push({ type, resolve }));
    },

    received(data) {
      const waiting = this.replies.findIndex((r) => r.type === data.type || (r.type === 'loaded' && data.type === 'failed'));
      if (waiting >= 0 && data.type !== 'time' && data.type !== 'ended' && data.type !== 'need') {
        this.replies.splice(waiting, 1)[0].resolve(data);
        return;
      }
      const player = this.current;
      if (!player) return;
      if ((data.type === 'time' || data.type === 'ended') && data.command !== this.commands) return;
      if (data.type === 'time') {
        player.setState(data.playing ? 'playing' : player.state === 'ended' ? 'ended' : 'paused');
        player.setTime(data.seconds);
      } else if (data.type === 'ended') {
        player.setState('ended');
        player.setTime(data.seconds);
      } else if (data.type === 'need' && player.source.kind === 'pcm') {
        const token = this.token;
        player.source.produce(data.at, data.count).then(({ left, right }) => {
          if (token === this.token) this.node.port.postMessage({ type: 'frames', at: data.at, left, right }, [left.buffer, right.buffer]);
        }, (failure) => player.setState('paused', `the song could not be rendered: ${failure}`));
      }
    },

    // The bank to play with: sent to the processor, which reads it.
    async useBank(name, bytes, own) {
      this.bank = { name, own };
      bankStatus.textContent = `SoundFont: ${name}${own ? ' (yours)' : ' (the default)'}, loading…`;
      const load = (async () => {
        await this.start();
        const answer = this.reply('bank');
        this.node.port.postMessage({ type: 'bank', bytes }, [bytes]);
        return answer;
      })();
      this.bankLoading = load;
      const answer = await load.catch((failure) => ({ ok: false, error: String(failure) }));
      if (this.bankLoading !== load) return answer.ok;  // another bank was chosen meanwhile
      if (answer.ok) {
        bankStatus.textContent = `SoundFont: ${name}${own ? ' (yours)' : ' (the default)'}, ${answer.presets} presets`;
        bankStatus.dataset.bank = name;
      } else {
        bankStatus.textContent = `SoundFont: ${name} cannot be read (${answer.error}); choose another`;
        delete bankStatus.dataset.bank;
        this.bank = null;
        this.bankLoading = null;
      }
      return answer.ok;
    },

    async ensureBank() {
      if (this.bankLoading) {
        const ok = await this.bankLoading.then((a) => a.ok, () => false);
        if (ok) return true;
      }
      if (!DEFAULT_BANK) return false;
      const response = await fetch(DEFAULT_BANK);
      if (!response.ok) throw new Error(`${DEFAULT_BANK}: ${response.status}`);
      return this.useBank(DEFAULT_BANK, await response.arrayBuffer(), false);
    },

    stopCurrent() {
      const player = this.current;
      if (!player) return;
      this.current = null;
      this.token += 1;
      if (this.node) this.command({ type: 'stop' });
      player.setState(player.state === 'ended' ? 'ended' : player.position > 0 ? 'paused' : 'stopped');
      player.setLevel(0);
    },

    async load(player) {
      if (player.source.kind === 'midi' && player.source.bytes.length > MAX_PLAYED_MIDI) {
        player.setState('stopped', `too large to play here (the player reads MIDI files of up to ${MAX_PLAYED_MIDI >> 20} MiB)`);
        return;
      }
      this.stopCurrent();
      this.current = player;
      const token = ++this.token;
      player.setState('loading');
      try {
        await this.start();
        if (player.source.kind === 'midi' && !(await this.ensureBank())) {
          player.setState('stopped', 'choose a SoundFont first ("use my SoundFont" above)');
          if (this.current === player) this.current = null;
          return;
        }
        if (token !== this.token) return;
        const loaded = this.reply('loaded');
        const source = player.source;
        if (source.kind === 'midi') {
          const bytes = source.bytes.slice().buffer;
          this.node.port.postMessage({ type: 'midi', bytes }, [bytes]);
        } else {
          this.node.port.postMessage({ type: 'pcm', rate: source.rate, frames: source.frames });
        }
        const answer = await loaded;
        if (token !== this.token) return;
        if (answer.type === 'failed') {
          player.setState('stopped', `this song cannot be played: ${answer.error}`);
          this.current = null;
          return;
        }
        player.setDuration(answer.duration);
        const from = player.position >= answer.duration ? 0 : player.position;
        // The processor's time then tells that it plays.
        this.command({ type: 'play', seconds: from });
      } catch (failure) {
        if (token === this.token) {
          player.setState('stopped', `cannot play: ${failure && failure.message ? failure.message : failure}`);
          this.current = null;
        }
      }
    },

    toggle(player) {
      if (player.state === 'loading') return;
      if (this.current !== player) {
        this.load(player);
      } else {
        // The state changes when the processor tells it has taken this.
        this.command({ type: player.state === 'playing' ? 'pause' : 'play' });
      }
    },

    seek(player, seconds, play = false) {
      const at = Math.min(player.duration, Math.max(0, seconds));
      if (this.current === player && player.state !== 'loading') {
        if (player.state === 'ended') player.setState('paused');
        player.setTime(at);
        this.command({ type: 'seek', seconds: at });
        if (play && player.state !== 'playing') this.toggle(player);
      } else {
        if (player.state === 'ended') player.setState('paused');
        player.setTime(at);
        if (play) this.toggle(player);
      }
    },

    // A player whose card is made again: its song goes.
    forget(player) {
      if (this.current === player) this.stopCurrent();
    },

    // The level meter of the song playing, from what reaches the speakers.
    meter() {
      if (this.metering) return;
      this.metering = true;
      const samples = new Float32Array(this.analyser.fftSize);
      const step = () => {
        const player = this.current;
        if (!player || player.state !== 'playing') {
          if (player) player.setLevel(0);
          this.metering = false;
          return;
        }
        this.analyser.getFloatTimeDomainData(samples);
        let peak = 0;
        for (const value of samples) peak = Math.max(peak, Math.abs(value));
        player.setLevel(peak);
        player.box.dataset.peak = String(Math.max(Number(player.box.dataset.peak || 0), peak));
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    },
  };

  // The audio processor: its own script beside the page, or, in the page
  // made of a single file, its text held in the page (as base64), as a
  // data: URL: a page opened from disk has no origin, and a worklet's
  // module is fetched as from one, which a blob: URL of no origin fails.
  function workletUrl() {
    const inline = document.getElementById('worklet-source');
    return inline ? `data:text/javascript;base64,${inline.textContent.trim()}` : 'player-worklet.js';
  }

  bankStatus.textContent = DEFAULT_BANK
    ? `SoundFont: ${DEFAULT_BANK} (the default), loaded when a song is first played`
    : 'SoundFont: none: this page carries none, choose one with "use my SoundFont" to play the songs';
  $('bank-pick').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    engine.stopCurrent();  // the processor drops its song for the new bank
    await engine.useBank(file.name, await file.arrayBuffer(), true);
  });

  // ---- The Standard MIDI File, read back for the piano roll ----

  // Notes per channel, the tempo map and the time signatures of an SMF;
  // null when it is not one this reader follows.
  function readSmf(bytes) {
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
  function readSmfName(bytes) {
    const song = readSmf(bytes);
    return song ? song.name : undefined;
  }

  // Seconds at each tick, from the tempo map.
  function timeline(song) {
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

  // The ticks of each bar line, from the time signatures (4/4 until the first).
  function barTicks(song) {
    const bars = [];
    const meters = [{ tick: 0, numerator: 4, denominator: 4 }, ...song.meters];
    for (let i = 0; i < meters.length; ++i) {
      const meter = meters[i];
      const until = i + 1 < meters.length ? meters[i + 1].tick : song.endTick;
      const bar = (song.division * 4 * Math.max(1, meter.numerator)) / meter.denominator;
      for (let tick = meter.tick; tick < until && bars.length < 100000; tick += bar) bars.push(tick);
    }
    return bars;
  }

  // One colour for each MIDI channel.
  const CHANNEL_COLOURS = [
    '#ff5a5a', '#ffa23a', '#ffe14d', '#9be35a', '#3ad17a', '#3ad1c8', '#3aa6ff', '#5a6bff',
    '#a65aff', '#ff5ad9', '#ff8fa3', '#c8a27a', '#b8e0ff', '#d9ff8f', '#ffffff', '#a0a0a0',
  ];

  // The roll of a MIDI file, with a line where playback is: { nodes,
  // length (seconds), setCursor(seconds or null), onSeek }.
  function pianoRoll(smf) {
    const roll = { nodes: [], length: 0, setCursor: () => {}, onSeek: null };
    const legend = element('p', 'legend');
    const song = readSmf(smf);
    if (!song || song.notes.length === 0) {
      legend.textContent = song ? 'No notes in this song.' : 'Not a MIDI file this page can draw.';
      if (song) roll.length = timeline(song)(song.endTick);
      roll.nodes = [legend];
      return roll;
    }
    const wrap = element('div', 'roll-wrap');
    const canvas = element('canvas', 'roll');
    const cursor = element('div', 'cursor');
    cursor.hidden = true;
    wrap.append(canvas, cursor);
    const seconds = timeline(song);
    const channels = [...new Set(song.notes.map((n) => n.channel))].sort((a, b) => a - b);
    canvas.dataset.channels = channels.join(',');
    canvas.dataset.notes = String(song.notes.length);
    for (const channel of channels) {
      const swatch = element('span');
      const box = element('i');
      box.style.background = CHANNEL_COLOURS[channel];
      swatch.append(box, `channel ${channel + 1}`);
      legend.append(swatch);
    }
    const length = seconds(song.endTick);
    legend.append(element('span', '', `${song.notes.length} notes, ${length.toFixed(1)} s`));
    requestAnimationFrame(() => drawRoll(canvas, song, seconds, channels));
    roll.length = length;
    roll.setCursor = (at) => {
      cursor.hidden = at === null;
      if (at !== null) cursor.style.left = `${(Math.min(1, Math.max(0, at / Math.max(length, 0.001))) * 100).toFixed(3)}%`;
    };
    // A click on the roll plays from there.
    canvas.addEventListener('click', (event) => {
      const box = canvas.getBoundingClientRect();
      if (roll.onSeek && box.width > 0) roll.onSeek(((event.clientX - box.left) / box.width) * length);
    });
    roll.nodes = [wrap, legend];
    return roll;
  }

  function drawRoll(canvas, song, seconds, channels) {
    const width = Math.max(300, Math.round(canvas.clientWidth || 800));
    const height = Math.max(100, Math.round(canvas.clientHeight || 180));
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    g.fillStyle = '#10141c';
    g.fillRect(0, 0, width, height);
    let low = 127;
    let high = 0;
    for (const note of song.notes) { low = Math.min(low, note.key); high = Math.max(high, note.key); }
    low = Math.max(0, low - 2);
    high = Math.min(127, high + 2);
    const total = Math.max(seconds(song.endTick), 0.001);
    const x = (tick) => Math.floor((seconds(tick) / total) * (width - 1));
    const row = height / (high - low + 1);
    g.fillStyle = '#3a4352';
    for (const tick of barTicks(song)) g.fillRect(x(tick), 0, 1, height);
    for (const channel of channels) {
      g.fillStyle = CHANNEL_COLOURS[channel];
      for (const note of song.notes) {
        if (note.channel !== channel) continue;
        const left = x(note.start);
        const top = Math.floor((high - note.key) * row);
        g.fillRect(left, top, Math.max(2, x(note.end) - left), Math.max(2, Math.floor(row)));
      }
    }
    canvas.dataset.drawn = 'true';
  }
})();
