// The Git identity controls of the settings dialog and the configuration viewer of the profile.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
let repo;
before(async () => {
  ui = await UiSession.start();
  repo = makeRepo(path.join(ui.folder('config'), 'work'));
  page = await ui.openPage({ storage: { ...localMode, 'tolv-settings': JSON.stringify({ autoFetch: false }) } });
});
after(() => ui.stop());

const message = () => textOf(page, 'sb-message');
const failure = () => failureNoticeOf(page);
const openGitTab = async () => {
  await page.locator('#btn-settings').click();
  await page.locator('.settings-tab[data-tab="git"]').click();
  await ui.settle(page);
};

test('without a repository the scope is global and the guard refuses the write', async () => {
  await openGitTab();
  assert.equal(await page.locator('#git-config-scope').inputValue(), 'global');
  assert.equal(await page.locator('#git-config-scope option[value="local"]').isDisabled(), true);
  const sets = ui.host.sentArgs('set_git_config').length;
  await page.locator('#setting-git-name').fill('Ada');
  await page.locator('#setting-git-email').fill('');
  await page.locator('#btn-apply-git-identity').click();
  assert.equal(await failure(), 'Enter both a default author name and email first.');
  assert.equal(ui.host.sentArgs('set_git_config').length, sets);

  await page.locator('#setting-git-email').fill('ada@example.invalid');
  page.dialogAnswers.push({ accept: true });
  await page.locator('#btn-apply-git-identity').click();
  await ui.settle(page);
  assert.equal(page.dialogs.at(-1).message, 'Apply this identity to your global Git config? It will affect all repositories that do not override it.');
  assert.equal(await failure(), 'Could not update Git identity: Repository identity is required for this operation');
  await page.keyboard.press('Escape');
});

test('a refused user.email after a written user.name says which part was saved', async () => {
  await page.evaluate((p) => openRepo(p), repo);
  await ui.settle(page);
  await openGitTab();
  await page.locator('#git-config-scope').selectOption('local');
  await page.locator('#setting-git-name').fill('Grace Local');
  // A NUL in the value is refused by the back end.
  await page.evaluate(() => { document.getElementById('setting-git-email').value = 'grace@example.invalid\u0000x'; });
  await page.locator('#btn-apply-git-identity').click();
  await ui.settle(page);
  assert.match(await failure(), /^Git user\.name was saved, but user\.email failed: .+/);
  assert.equal(git(repo, 'config', '--local', 'user.name'), 'Grace Local');
  assert.throws(() => git(repo, 'config', '--local', 'user.email'));
  assert.equal(await page.locator('#btn-apply-git-identity').isDisabled(), false);

  page.dialogAnswers.push({ accept: true });
  await page.locator('#btn-remove-git-identity').click();
  await ui.settle(page);
  assert.equal(page.dialogs.at(-1).message, "Remove user.name and user.email from this repository's Git config?");
  assert.equal(await message(), 'Repository Git identity removed; global identity will apply when configured');
  assert.throws(() => git(repo, 'config', '--local', 'user.name'));
  assert.equal(await page.locator('#btn-remove-git-identity').isDisabled(), false);
  await page.keyboard.press('Escape');
});

test('the profile lists the effective configuration and filters it', async () => {
  git(repo, 'config', 'tolv.testkey', 'alpha');
  await page.locator('#tb-user-display').click();
  await ui.settle(page);
  const status = await textOf(page, 'git-config-viewer-status');
  assert.match(status, /^\d+ configuration entries$/);
  await page.locator('#git-config-filter').fill('TOLV.TESTKEY');
  assert.equal(await textOf(page, 'git-config-viewer-status'), '1 configuration entry');
  const row = await page.$$eval('#git-config-viewer-list .git-config-row', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(row, [['tolv.testkey', 'alpha', 'local']]);
  await page.locator('#git-config-filter').fill('nothing-like-this');
  assert.equal(await textOf(page, 'git-config-viewer-status'), 'No configuration entries match this filter.');
  await page.locator('#git-config-filter').fill('');

  await page.locator('#profile-name-input').fill('Ada');
  await page.locator('#profile-email-input').fill('  ');
  await page.locator('#btn-save-profile').click();
  assert.equal(await failure(), 'Please enter both name and email');
  assert.equal(await page.evaluate(() => localStorage.getItem('tolv-profile')), null);
  await page.keyboard.press('Escape');
});
