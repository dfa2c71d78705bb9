// Each file dropped taken as far as it goes through the programs' cores:
// an archive to its music files (VARNOX), an MMD song to its RCP file
// (rcpconv), an RCP song to its MIDI file (rcp2smf, with the control files
// dropped with it), a PMD song to its VGM and WAV (pmd2wav, fm.js). Names
// travel as bytes, as the programs see them: an archive's are Shift-JIS,
// a dropped file's are UTF-8.
import { fromPmd } from './fm.js';
import { call, constants, identifyBytes, namedMcp, outputName, walkArchive } from './module.js';
import { keepWav } from './pcm.js';
import { OUT_OF_MEMORY, decoders, lines, message, utf8, utf8Text } from './text.js';

// The largest file the page takes: the module's memory is 32-bit.
const MAX_INPUT = 1024 * 1024 * 1024;

// rcpconv's message with the English the module gives for it beside.
function rcpconvMessage(text) {
  const known = constants.rcpconvMessages.find((m) => m.text === text);
  return { ...message('rcpconv', text, 'error'), gloss: known ? known.gloss : undefined };
}

// The title bytes in a song's header (Shift-JIS, decoded by the page);
// empty when it has none.
function titleOf(mod, bytes, kind, nameBytes) {
  const code = { mmd: constants.codes.mmd, rcp: constants.codes.rcp }[kind];
  const named = kind === 'rcp' && nameBytes && namedMcp(mod, nameBytes) ? 1 : 0;
  const read = call(mod, 'th02_song_title', bytes, code, named);
  return read ? read.title : new Uint8Array(0);
}

// The MMD song's RCP file, then its MIDI file.
function fromMmd(mod, name, bytes, options, outputs) {
  const rcpName = outputName(mod, name.bytes, 'rcpconv');
  const converted = call(mod, 'th02_convert_mmd', bytes, utf8.encode(options.letters));
  if (!converted) {
    outputs.push({ failed: true, from: name.text, messages: [message('rcpconv', OUT_OF_MEMORY, 'error')] });
    return;
  }
  const rcp = converted.rcp;
  if (converted.converted !== 1) {
    outputs.push({ failed: true, from: name.text, kind: 'rcp', messages: [rcpconvMessage(utf8Text(converted.message))] });
    return;
  }
  const rcpEntry = { bytes: rcpName, text: decoders[name.encoding].decode(rcpName), encoding: name.encoding };
  const title = titleOf(mod, rcp, 'rcp', rcpName);
  outputs.push({ name: rcpEntry.text, kind: 'rcp', from: name.text, bytes: rcp, messages: [], title });
  fromRcp(mod, rcpEntry, rcp, options, outputs);
}

// The passes of an endless loop, from what the page's field holds: the
// default for none, else within rcp2smf's bounds.
function loopPasses(value) {
  const loops = constants.loops;
  return Math.min(loops.max, Math.max(loops.min, Math.round(Number(value)) || loops.default));
}

// The RCP song's MIDI file; rcp2smf's words are those of the program run
// on a file of the song's name, with the control files beside it.
function fromRcp(mod, name, bytes, options, outputs) {
  const midName = outputName(mod, name.bytes, 'rcp2smf');
  const said = (what) => `${constants.messagePrefixes.rcp2smf}${name.text}: ${what}`;
  const flag = constants.flags;
  const flags = (options.plain ? flag.plain : 0) | (options.noControl ? flag.noControl : 0) |
    (options.noReset ? flag.noReset : 0);
  const controls = options.controls || new Uint8Array(0);
  const converted = call(mod, 'th02_convert_rcp', bytes, name.bytes, loopPasses(options.loops), flags, controls);
  if (!converted) {
    outputs.push({ failed: true, from: name.text, kind: 'mid', messages: [message('rcp2smf', said(OUT_OF_MEMORY), 'error')] });
    return;
  }
  const messages = converted.warnings.map((warning) => message('rcp2smf', said(utf8Text(warning.text)), 'warning'));
  const smf = converted.smf;
  if (converted.converted !== 1) {
    messages.push(message('rcp2smf', said(utf8Text(converted.error)), 'error'));
    outputs.push({ failed: true, from: name.text, kind: 'mid', messages });
    return;
  }
  outputs.push({
    name: decoders[name.encoding].decode(midName), kind: 'mid', from: name.text, bytes: smf, messages,
    title: titleOf(mod, bytes, 'rcp', name.bytes),
  });
}

