// The page's audio: one AudioWorklet processor that plays either a
// Standard MIDI File through the SoundFont synthesizer of spessasynth_core
// or PCM frames handed to it in blocks (a song rendered elsewhere, e.g. in
// the worker). build_site.js bundles it with the synthesizer into one
// script, which the page adds to its AudioContext.
//
// Messages in (port):
//   { type: 'bank', bytes }            the SoundFont (SF2/SF3, checked by the page) to play with
//   { type: 'midi', bytes }            a MIDI song, loaded paused at 0 s
//   { type: 'pcm', rate, frames }      a PCM song of `frames` frames at `rate` Hz
//   { type: 'frames', at, left, right } the PCM song's frames from frame `at`
//   { type: 'play', seconds }          play, from `seconds` when given
//   { type: 'pause' } { type: 'seek', seconds } { type: 'stop' }
// Commands (play, pause, seek, stop) carry the page's `command` number,
// which the time and the end then give back.
// Messages out:
//   { type: 'bank', ok, presets | error }
//   { type: 'loaded', duration } or { type: 'failed', error }
//   { type: 'time', seconds, playing }  a few times a second, and on each change
//   { type: 'ended', seconds }
//   { type: 'need', at }               PCM frames wanted from frame `at` on
import { BasicMIDI, SoundBankLoader, SpessaLog, SpessaSynthProcessor, SpessaSynthSequencer } from 'spessasynth_core';

SpessaLog.setLogLevel(false, false, false);

// How often the time is posted while playing, in render quanta (128
// frames each): about 20 times a second at 48 kHz.
const TIME_EVERY = 18;
// How far ahead PCM frames are asked for, and in blocks of what size.
const PCM_AHEAD_SECONDS = 4;
const PCM_BLOCK_SECONDS = 1;

class MidiSource {
  constructor(synth, bytes) {
    this.synth = synth;
    synth.stopAllChannels(true);
    synth.reset();
    this.sequencer = new SpessaSynthSequencer(synth);
    this.sequencer.skipToFirstNoteOn = false;
    this.sequencer.loopCount = 0;
    this.sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(bytes)]);
    this.sequencer.pause();
    this.sequencer.currentTime = 0;
    this.duration = this.sequencer.duration;
  }
  get seconds() { return Math.min(this.duration, Math.max(0, this.sequencer.currentTime)); }
  get finished() { return this.sequencer.isFinished || this.sequencer.currentTime >= this.duration; }
  play() { if (this.finished) this.sequencer.currentTime = 0; this.sequencer.play(); }
  pause() { this.sequencer.pause(); this.synth.stopAllChannels(false); }
  seek(seconds) { this.sequencer.currentTime = Math.min(this.duration, Math.max(0, seconds)); }
  render(left, right) {
    this.sequencer.processTick();
    this.synth.process(left, right);
  }
  stop() { this.sequencer.pause(); this.synth.stopAllChannels(true); }
}

// Frames kept as blocks by their first frame, read with linear
// interpolation from the song's rate to the context's.
class PcmSource {
  constructor(port, rate, frames) {
    this.port = port;
    this.rate = rate;
    this.frames = frames;
    this.duration = frames / rate;
    this.position = 0;  // in the song's frames, fractional
    this.blocks = [];   // { at, left, right }, in order, none overlapping
    this.asked = 0;     // frames asked for up to here
    this.playing = false;
    this.ask();
  }
  get seconds() { return Math.min(this.duration, this.position / this.rate); }
  get finished() { return this.position >= this.frames; }
  play() { if (this.finished) this.seek(0); this.playing = true; }
  pause() { this.playing = false; }
  seek(seconds) {
    this.position = Math.min(this.frames, Math.max(0, seconds * this.rate));
    // Blocks asked for before are dropped when they come (take).
    this.blocks = [];
    this.asked = Math.floor(this.position);
    this.ask();
  }
  take(at, left, right) {
    const last = this.blocks[this.blocks.length - 1];
    const end = last ? last.at + last.left.length : Math.floor(this.position);
    if (at !== end) return;  // a block for a place left by a seek
    this.blocks.push({ at, left, right });
  }
  ask() {
    const want = Math.min(this.frames, Math.floor(this.position) + PCM_AHEAD_SECONDS * this.rate);
    if (this.asked < want) {
      const count = Math.min(this.frames - this.asked, Math.ceil(PCM_BLOCK_SECONDS * this.rate));
      this.port.postMessage({ type: 'need', at: this.asked, count });
      this.asked += count;
    }
  }
  frame(index, channel) {
    while (this.blocks.length && this.blocks[0].at + this.blocks[0].left.length <= index - 1) this.blocks.shift();
    for (const b of this.blocks) {
      if (index < b.at) return null;
      if (index < b.at + b.left.length) return (channel ? b.right : b.left)[index - b.at];
    }
    return null;
  }
  render(left, right) {
    if (!this.playing) return;
    const step = this.rate / sampleRate;
    for (let i = 0; i < left.length && this.position < this.frames; ++i) {
      const index = Math.floor(this.position);
      const l0 = this.frame(index, 0);
      if (l0 === null) break;  // not there yet: wait for it in silence
      const fraction = this.position - index;
      const l1 = this.frame(index + 1, 0) ?? l0;
      const r0 = this.frame(index, 1);
      const r1 = this.frame(index + 1, 1) ?? r0;
      left[i] = l0 + (l1 - l0) * fraction;
      right[i] = r0 + (r1 - r0) * fraction;
      this.position += step;
    }
    this.ask();
  }
  stop() { this.playing = false; this.blocks = []; }
}

