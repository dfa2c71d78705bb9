// Text as the programs give it: their messages ({ program, text, level,
// gloss }), and the decoders of the names and texts the module gives as
// bytes.

export const utf8 = new TextEncoder();
export const decoders = { 'utf-8': new TextDecoder('utf-8'), shift_jis: new TextDecoder('shift_jis') };
export const utf8Text = (bytes) => decoders['utf-8'].decode(bytes);

export const OUT_OF_MEMORY = 'not enough memory in the page for this file';

export function message(program, text, level) {
  return { program, text, level };
}

// Lines of a program's output, one message each.
export function lines(program, text, level) {
  return text.split('\n').filter((line) => line !== '').map((line) => message(program, line, level));
}

export function failureText(failure) {
  return String(failure && failure.message ? failure.message : failure);
}
