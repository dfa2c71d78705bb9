// The WebAssembly module of the programs' cores (th02.js, from
// web/exports.cpp) and the worker's calls into it: bytes copied in, a
// function run over them, its record read back by the layout the module
// gives for it.

// The module's script: beside the worker's on the site; in the page of a
// single file, before the worker's own text.
if (typeof createTh02 === 'undefined') importScripts('th02.js');
// What the programs fix and the page must say as they do, given by the
// module (th02_constants in exports.cpp): the codes of th02_identify, the
// options of th02_convert_rcp, the names th02_output_name gives, the size
// of the largest control file rcp2smf reads, how rcp2smf and pmd2wav
// begin a message, the loop counts they take, pmd2wav's boards and the
// extensions of the PMD songs' names, and the fields of each record.
// Every module gives the same; they are read from the first.
export let constants = null;

// The module the last start gave, for the renders, which run at once.
export let loaded = null;
let walkProgress = null;  // hears the walk of the archive under way

function startModule() {
  return createTh02({
    onWalkProgress: (done, total) => {
      if (walkProgress) walkProgress(done, total);
    },
  }).then((mod) => {
    if (constants === null) constants = readConstants(mod);
    loaded = mod;
    return mod;
  });
}

let starting = startModule();

// The module, once it has started.
export function ready() {
  return starting;
}

// A module that failed (its memory could not grow, say) takes no more
// calls: the next file gets a fresh one.
export function restartModule() {
  starting = startModule();
}

// Copies bytes into the module; 0 when its memory is full.
function copyIn(mod, bytes) {
  const ptr = mod._th02_alloc(bytes.length);
  if (ptr) mod.HEAPU8.set(bytes, ptr);
  return ptr;
}

// Runs `use(ptrs)` with each of `arrays` copied into the module, and
// frees them after; null when memory ran out for one.
function withCopies(mod, arrays, use) {
  const ptrs = [];
  try {
    for (const bytes of arrays) {
      const ptr = copyIn(mod, bytes);
      ptrs.push(ptr);
      if (!ptr && bytes.length > 0) return null;
    }
    return use(ptrs);
  } finally {
    for (const ptr of ptrs) mod._th02_free(ptr);
  }
}

const u32 = (bytes, at) => (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;

// The fields of a record (see exports.cpp), then frees it; null for none.
function recordFields(mod, ptr) {
  if (!ptr) return null;
  const heap = mod.HEAPU8;
  const end = ptr + 4 + u32(heap, ptr);
  const fields = [];
  for (let at = ptr + 4; at + 4 <= end;) {
    const size = u32(heap, at);
    fields.push(heap.slice(at + 4, at + 4 + size));
    at += 4 + size;
  }
  mod._th02_free(ptr);
  return fields;
}

// The record at `ptr` as an object of its fields by name, read by the
// layout the module gives for the function `name` that made it: a number,
// bytes, or a list of objects. Frees it; null for none.
export function takeRecord(mod, ptr, name) {
  const fields = recordFields(mod, ptr);
  if (fields === null) return null;
  let next = 0;
  const read = (group) => {
    const out = {};
    for (const field of group) {
      if (field.type === 'bytes') {
        out[field.name] = fields[next++];
      } else {
        const number = u32(fields[next++], 0);
        if (field.type === 'number') {
          out[field.name] = number;
        } else {
          out[field.name] = [];
          for (let i = 0; i < number; ++i) out[field.name].push(read(field.each));
        }
      }
    }
    return out;
  };
  return read(constants.records[name]);
}

function readConstants(mod) {
  const fields = recordFields(mod, mod._th02_constants());
  if (fields === null) throw new Error('no memory for the module\'s constants');
  const read = JSON.parse(new TextDecoder('utf-8').decode(fields[0]));
  read.kind = Object.fromEntries(read.kinds.map((k) => [k.code, k.kind]));
  read.codes = Object.fromEntries(read.kinds.filter((k) => !k.control).map((k) => [k.kind, k.code]));
  read.control = Object.fromEntries(read.kinds.filter((k) => k.control).map((k) => [k.code, k.control]));
  return read;
}

// Runs the exported function `name` with `args`, each byte array copied
// in and given as its pointer and size, each number as it is, and reads
// its record; null when memory ran out.
export function call(mod, name, ...args) {
  const arrays = args.filter((arg) => typeof arg !== 'number');
  return withCopies(mod, arrays, (ptrs) => {
    let next = 0;
    const flat = args.flatMap((arg) => (typeof arg === 'number' ? [arg] : [ptrs[next++], arg.length]));
    return takeRecord(mod, mod[`_${name}`](...flat), name);
  });
}

// The walk of an archive, its progress told to `progress(done, total)`
// as it goes.
export function walkArchive(mod, bytes, progress) {
  walkProgress = progress;
  try {
    return call(mod, 'th02_walk_archive', bytes);
  } finally {
    walkProgress = null;
  }
}

// rcp2smf reads a song of two zero bytes as MCP only by its name, which
// the module judges as the program does.
export function namedMcp(mod, nameBytes) {
  return withCopies(mod, [nameBytes], ([ptr]) => mod._th02_named_mcp(ptr, nameBytes.length) === 1) === true;
}

// The name `program` gives its output from an input of this name.
export function outputName(mod, nameBytes, program) {
  const out = call(mod, 'th02_output_name', nameBytes, constants.programs[program]);
  return out ? out.name : nameBytes;
}

// The kind of a file by its content (th02_identify): { kind, control },
// null when it does not fit in memory.
export function identifyBytes(mod, bytes, named) {
  const code = withCopies(mod, [bytes], ([ptr]) => mod._th02_identify(ptr, bytes.length, named ? 1 : 0));
  return code === null ? null : { kind: constants.kind[code], control: constants.control[code] };
}
