// Terminal panel: real commands through the back end, folder changes in the page, the busy rule
// and the scrollback limit.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let repo;
before(async () => {
  ui = await UiSession.start();
  repo = makeRepo(path.join(ui.folder('term'), 'shell'), {
    commits: [{ message: 'Initial commit', files: { 'src/main.c': 'int x;\n' } }],
  });
});
after(() => ui.stop());

async function openTerminalPage({ withRepo = true } = {}) {
  const page = await ui.openPage({ storage: localMode, clock: false });
  if (withRepo) {
    await page.evaluate((p) => openRepo(p), repo);
    await ui.settle(page);
  }
  await page.click('#btn-terminal');
  return page;
}

async function enter(page, line) {
  await page.fill('#terminal-input', line);
  await page.press('#terminal-input', 'Enter');
}

const scrollback = (page) =>
  page.$$eval('#terminal-scroll > .term-line', (lines) =>
    lines.map((line) => ({ text: line.textContent, cls: [...line.classList].filter((c) => c !== 'term-line').join(' ') })));

test('a command shows its output, its errors and its exit code; cd changes the folder in the page', async () => {
  const page = await openTerminalPage();
  assert.equal(await page.locator('#terminal-cwd-label').innerText(), repo);
  await enter(page, 'echo out; echo err 1>&2; exit 3');
  await ui.settle(page);
  assert.deepEqual(await scrollback(page), [
    { text: `${repo} > echo out; echo err 1>&2; exit 3`, cls: '' },
    { text: 'out', cls: '' },
    { text: 'err', cls: 'term-stderr' },
    { text: '[process exited with code 3]', cls: 'term-exit' },
  ]);

  await page.click('#btn-terminal-clear');
  const sentBefore = ui.host.sentArgs('run_in_terminal').length;
  await enter(page, 'cd src');
  assert.equal(ui.host.sentArgs('run_in_terminal').length, sentBefore, 'cd is handled by the page');
  assert.equal(await page.locator('#terminal-prompt-label').innerText(), `${repo}/src >`);
  await enter(page, 'pwd');
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('run_in_terminal').at(-1), { command: 'pwd', cwd: `${repo}/src`, expectedRepo: repo });
  assert.deepEqual((await scrollback(page)).at(-1), { text: `${repo}/src`, cls: '' });

  // History: up twice reaches the oldest entry and stays there; down past the newest clears.
  await page.press('#terminal-input', 'ArrowUp');
  await page.press('#terminal-input', 'ArrowUp');
  await page.press('#terminal-input', 'ArrowUp');
  await page.press('#terminal-input', 'ArrowUp');
  assert.equal(await page.inputValue('#terminal-input'), 'echo out; echo err 1>&2; exit 3');
  await page.press('#terminal-input', 'ArrowDown');
  await page.press('#terminal-input', 'ArrowDown');
  assert.equal(await page.inputValue('#terminal-input'), 'pwd');
  await page.press('#terminal-input', 'ArrowDown');
  assert.equal(await page.inputValue('#terminal-input'), '');
  await ui.closePage(page);
});

test('a line entered while a command runs is dropped', async () => {
  const page = await openTerminalPage();
  await enter(page, 'sleep 1; echo done');
  await enter(page, 'echo second');
  await ui.settle(page);
  const texts = (await scrollback(page)).map((line) => line.text);
  assert.deepEqual(texts, [`${repo} > sleep 1; echo done`, 'done']);
  assert.deepEqual(await page.evaluate(() => TERM.history), ['sleep 1; echo done']);
  assert.deepEqual(ui.host.sentArgs('run_in_terminal').map((args) => args.command).filter((c) => c.includes('second')), []);
  await ui.closePage(page);
});

test('6,000 output lines keep the last 4,999 after a notice and at most 5,000 elements', async () => {
  const page = await openTerminalPage();
  await enter(page, 'seq 1 6000');
  await ui.settle(page);
  const lines = await scrollback(page);
  assert.equal(lines.length, 5000);
  assert.deepEqual(lines[0], { text: '[earlier output omitted; showing the last 4999 lines]', cls: 'term-truncated' });
  assert.deepEqual(lines[1], { text: '1002', cls: '' });
  assert.deepEqual(lines.at(-1), { text: '6000', cls: '' });

  await enter(page, 'echo more');
  await ui.settle(page);
  const after = await scrollback(page);
  assert.equal(after.length, 5000);
  assert.deepEqual(after.slice(-2).map((line) => line.text), [`${repo} > echo more`, 'more']);
  await ui.closePage(page);
});

test('without a folder a command is refused in the page', async () => {
  const page = await openTerminalPage({ withRepo: false });
  assert.equal(await page.locator('#terminal-cwd-label').innerText(), 'no repository');
  assert.equal(await page.locator('#terminal-prompt-label').innerText(), '~ >');
  const sentBefore = ui.host.sentArgs('run_in_terminal').length;
  await enter(page, 'ls');
  await enter(page, '   ');
  await ui.settle(page);
  assert.deepEqual(await scrollback(page), [
    { text: '~ > ls', cls: '' },
    { text: 'No repository loaded — open a repository first.', cls: 'term-stderr' },
  ]);
  assert.equal(ui.host.sentArgs('run_in_terminal').length, sentBefore);
  assert.equal(await page.evaluate(() => localStorage.getItem('terminal-open')), 'true');
  await ui.closePage(page);
});
