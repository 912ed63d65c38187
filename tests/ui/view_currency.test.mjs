// What the page shows must follow the repository it has open: a tab switch leaves nothing of the
// previous repository on screen, and the working directory's counts, its diff and the view tabs
// follow every refresh.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { linearRepo } from './harness/history-repos.mjs';
import { clickTab, graphRowPoint, tabsOf, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

const noAutoFetch = { 'tolv-settings': JSON.stringify({ autoFetch: false }) };

// A page with `repo` as its one saved repository, opened from its tab.
async function pageOnRepo(repo) {
  const page = await ui.openPage({ storage: withSavedRepos([{ name: 'repo', path: repo }], noAutoFetch) });
  await clickTab(ui, page, repo);
  return page;
}

const isHidden = (page, id) => page.locator('#' + id).evaluate((element) => element.classList.contains('hidden'));

const activeViewTab = (page) =>
  page.$$eval('.changes-view-tab.active', (tabs) => tabs.map((tab) => tab.dataset.viewMode));

test('after a tab switch no commit, search or scroll position of the previous repository shows', async () => {
  const first = { name: 'long', path: linearRepo(path.join(ui.folder('switch'), 'long'), 80, { message: (n) => `Long commit ${n}` }) };
  const second = { name: 'short', path: makeRepo(path.join(ui.folder('switch'), 'short')) };
  const page = await ui.openPage({ storage: withSavedRepos([second, first], noAutoFetch) });
  await clickTab(ui, page, first.path);

  await page.evaluate(() => showCommitChanges(S.commits[3]));
  await ui.settle(page);
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Long commit 77');
  await page.locator('#btn-back-to-graph').click();
  await page.locator('#history-search').fill('no such words');
  assert.equal(await page.locator('#history-search-results').innerText(), 'No matching commits in loaded history');
  await page.evaluate(() => graphWrap().scrollTo({ top: 1200, behavior: 'instant' }));
  assert.ok(await page.evaluate(() => graphWrap().scrollTop) > 0);

  await clickTab(ui, page, second.path);
  assert.equal(await page.evaluate(() => S.repo), second.path);
  assert.equal(await isHidden(page, 'commit-info'), true);
  assert.equal(await isHidden(page, 'commit-files-section'), true);
  assert.equal(await isHidden(page, 'staged-section'), false);
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Working Directory');
  assert.equal(await page.locator('#commit-info-author').textContent(), '');
  assert.doesNotMatch(await page.locator('#diff-view-content').innerText(), /Long commit/);
  assert.equal(await page.locator('#history-search').inputValue(), '');
  assert.equal(await page.locator('#history-search-results').count(), 0);
  assert.equal(await page.evaluate(() => graphWrap().scrollTop), 0);
  assert.deepEqual((await tabsOf(page)).filter((tab) => tab.active).map((tab) => tab.path), [second.path]);
  await ui.closePage(page);
});

test('the switched-to tab is highlighted while the rest of the repository still loads', async () => {
  const repos = ['one', 'two'].map((name) => ({ name, path: makeRepo(path.join(ui.folder('highlight'), name)) }));
  const page = await ui.openPage({ storage: withSavedRepos(repos, noAutoFetch) });
  await page.locator('#btn-add-repo-tab').click();
  assert.deepEqual((await tabsOf(page)).filter((tab) => tab.active).map((tab) => tab.name), ['New Tab']);
  // Hold every region's refresh: the tab must already be marked when only the switch has answered.
  await page.evaluate(() => {
    window.__heldRefresh = new Promise((resolve) => { window.__releaseRefresh = resolve; });
    const original = refreshAll;
    refreshAll = async () => { await window.__heldRefresh; return original(); };
  });
  await page.locator(`#repo-tabs-list .repo-tab[data-path="${repos[1].path}"] .repo-tab-name`).click();
  await page.waitForFunction((target) => S.repo === target, repos[1].path);
  assert.deepEqual((await tabsOf(page)).filter((tab) => tab.active).map((tab) => tab.path), [repos[1].path]);
  await page.evaluate(() => window.__releaseRefresh());
  await ui.settle(page);
  assert.deepEqual((await tabsOf(page)).filter((tab) => tab.active).map((tab) => tab.path), [repos[1].path]);
  await ui.closePage(page);
});

test('the working directory counts and diff follow staging, unstaging and a stash pop', async () => {
  const repo = makeRepo(path.join(ui.folder('counts'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n', 'b.txt': 'two\n' } }],
  });
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one changed\n');
  const page = await pageOnRepo(repo);
  await page.evaluate(() => showUncommittedChanges());
  await ui.settle(page);
  const headers = async () => ({
    panel: await textOf(page, 'changes-stats'),
    main: await textOf(page, 'diff-view-subtitle'),
  });
  assert.deepEqual(await headers(), { panel: '0 staged • 1 unstaged', main: '0 staged • 1 unstaged' });

  await page.evaluate(() => invoke('stage_files', { paths: ['a.txt'] }).then(() => loadStatus()));
  await ui.settle(page);
  assert.deepEqual(await headers(), { panel: '1 staged • 0 unstaged', main: '1 staged • 0 unstaged' });
  assert.match(await page.locator('#diff-view-content').innerText(), /STAGED/);

  await page.evaluate(() => invoke('unstage_files', { paths: ['a.txt'] }).then(() => loadStatus()));
  await ui.settle(page);
  assert.deepEqual(await headers(), { panel: '0 staged • 1 unstaged', main: '0 staged • 1 unstaged' });

  // Stashed away the view has nothing to show; popped back, the restored change shows again.
  git(repo, 'stash');
  const stashOid = git(repo, 'rev-parse', 'stash@{0}');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.equal(await page.locator('#diff-view-content').innerText(), 'No changes to display');
  await page.evaluate((oid) => invoke('stash_pop', { index: 0, stashOid: oid }).then(() => loadStatus()), stashOid);
  await ui.settle(page);
  assert.deepEqual(await headers(), { panel: '0 staged • 1 unstaged', main: '0 staged • 1 unstaged' });
  const content = await page.locator('#diff-view-content').innerText();
  assert.match(content, /UNSTAGED/);
  assert.match(content, /one changed/);

  // Back on the graph the panel's header still follows the lists.
  await page.locator('#btn-back-to-graph').click();
  fs.writeFileSync(path.join(repo, 'b.txt'), 'two changed\n');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.equal(await textOf(page, 'changes-stats'), '0 staged • 2 unstaged');
  await ui.closePage(page);
});

test('the view tabs mark Diff whenever a diff is what the main area shows', async () => {
  const repo = linearRepo(path.join(ui.folder('tabs'), 'repo'), 3);
  fs.writeFileSync(path.join(repo, 'local.txt'), 'local\n');
  const page = await pageOnRepo(repo);
  await page.evaluate(() => showCommitChanges(S.commits[0]));
  await ui.settle(page);
  await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
  await ui.settle(page);
  assert.deepEqual(await activeViewTab(page), ['blame']);

  // Another commit opens on its first file's diff.
  await page.evaluate(() => showCommitChanges(S.commits[1]));
  await ui.settle(page);
  assert.deepEqual(await activeViewTab(page), ['diff']);

  await page.locator('.changes-view-tab[data-view-mode="file"]').click();
  await ui.settle(page);
  assert.deepEqual(await activeViewTab(page), ['file']);
  await page.locator('#changes-files .changes-file-item').first().click();
  await ui.settle(page);
  assert.deepEqual(await activeViewTab(page), ['diff']);

  await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
  await page.evaluate(() => showUncommittedChanges());
  await ui.settle(page);
  assert.deepEqual(await activeViewTab(page), ['diff']);
  await ui.closePage(page);
});

// Every control the panel and the main area show is one that still works.
const visibleFileRows = (page) => page.locator('#unified-changes-panel .changes-file-item:visible');

test('after Back no file of the commit is left to click: the panel is the working directory\'s', async () => {
  const repo = linearRepo(path.join(ui.folder('back'), 'repo'), 3);
  fs.writeFileSync(path.join(repo, 'file-1.txt'), 'line 1 changed\n');
  const page = await pageOnRepo(repo);
  await page.evaluate(() => showCommitChanges(S.commits[0]));
  await ui.settle(page);
  assert.equal(await visibleFileRows(page).count(), 1);

  await page.locator('#btn-back-to-graph').click();
  await ui.settle(page);
  // A file row left on screen must still open its diff.
  for (let i = 0; i < await visibleFileRows(page).count(); i++) {
    await visibleFileRows(page).nth(i).click();
    await ui.settle(page);
    assert.doesNotMatch(await page.locator('#diff-view-content').innerText(), /No diff available/);
    await page.locator('#btn-back-to-graph').click();
    await ui.settle(page);
  }
  assert.equal(await visibleFileRows(page).count(), 0);
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Working Directory');
  assert.equal(await textOf(page, 'changes-stats'), '0 staged • 1 unstaged');
  for (const id of ['commit-info', 'commit-files-section', 'changes-actions', 'changes-view-tabs']) {
    assert.equal(await isHidden(page, id), true, `#${id} is hidden`);
  }
  assert.equal(await isHidden(page, 'unstaged-section'), false);

  // The working tree's own file opens its diff, and a commit opened again shows its files.
  await page.locator('#unstaged-list .file-item[data-path="file-1.txt"]').click();
  await ui.settle(page);
  assert.match(await page.locator('#diff-view-content').innerText(), /line 1 changed/);
  await page.locator('#btn-back-to-graph').click();
  await page.evaluate(() => showCommitChanges(S.commits[1]));
  await ui.settle(page);
  await page.locator('.changes-view-tab[data-view-mode="file"]').click();
  await ui.settle(page);
  assert.equal((await page.locator('#diff-view-content').innerText()).trim(), 'line 2');
  await ui.closePage(page);
});

test('a file\'s own diff follows a stash and its pop', async () => {
  const repo = makeRepo(path.join(ui.folder('file-pop'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n', 'b.txt': 'two\n' } }],
  });
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one changed\n');
  const page = await pageOnRepo(repo);
  await page.locator('#unstaged-list .file-item[data-path="a.txt"]').click();
  await ui.settle(page);
  const diff = () => page.locator('#diff-view-content').innerText();
  assert.match(await diff(), /one changed/);

  await page.evaluate(() => invoke('stash_push', { message: null, includeUntracked: false, includeIgnored: false })
    .then(() => refreshAll()));
  await ui.settle(page);
  assert.equal(await diff(), 'No changes to display');
  const stashOid = git(repo, 'rev-parse', 'stash@{0}');
  await page.evaluate((oid) => invoke('stash_pop', { index: 0, stashOid: oid }).then(() => refreshAll()), stashOid);
  await ui.settle(page);
  assert.match(await diff(), /one changed/);
  assert.equal(await textOf(page, 'diff-view-title'), 'a.txt');
  assert.deepEqual(await page.$$eval('#unstaged-list .file-item.selected', (rows) => rows.map((row) => row.dataset.path)), ['a.txt']);

  // Changed again while shown, then staged whole: the diff follows each refresh.
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one changed twice\n');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.match(await diff(), /one changed twice/);
  git(repo, 'add', 'a.txt');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.match(await diff(), /one changed twice/);
  assert.equal(await page.locator('#diff-view-content .hunk-state-badge').first().textContent(), 'staged');
  assert.deepEqual(await page.$$eval('#staged-list .file-item.selected', (rows) => rows.map((row) => row.dataset.path)), ['a.txt']);
  await ui.closePage(page);
});

test('after a checkout an open file diff whose changes are gone gives way to the working directory as it now is', async () => {
  const repo = makeRepo(path.join(ui.folder('checkout-follow'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n', 'b.txt': 'two\n' } }],
  });
  git(repo, 'checkout', '-q', '-b', 'experiment');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one on experiment\n');
  git(repo, 'commit', '-q', '-am', 'Change a on experiment');
  git(repo, 'checkout', '-q', 'main');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one changed on main\n');
  const page = await pageOnRepo(repo);
  await page.locator('#unstaged-list .file-item[data-path="a.txt"]').click();
  await ui.settle(page);
  const diff = () => page.locator('#diff-view-content').innerText();
  assert.match(await diff(), /one changed on main/);
  assert.equal(await textOf(page, 'diff-view-title'), 'a.txt');

  // The change is put aside and the other branch checked out from the page.
  git(repo, 'stash', '-q');
  await page.evaluate(() => checkoutBranch('experiment'));
  await ui.settle(page);
  assert.equal(git(repo, 'rev-parse', '--abbrev-ref', 'HEAD'), 'experiment');
  assert.equal(await textOf(page, 'crumb-branch'), 'experiment');
  assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'diff');
  assert.equal(await textOf(page, 'diff-view-title'), 'Working Directory');
  assert.equal(await textOf(page, 'diff-view-subtitle'), '0 staged • 0 unstaged');
  assert.equal(await diff(), 'No changes to display');

  // A change on the new branch shows in that view as soon as the status has it.
  fs.writeFileSync(path.join(repo, 'b.txt'), 'two on experiment\n');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.match(await diff(), /two on experiment/);
  await ui.closePage(page);
});

test('the New Tab view shows nothing of the repository open behind it; back on its tab everything shows again', async () => {
  const repo = makeRepo(path.join(ui.folder('newtab-behind'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n' } }],
  });
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one changed\n');
  const page = await pageOnRepo(repo);
  await page.evaluate(() => showUncommittedChanges());
  await ui.settle(page);
  // What belongs to the open repository: its crumb, the working directory's header and counts, the
  // status bar's branch and counters, and the sidebar's branches and their count.
  const repositoryParts = ['#crumb-repo', '#crumb-branch', '#changes-hdr-title', '#changes-stats', '#sb-branch-name', '#sb-modified',
    '#local-branches .branch-item', '#badge-local'];
  const visible = async () => {
    const shown = [];
    for (const selector of repositoryParts) if (await page.locator(selector).isVisible()) shown.push(selector);
    return shown;
  };
  assert.deepEqual(await visible(), repositoryParts);
  assert.equal(await textOf(page, 'changes-stats'), '0 staged • 1 unstaged');

  await page.locator('#btn-add-repo-tab').click();
  assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'newtab');
  assert.deepEqual(await visible(), []);
  const screen = await page.locator('body').innerText();
  for (const text of ['Working Directory', '0 staged • 1 unstaged', 'M:1']) assert.ok(!screen.includes(text), text);

  await clickTab(ui, page, repo);
  assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'graph');
  assert.deepEqual(await visible(), repositoryParts);
  await ui.closePage(page);
});

// A commit takes the shown file's changes and moves HEAD: the file leaves the diff pane, which
// shows the working directory as it now is (a stash, which leaves HEAD where it is, keeps it).
test('a committed file leaves the diff pane for the working directory as it now is', async () => {
  const repo = makeRepo(path.join(ui.folder('commit-leaves'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'app.py': 'print(1)\n', 'notes.txt': 'one\n' } }],
  });
  fs.writeFileSync(path.join(repo, 'app.py'), 'print(2)\n');
  fs.writeFileSync(path.join(repo, 'notes.txt'), 'one more\n');
  const page = await pageOnRepo(repo);
  await page.locator('#unstaged-list .file-item[data-path="app.py"]').click();
  await ui.settle(page);
  const diff = () => page.locator('#diff-view-content').innerText();
  assert.match(await diff(), /print\(2\)/);
  assert.equal(await textOf(page, 'diff-view-title'), 'app.py');

  await page.locator('#unstaged-list .file-item[data-path="app.py"] .file-action').click();
  await ui.settle(page);
  await page.locator('#commit-summary').fill('Change app');
  await page.locator('#btn-do-commit').click();
  await ui.settle(page);
  assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Change app');
  assert.equal(await textOf(page, 'diff-view-title'), 'Working Directory');
  assert.equal(await textOf(page, 'diff-view-subtitle'), '0 staged • 1 unstaged');
  assert.doesNotMatch(await diff(), /app\.py|print/);
  assert.match(await diff(), /one more/);

  // Committed with nothing left: the working directory is empty.
  await page.locator('#unstaged-list .file-item[data-path="notes.txt"]').click();
  await ui.settle(page);
  assert.equal(await textOf(page, 'diff-view-title'), 'notes.txt');
  git(repo, 'commit', '-q', '-am', 'Notes');
  await page.evaluate(() => refreshAll());
  await ui.settle(page);
  assert.equal(await textOf(page, 'diff-view-title'), 'Working Directory');
  assert.equal(await textOf(page, 'diff-view-subtitle'), '0 staged • 0 unstaged');
  assert.equal(await diff(), 'No changes to display');
  await ui.closePage(page);
});