// The archive's music files as VARNOX writes them, each MMD and PMD song
// among them taken on; the walk's progress goes to the page.
function fromArchive(mod, id, bytes, options, result) {
  const walk = walkArchive(mod, bytes, (done, total) => postMessage({ type: 'progress', id, done, total }));
  if (!walk) {
    result.messages.push(message('VARNOX', OUT_OF_MEMORY, 'error'));
    return;
  }
  const sjis = decoders.shift_jis;
  result.messages.push(...lines('VARNOX', sjis.decode(walk.out), 'info'));
  result.messages.push(...lines('VARNOX', sjis.decode(walk.err), 'error'));
  result.status = walk.status;
  for (const music of walk.files) {
    const file = music.bytes;
    const name = { bytes: music.name, text: sjis.decode(music.name), encoding: 'shift_jis' };
    if (music.built !== 1) {
      result.outputs.push({ failed: true, name: name.text, kind: 'music', from: result.name, messages: [message('page', utf8Text(music.note), 'warning')] });
      continue;
    }
    const mmd = /\.MMD$/.test(name.text);
    const pmd = !mmd && identify(mod, name.text, file)?.kind === 'pmd';
    result.outputs.push({
      name: name.text, kind: 'music', from: result.name, bytes: file, messages: [],
      title: mmd ? titleOf(mod, file, 'mmd') : undefined,
    });
    if (mmd) fromMmd(mod, name, file, options, result.outputs);
    if (pmd) fromPmd(mod, name, file, options, result.outputs);
  }
}

// The kind of a file by its content: { kind, control }, null when it does
// not fit in memory.
export function identify(mod, name, bytes) {
  if (bytes.length > MAX_INPUT) return { kind: 'large' };
  // A Standard MIDI File or a WAV file, which none of the programs reads,
  // to be played.
  if (bytes.length >= 14 && utf8Text(bytes.subarray(0, 4)) === 'MThd') return { kind: 'smf' };
  if (bytes.length >= 12 && utf8Text(bytes.subarray(0, 4)) === 'RIFF' && utf8Text(bytes.subarray(8, 12)) === 'WAVE') {
    return { kind: 'wav' };
  }
  return identifyBytes(mod, bytes, namedMcp(mod, utf8.encode(name)));
}

// A name pmd2wav reads as a PMD song's: its extension one of the module's
// in any case.
function hasPmdExtension(name) {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && constants.pmdExtensions.includes(name.slice(dot).toUpperCase());
}

// The control files as th02_convert_rcp takes them: each name's UTF-8
// bytes and the file's bytes as far as rcp2smf reads, as fields of a
// record.
export function controlBlock(files) {
  const parts = [];
  const field = (bytes) => {
    const size = new Uint8Array(4);
    new DataView(size.buffer).setUint32(0, bytes.length, true);
    parts.push(size, bytes);
  };
  for (const file of files) {
    const values = { name: utf8.encode(file.name), bytes: file.bytes.subarray(0, constants.controlMaxSize) };
    for (const f of constants.controlFile) field(values[f.name]);
  }
  const block = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    block.set(part, at);
    at += part.length;
  }
  return block;
}

// What one file dropped makes, by its kind (identify's): the result the
// page shows as its card.
export function run(mod, job, identified, options) {
  const bytes = job.bytes;
  const result = { id: job.id, generation: job.generation, name: job.name, kind: 'unknown', messages: [], outputs: [] };
  if (identified === null) {
    result.messages.push(message('page', OUT_OF_MEMORY, 'error'));
    return result;
  }
  if (identified.kind === 'large') {
    result.messages.push(message('page', `${bytes.length} bytes: too large for the page (the limit is ${MAX_INPUT})`, 'error'));
    return result;
  }
  result.kind = identified.kind;
  const name = { bytes: utf8.encode(job.name), text: job.name, encoding: 'utf-8' };
  if (identified.kind === 'mmd' || identified.kind === 'rcp') result.title = titleOf(mod, bytes, identified.kind, name.bytes);
  if (identified.kind === 'archive') {
    fromArchive(mod, job.id, bytes, options, result);
  } else if (identified.kind === 'pmd') {
    fromPmd(mod, name, bytes, options, result.outputs);
    const fm = result.outputs[result.outputs.length - 1];
    if (fm.titleText) result.titleText = fm.titleText;
  } else if (identified.kind === 'mmd') {
    fromMmd(mod, name, bytes, options, result.outputs);
  } else if (identified.kind === 'rcp') {
    fromRcp(mod, name, bytes, options, result.outputs);
  } else if (identified.kind === 'smf') {
    result.outputs.push({ name: job.name, kind: 'mid', dropped: true, from: job.name, bytes, messages: [] });
  } else if (identified.kind === 'wav') {
    const pcm = keepWav(bytes);
    if (pcm) {
      result.outputs.push({ name: job.name, kind: 'pcm', dropped: true, from: job.name, messages: [], pcm });
    } else {
      result.messages.push(message('page', 'a WAV file the page does not play: it plays 16-bit PCM of one or two channels', 'error'));
    }
  } else if (identified.kind === 'control') {
    const use = options.noControl ? 'not used: control files are off' : 'for the songs dropped with it';
    result.messages.push(message('page', `${identified.control} control file, ${use}`, 'info'));
  } else if (hasPmdExtension(job.name)) {
    // Named as a PMD song: pmd2wav reads it as one, and says why not.
    fromPmd(mod, name, bytes, options, result.outputs);
  } else {
    result.messages.push(message('page', 'not a TH02 archive, an MMD song, an RCP song, a PMD song or a control file: nothing to convert', 'error'));
  }
  return result;
}
