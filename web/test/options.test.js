'use strict';
// The page's options against the command lines': rcpconv's title
// placement, rcp2smf's --loops and --plain, each file made as the programs
// make it with them, and a change of one making every file dropped again
// in place.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  RCP2SMF, RCPCONV, assertSameFiles, card, closePage, fixture, fixturePath, folder, linksOf, messagesOf, openPage,
  pickFiles, suite, waitUntilIdle, zipOf,
} = require('./helpers.js');

test('the options reach the cores as the command lines\' do: title placement, loop count, plain', async () => {
  const dir = folder('options');
  // LOOP: a note in an endless loop; WALTZ: measures of three quarters,
  // which rcp2smf writes as 3/4 unless plain.
  const cases = [
    { song: 'TUNE.MMD', name: 'TITLE.MMD', placement: '', letters: [], loops: 2 },
    { song: 'TUNE.MMD', name: 'MEMO.MMD', placement: 'NM', letters: ['-NM'], loops: 2 },
    { song: 'TUNE.MMD', name: 'NEITHER.MMD', placement: 'N', letters: ['-N'], loops: 2 },
    { song: 'LOOP.MMD', name: 'ONCE.MMD', placement: '', letters: [], loops: 1 },
    { song: 'LOOP.MMD', name: 'SEVEN.MMD', placement: '', letters: [], loops: 7 },
    { song: 'WALTZ.MMD', name: 'THREE.MMD', placement: '', letters: [], loops: 2 },
    { song: 'WALTZ.MMD', name: 'PLAIN.MMD', placement: '', letters: [], loops: 2, plain: true },
  ];
  const page = await openPage();
  // The loop field takes what rcp2smf --loops takes, as the module says.
  assert.deepEqual(await page.$eval('#loops', (input) => [input.min, input.max, input.value]), ['1', '100', '2']);
  const made = new Map();
  for (const c of cases) {
    fs.writeFileSync(path.join(dir, c.name), suite.native.get(c.song) ?? fixture(c.song));
    const rcp = c.name.replace('.MMD', '.RCP');
    execFileSync(RCPCONV, [...c.letters, c.name], { cwd: dir });
    execFileSync(RCP2SMF, ['--loops', String(c.loops), ...(c.plain ? ['--plain'] : []), rcp], { cwd: dir });
    const expected = new Map([rcp, c.name.replace('.MMD', '.mid')].map((n) => [n, fs.readFileSync(path.join(dir, n))]));
    for (const [name, bytes] of expected) made.set(name, bytes);

    await page.select('#placement', c.placement);
    await page.$eval('#loops', (input, loops) => { input.value = String(loops); }, c.loops);
    await page.$eval('#plain', (box, plain) => { box.checked = plain; }, Boolean(c.plain));
    await pickFiles(page, [path.join(dir, c.name)]);
    assertSameFiles(await linksOf(page, card(c.name)), expected, c.name);
  }
  // Each case made files of its own.
  const distinct = (names) => new Set(names.map((n) => made.get(n).toString('base64'))).size;
  assert.equal(distinct(['TITLE.RCP', 'MEMO.RCP', 'NEITHER.RCP']), 3);
  assert.equal(distinct(['ONCE.mid', 'SEVEN.mid']), 2);
  assert.equal(distinct(['THREE.mid', 'PLAIN.mid']), 2);
  await closePage(page);
});

test('a change of an option makes the files already dropped again, in place, as the programs make them', async () => {
  const dir = folder('remake');
  for (const name of ['LOOP.MMD', 'WALTZ.MMD', 'CUT.MMD']) fs.copyFileSync(fixturePath(name), path.join(dir, name));
  const page = await openPage();
  await pickFiles(page, ['LOOP.MMD', 'CUT.MMD'].map((n) => path.join(dir, n)));
  await pickFiles(page, [path.join(dir, 'WALTZ.MMD')]);
  const order = () => page.$$eval('#results section.file', (cards) => cards.map((c) => c.dataset.name));
  assert.deepEqual(await order(), ['LOOP.MMD', 'CUT.MMD', 'WALTZ.MMD']);

  const expect = (rcpconvArgs, rcp2smfArgs) => {
    const out = folder('expected');
    const files = new Map();
    for (const song of ['LOOP', 'WALTZ']) {
      fs.copyFileSync(path.join(dir, `${song}.MMD`), path.join(out, `${song}.MMD`));
      execFileSync(RCPCONV, [...rcpconvArgs, `${song}.MMD`], { cwd: out });
      execFileSync(RCP2SMF, [...rcp2smfArgs, `${song}.RCP`], { cwd: out });
      files.set(song, new Map([`${song}.RCP`, `${song}.mid`].map((n) => [n, fs.readFileSync(path.join(out, n))])));
    }
    return files;
  };
  const steps = [
    { what: 'plain', act: () => page.click('#plain'), rcpconv: [], rcp2smf: ['--plain'] },
    {
      what: 'five loops',
      act: () => page.$eval('#loops', (input) => { input.value = '5'; input.dispatchEvent(new Event('change')); }),
      rcpconv: [], rcp2smf: ['--plain', '--loops', '5'],
    },
    { what: 'title into the memo', act: () => page.select('#placement', 'NM'), rcpconv: ['-NM'], rcp2smf: ['--plain', '--loops', '5'] },
  ];
  // The same cards stay: each marked now keeps its mark.
  await page.$$eval('#results section.file', (cards) => cards.forEach((c, i) => { c.dataset.mark = String(i); }));
  let before = await linksOf(page, card('LOOP.MMD'));
  let expected;
  for (const step of steps) {
    await step.act();
    await waitUntilIdle(page);
    assert.deepEqual(await order(), ['LOOP.MMD', 'CUT.MMD', 'WALTZ.MMD'], step.what);
    assert.deepEqual(await page.$$eval('#results section.file', (c) => c.map((e) => e.dataset.mark)), ['0', '1', '2']);
    expected = expect(step.rcpconv, step.rcp2smf);
    for (const song of ['LOOP', 'WALTZ']) {
      assertSameFiles(await linksOf(page, card(`${song}.MMD`)), expected.get(song), `${step.what}: ${song}`);
      assert.equal(await page.$$eval(`${card(`${song}.MMD`)} .player`, (p) => p.length), 1, `${step.what}: ${song}'s player`);
    }
    const now = await linksOf(page, card('LOOP.MMD'));
    assert.ok(!now.get('LOOP.mid').equals(before.get('LOOP.mid')) || !now.get('LOOP.RCP').equals(before.get('LOOP.RCP')), `${step.what}: nothing changed`);
    before = now;
    // rcpconv's failure, said again once.
    assert.deepEqual(await messagesOf(page, card('CUT.MMD')), [{ level: 'error', text: 'コンバートに失敗しました' }]);
  }
  // The ZIP holds the files of the last run only.
  assertSameFiles(await zipOf(page), new Map([...expected.get('LOOP'), ...expected.get('WALTZ')]), 'ZIP');
  await closePage(page);
});
