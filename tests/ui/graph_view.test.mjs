// The commit graph: pills, the work-in-progress row, paging and its failure, and the drawing of
// a history with merges and tags.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { commitFiles, headOf, linearRepo } from './harness/history-repos.mjs';
import { localMode, textOf } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { expectScreenshot } from './harness/screenshots.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

async function openRepoPage(repoPath) {
  const page = await ui.openPage({ storage: localMode });
  assert.equal(await page.evaluate(([folder, name]) => openRepo(folder, name), [repoPath, path.basename(repoPath)]), true);
  await ui.settle(page);
  return page;
}

// The pills of the commit with this id as the graph draws them: kind, text and icons.
const pillsOf = (page, hash) =>
  page.evaluate((id) => {
    const row = S.commits.findIndex((commit) => commit.hash === id);
    const lane = getGraphLayout().lanes[row];
    const measure = (text, font) => {
      S.ctx.font = font;
      return S.ctx.measureText(text).width;
    };
    return graphPillsFor(S.commits[row], graphLaneX(lane), measure).map((pill) => [pill.kind, pill.text, pill.icons.join(',')]);
  }, hash);

// Clicks the graph at content coordinates (x, y) of the scrolled-to-top graph.
async function clickGraph(page, x, y) {
  const box = await page.locator('.graph-canvas-wrap').boundingBox();
  await page.mouse.click(box.x + x, box.y + y);
  await ui.settle(page);
}

test('branch, HEAD and tag pills', async () => {
  const folder = makeRepo(path.join(ui.folder('pills'), 'repo'));
  const first = headOf(folder);
  const second = commitFiles(folder, 'Second', { 'b.txt': 'b\n' });
  const third = commitFiles(folder, 'Third', { 'c.txt': 'c\n' });
  git(folder, 'tag', 'v1', first);
  git(folder, 'update-ref', 'refs/remotes/origin/old', second);
  git(folder, 'update-ref', 'refs/remotes/origin/main', third);
  const page = await openRepoPage(folder);
  const reload = async () => {
    await page.evaluate(() => loadCommits());
    await ui.settle(page);
  };

  assert.deepEqual(await pillsOf(page, third), [['branch', '✓ main', 'local,remote']]);
  assert.deepEqual(await pillsOf(page, second), [['branch', 'old', 'remote']]);
  assert.deepEqual(await pillsOf(page, first), [['tag', 'v1', '']]);

  git(folder, 'checkout', '-q', '--detach', second);
  await reload();
  assert.deepEqual(await pillsOf(page, second), [['head', 'HEAD', ''], ['branch', 'old', 'remote']]);
  assert.deepEqual(await pillsOf(page, third), [['branch', 'main', 'local,remote']]);

  git(folder, 'checkout', '-q', '--detach', first);
  await reload();
  assert.deepEqual(await pillsOf(page, first), [['head', 'HEAD', ''], ['tag', 'v1', '']]);
  await ui.closePage(page);
});

test('changes in the working tree move every row down 72 px under a work-in-progress row', async () => {
  const folder = linearRepo(path.join(ui.folder('wip'), 'repo'), 3);
  const page = await openRepoPage(folder);
  const hashes = await page.evaluate(() => S.commits.map((commit) => commit.hash));
  const selected = () => page.evaluate(() => (S.selectedCommit ? S.selectedCommit.hash : null));
  const back = () => page.evaluate(() => backToGraphView());

  await clickGraph(page, 170, 34 + 36);
  assert.equal(await selected(), hashes[1]);
  await back();
  await clickGraph(page, 170 + 15, 34 + 36);
  assert.equal(await selected(), null, 'a click 15 px from a node selects nothing');

  fs.writeFileSync(path.join(folder, 'file-1.txt'), 'changed\n');
  await page.evaluate(async () => {
    const rows = await invoke('get_status');
    S.unstaged = rows.filter(([, type]) => !type.startsWith('index_')).map(([path, type]) => ({ path, type }));
    renderGraph();
  });
  await clickGraph(page, 170, 34 + 72 + 36);
  assert.equal(await selected(), hashes[1]);
  await back();
  await clickGraph(page, 170, 34 + 72);
  assert.equal(await selected(), hashes[0]);
  await back();

  await clickGraph(page, 170, 34 + 36);
  assert.equal(await selected(), null);
  assert.equal(await page.evaluate(() => document.getElementById('main-content').dataset.view), 'diff');
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Working Directory');
  assert.equal(await textOf(page, 'changes-stats'), '0 staged • 1 unstaged');
  await ui.closePage(page);
});

