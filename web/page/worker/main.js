// The page's worker: takes each dropped file as far as it goes through the
// functions of the WebAssembly module (convert.js), and posts back what it
// made and what the programs said. The control files (CM6, GSD, MTD)
// dropped together with songs are kept for those songs, which find the
// ones they name among them as rcp2smf finds them in a song's folder. A
// MIDI file dropped goes back to be played; a WAV file and a PMD song's
// render stay here, and the page asks for their frames as it plays them.
//
// Messages in (from the page, worker-link.js):
//   { type: 'jobs', jobs: [{ id, generation, name, bytes }], options }
//       the files of one drop (bytes an ArrayBuffer, transferred), with
//       the page's options { letters, loops, plain, noControl, noReset,
//       board }; a file's id and generation come back with its result
//   { type: 'frames', request, song, at, count }
//       frames [at, at + count) of the PCM song `song`
//   { type: 'file', request, song, what: 'wav' | 'vgm' }
//       a PMD song's WAV (rendered whole then) or VGM
//   { type: 'board', request, song, board }
//       a PMD song made again on another board ('86', '26k')
//   { type: 'release', song }            a song the page no longer shows
// Messages out:
//   { type: 'ready', loops: { min, max, default }, boards: [{ code, name,
//       card, driver, chip }] }          the module started: the loop
//       counts rcp2smf takes and the boards pmd2wav plays on, its default
//       first
//   { type: 'progress', id, done, total } how far the walk of an archive is
//   { type: 'result', result }           what a file made: { id,
//       generation, name, kind, title?, titleText?, messages, outputs }
//       (see convert.js's run; the outputs' bytes transferred)
//   { type: 'failed', id, generation, text }
//       the module failed on a file; id null: it did not start
//   { type: 'frames', request, left, right }  Float32Arrays, cut at the
//       song's end (transferred)
//   { type: 'rendering', request, done }      how far a WAV asked for is
//       rendered, 0 to 1
//   { type: 'file', request, blob } or { type: 'file', request, error }
//   { type: 'board', request, output }   the song's output made again, or
//       null when the song is gone
//   { type: 'said', song, messages }     what a PMD song's render says as
//       it goes (the rhythm played silent), or a render that failed
// A message with a `request` number is answered by one with the same.
import { controlBlock, identify, run } from './convert.js';
import { againOnBoard, songFile } from './fm.js';
import { constants, ready, restartModule } from './module.js';
import { releaseSong, songOf } from './pcm.js';
import { failureText, message } from './text.js';

// The files of one drop together, since a song takes the control files
// dropped with it: first each file's kind, then each file in the order it
// came; one drop at a time, in the order they came.
let queue = Promise.resolve();

function convertJobs(batch) {
  queue = queue.then(async () => {
    const jobs = batch.jobs.map((job) => ({ ...job, bytes: new Uint8Array(job.bytes) }));
    let kinds;
    try {
      const mod = await ready();
      kinds = jobs.map((job) => identify(mod, job.name, job.bytes));
    } catch (failure) {
      restartModule();
      for (const job of jobs) postMessage({ type: 'failed', id: job.id, generation: job.generation, text: failureText(failure) });
      return;
    }
    const controls = jobs.filter((job, i) => kinds[i] && kinds[i].kind === 'control');
    const options = { ...batch.options, controls: controlBlock(controls) };
    for (let i = 0; i < jobs.length; ++i) {
      const job = jobs[i];
      try {
        const result = run(await ready(), job, kinds[i], options);
        const transfer = result.outputs.filter((o) => o.bytes).map((o) => o.bytes.buffer);
        postMessage({ type: 'result', result }, transfer);
      } catch (failure) {
        restartModule();
        postMessage({ type: 'failed', id: job.id, generation: job.generation, text: failureText(failure) });
      }
    }
  });
}

// Frames of a PCM song the page plays, answered at once.
function sendFrames({ request, song, at, count }) {
  const playing = songOf(song);
  let frames = { left: new Float32Array(0), right: new Float32Array(0) };
  try {
    if (playing) frames = playing.read(at, count);
  } catch (failure) {
    postMessage({ type: 'said', song, messages: [message('page', `the song could not be rendered: ${failureText(failure)}`, 'error')] });
  }
  postMessage({ type: 'frames', request, ...frames }, [frames.left.buffer, frames.right.buffer]);
}

// A PMD song's WAV or VGM, made when its link is taken; the worker takes
// the player's requests between the render's blocks.
function sendFile({ request, song, what }) {
  const progress = (done) => postMessage({ type: 'rendering', request, done });
  songFile(song, what, progress).then((answer) => postMessage({ type: 'file', request, ...answer }));
}

// A PMD song made again on the board its card chooses.
function sendBoard({ request, song, board }) {
  postMessage({ type: 'board', request, output: againOnBoard(song, board) });
}

const HANDLERS = {
  jobs: convertJobs,
  frames: sendFrames,
  file: sendFile,
  board: sendBoard,
  release: ({ song }) => releaseSong(song),
};

onmessage = (event) => HANDLERS[event.data.type]?.(event.data);

ready().then(() => postMessage({ type: 'ready', loops: constants.loops, boards: constants.boards }),
  (failure) => postMessage({ type: 'failed', id: null, text: String(failure) }));
