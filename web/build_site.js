'use strict';
// Writes the web page in its two forms:
//   SITE/    index.html, page.js and worker.js (each its modules bundled
//            with the npm packages they import), style.css, th02.js,
//            th02.wasm, player-worklet.js (the audio processor bundled with
//            the synthesizer) and the default SoundFont: for any static
//            server;
//   SINGLE/  index.html alone, with the style, the scripts, the worker
//            (the module with its WebAssembly inside) and the audio
//            processor in it, but no SoundFont (the page asks for one): for
//            opening from disk, where a page can load no other file.
// Both show the default SoundFont's licence.
// Usage: node build_site.js PAGE_DIR MODULE_DIR NODE_MODULES SOUNDFONT LICENCE SITE SINGLE
const fs = require('fs');
const path = require('path');

const [pageDir, moduleDir, nodeModules, soundFont, licence, site, single] = process.argv.slice(2);
if (!single) {
  console.error('usage: node build_site.js PAGE_DIR MODULE_DIR NODE_MODULES SOUNDFONT LICENCE SITE SINGLE');
  process.exit(2);
}
const PACKAGES = { page: ['fflate'], worklet: ['spessasynth_core', 'stb-vorbis'] };
for (const name of ['esbuild', ...PACKAGES.page, ...PACKAGES.worklet]) {
  const file = path.join(nodeModules, name);
  if (!fs.existsSync(file)) {
    console.error(`${file} is missing: run "npm ci" in web/ first`);
    process.exit(1);
  }
}
const esbuild = require(path.join(nodeModules, 'esbuild'));

const read = (file) => fs.readFileSync(file, 'utf8');
const page = (name) => read(path.join(pageDir, name));

// The packages bundled into a script, with their licences.
const bundled = (names) => names.map((name) => {
  const info = JSON.parse(read(path.join(nodeModules, name, 'package.json')));
  return `${info.name} ${info.version} (${info.license})`;
});

// One script of no imports from the module `entry` of the page's folder
// and all it imports, `what` in its first line.
function bundle(entry, what, options) {
  return esbuild.buildSync({
    banner: { js: `/* ${what} */` },
    entryPoints: [path.join(pageDir, entry)],
    bundle: true,
    legalComments: 'none',
    target: 'es2022',
    nodePaths: [nodeModules],
    write: false,
    logLevel: 'error',
    ...options,
  }).outputFiles[0].text;
}

// The page's script and the worker's, each run as a classic script (the
// worker loads the module's th02.js with importScripts). The audio
// processor, in one script of no imports: an AudioWorklet added from a
// data: URL can import nothing.
const pageScript = bundle('main.js', `The page's script, with ${bundled(PACKAGES.page).join(' and ')} bundled.`, { format: 'iife' });
const workerScript = bundle('worker/main.js', 'The page\'s worker.', { format: 'iife' });
const worklet = bundle('player-worklet.js', `The page's audio processor, with ${bundled(PACKAGES.worklet).join(' and ')} bundled.`,
  { format: 'esm', minify: true });

fs.mkdirSync(site, { recursive: true });
fs.writeFileSync(path.join(site, 'page.js'), pageScript);
fs.writeFileSync(path.join(site, 'worker.js'), workerScript);
fs.writeFileSync(path.join(site, 'player-worklet.js'), worklet);
fs.copyFileSync(path.join(pageDir, 'style.css'), path.join(site, 'style.css'));
for (const name of ['th02.js', 'th02.wasm']) fs.copyFileSync(path.join(moduleDir, name), path.join(site, name));
const SOUNDFONT_NAME = path.basename(soundFont);
fs.copyFileSync(soundFont, path.join(site, SOUNDFONT_NAME));

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Text put inside <script> or <style> must not end it early.
function inline(text, what) {
  if (/<\/(script|style)|<!--/i.test(text)) {
    console.error(`${what} holds text that would end its element early`);
    process.exit(1);
  }
  return text;
}

// The worker's text as base64, which no HTML parser reads into.
const workerSource = read(path.join(moduleDir, 'th02-single.js')) + '\n' + workerScript;
const workerElement = `<script type="text/plain" id="worker-source">${Buffer.from(workerSource).toString('base64')}</script>`;

// The licence of the default SoundFont, and its name on the site.
const withLicence = page('index.html')
  .replace('@SOUNDFONT_LICENCE@', () => escapeHtml(read(licence).trim()))
  .replace(/@SOUNDFONT_NAME@/g, () => SOUNDFONT_NAME);
fs.writeFileSync(path.join(site, 'index.html'), withLicence);

let html = withLicence;
const replace = (from, to) => {
  if (!html.includes(from)) {
    console.error(`index.html has no ${from}`);
    process.exit(1);
  }
  html = html.replace(from, () => to);
};
replace('<link rel="stylesheet" href="style.css">', `<style>\n${inline(page('style.css'), 'style.css')}</style>`);
const workletElement = `<script type="text/plain" id="worklet-source">${Buffer.from(worklet).toString('base64')}</script>`;
replace('<script src="page.js"></script>', `${workerElement}\n${workletElement}\n<script>\n${inline(pageScript, 'page.js')}</script>`);
// Opened from disk, the page has no origin, and its audio processor comes
// from a data: URL (see engine.js): the one source its policy adds.
replace("script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' blob:;", "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' blob: data:;");
// The single file carries no SoundFont: the page asks for one.
replace(`<meta name="th02-soundfont" content="${SOUNDFONT_NAME}">`, '');
fs.mkdirSync(single, { recursive: true });
fs.writeFileSync(path.join(single, 'index.html'), html);
