// Status and staging lists against a real command host and real repositories: both lists for a
// path changed twice, untracked folder paging, the status bar's counts, the whole-list discard's
// refusal, and only the newest of two loads being drawn.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { failureNoticeOf, localMode } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';
import { lastToast, recordToasts } from './harness/toasts.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
  await recordToasts(page);
});
after(() => ui.stop());

let repoCount = 0;
function newRepo(files = { 'a.txt': 'one\n' }) {
  return makeRepo(path.join(ui.folder('repos'), 'r' + ++repoCount), { commits: [{ message: 'Initial', files }] });
}

async function openInPage(repoPath) {
  const opened = await page.evaluate((p) => openRepo(p), repoPath);
  assert.equal(opened, true);
  await ui.settle(page);
}

async function reload() {
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
}

const listedPaths = (listId) =>
  page.$$eval(`#${listId} .file-item`, (items) => items.map((item) => item.dataset.path));

test('a path staged and modified again is in both lists, and its selection follows what is left', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'a.txt'), 'two\n');
  git(repo, 'add', 'a.txt');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'three\n');
  await openInPage(repo);

  assert.deepEqual(await listedPaths('unstaged-list'), ['a.txt']);
  assert.deepEqual(await listedPaths('staged-list'), ['a.txt']);
  assert.equal(await page.locator('#unstaged-count').innerText(), '1');
  assert.equal(await page.locator('#staged-count').innerText(), '1');

  await page.locator('#unstaged-list .file-item[data-path="a.txt"]').click();
  await ui.settle(page);
  await reload();
  assert.deepEqual(await page.evaluate(() => S.selectedFile), { path: 'a.txt', section: 'unstaged' });
  assert.equal(await page.locator('#unstaged-list .file-item.selected').count(), 1);

  git(repo, 'checkout', '--', 'a.txt');
  await reload();
  assert.deepEqual(await page.evaluate(() => S.selectedFile), { path: 'a.txt', section: 'staged' });
  assert.equal(await page.locator('#staged-list .file-item.selected').count(), 1);
  assert.equal(await page.locator('#unstaged-list .empty-sm').innerText(), 'No unstaged changes');
});

test('a refresh that finds the same rows keeps them, so a click begun before it lands', async () => {
  const repo = newRepo({ 'a.txt': 'one\n', 'b.txt': 'one\n', 'sub/c.txt': 'one\n' });
  for (const name of ['a.txt', 'b.txt', 'sub/c.txt']) fs.writeFileSync(path.join(repo, name), 'two\n');
  await openInPage(repo);
  const group = page.locator('#unstaged-list .file-group', { has: page.locator('.group-name', { hasText: 'sub' }) });
  await group.locator('.file-group-hdr').click();

  const row = page.locator('#unstaged-list .file-item[data-path="b.txt"]');
  const box = await row.boundingBox();
  await page.mouse.move(box.x + 10, box.y + box.height / 2);
  await page.mouse.down();
  // The status is read again between the press and the release (as when the window regains focus).
  await reload();
  await page.mouse.up();
  await ui.settle(page);
  assert.deepEqual(await page.evaluate(() => S.selectedFile), { path: 'b.txt', section: 'unstaged' });
  assert.equal(await group.evaluate((el) => el.classList.contains('collapsed')), true);

  // A changed list is drawn again.
  git(repo, 'add', 'a.txt');
  await reload();
  assert.deepEqual(await listedPaths('unstaged-list'), ['b.txt', 'sub/c.txt']);
  assert.deepEqual(await listedPaths('staged-list'), ['a.txt']);
  assert.equal(await page.locator('#unstaged-list .file-item.selected').getAttribute('data-path'), 'b.txt');
});

test('an untracked folder of 2,500 files expands a page of 1,000 at a time', async () => {
  const repo = newRepo();
  fs.mkdirSync(path.join(repo, 'big'));
  for (let i = 0; i < 2500; i++) fs.writeFileSync(path.join(repo, 'big', `f${String(i).padStart(4, '0')}.txt`), 'x');
  await openInPage(repo);
  assert.deepEqual(await listedPaths('unstaged-list'), ['big/']);

  await page.locator('#unstaged-list .file-item[data-path="big/"]').click();
  await ui.settle(page);
  const loadMore = page.locator('#unstaged-list .load-more-untracked');
  assert.equal((await listedPaths('unstaged-list')).length, 1000);
  assert.equal(await loadMore.innerText(), 'Load more files in big');

  await loadMore.click();
  await ui.settle(page);
  assert.equal((await listedPaths('unstaged-list')).length, 2000);
  await loadMore.click();
  await ui.settle(page);
  const all = await listedPaths('unstaged-list');
  assert.equal(all.length, 2500);
  assert.equal(new Set(all).size, 2500);
  assert.equal(await loadMore.count(), 0);
  assert.equal(await page.locator('#unstaged-count').innerText(), '2500');

  await page.evaluate(() => toggleUntrackedDirectory('big/'));
  await ui.settle(page);
  assert.deepEqual(await listedPaths('unstaged-list'), ['big/']);
  await page.evaluate(() => toggleUntrackedDirectory('big/'));
  await ui.settle(page);
  assert.equal((await listedPaths('unstaged-list')).length, 1000);
  assert.equal(await loadMore.count(), 1);
});

