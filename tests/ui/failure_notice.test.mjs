// Refusals and failures as the user meets them, against a real command host and real repositories:
// an action's failure stays whole in the notice until dismissed or the next action, an identity
// refusal leads to the identity settings, a read the back end refuses is shown where its view
// would be (with no counts from elsewhere), and a view waiting for its answer says so.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
});
after(() => ui.stop());

let repoCount = 0;
function newRepo(commits = [{ message: 'Initial', files: { 'a.txt': 'one\n', 'b.txt': 'one\n' } }]) {
  return makeRepo(path.join(ui.folder('repos'), 'r' + ++repoCount), { commits });
}

// One file staged and another changed beside it.
function stageAndChange(repo) {
  fs.writeFileSync(path.join(repo, 'a.txt'), 'two\n');
  git(repo, 'add', 'a.txt');
  fs.writeFileSync(path.join(repo, 'b.txt'), 'two\n');
}

async function openInPage(repoPath) {
  assert.equal(await page.evaluate((p) => openRepo(p), repoPath), true);
  await ui.settle(page);
}

async function commitFromForm(summary) {
  await page.locator('#commit-summary').fill(summary);
  await page.locator('#btn-do-commit').click();
  await ui.settle(page);
}

const notice = () => page.locator('#failure-notice');
const noticeShown = () => notice().isVisible();
const noticeText = () => page.locator('#failure-notice-text').innerText();

// Whether the notice's text is drawn whole: nothing cut at its right edge or hidden below.
const noticeTextWhole = () => page.locator('#failure-notice-text').evaluate((element) =>
  element.scrollWidth <= element.clientWidth && element.scrollHeight <= element.clientHeight &&
  getComputedStyle(element).textOverflow !== 'ellipsis');

test('a commit refused under a stale index lock stays whole until dismissed, and the next action lets it go', async () => {
  const repo = newRepo();
  stageAndChange(repo);
  const lock = path.join(repo, '.git', 'index.lock');
  fs.writeFileSync(lock, '');
  await openInPage(repo);

  await commitFromForm('Blocked by the lock');
  assert.equal(await noticeShown(), true);
  const text = await noticeText();
  assert.match(text, /^Commit failed: /);
  assert.ok(text.includes("remove '" + lock + "' and try again"), text);
  assert.equal(await noticeTextWhole(), true);

  // Time passing and a refresh of the lists leave it as it is.
  await page.clock.runFor(5000);
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.equal(await noticeShown(), true);
  assert.equal(await noticeText(), text);

  await page.locator('#btn-dismiss-failure').click();
  assert.equal(await noticeShown(), false);

  // Refused again, then the lock is gone and the next commit lets the refusal go.
  await commitFromForm('Blocked by the lock');
  assert.equal(await noticeShown(), true);
  fs.rmSync(lock);
  await page.locator('#btn-do-commit').click();
  assert.equal(await noticeShown(), false);
  await ui.settle(page);
  assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Blocked by the lock');
  assert.equal(await noticeShown(), false);
});

test('a commit refused for want of an identity leads to the identity settings', async () => {
  const repo = newRepo();
  stageAndChange(repo);
  git(repo, 'config', 'user.name', '');
  await openInPage(repo);

  await commitFromForm('Who made this');
  assert.equal(await noticeShown(), true);
  assert.match(await noticeText(), /Please tell me who you are/);
  const remedy = page.locator('#failure-notice-actions button');
  assert.deepEqual(await remedy.allInnerTexts(), ['Set identity\u2026']);

  await remedy.click();
  await page.locator('#modal-settings.open').waitFor();
  assert.equal(await page.locator('#settings-git').evaluate((panel) => panel.classList.contains('active')), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setting-git-name');
  assert.equal(await noticeShown(), false);
  await page.evaluate(() => closeModals());
});

const listText = (id) => page.locator('#' + id).innerText();
const shownCounts = () => page.evaluate(() =>
  ['unstaged-count', 'staged-count', 'sb-modified', 'sb-added', 'sb-deleted']
    .filter((id) => document.getElementById(id).getClientRects().length > 0)
    .map((id) => document.getElementById(id).textContent));

test('a split index is shown as its refusal where the lists would be, with no counts, until it is joined', async () => {
  // A repository with changes first: its counts must not stay beside the next one's refusal.
  const plain = newRepo();
  stageAndChange(plain);
  await openInPage(plain);
  assert.deepEqual(await shownCounts(), ['1', '1', 'M:2', 'A:0', 'D:0']);

  const split = newRepo();
  stageAndChange(split);
  git(split, 'update-index', '--split-index');
  await openInPage(split);

  const shown = await listText('unstaged-list');
  assert.match(shown, /index is split in two files/);
  assert.ok(shown.includes('git update-index --no-split-index'), shown);
  assert.equal(await listText('staged-list'), '');
  assert.deepEqual(await shownCounts(), []);
  assert.equal(await page.locator('#btn-do-commit').isDisabled(), true);

  git(split, 'update-index', '--no-split-index');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.deepEqual(await shownCounts(), ['1', '1', 'M:2', 'A:0', 'D:0']);
  assert.deepEqual(await page.$$eval('#staged-list .file-item', (rows) => rows.map((row) => row.dataset.path)), ['a.txt']);
});

test('a commit whose files are still loading says so, not that it changed no files', async () => {
  const repo = newRepo([
    { message: 'First', files: { 'a.txt': 'one\n' } },
    { message: 'Second', files: { 'a.txt': 'two\n', 'c.txt': 'new\n' } },
  ]);
  await openInPage(repo);

  const held = ui.host.holdAnswer('get_diff');
  const shown = page.evaluate(() => showCommitChanges(S.commits.find((commit) => commit.message.startsWith('Second'))));
  await held.answered;
  assert.equal(await listText('changes-files'), 'Loading files\u2026');
  assert.equal(await page.locator('#changes-file-count').isVisible(), false);

  held.release();
  await shown;
  await ui.settle(page);
  assert.deepEqual(await page.$$eval('#changes-files .changes-file-name', (rows) => rows.map((row) => row.title)),
    ['a.txt', 'c.txt']);
  assert.match(await page.locator('#changes-file-count').innerText(), /^2 files/);
});