// An untracked file's record carries its lines, so a new text of the same length is a new record
// and the diff is drawn anew from it.
test('a new file\'s own diff follows its text, which its record carries', async () => {
  const repo = makeRepo(path.join(ui.folder('new-file'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n' } }],
  });
  fs.writeFileSync(path.join(repo, 'new.txt'), 'first text\n');
  const page = await pageOnRepo(repo);
  await page.locator('#unstaged-list .file-item[data-path="new.txt"]').click();
  await ui.settle(page);
  const diff = () => page.locator('#diff-view-content').innerText();
  assert.match(await diff(), /first text/);
  const record = () => page.evaluate(() => invoke('get_working_diff', { staged: false, path: 'new.txt', expectedRepo: S.repo }));
  const lines = async () => (await record())[0].hunks.flatMap((hunk) => hunk.lines.map((line) => line.content));
  assert.deepEqual(await lines(), ['first text\n']);

  fs.writeFileSync(path.join(repo, 'new.txt'), 'other text\n');
  assert.deepEqual(await lines(), ['other text\n']);
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.match(await diff(), /other text/);
  assert.doesNotMatch(await diff(), /first text/);
  await ui.closePage(page);
});

// A staged new file of no bytes: its staged diff has no lines, whatever the working file holds
// later (that text is not staged); the unstaged row shows it.
test('a staged empty file never shows the working file\'s text as staged', async () => {
  const repo = makeRepo(path.join(ui.folder('staged-empty'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n' } }],
  });
  fs.writeFileSync(path.join(repo, 'new.txt'), '');
  git(repo, 'add', 'new.txt');
  const page = await pageOnRepo(repo);
  await page.locator('#staged-list .file-item[data-path="new.txt"]').click();
  await ui.settle(page);
  const diff = () => page.locator('#diff-view-content').innerText();
  assert.match(await diff(), /No diff available for this file/);

  fs.writeFileSync(path.join(repo, 'new.txt'), 'late text\n');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  assert.deepEqual(await page.evaluate(() => S.selectedFile), { path: 'new.txt', section: 'staged' });
  assert.doesNotMatch(await diff(), /late text/);
  await page.locator('#unstaged-list .file-item[data-path="new.txt"]').click();
  await ui.settle(page);
  assert.match(await diff(), /late text/);
  await ui.closePage(page);
});

// A right-click selects a graph row for its menu; the panel still shows the working directory, so
// a file changed outside afterwards is counted in its header and its first click shows its diff.
test('after a graph row\'s menu the working directory\'s counts follow its list and a changed file\'s first click shows its diff', async () => {
  const repo = linearRepo(path.join(ui.folder('row-menu-counts'), 'repo'), 6);
  const page = await pageOnRepo(repo);
  await page.evaluate(() => showCommitChanges(S.commits[1]));
  await ui.settle(page);
  await page.locator('#btn-back-to-graph').click();
  assert.equal(await textOf(page, 'changes-stats'), '0 staged • 0 unstaged');

  const closings = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['a click elsewhere', async () => {
      const sidebar = await page.locator('#left-sidebar').boundingBox();
      await page.mouse.click(sidebar.x + 20, sidebar.y + sidebar.height - 20);
    }],
  ];
  for (const [index, [closing, close]] of closings.entries()) {
    const row = await graphRowPoint(page, 2 + index);
    await page.mouse.click(row.x, row.y, { button: 'right' });
    await close();
    assert.equal(await page.locator('#ctx-menu').evaluate((menu) => menu.classList.contains('hidden')), true, closing);

    const name = `file-${index + 1}.txt`;
    fs.writeFileSync(path.join(repo, name), `changed outside ${index}\n`);
    await page.waitForFunction((file) => S.unstaged.some((row) => row.path === file), name)
      .catch(() => assert.fail(`${closing}: the watcher never brought ${name} into the unstaged list`));
    await ui.settle(page);
    assert.equal(await page.locator('#unstaged-list .file-item').count(), index + 1, closing);
    assert.equal(await textOf(page, 'changes-stats'), `0 staged • ${index + 1} unstaged`, closing);

    await page.locator(`#unstaged-list .file-item[data-path="${name}"]`).click();
    await ui.settle(page);
    const diff = await page.locator('#diff-view-content').innerText();
    assert.doesNotMatch(diff, /No diff available/, closing);
    assert.match(diff, new RegExp(`changed outside ${index}`), closing);
    await page.locator('#btn-back-to-graph').click();
    await ui.settle(page);
  }
  await ui.closePage(page);
});

// A commit holds the repository's write lock while its hook runs: the lists, their counts and a
// click on a file changed meanwhile show the working tree as it is, not once the commit is done.
test('while a commit\'s slow hook runs, a file changed outside is listed, counted and shows its diff at its first click', async () => {
  const repo = makeRepo(path.join(ui.folder('slow-hook'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'one\n', 'b.txt': 'two\n' } }],
  });
  const started = path.join(repo, '.git', 'hook-started');
  const release = path.join(repo, '.git', 'hook-release');
  const done = path.join(repo, '.git', 'hook-done');
  // The hook runs until the test lets it end, however long the checks below take.
  fs.writeFileSync(path.join(repo, '.git', 'hooks', 'pre-commit'),
    `#!/bin/sh\ntouch '${started}'\nwhile [ ! -e '${release}' ]; do sleep 0.05; done\ntouch '${done}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one changed\n');
  git(repo, 'add', 'a.txt');
  const page = await pageOnRepo(repo);
  await page.evaluate(() => showUncommittedChanges());
  await ui.settle(page);
  assert.equal(await textOf(page, 'changes-stats'), '1 staged • 0 unstaged');

  await page.locator('#commit-summary').fill('Change a');
  await page.locator('#btn-do-commit').click();
  const limit = Date.now() + 120000;
  while (!fs.existsSync(started)) {
    assert.ok(Date.now() < limit, 'the commit never ran its hook');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  fs.writeFileSync(path.join(repo, 'b.txt'), 'two changed outside\n');
  await page.waitForFunction(() => S.unstaged.some((row) => row.path === 'b.txt'))
    .catch(() => assert.fail('b.txt was not listed while the hook ran'));
  assert.equal(await textOf(page, 'changes-stats'), '1 staged • 1 unstaged');
  await page.locator('#unstaged-list .file-item[data-path="b.txt"]').click();
  await page.waitForFunction(() => /two changed outside/.test(document.getElementById('diff-view-content').innerText))
    .catch(() => assert.fail('the first click on b.txt showed no diff while the hook ran'));
  assert.equal(fs.existsSync(done), false, 'all of this happened while the hook ran');
  fs.writeFileSync(release, '');

  await ui.settle(page);
  assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Change a');
  assert.match(await page.locator('#diff-view-content').innerText(), /two changed outside/);
  await ui.closePage(page);
});

test('a failed commit\'s message is held for its own repository: another tab neither shows nor restores it', async () => {
  // The failure answers while its repository's tab is open (text typed since keeps the form), or
  // after the user went to the other tab.
  for (const answeredIn of ['own tab', 'other tab']) {
    const folder = ui.folder('held-' + answeredIn.replace(' ', '-'));
    const [first, second] = ['first', 'second'].map((name) => {
      const repo = { name, path: makeRepo(path.join(folder, name)) };
      fs.writeFileSync(path.join(repo.path, 'new.txt'), name + '\n');
      git(repo.path, 'add', 'new.txt');
      return repo;
    });
    const started = path.join(first.path, '.git', 'hook-started');
    const release = path.join(first.path, '.git', 'hook-release');
    fs.writeFileSync(path.join(first.path, '.git', 'hooks', 'pre-commit'),
      `#!/bin/sh\ntouch '${started}'\nwhile [ ! -e '${release}' ]; do sleep 0.05; done\necho "hook says no" >&2\nexit 1\n`,
      { mode: 0o755 });
    const firstHead = git(first.path, 'rev-parse', 'HEAD');
    const page = await ui.openPage({ storage: withSavedRepos([second, first], noAutoFetch) });
    const restoreShown = () => page.locator('#btn-restore-commit-msg')
      .evaluate((button) => (button.classList.contains('hidden') ? null : button.textContent));
    const summary = () => page.locator('#commit-summary').inputValue();
    await clickTab(ui, page, first.path);

    await page.locator('#commit-summary').fill('Message of first');
    await page.locator('#btn-do-commit').click();
    const limit = Date.now() + 120000;
    while (!fs.existsSync(started)) {
      assert.ok(Date.now() < limit, 'the commit never ran its hook');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await page.locator('#commit-summary').fill('Typed after the click');
    if (answeredIn === 'other tab') {
      await page.locator(`#repo-tabs-list .repo-tab[data-path="${second.path}"] .repo-tab-name`).click();
      await page.waitForFunction((target) => S.repo === target, second.path);
    }
    fs.writeFileSync(release, '');
    await ui.settle(page);
    if (answeredIn === 'own tab') {
      assert.equal(await restoreShown(), 'Restore failed message', answeredIn);
      await clickTab(ui, page, second.path);
    }

    // The other repository's tab: the form is the one form, with what was typed, and no button.
    assert.equal(await restoreShown(), null, answeredIn);
    assert.equal(await summary(), 'Typed after the click', answeredIn);
    await page.locator('#btn-do-commit').click();
    await ui.settle(page);
    assert.equal(git(second.path, 'log', '-1', '--format=%s'), 'Typed after the click', answeredIn);
    assert.equal(git(first.path, 'rev-parse', 'HEAD'), firstHead, answeredIn);

    // Back in its own tab the failed message is there to restore, and only there.
    await clickTab(ui, page, first.path);
    assert.equal(await restoreShown(), 'Restore failed message', answeredIn);
    await page.locator('#btn-restore-commit-msg').click();
    assert.equal(await summary(), 'Message of first', answeredIn);
    assert.equal(await restoreShown(), null, answeredIn);
    assert.equal(git(second.path, 'rev-list', '--count', 'HEAD'), '2', answeredIn);
    await ui.closePage(page);
  }
});

