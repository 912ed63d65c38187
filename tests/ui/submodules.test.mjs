// The submodules panel against a repository with real submodules.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
let folder;
before(async () => {
  ui = await UiSession.start();
  folder = ui.folder('submodules');
  page = await ui.openPage({ storage: { ...localMode, 'tolv-settings': JSON.stringify({ autoFetch: false }) } });
});
after(() => ui.stop());

async function open(repo) {
  await page.evaluate((p) => openRepo(p), repo);
  await ui.settle(page);
}

test('Update all without submodules says so without a call', async () => {
  await open(makeRepo(path.join(folder, 'plain')));
  assert.equal(await page.locator('#submodule-list').textContent(), 'No submodules');
  await page.evaluate(() => document.getElementById('btn-update-all-submodules').click());
  await ui.settle(page);
  assert.equal(await failureNoticeOf(page), 'No submodules to update');
  assert.deepEqual(ui.host.sentArgs('submodule_update'), []);
});

test('Update all initialises three submodules and reports each', async () => {
  const library = makeRepo(path.join(folder, 'library'));
  const source = makeRepo(path.join(folder, 'app-source'));
  for (const name of ['one', 'two', 'three']) {
    git(source, '-c', 'protocol.file.allow=always', 'submodule', 'add', '-q', library, 'vendor/' + name);
  }
  git(source, 'commit', '-qm', 'Add submodules');
  // A fresh clone has its submodules registered but not initialised.
  const repo = path.join(folder, 'app');
  git(folder, 'clone', '-q', source, repo);
  await open(repo);
  const rows = await page.$$eval('#submodule-list .submodule-item', (items) =>
    items.map((row) => ({ classes: row.className, state: row.querySelector('.submodule-state').textContent })));
  assert.equal(rows.length, 3);
  for (const row of rows) {
    assert.equal(row.state, 'not initialized');
    assert.doesNotMatch(row.classes, /clickable/);
  }
  await page.evaluate(() => document.getElementById('btn-update-all-submodules').click());
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('submodule_update').at(-1), { path: null, init: true, recursive: true, expectedRepo: repo });
  assert.equal(await textOf(page, 'sb-message'), 'Updated 3 submodule(s)');
  assert.equal(git(path.join(repo, 'vendor/two'), 'rev-parse', 'HEAD'), git(library, 'rev-parse', 'HEAD'));
  const states = await page.$$eval('#submodule-list .submodule-state', (items) => items.map((item) => item.textContent));
  assert.deepEqual(states, ['clean', 'clean', 'clean']);
});