test('the status bar counts renames as M, untracked files as A and deletions as D', async () => {
  const repo = newRepo({ 'a.txt': 'moved content\n', 'd.txt': 'to delete\n', 'c.txt': 'kept\n' });
  fs.renameSync(path.join(repo, 'a.txt'), path.join(repo, 'b.txt'));
  git(repo, 'rm', '-q', 'd.txt');
  fs.writeFileSync(path.join(repo, 'new.txt'), 'brand new file\n');
  await openInPage(repo);

  const types = await page.evaluate(() => S.staged.concat(S.unstaged).map((row) => row.type).sort());
  // The move on disk is the new path's rename row and the old path's deletion row.
  assert.deepEqual(types, ['index_deleted', 'untracked', 'wt_deleted', 'wt_renamed']);
  assert.deepEqual(
    [await page.locator('#sb-modified').innerText(), await page.locator('#sb-added').innerText(),
      await page.locator('#sb-deleted').innerText()],
    ['M:1', 'A:1', 'D:2'],
  );
});

test('a file moved and edited on disk: each row shows its side, and staging both commits a rename', async () => {
  const lines = Array.from({ length: 8 }, (_, i) => `line ${i + 1}\n`);
  const repo = newRepo({ 'a.txt': lines.join(''), 'c.txt': 'kept\n' });
  fs.renameSync(path.join(repo, 'a.txt'), path.join(repo, 'b.txt'));
  fs.writeFileSync(path.join(repo, 'b.txt'), lines.join('') + 'line 9\n');
  await openInPage(repo);
  assert.deepEqual(await listedPaths('unstaged-list'), ['b.txt', 'a.txt']);
  assert.deepEqual(await listedPaths('staged-list'), []);

  const content = page.locator('#diff-view-content');
  await page.locator('#unstaged-list .file-item[data-path="b.txt"]').click();
  await ui.settle(page);
  assert.equal(await content.locator('.diff-line.add').count(), 9);
  await page.locator('#unstaged-list .file-item[data-path="a.txt"]').click();
  await ui.settle(page);
  assert.equal(await content.locator('.diff-line.del').count(), 8);

  for (const file of ['b.txt', 'a.txt']) {
    await page.locator(`#unstaged-list .file-item[data-path="${file}"] .file-action`).click();
    await ui.settle(page);
  }
  assert.deepEqual(await listedPaths('unstaged-list'), []);
  assert.deepEqual(await page.evaluate(() => S.staged.map((row) => [row.path, row.type])),
    [['b.txt', 'index_renamed'], ['a.txt', 'index_deleted']]);

  await page.locator('#commit-summary').fill('Move a to b');
  await page.locator('#btn-do-commit').click();
  await ui.settle(page);
  assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Move a to b');
  assert.match(git(repo, 'log', '-1', '--name-status', '--format='), /^R\d+\ta\.txt\tb\.txt$/);
  assert.equal(git(repo, 'status', '--porcelain'), '');
});

test('discarding only a nested repository and an unsupported path sends nothing', async () => {
  const repo = newRepo();
  makeRepo(path.join(repo, 'nested'));
  // A name that is not UTF-8: "bad-", the byte 0xE9, ".txt".
  fs.writeFileSync(Buffer.concat([Buffer.from(path.join(repo, 'bad-')), Buffer.from([0xe9]), Buffer.from('.txt')]), 'x');
  await openInPage(repo);
  const kinds = await page.evaluate(() => S.unstaged.map((row) => [row.type, row.kind]).sort());
  assert.deepEqual(kinds, [['untracked', 'file'], ['untracked', 'unsupported_path']]);

  page.dialogs.length = 0;
  await page.locator('#btn-discard-all').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('discard_changes'), []);
  assert.deepEqual(page.dialogs, []);
  assert.equal(await failureNoticeOf(page),
    'No safely discardable files; unsupported paths and nested repositories must be handled separately');
  assert.ok(fs.existsSync(path.join(repo, 'nested', 'README.md')));
});

// A name that is not UTF-8: `prefix`, the byte 0xE9, ".txt".
const nonUtf8Name = (repo, prefix) =>
  Buffer.concat([Buffer.from(path.join(repo, prefix)), Buffer.from([0xe9]), Buffer.from('.txt')]);

