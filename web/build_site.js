'use strict';
// Writes the web page in its two forms:
//   SITE/    index.html, page.js, worker.js, style.css, fflate.js, th02.js,
//            th02.wasm: for any static server;
//   SINGLE/  index.html alone, with the style, the scripts and the worker
//            (the module with its WebAssembly inside) in it: for opening
//            from disk, where a page can load no other file.
// Usage: node build_site.js PAGE_DIR MODULE_DIR FFLATE_JS SITE SINGLE
const fs = require('fs');
const path = require('path');

const [pageDir, moduleDir, fflate, site, single] = process.argv.slice(2);
if (!single) {
  console.error('usage: node build_site.js PAGE_DIR MODULE_DIR FFLATE_JS SITE SINGLE');
  process.exit(2);
}
if (!fs.existsSync(fflate)) {
  console.error(`${fflate} is missing: run "npm ci" in web/ first`);
  process.exit(1);
}

const read = (file) => fs.readFileSync(file, 'utf8');
const page = (name) => read(path.join(pageDir, name));

fs.mkdirSync(site, { recursive: true });
for (const name of ['index.html', 'page.js', 'worker.js', 'style.css']) {
  fs.copyFileSync(path.join(pageDir, name), path.join(site, name));
}
fs.copyFileSync(fflate, path.join(site, 'fflate.js'));
for (const name of ['th02.js', 'th02.wasm']) fs.copyFileSync(path.join(moduleDir, name), path.join(site, name));

// Text put inside <script> or <style> must not end it early.
function inline(text, what) {
  if (/<\/(script|style)|<!--/i.test(text)) {
    console.error(`${what} holds text that would end its element early`);
    process.exit(1);
  }
  return text;
}

// The worker's text as base64, which no HTML parser reads into.
const workerSource = read(path.join(moduleDir, 'th02-single.js')) + '\n' + page('worker.js');
const workerElement = `<script type="text/plain" id="worker-source">${Buffer.from(workerSource).toString('base64')}</script>`;

let html = page('index.html');
const replace = (from, to) => {
  if (!html.includes(from)) {
    console.error(`index.html has no ${from}`);
    process.exit(1);
  }
  html = html.replace(from, () => to);
};
replace('<link rel="stylesheet" href="style.css">', `<style>\n${inline(page('style.css'), 'style.css')}</style>`);
replace('<script src="fflate.js"></script>', `<script>\n${inline(read(fflate), 'fflate.js')}</script>`);
replace('<script src="page.js"></script>', `${workerElement}\n<script>\n${inline(page('page.js'), 'page.js')}</script>`);
fs.mkdirSync(single, { recursive: true });
fs.writeFileSync(path.join(single, 'index.html'), html);
