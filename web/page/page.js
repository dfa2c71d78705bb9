'use strict';
// The page: files in (dropped or picked), the worker's results out as
// links, messages and a piano roll of each MIDI file.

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
  const cards = new Map();  // job id -> its card
  const made = [];          // every file made: { name, bytes }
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
      list.append(item);
    }
    return list;
  }

  const WHAT = {
    music: 'music file from the archive (VARNOX)',
    rcp: 'RCP song (rcpconv)',
    mid: 'Standard MIDI File (rcp2smf)',
  };

  function outputItem(output) {
    const item = element('li', 'output');
    item.dataset.kind = output.kind || '';
    if (output.failed) {
      item.classList.add('failed');
      item.append(element('span', 'name', output.name || `${output.from}: no ${{ mid: 'MIDI file', rcp: 'RCP song' }[output.kind] || 'file'} made`));
    } else {
      const link = element('a', 'download', output.name);
      link.download = output.name;
      link.href = URL.createObjectURL(new Blob([output.bytes], { type: output.kind === 'mid' ? 'audio/midi' : 'application/octet-stream' }));
      item.append(link, element('span', 'what', `${WHAT[output.kind]}, ${output.bytes.length} bytes`));
      made.push({ name: output.name, bytes: output.bytes });
    }
    if (output.messages.length) item.append(messageList(output.messages));
    if (output.kind === 'mid' && !output.failed) item.append(...pianoRoll(output.bytes));
    return item;
  }

  function showResult(result) {
    const card = cards.get(result.id);
    card.dataset.kind = result.kind;
    card.querySelector('.kind').textContent = {
      archive: 'TH02 archive', mmd: 'MMD song', rcp: 'RCP song', control: 'control file', unknown: 'not recognised',
    }[result.kind];
    card.querySelector('.state').remove();
    if (result.messages.length) card.append(messageList(result.messages));
    const list = element('ul', 'outputs');
    for (const output of result.outputs) list.append(outputItem(output));
    card.append(list);
    zipButton.disabled = made.length === 0;
  }

  function finishJob() {
    pending -= 1;
    if (pending === 0) {
      progress.hidden = true;
      setStatus(`Done. ${made.length} file${made.length === 1 ? '' : 's'} made.`);
      document.body.dataset.idle = 'true';
    }
  }

  worker.onmessage = (event) => {
    const data = event.data;
    if (data.type === 'ready') {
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
      const card = data.id !== null ? cards.get(data.id) : null;
      const text = `the page failed: ${data.text}`;
      if (card) {
        card.querySelector('.state').remove();
        card.append(messageList([{ program: 'page', text, level: 'error' }]));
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
    };
  }

  // The files of one drop or pick go to the worker together: a song there
  // takes the control files that came with it.
  async function take(files) {
    const jobs = [];
    for (const file of files) {
      const id = nextId++;
      const card = element('section', 'file');
      card.dataset.name = file.name;
      const title = element('h3', '', file.name);
      title.append(' ', element('span', 'kind', ''));
      card.append(title, element('p', 'state hint', 'Working…'));
      results.append(card);
      cards.set(id, card);
      pending += 1;
      jobs.push({ id, name: file.name, file });
    }
    if (jobs.length === 0) return;
    document.body.dataset.idle = 'false';
    setStatus(ready ? 'Working…' : 'Starting the converters…');
    const settings = options();
    const read = [];
    for (const job of jobs) read.push({ id: job.id, name: job.name, bytes: await job.file.arrayBuffer() });
    worker.postMessage({ jobs: read, options: settings }, read.map((job) => job.bytes));
  }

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
    for (const file of made) {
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
    while (at + 8 <= bytes.length) {
      const size = view.getUint32(at + 4);
      const end = Math.min(bytes.length, at + 8 + size);
      if (tag(at) === 'MTrk') readTrack(bytes, at + 8, end, song);
      at += 8 + size;
    }
    song.tempos.sort((a, b) => a.tick - b.tick);
    song.meters.sort((a, b) => a.tick - b.tick);
    return song;
  }

  function readTrack(bytes, at, end, song) {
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

  function pianoRoll(smf) {
    const canvas = element('canvas', 'roll');
    const legend = element('p', 'legend');
    const song = readSmf(smf);
    if (!song || song.notes.length === 0) {
      legend.textContent = song ? 'No notes in this song.' : 'Not a MIDI file this page can draw.';
      return [legend];
    }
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
    return [canvas, legend];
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
