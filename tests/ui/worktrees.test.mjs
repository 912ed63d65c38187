// The worktrees panel against a repository with real linked worktrees.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { failureNoticeOf, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
let repo;
let folder;
before(async () => {
  ui = await UiSession.start();
  folder = ui.folder('worktrees');
  repo = makeRepo(path.join(folder, 'main'));
  git(repo, 'worktree', 'add', '-q', '-b', 'feature', path.join(folder, 'feature'));
  git(repo, 'worktree', 'add', '-q', '-b', 'kept', path.join(folder, 'kept'));
  git(repo, 'worktree', 'lock', '--reason', 'on a USB disk', path.join(folder, 'kept'));
  git(repo, 'worktree', 'add', '-q', '-b', 'gone', path.join(folder, 'gone'));
  fs.rmSync(path.join(folder, 'gone'), { recursive: true });
  const tabs = [{ name: 'main', path: repo }, { name: 'feature', path: path.join(folder, 'feature') }];
  page = await ui.openPage({ storage: withSavedRepos(tabs, { 'tolv-settings': JSON.stringify({ autoFetch: false }) }) });
  await page.evaluate((p) => openRepo(p), repo);
  await ui.settle(page);
});
after(() => ui.stop());

const rows = () =>
  page.$$eval('#worktree-list .worktree-item', (items) =>
    items.map((row) => ({
      name: row.querySelector('.worktree-name').textContent,
      buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
      missing: row.classList.contains('worktree-missing'),
    })));
const clickButton = (name, label) =>
  page.evaluate(([n, l]) => {
    const row = [...document.querySelectorAll('#worktree-list .worktree-item')]
      .find((item) => item.querySelector('.worktree-name').textContent.startsWith(n));
    [...row.querySelectorAll('button')].find((b) => b.textContent === l).click();
  }, [name, label]);

test('each worktree offers only the actions its state allows', async () => {
  assert.deepEqual(await rows(), [
    { name: 'feature', buttons: ['Lock', 'Remove'], missing: false },
    { name: 'gone', buttons: ['Remove'], missing: true },
    { name: 'kept (locked)', buttons: ['Unlock'], missing: false },
  ]);
  assert.equal(await page.locator('#badge-worktrees').textContent(), '3');
});

test('a worktree open as a tab is not removed', async () => {
  await clickButton('feature', 'Remove');
  await ui.settle(page);
  assert.equal(await failureNoticeOf(page), 'Close this worktree tab before removing it');
  assert.deepEqual(ui.host.sentArgs('remove_worktree'), []);
});

test('cancelling the lock reason sends nothing; a blank reason locks without one', async () => {
  page.dialogAnswers.push({ accept: false });
  await clickButton('feature', 'Lock');
  await ui.settle(page);
  assert.equal(page.dialogs.at(-1).message, 'Lock reason for \u201cfeature\u201d (optional):');
  assert.deepEqual(ui.host.sentArgs('set_worktree_lock'), []);

  page.dialogAnswers.push({ accept: true, text: '   ' });
  await clickButton('feature', 'Lock');
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('set_worktree_lock').at(-1), { name: 'feature', locked: true, reason: null, expectedRepo: repo });
  assert.equal(await textOf(page, 'sb-message'), 'Locked worktree feature');
  assert.match(git(repo, 'worktree', 'list', '--porcelain'), /worktree .*\/feature\n(?:.*\n)*?locked\n/);
});

test('a stale registration is pruned after the confirmation', async () => {
  page.dialogAnswers.push({ accept: true });
  await clickButton('gone', 'Remove');
  await ui.settle(page);
  assert.match(page.dialogs.at(-1).message, /^Prune the stale registration for \u201cgone\u201d at:\n.*gone\? Filesystem contents will be left untouched\.$/);
  assert.equal(await textOf(page, 'sb-message'), 'Removed worktree gone');
  assert.doesNotMatch(git(repo, 'worktree', 'list'), /gone/);
  assert.deepEqual((await rows()).map((row) => row.name), ['feature (locked)', 'kept (locked)']);
});
