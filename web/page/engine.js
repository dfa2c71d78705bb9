// Playing: one AudioWorklet (player-worklet.js, where its messages are
// described) for every song of the page, one song at a time: a MIDI file
// through the SoundFont synthesizer, or PCM frames the worker hands it.
// The engine loads the player's song into the processor, passes on the
// player's commands, and shows the processor's time, end and level on the
// player.
import { $ } from './dom.js';
import { checkSoundFont } from './soundfont-check.js';

const bankStatus = $('bank-status');
const defaultBankMeta = document.querySelector('meta[name="th02-soundfont"]');
// The SoundFont the site carries, by its name beside the page; none in
// the page made of a single file.
const DEFAULT_BANK = defaultBankMeta && !defaultBankMeta.content.includes('@') ? defaultBankMeta.content : null;

// The largest MIDI file played: the synthesizer reads it whole, on the
// audio thread.
const MAX_PLAYED_MIDI = 64 << 20;

export const engine = {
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

  // The bank to play with: its structure checked, then sent to the
  // processor, which reads it.
  async useBank(name, bytes, own) {
    this.bank = { name, own };
    bankStatus.textContent = `SoundFont: ${name}${own ? ' (yours)' : ' (the default)'}, loading…`;
    const load = (async () => {
      const check = checkSoundFont(bytes);
      if (!check.ok) return { ok: false, error: check.reason };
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

// The SoundFont named in the page, and the user's choice of one of their own.
export function offerBanks() {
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
}