test('a failed commit\'s message given back into the empty form stays with its repository when another tab opens', async () => {
  const folder = ui.folder('given-back');
  const [first, second] = ['first', 'second'].map((name) => {
    const repo = { name, path: makeRepo(path.join(folder, name)) };
    fs.writeFileSync(path.join(repo.path, 'new.txt'), name + '\n');
    git(repo.path, 'add', 'new.txt');
    return repo;
  });
  fs.writeFileSync(path.join(first.path, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\necho "hook says no" >&2\nexit 1\n',
    { mode: 0o755 });
  const firstHead = git(first.path, 'rev-parse', 'HEAD');
  const page = await ui.openPage({ storage: withSavedRepos([second, first], noAutoFetch) });
  const restoreShown = () => page.locator('#btn-restore-commit-msg')
    .evaluate((button) => (button.classList.contains('hidden') ? null : button.textContent));
  const summary = () => page.locator('#commit-summary').inputValue();
  await clickTab(ui, page, first.path);
  await page.locator('#commit-summary').fill('Message of first');
  await page.locator('#btn-do-commit').click();
  await page.waitForFunction(() => document.querySelector('#commit-summary').value === 'Message of first');
  await ui.settle(page);

  await clickTab(ui, page, second.path);
  assert.equal(await summary(), '');
  assert.equal(await restoreShown(), null);
  await clickTab(ui, page, first.path);
  assert.equal(await restoreShown(), 'Restore failed message');
  await page.locator('#btn-restore-commit-msg').click();
  assert.equal(await summary(), 'Message of first');
  assert.equal(git(first.path, 'rev-parse', 'HEAD'), firstHead);
  assert.equal(git(second.path, 'rev-list', '--count', 'HEAD'), '1');

  // Edited after it came back, it is the user's text again: it goes along, as typed text does.
  await page.locator('#commit-summary').fill('Message of first, edited');
  await clickTab(ui, page, second.path);
  assert.equal(await summary(), 'Message of first, edited');
  await ui.closePage(page);
});

test('a held commit message stays with its repository when a tab to its left closes', async () => {
  const folder = ui.folder('held-close-left');
  const [left, holder, other] = ['left', 'holder', 'other'].map((name) => {
    const repo = { name, path: makeRepo(path.join(folder, name)) };
    fs.writeFileSync(path.join(repo.path, 'new.txt'), name + '\n');
    git(repo.path, 'add', 'new.txt');
    return repo;
  });
  fs.writeFileSync(path.join(holder.path, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\necho "hook says no" >&2\nexit 1\n',
    { mode: 0o755 });
  const page = await ui.openPage({ storage: withSavedRepos([left, holder, other], noAutoFetch) });
  const restoreShown = () => page.locator('#btn-restore-commit-msg')
    .evaluate((button) => (button.classList.contains('hidden') ? null : button.textContent));
  await clickTab(ui, page, holder.path);
  await page.locator('#commit-summary').fill('Message of holder');
  await page.locator('#btn-do-commit').click();
  await page.waitForFunction(() => document.querySelector('#commit-summary').value === 'Message of holder');
  await ui.settle(page);
  // Held for its repository once another tab opens; then the tab left of it goes.
  await clickTab(ui, page, other.path);
  assert.equal(await restoreShown(), null);
  await page.locator(`#repo-tabs-list .repo-tab[data-path="${left.path}"] .repo-tab-close`).click();
  await page.waitForFunction((gone) => !document.querySelector(`#repo-tabs-list .repo-tab[data-path="${gone}"]`),
    left.path);
  assert.deepEqual((await tabsOf(page)).map((tab) => tab.path).filter(Boolean), [holder.path, other.path]);
  assert.equal(await restoreShown(), null, 'the held message moved to the tab now where its own was');

  await clickTab(ui, page, holder.path);
  assert.equal(await restoreShown(), 'Restore failed message');
  await page.locator('#btn-restore-commit-msg').click();
  assert.equal(await page.locator('#commit-summary').inputValue(), 'Message of holder');
  await ui.closePage(page);
});