// The samples kept within full scale, whatever the bank or the song:
// over it, to it; not a number, to silence.
function clamp(samples) {
  for (let i = 0; i < samples.length; ++i) {
    const s = samples[i];
    if (!(s >= -1 && s <= 1)) samples[i] = s > 1 ? 1 : s < -1 ? -1 : 0;
  }
}

class Th02Player extends AudioWorkletProcessor {
  constructor() {
    super();
    this.synth = new SpessaSynthProcessor(sampleRate);
    this.bankLoaded = false;
    this.source = null;
    this.quanta = 0;
    this.wasPlaying = false;
    this.command = 0;  // the number of the page's last command taken
    this.port.onmessage = (event) => this.receive(event.data);
  }

  post(message) { this.port.postMessage(message); }

  postTime() {
    const source = this.source;
    if (source) this.post({ type: 'time', seconds: source.seconds, playing: this.playing(), command: this.command });
  }

  playing() {
    const s = this.source;
    if (!s) return false;
    return s instanceof MidiSource ? !s.sequencer.paused && !s.finished : s.playing && !s.finished;
  }

  async receive(message) {
    if (message.command !== undefined) this.command = message.command;
    try {
      if (message.type === 'bank') {
        await this.synth.processorInitialized;
        const bank = SoundBankLoader.fromArrayBuffer(message.bytes);
        if (this.source) this.source.stop();
        this.source = null;
        if (this.bankLoaded) this.synth.soundBankManager.deleteSoundBank('main');
        this.synth.soundBankManager.addSoundBank(bank, 'main');
        this.bankLoaded = true;
        this.post({ type: 'bank', ok: true, presets: this.synth.soundBankManager.presetList.length });
      } else if (message.type === 'midi' || message.type === 'pcm') {
        if (this.source) this.source.stop();
        this.source = null;
        if (message.type === 'midi') {
          if (!this.bankLoaded) throw new Error('no SoundFont loaded');
          this.source = new MidiSource(this.synth, message.bytes);
        } else {
          this.source = new PcmSource(this.port, message.rate, message.frames);
        }
        this.post({ type: 'loaded', duration: this.source.duration });
      } else if (message.type === 'frames') {
        if (this.source instanceof PcmSource) this.source.take(message.at, message.left, message.right);
      } else if (this.source) {
        if (message.type === 'play') {
          if (message.seconds !== undefined) this.source.seek(message.seconds);
          this.source.play();
        }
        else if (message.type === 'pause') this.source.pause();
        else if (message.type === 'seek') this.source.seek(message.seconds);
        else if (message.type === 'stop') { this.source.stop(); this.source = null; }
        this.postTime();
      }
    } catch (failure) {
      this.post({ type: message.type === 'bank' ? 'bank' : 'failed', ok: false, error: String(failure && failure.message ? failure.message : failure) });
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    const source = this.source;
    if (!source) return true;
    if (source instanceof MidiSource && !this.bankLoaded) return true;
    source.render(left, right);
    clamp(left);
    if (right !== left) clamp(right);
    const playing = this.playing();
    if (playing !== this.wasPlaying) {
      this.wasPlaying = playing;
      this.postTime();
      if (!playing && source.finished) {
        if (source instanceof MidiSource) source.pause();
        this.post({ type: 'ended', seconds: source.duration, command: this.command });
      }
    } else if (playing && ++this.quanta % TIME_EVERY === 0) {
      this.postTime();
    }
    return true;
  }
}

registerProcessor('th02-player', Th02Player);
