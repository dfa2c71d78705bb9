// What every part of the page builds its items with: elements, the
// programs' messages, titles, times, and the status line.

export const $ = (id) => document.getElementById(id);

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function setStatus(text) {
  $('status').textContent = text;
}

// The programs' messages ({ program, text, level, gloss }), each in the
// program's own words, an English gloss beside when there is one.
export function messageList(messages) {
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

// The largest title shown, in characters.
const TITLE_LENGTH = 200;

const sjis = new TextDecoder('shift_jis');
// A song's title from its header's Shift-JIS bytes, without the spaces
// and zero bytes that pad it.
function titleText(bytes) {
  if (!bytes || bytes.length === 0) return '';
  return sjis.decode(bytes).replace(/\0/g, ' ').trim().slice(0, TITLE_LENGTH);
}

// A title from Shift-JIS bytes, or one given as text (a PMD song's, which
// pmd2wav's core decodes); null for none.
export function titleElement(bytes, given) {
  const text = given ? given.trim().slice(0, TITLE_LENGTH) : titleText(bytes);
  if (!text) return null;
  const title = element('span', 'title', text);
  title.lang = 'ja';
  return title;
}

// Seconds as minutes and seconds: 3:07.
export function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