test('Stage All and Unstage All send only the rows with usable paths and say how many they skipped', async () => {
  const repo = newRepo();
  fs.writeFileSync(nonUtf8Name(repo, 'staged-'), 's');
  git(repo, 'add', '-A');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'two\n');
  fs.writeFileSync(nonUtf8Name(repo, 'bad-'), 'x');
  await openInPage(repo);
  assert.deepEqual(await page.evaluate(() => S.unstaged.map((row) => row.kind).sort()), ['file', 'unsupported_path']);
  assert.deepEqual(await page.evaluate(() => S.staged.map((row) => row.kind)), ['unsupported_path']);
  const stagedNames = () => git(repo, 'diff', '--cached', '--name-only').split('\n').filter(Boolean).sort();
  await recordToasts(page);

  await page.locator('#btn-stage-all').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('stage_files').at(-1).paths, ['a.txt']);
  assert.equal(await lastToast(page), 'Staged 1 file(s); skipped 1 unsupported path(s)');
  assert.deepEqual(stagedNames(), ['"staged-\\351.txt"', 'a.txt']);
  assert.equal(git(repo, 'ls-files', '--others', '--exclude-standard'), '"bad-\\351.txt"');

  await page.locator('#btn-unstage-all').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('unstage_files').at(-1).paths, ['a.txt']);
  assert.equal(await lastToast(page), 'Unstaged 1 file(s); skipped 1 unsupported path(s)');
  assert.deepEqual(stagedNames(), ['"staged-\\351.txt"']);
  assert.equal(fs.readFileSync(path.join(repo, 'a.txt'), 'utf8'), 'two\n');
});

test('the Changes panel\'s Discard does nothing when its confirmation is declined', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'a.txt'), 'changed\n');
  fs.writeFileSync(path.join(repo, 'new.txt'), 'untracked\n');
  await openInPage(repo);
  const discards = ui.host.sentArgs('discard_changes').length;

  page.dialogs.length = 0;
  page.dialogAnswers.push({ accept: false });
  await page.locator('#btn-discard-all').click();
  await ui.settle(page);
  assert.equal(page.dialogs.at(-1).message, 'Discard changes in 2 file(s)?');
  assert.equal(ui.host.sentArgs('discard_changes').length, discards);
  assert.equal(fs.readFileSync(path.join(repo, 'a.txt'), 'utf8'), 'changed\n');
  assert.ok(fs.existsSync(path.join(repo, 'new.txt')));
  assert.deepEqual((await listedPaths('unstaged-list')).sort(), ['a.txt', 'new.txt']);

  page.dialogAnswers.push({ accept: true });
  await page.locator('#btn-discard-all').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('discard_changes').at(-1).paths.sort(), ['a.txt', 'new.txt']);
  assert.equal(fs.readFileSync(path.join(repo, 'a.txt'), 'utf8'), 'one\n');
  assert.equal(fs.existsSync(path.join(repo, 'new.txt')), false);
});

test('of two quick loads only the later is drawn, and a load for a repository left behind draws nothing', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'a.txt'), 'changed\n');
  await openInPage(repo);
  // No reload the watcher asks for may come in between, however late a busy machine brings it.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await ui.settle(page);

  await page.evaluate(() => {
    window.listDraws = 0;
    const draw = renderFileLists;
    renderFileLists = (...args) => {
      window.listDraws += 1;
      return draw(...args);
    };
  });
  await page.evaluate(() => Promise.all([loadStatus(), loadStatus()]));
  assert.equal(await page.evaluate(() => window.listDraws), 1);

  await page.evaluate(async () => {
    const loading = loadStatus();
    const repoBefore = S.repo;
    S.repo = repoBefore + '-elsewhere';
    await loading;
    S.repo = repoBefore;
  });
  assert.equal(await page.evaluate(() => window.listDraws), 1);
  assert.deepEqual(await listedPaths('unstaged-list'), ['a.txt']);
  await page.clock.resume();
});

test('an untracked file can be added to .gitignore from its context menu', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'scratch.log'), 'x\n');
  await openInPage(repo);

  await page.locator('#unstaged-list .file-item[data-path="scratch.log"]').click({ button: 'right' });
  const items = await page.locator('#ctx-items .ctx-item').allInnerTexts();
  assert.deepEqual(items, ['Add to .gitignore']);
  await page.locator('#ctx-items .ctx-item').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('ignore_untracked_path').at(-1), {
    path: 'scratch.log', isDirectory: false, expectedRepo: await page.evaluate(() => S.repo),
  });
  assert.match(fs.readFileSync(path.join(repo, '.gitignore'), 'utf8'), /scratch\.log/);
  assert.deepEqual(await listedPaths('unstaged-list'), ['.gitignore']);
  assert.equal(await lastToast(page), 'Added scratch.log to .gitignore');
});

test('the page raised no errors', () => {
  assert.deepEqual(page.pageErrors, []);
  // The interrupted-rebase check is answered by a command that may not exist yet; the page then
  // logs it and goes on.
  const expected = (m) => m.includes('Failed to load resource') || m.includes('Could not check for interrupted rebase recovery:');
  assert.deepEqual(page.consoleMessages.filter((m) => m.startsWith('error:') && !expected(m)), []);
});
