// A song's player on the page: play and pause, a position slider, the
// time, a level meter, and the song's timeline (its piano roll or the
// picture of its parts), whose line it moves and whose clicks it plays
// from. The engine plays one song at a time.
import { clock, element } from './dom.js';
import { engine } from './engine.js';

// `source` is { kind: 'midi', bytes } (played by the synthesizer with the
// SoundFont) or { kind: 'pcm', rate, frames, produce(at, count) -> Promise
// of { left, right } Float32Arrays, release() } (frames rendered
// elsewhere, asked for as they are needed); `roll` a timeline or null.
export function songPlayer(source, roll) {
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
