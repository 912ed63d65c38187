// The stash dialog, its capture options and the stash actions, on a real repository.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';
import { lastToast, recordToasts } from './harness/toasts.mjs';

let ui;
let page;
let repo;
before(async () => {
  ui = await UiSession.start();
  repo = makeRepo(path.join(ui.folder('stash'), 'work'));
  page = await ui.openPage({ storage: { ...localMode, 'tolv-settings': JSON.stringify({ autoFetch: false }) } });
  await page.evaluate((p) => openRepo(p), repo);
  await ui.settle(page);
  await recordToasts(page);
});
after(() => ui.stop());

const boxes = () =>
  page.evaluate(() => ['stash-include-untracked', 'stash-include-ignored'].map((id) => {
    const box = document.getElementById(id);
    return { checked: box.checked, disabled: box.disabled };
  }));
// The last status message, read from the record: on a busy machine the bar may be back at "Ready".
const message = () => lastToast(page);
// What the Changes panel lists, unstaged and staged, as the page drew it.
const changesListed = () =>
  page.$$eval('#unstaged-list .file-item, #staged-list .file-item', (items) => items.map((item) => item.dataset.path).sort());

test('the include-ignored box ticks and disables include-untracked; Escape sends nothing', async () => {
  const sent = ui.host.sent.length;
  await page.locator('#btn-stash').click();
  await page.locator('#modal-stash.open').waitFor();
  assert.deepEqual(await boxes(), [{ checked: true, disabled: false }, { checked: false, disabled: false }]);
  await page.locator('#stash-include-ignored').check();
  assert.deepEqual(await boxes(), [{ checked: true, disabled: true }, { checked: true, disabled: false }]);
  await page.locator('#stash-include-ignored').uncheck();
  await page.locator('#stash-include-untracked').uncheck();
  assert.deepEqual(await boxes(), [{ checked: false, disabled: false }, { checked: false, disabled: true }]);
  await page.keyboard.press('Escape');
  await ui.settle(page);
  assert.equal(await page.locator('#modal-stash.open').count(), 0);
  assert.deepEqual(ui.host.sent.slice(sent), []);
});

test('Pop with no stashes says so after one list call', async () => {
  const lists = ui.host.sentArgs('stash_list').length;
  await page.locator('#btn-pop').click();
  await ui.settle(page);
  assert.equal(await message(), 'No stashes are available to pop');
  assert.equal(ui.host.sentArgs('stash_list').length, lists + 1);
  assert.deepEqual(ui.host.sentArgs('stash_pop'), []);
});

test('stashing with a blank message sends null, lists the stash, and Pop restores it', async () => {
  fs.writeFileSync(path.join(repo, 'README.md'), 'changed\n');
  fs.writeFileSync(path.join(repo, 'new.txt'), 'untracked\n');
  await page.locator('#btn-stash').click();
  await page.locator('#stash-message-input').fill('   ');
  await page.locator('#btn-do-stash').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('stash_push').at(-1), {
    message: null, includeUntracked: true, includeIgnored: false, expectedRepo: repo,
  });
  assert.equal(await message(), 'Changes stashed');
  assert.equal(fs.existsSync(path.join(repo, 'new.txt')), false);
  assert.equal(await page.locator('#stash-list .stash-item').count(), 1);
  assert.equal(await page.locator('#stash-list .stash-index').textContent(), 'stash@{0}');
  assert.equal(await page.locator('#badge-stashes').textContent(), '1');

  const oid = git(repo, 'rev-parse', 'stash@{0}');
  // The panel starts collapsed; the row's button is clicked as the list's listener sees it.
  await page.evaluate(() => document.querySelector('#stash-list [data-stash-action="pop"]').click());
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('stash_pop').at(-1), { index: 0, stashOid: oid, expectedRepo: repo });
  assert.equal(await message(), 'Stash popped');
  assert.equal(fs.readFileSync(path.join(repo, 'new.txt'), 'utf8'), 'untracked\n');
  assert.equal(await page.locator('#stash-list').textContent(), 'No stashes');
  assert.deepEqual(await changesListed(), ['README.md', 'new.txt']);
});

test('Apply restores the changes into the Changes list and keeps the stash', async () => {
  git(repo, 'checkout', '--', '.');
  git(repo, 'clean', '-fdq');
  fs.writeFileSync(path.join(repo, 'README.md'), 'applied\n');
  await page.locator('#btn-stash').click();
  await page.locator('#btn-do-stash').click();
  await ui.settle(page);
  assert.deepEqual(await changesListed(), []);

  await page.evaluate(() => document.querySelector('#stash-list [data-stash-action="apply"]').click());
  await ui.settle(page);
  assert.equal(await message(), 'Stash applied');
  assert.equal(fs.readFileSync(path.join(repo, 'README.md'), 'utf8'), 'applied\n');
  assert.deepEqual(await changesListed(), ['README.md']);
  assert.equal(await page.locator('#stash-list .stash-item').count(), 1);
});

test('Branch on a row no longer in the loaded list asks nothing', async () => {
  const dialogs = page.dialogs.length;
  await page.evaluate(() => stashBranch(3, 'f'.repeat(40)));
  assert.equal(await message(), 'This stash is no longer in the loaded list. Refresh and try again.');
  assert.equal(page.dialogs.length, dialogs);
});

// Enter in the dialog's field does what "Stash Changes" does; Escape what Cancel does.
test('Enter in the stash dialog stashes as its button does; Escape cancels', async () => {
  fs.writeFileSync(path.join(repo, 'README.md'), 'stashed by Enter\n');
  const before = git(repo, 'stash', 'list').split('\n').filter(Boolean).length;
  await page.locator('#btn-stash').click();
  await page.locator('#modal-stash.open').waitFor();
  await page.locator('#stash-message-input').fill('typed then Enter');
  await page.locator('#stash-message-input').press('Enter');
  await ui.settle(page);
  assert.equal(await page.locator('#modal-stash.open').count(), 0);
  assert.equal(await message(), 'Changes stashed');
  assert.match(git(repo, 'stash', 'list'), /^stash@\{0\}: On main: typed then Enter$/m);
  assert.equal(git(repo, 'stash', 'list').split('\n').filter(Boolean).length, before + 1);

  const sent = ui.host.sent.length;
  await page.locator('#btn-stash').click();
  await page.locator('#stash-message-input').fill('not stashed');
  await page.locator('#stash-message-input').press('Escape');
  await ui.settle(page);
  assert.equal(await page.locator('#modal-stash.open').count(), 0);
  // The watcher may still report the stash made above: only no stash is made.
  assert.deepEqual(ui.host.sent.slice(sent).filter((request) => request.cmd === 'stash_push'), []);
  assert.equal(git(repo, 'stash', 'list').split('\n').filter(Boolean).length, before + 1);
});
