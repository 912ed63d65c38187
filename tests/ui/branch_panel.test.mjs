// The branch panel: the current branch and its tracking state, checkout from the lists, the
// upstream choice, deletion with its second question and the newest-answer rule.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { commitFiles } from './harness/history-repos.mjs';
import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

function repoWithTwoCommits(group) {
  const folder = makeRepo(path.join(ui.folder(group), 'repo'));
  commitFiles(folder, 'Second', { 'b.txt': 'b\n' });
  return folder;
}

async function openRepoPage(folder) {
  const page = await ui.openPage({ storage: localMode });
  assert.equal(await page.evaluate((repo) => openRepo(repo, 'repo'), folder), true);
  await ui.settle(page);
  return page;
}

const rowsOf = (page, list) =>
  page.$$eval(`#${list} .branch-item`, (rows) =>
    rows.map((row) => (row.classList.contains('current') ? '*' : '') + row.querySelector('.b-name').textContent));

async function openBranchMenu(page, list, name) {
  await page.locator(`#${list} .branch-item[data-name="${name}"]`).click({ button: 'right' });
  return page.locator('#ctx-items .ctx-item');
}

test('a detached HEAD shows "HEAD" with its row current and not clickable', async () => {
  const folder = repoWithTwoCommits('detached');
  git(folder, 'checkout', '-q', '--detach', 'HEAD~1');
  const page = await openRepoPage(folder);
  assert.equal(await textOf(page, 'sb-branch-name'), 'HEAD');
  assert.equal(await textOf(page, 'crumb-branch'), 'HEAD');
  assert.deepEqual(await rowsOf(page, 'local-branches'), ['main', '*HEAD']);
  const checkouts = ui.host.sentArgs('checkout_branch').length;
  await page.locator('#local-branches .branch-item.current').click();
  await ui.settle(page);
  assert.equal(ui.host.sentArgs('checkout_branch').length, checkouts);

  await (await openBranchMenu(page, 'local-branches', 'main')).filter({ hasText: 'Compare with current branch' }).click();
  await ui.settle(page);
  assert.equal(await textOf(page, 'branch-compare-subtitle'), 'HEAD → main');
  assert.deepEqual(ui.host.sentArgs('get_ref_diff').at(-1), { fromRef: 'HEAD', toRef: 'refs/heads/main', expectedRepo: folder });
  assert.deepEqual(await page.$$eval('#branch-compare-content .diff-file-path', (paths) => paths.map((p) => p.textContent)), ['b.txt']);
  await ui.closePage(page);
});

test('a current branch whose tracking state is unknown shows question marks', async () => {
  const folder = repoWithTwoCommits('sync-error');
  git(folder, 'config', 'branch.main.remote', 'origin');
  git(folder, 'config', 'branch.main.merge', 'refs/heads/main');
  const page = await openRepoPage(folder);
  const tracking = page.locator('#sb-ahead-behind');
  assert.ok(await tracking.isVisible());
  assert.equal(await textOf(page, 'sb-ahead'), '↑?');
  assert.equal(await textOf(page, 'sb-behind'), '↓?');
  const title = await tracking.getAttribute('title');
  const branches = await page.evaluate(() => S.branches);
  assert.equal(title, 'Tracking status unavailable: ' + branches[0].sync_error);
  assert.match(title, /^Tracking status unavailable: Configured upstream is unavailable: /);
  const badge = page.locator('#local-branches .branch-item.current .branch-track');
  assert.equal(await badge.innerText(), '?');
  assert.equal(await badge.getAttribute('aria-label'), 'Tracking status unavailable');
  await ui.closePage(page);
});

test('clicking origin/feature checks it out as a remote-tracking branch', async () => {
  const folder = repoWithTwoCommits('remote-checkout');
  git(folder, 'remote', 'add', 'origin', 'https://example.invalid/repo.git');
  git(folder, 'update-ref', 'refs/remotes/origin/feature', 'HEAD~1');
  const page = await openRepoPage(folder);
  await page.locator('.panel-hdr[data-panel="panel-remote"]').click();
  assert.deepEqual(await rowsOf(page, 'remote-branches'), ['origin/feature']);
  await page.locator('#remote-branches .branch-item[data-name="origin/feature"]').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('checkout_branch').at(-1), { branchName: 'origin/feature', isRemote: true, expectedRepo: folder });
  assert.equal(git(folder, 'branch', '--show-current'), 'feature');
  assert.equal(await textOf(page, 'sb-message'), 'Switched to origin/feature');
  assert.equal(await textOf(page, 'sb-branch-name'), 'feature');
  await ui.closePage(page);
});

test('"Set upstream…" needs fetched remote branches', async () => {
  const folder = repoWithTwoCommits('upstream');
  const page = await openRepoPage(folder);
  const items = await openBranchMenu(page, 'local-branches', 'main');
  assert.deepEqual(await items.allInnerTexts(), ['Checkout', 'Merge into current', 'Rename', 'Set upstream…', 'Delete']);
  await items.filter({ hasText: 'Set upstream…' }).click();
  assert.equal(await failureNoticeOf(page), 'Fetch remote branches before setting an upstream');
  assert.equal(page.dialogs.length, 0);
  await ui.closePage(page);
});

test('deleting a branch that is not fully merged asks again, then deletes with force', async () => {
  const folder = repoWithTwoCommits('delete');
  git(folder, 'checkout', '-q', '-b', 'topic');
  commitFiles(folder, 'Unmerged work', { 'c.txt': 'c\n' });
  git(folder, 'checkout', '-q', 'main');
  const page = await openRepoPage(folder);
  const before = ui.host.sentArgs('delete_branch').length;
  page.dialogAnswers.push({ accept: true }, { accept: true });
  await (await openBranchMenu(page, 'local-branches', 'topic')).filter({ hasText: 'Delete' }).click();
  await ui.settle(page);
  assert.deepEqual(page.dialogs.map((dialog) => dialog.message), [
    'Delete branch "topic"?',
    'Branch "topic" is not fully merged.\nForce delete it anyway?',
  ]);
  assert.deepEqual(ui.host.sentArgs('delete_branch').slice(before).map((args) => args.force), [false, true]);
  assert.equal(git(folder, 'branch', '--list', 'topic'), '');
  assert.deepEqual(await rowsOf(page, 'local-branches'), ['*main']);
  assert.equal(await textOf(page, 'sb-message'), 'Deleted topic');
  await ui.closePage(page);
});

test('of two quick reloads only the later answer is drawn', async () => {
  const folder = repoWithTwoCommits('reloads');
  const page = await openRepoPage(folder);
  // Hold the first answer back until the second reload has been drawn.
  await page.evaluate(() => {
    const realInvoke = invoke;
    let calls = 0;
    window.releaseFirstBranchList = null;
    window.invoke = (command, args) => {
      const answer = realInvoke(command, args);
      if (command !== 'get_branches' || ++calls !== 1) return answer;
      return answer.then((value) => new Promise((resolve) => {
        window.releaseFirstBranchList = () => resolve(value);
      }));
    };
    window.firstBranchReload = loadBranches();
  });
  await ui.settle(page);
  git(folder, 'branch', 'later');
  await page.evaluate(() => loadBranches());
  await ui.settle(page);
  assert.deepEqual(await rowsOf(page, 'local-branches'), ['later', '*main']);
  await page.evaluate(async () => {
    window.releaseFirstBranchList();
    await window.firstBranchReload;
  });
  assert.deepEqual(await rowsOf(page, 'local-branches'), ['later', '*main']);
  await ui.closePage(page);
});
