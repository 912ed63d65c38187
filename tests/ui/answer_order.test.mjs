// Answers arrive in any order: each view draws the answer to its latest request only, and a
// request that a repository switch cancelled is no error on the page. The first answer is held
// back in the harness while the repository changes and a second request is answered first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { withSavedRepos } from './harness/page-helpers.mjs';
import { recordToasts, toastsOf } from './harness/recorders.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
const repos = {};

before(async () => {
  ui = await UiSession.start();
  const folder = ui.folder('repos');
  repos.lists = makeRepo(path.join(folder, 'lists'), {
    commits: [{ message: 'Base', files: { 'a.txt': 'one\n', 'b.txt': 'two\n' } }],
  });
  git(repos.lists, 'branch', 'feature');
  git(repos.lists, 'tag', 'v1');
  repos.other = makeRepo(path.join(folder, 'other'));
  page = await ui.openPage({
    storage: withSavedRepos(
      [{ name: 'lists', path: repos.lists }, { name: 'other', path: repos.other }],
      { 'tolv-settings': JSON.stringify({ autoFetch: false }) },
    ),
  });
  await recordToasts(page);
  // Only the requests a test makes load anything: the refresh after the watcher reports the
  // test's own changes would come later and draw over what is checked.
  await page.evaluate(() => { window.handleFileChanges = () => {}; });
  await page.evaluate((repo) => openRepo(repo), repos.lists);
  await ui.settle(page);
});
after(() => ui.stop());

const rowNames = (selector) =>
  page.$$eval(selector, (rows) => rows.map((row) => row.dataset.name ?? row.dataset.path ?? row.textContent.trim()));

// Starts `load` in the page with the answer to its `command` held, changes the repository with
// `change`, runs `load` again to its end, then lets the first answer in and waits for the page. A
// load that joins the one running (the graph's first page) cannot end before it: it is only started.
async function answeredOutOfOrder(command, load, change, joinsRunningLoad) {
  const held = ui.host.holdAnswer(command);
  const first = page.evaluate((fn) => window[fn](), load);
  await held.answered;
  change();
  const second = page.evaluate((fn) => window[fn](), load);
  if (!joinsRunningLoad) await second;
  held.release();
  await first;
  await second;
  await ui.settle(page);
}

test('each list draws its latest answer when the answer to an earlier request arrives last', async () => {
  const repo = repos.lists;
  const cases = [
    {
      what: 'local branches',
      command: 'get_branches',
      load: 'loadBranches',
      change: () => git(repo, 'branch', '-D', 'feature'),
      shown: () => rowNames('#local-branches .branch-item'),
      latest: ['main'],
    },
    {
      what: 'tags',
      command: 'list_tags',
      load: 'loadTags',
      change: () => git(repo, 'tag', '-d', 'v1'),
      shown: () => page.evaluate(() => S.tags.map((tag) => tag.name)),
      latest: [],
    },
    {
      what: 'unstaged files',
      command: 'get_status',
      load: 'loadStatus',
      change: () => fs.writeFileSync(path.join(repo, 'a.txt'), 'changed\n'),
      shown: () => page.evaluate(() => S.unstaged.map((row) => row.path)),
      latest: ['a.txt'],
    },
    {
      what: 'commits',
      command: 'get_commit_graph',
      load: 'loadCommits',
      change: () => git(repo, 'commit', '-q', '--allow-empty', '-m', 'Later'),
      shown: () => page.evaluate(() => S.commits.map((commit) => commit.message.trim())),
      latest: ['Later', 'Base'],
      joinsRunningLoad: true,
    },
  ];
  for (const { what, command, load, change, shown, latest, joinsRunningLoad } of cases) {
    await answeredOutOfOrder(command, load, change, joinsRunningLoad);
    assert.deepEqual(await shown(), latest, what);
  }
});

test('the open diff keeps the latest text when an earlier refresh is answered last', async () => {
  const repo = repos.lists;
  fs.writeFileSync(path.join(repo, 'b.txt'), 'first edit\n');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
  await page.locator('#unstaged-list .file-item[data-path="b.txt"]').click();
  await ui.settle(page);
  const diffText = () => page.locator('#diff-view-content').innerText();
  assert.match(await diffText(), /first edit/);

  await answeredOutOfOrder('get_working_diff', 'refreshCurrentDiffView', () =>
    fs.writeFileSync(path.join(repo, 'b.txt'), 'second edit\n'));
  assert.match(await diffText(), /second edit/);
  assert.doesNotMatch(await diffText(), /first edit/);
});

test('loads cancelled by a repository switch log nothing and show nothing; the switch then draws', async () => {
  const from = repos.lists;
  const to = repos.other;
  await page.evaluate((repo) => openRepo(repo), from);
  await ui.settle(page);
  const consoleMark = page.consoleMessages.length;
  const toastMark = (await toastsOf(page)).length;
  const localRows = await rowNames('#local-branches .branch-item');

  // The back end has switched; the page still shows `from` until the switch's answer arrives.
  const held = ui.host.holdAnswer('initialize_project', (args) => args.path === to);
  const switching = page.evaluate((repo) => openRepo(repo), to);
  await held.answered;
  const cancelled = await page.evaluate(() =>
    refreshAll().then(() => 'ok', (error) => errorText(error)));
  assert.equal(cancelled, 'ok');
  const refusals = ui.host.sentArgs('get_status').filter((args) => args.expectedRepo === from);
  assert.ok(refusals.length > 0);
  assert.deepEqual(await rowNames('#local-branches .branch-item'), localRows);
  assert.deepEqual(
    page.consoleMessages.slice(consoleMark).filter((line) => /^(error|warning):/.test(line)),
    [],
  );
  assert.deepEqual((await toastsOf(page)).slice(toastMark).filter((t) => t.isError), []);

  held.release();
  assert.equal(await switching, true);
  await ui.settle(page);
  assert.equal(await page.evaluate(() => S.repo), to);
  assert.deepEqual(await page.evaluate(() => S.commits.map((commit) => commit.message.trim())), ['Initial commit']);
});