test('pages of 100: a shorter next page hides "Load more commits"', async () => {
  const folder = linearRepo(path.join(ui.folder('paging'), 'repo'), 150);
  const page = await openRepoPage(folder);
  const button = page.locator('#btn-load-more-commits');
  assert.equal(await page.evaluate(() => S.commits.length), 100);
  assert.ok(await button.isVisible());
  assert.equal(await button.innerText(), 'Load more commits');
  const last = await page.evaluate(() => S.commits[99].hash);

  await button.click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('get_commit_graph').at(-1), { limit: 100, expectedRepo: folder, afterHash: last });
  assert.equal(await page.evaluate(() => S.commits.length), 150);
  assert.equal(await page.evaluate(() => S.commits[149].message), 'Commit 1');
  assert.ok(await button.isHidden());
  await ui.closePage(page);
});

test('a failing next page keeps the rows and says why', async () => {
  const folder = linearRepo(path.join(ui.folder('paging-fails'), 'repo'), 120);
  const page = await openRepoPage(folder);
  // The watcher would reload the whole graph after the rewrite below; this checks the page alone.
  await page.evaluate(() => { window.handleFileChanges = () => {}; });
  // Rewrite main to a new root commit: the last loaded commit is no longer in the walk.
  const tree = git(folder, 'rev-parse', 'HEAD^{tree}');
  git(folder, 'update-ref', 'refs/heads/main', git(folder, 'commit-tree', tree, '-m', 'Rewritten'));
  await page.locator('#btn-load-more-commits').click();
  await ui.settle(page);
  assert.equal(await textOf(page, 'sb-message'),
    'Could not load older history: History changed while loading older commits; reload the graph and try again');
  assert.equal(await page.evaluate(() => S.commits.length), 100);
  assert.equal(await page.locator('#btn-load-more-commits').innerText(), 'Load more commits');
  await ui.closePage(page);
});

test('a history with merges and tags looks as its reference', async () => {
  const folder = makeRepo(path.join(ui.folder('merges'), 'repo'), {
    commits: [
      { message: 'Initial commit', files: { 'README.md': '# Demo\n' } },
      { message: 'Add the parser (#12)', files: { 'parser.txt': 'parse\n' } },
    ],
  });
  git(folder, 'tag', 'v0.1');
  git(folder, 'checkout', '-q', '-b', 'feature/login');
  commitFiles(folder, 'Add the login form', { 'login.txt': 'form\n' });
  commitFiles(folder, 'Check the password', { 'login.txt': 'form\npassword\n' });
  git(folder, 'checkout', '-q', 'main');
  git(folder, 'checkout', '-q', '-b', 'fix/typo');
  commitFiles(folder, 'Fix a typo in the README', { 'README.md': '# Demo!\n' });
  git(folder, 'checkout', '-q', 'main');
  commitFiles(folder, 'Speed up the parser', { 'parser.txt': 'parse fast\n' });
  git(folder, 'merge', '-q', '--no-ff', '-m', "Merge branch 'feature/login'", 'feature/login');
  git(folder, 'tag', '-a', 'v1.0', '-m', 'Release 1.0');
  git(folder, 'merge', '-q', '--no-ff', '-m', "Merge branch 'fix/typo'", 'fix/typo');
  git(folder, 'update-ref', 'refs/remotes/origin/main', 'HEAD');
  git(folder, 'branch', '-q', '-D', 'fix/typo');
  const page = await openRepoPage(folder);
  assert.equal(await page.evaluate(() => S.commits.length), 8);
  assert.ok(ui.blocked.some((url) => url.startsWith('https://www.gravatar.com/')), 'avatars are asked for and refused');
  await page.evaluate(() => {
    document.getElementById('sb-message').textContent = 'Ready';
  });
  await expectScreenshot(page, 'graph-merges-and-tags');
  await ui.closePage(page);
});
