// History rewriting from the page: the rebase editor, cherry-pick, revert, merge and bisect, each
// on a real repository and checked with git itself.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { commitFiles, headOf, linearRepo } from './harness/history-repos.mjs';
import { clickTab, withSavedRepos } from './harness/page-helpers.mjs';
import { callsOf, clearCalls, recordCalls, recordToasts, toastsOf } from './harness/recorders.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
const repos = {};

// A branch `name` off the current one with one commit of `files`; the current branch is kept.
function sideBranch(folder, name, files, message = `${name} change`) {
  const current = git(folder, 'rev-parse', '--abbrev-ref', 'HEAD');
  git(folder, 'checkout', '-q', '-b', name);
  commitFiles(folder, message, files);
  git(folder, 'checkout', '-q', current);
}

before(async () => {
  ui = await UiSession.start();
  const folder = ui.folder('repos');
  const at = (name) => path.join(folder, name);
  const text = (n) => ({ message: `Edit ${n}`, files: { 'a.txt': `${n}\n` } });

  repos.rebase = linearRepo(at('rebase'), 5);
  repos.rebaseDrops = linearRepo(at('rebase-drops'), 3);
  repos.rebaseConflict = makeRepo(at('rebase-conflict'), { commits: [text(1), text(2), text(3)] });

  // An octopus merge on `octopus` (parents: its base, b1, b2) and main one commit further on.
  const picks = makeRepo(at('picks'), { commits: [{ message: 'Base', files: { 'base.txt': 'base\n' } }] });
  sideBranch(picks, 'b1', { 'f1.txt': 'one\n' });
  sideBranch(picks, 'b2', { 'f2.txt': 'two\n' });
  sideBranch(picks, 'plain', { 'plain.txt': 'plain\n' }, 'Plain change');
  git(picks, 'checkout', '-q', '-b', 'octopus');
  git(picks, 'merge', '-q', '--no-ff', '--no-edit', 'b1', 'b2');
  git(picks, 'checkout', '-q', 'main');
  commitFiles(picks, 'Main change', { 'm.txt': 'main\n' });
  repos.picks = picks;

  // A commit on `other` that conflicts with main, and main's history for a conflicting revert.
  const conflicts = makeRepo(at('pick-conflict'), { commits: [text(1)] });
  sideBranch(conflicts, 'other', { 'a.txt': 'theirs\n' }, 'Theirs');
  commitFiles(conflicts, 'Ours', { 'a.txt': 'ours\n' });
  repos.pickConflict = conflicts;
  repos.revertConflict = makeRepo(at('revert-conflict'), { commits: [text(1), text(2), text(3)] });

  const merge = makeRepo(at('merge'));
  sideBranch(merge, 'feature', { 'feature.txt': 'feature\n' });
  repos.merge = merge;
  const squash = makeRepo(at('squash'), { commits: [text(1)] });
  sideBranch(squash, 'feature', { 'a.txt': 'feature\n' });
  commitFiles(squash, 'Main edit', { 'a.txt': 'main\n' });
  repos.squash = squash;

  repos.bisect = linearRepo(at('bisect'), 6);
  repos.dirty = linearRepo(at('dirty'), 2);
  repos.stale = linearRepo(at('stale'), 3);
  repos.other = makeRepo(at('other'));

  page = await ui.openPage({
    storage: withSavedRepos(Object.entries(repos).map(([name, repoPath]) => ({ name, path: repoPath }))),
  });
  await recordToasts(page);
  // The hand-over to the conflict view is recorded; the view itself still opens.
  await recordCalls(page, ['openFirstConflict']);
});
after(() => ui.stop());

const answer = (...texts) => {
  for (const text of texts) page.dialogAnswers.push(text === null ? { accept: false } : { accept: true, text });
};
const lastToast = async () => (await toastsOf(page)).at(-1) ?? null;
const toastCount = async () => (await toastsOf(page)).length;
const progressHidden = () => page.locator('#sb-progress').evaluate((bar) => bar.classList.contains('hidden'));
// The conflict view shows `file` once the hand-over has loaded it.
const conflictViewShows = (file) =>
  page.waitForFunction(
    (name) => document.getElementById('main-content').dataset.view === 'conflict' && document.getElementById('conflict-file-name')?.textContent === name,
    file,
  );
const modalOpen = () => page.locator('#modal-rebase-todo').evaluate((modal) => modal.classList.contains('open'));
const subjects = (folder, range) => git(folder, 'log', '--reverse', '--format=%s', range).split('\n').filter(Boolean);
const errorToast = (message) => ({ message, isError: true });

// Runs a page action to its end, e.g. act('cherryPickCommit', node, repo).
async function act(name, ...args) {
  await page.evaluate(([fn, values]) => window[fn](...values), [name, args]);
  await ui.settle(page);
}

async function openRepo(folder) {
  await clickTab(ui, page, folder);
  await page.waitForFunction((repo) => S.repo === repo && S.commits.some((c) => c.is_head), folder);
}

// The loaded graph node of a commit, as the commit menu hands it to the actions.
const nodeOf = (id) => page.evaluate((hash) => S.commits.find((commit) => commit.hash === hash), id);

// The editor's rows as shown: full id and whether each order button is disabled.
const rowsShown = () =>
  page.$$eval('#rebase-todo-list .rebase-todo-row', (rows) =>
    rows.map((row) => ({
      hash: row.dataset.hash,
      up: row.querySelector('[data-move="up"]').disabled,
      down: row.querySelector('[data-move="down"]').disabled,
    })),
  );
const row = (hash) => page.locator(`#rebase-todo-list .rebase-todo-row[data-hash="${hash}"]`);
const endsDisabled = (rows) => rows.map((r, i) => [r.up, r.down, i]);
const expectedEnds = (count) => Array.from({ length: count }, (_, i) => [i === 0, i === count - 1, i]);

async function submitRebase(...answers) {
  answer(...answers);
  await page.locator('#btn-apply-rebase').click();
  await ui.settle(page);
}

// ---- openInteractiveRebase / updateRebaseOrderControls ----

test('the rebase editor opened from the commit menu lists the todo oldest first with its ends disabled', async () => {
  const repo = repos.rebase;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~4');
  await page.evaluate((id) => {
    const commit = S.commits.find((c) => c.hash === id);
    showCommitContextMenu(new MouseEvent('contextmenu', { clientX: 100, clientY: 100, cancelable: true }), commit);
  }, base);
  await page.locator('#ctx-items .ctx-item', { hasText: 'Interactive rebase onto this commit…' }).click();
  await ui.settle(page);

  assert.deepEqual(ui.host.sentArgs('get_rebase_todo').at(-1), { baseCommit: base, expectedRepo: repo });
  assert.equal(await modalOpen(), true);
  const todo = git(repo, 'rev-list', '--reverse', `${base}..HEAD`).split('\n');
  const rows = await rowsShown();
  assert.deepEqual(rows.map((r) => r.hash), todo);
  assert.deepEqual(endsDisabled(rows), expectedEnds(4));
  assert.match(await page.locator('#rebase-todo-help').innerText(), new RegExp(`^Base ${base.slice(0, 7)}\\. Commits replay oldest first`));
  const first = row(todo[0]);
  assert.equal(await first.locator('.rebase-todo-hash').innerText(), todo[0].slice(0, 7));
  assert.equal(await first.locator('.rebase-todo-message').innerText(), 'Commit 2');
  assert.equal(await first.locator('[data-move="up"]').getAttribute('aria-label'), `Move ${todo[0].slice(0, 7)} earlier`);
  assert.equal(await first.locator('.rebase-action').inputValue(), 'pick');
  assert.equal(await first.locator('.rebase-reword').isVisible(), false);
  await first.locator('.rebase-action').selectOption('reword');
  assert.equal(await first.locator('.rebase-reword').isVisible(), true);
  await first.locator('.rebase-action').selectOption('pick');
  assert.equal(await first.locator('.rebase-reword').isVisible(), false);

  // Moves: the first row goes down, the last row comes up; the disabled buttons follow the ends.
  await first.locator('[data-move="down"]').click();
  await row(todo[3]).locator('[data-move="up"]').click();
  const moved = await rowsShown();
  assert.deepEqual(moved.map((r) => r.hash), [todo[1], todo[0], todo[3], todo[2]]);
  assert.deepEqual(endsDisabled(moved), expectedEnds(4));
  await page.evaluate(() => closeModals());
});

test('the rebase editor refuses a base off the branch and a branch that moved while listing', async () => {
  const repo = repos.rebase;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~2');
  await act('openInteractiveRebase', headOf(repo), repo);
  assert.equal((await lastToast()).message, 'Could not prepare rebase: Rebase base must be an ancestor of the current branch');

  // The page's HEAD changes while the listing is out, as a refresh would change it.
  await page.evaluate(async ([id, repoPath]) => {
    const plain = window.invoke;
    window.invoke = (command, args) => {
      const answered = plain(command, args);
      if (command === 'get_rebase_todo') S.commits.find((c) => c.is_head).hash = '0'.repeat(40);
      return answered;
    };
    try {
      await openInteractiveRebase(id, repoPath);
    } finally {
      window.invoke = plain;
    }
  }, [base, repo]);
  await ui.settle(page);
  assert.deepEqual(await lastToast(), errorToast('The current branch or its tip changed while preparing the rebase; reopen the rebase editor'));
  assert.equal(await modalOpen(), false);
  assert.equal(await progressHidden(), true);
  await act('loadCommits');
});

// ---- applyInteractiveRebase ----

test('a fixup as first kept row and a blank reword are refused in the page; nothing is sent', async () => {
  const repo = repos.rebase;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~4');
  await act('openInteractiveRebase', base, repo);
  const todo = (await rowsShown()).map((r) => r.hash);
  const sent = ui.host.sentArgs('interactive_rebase').length;

  await row(todo[0]).locator('.rebase-action').selectOption('drop');
  await row(todo[1]).locator('.rebase-action').selectOption('drop');
  await row(todo[2]).locator('.rebase-action').selectOption('fixup');
  await submitRebase();
  assert.deepEqual(await lastToast(), errorToast('The first kept commit cannot be squashed or fixed up'));

  await row(todo[2]).locator('.rebase-action').selectOption('pick');
  await row(todo[3]).locator('.rebase-action').selectOption('reword');
  await row(todo[3]).locator('.rebase-reword').fill('   ');
  await submitRebase();
  assert.deepEqual(await lastToast(), errorToast('Enter a non-empty message for every reworded commit'));

  // Refusing the confirmation sends nothing either.
  await row(todo[3]).locator('.rebase-reword').fill('Reworded');
  await submitRebase(null);
  assert.match(page.dialogs.at(-1).message, /^Rewrite the current branch history with this rebase\?/);
  assert.equal(ui.host.sentArgs('interactive_rebase').length, sent);
  assert.equal(await modalOpen(), true);
  await page.evaluate(() => closeModals());
});

test('the applied rebase equals what the editor showed: order, reword, fixup and drop', async () => {
  const repo = repos.rebase;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~4');
  const branchTip = headOf(repo);
  await act('openInteractiveRebase', base, repo);
  const [c2, c3, c4, c5] = (await rowsShown()).map((r) => r.hash);

  await row(c4).locator('[data-move="up"]').click(); // c2 c4 c3 c5
  await row(c2).locator('.rebase-action').selectOption('reword');
  await row(c2).locator('.rebase-reword').fill('  Second, reworded  ');
  await row(c3).locator('.rebase-action').selectOption('fixup');
  await row(c5).locator('.rebase-action').selectOption('reword');
  await row(c5).locator('.rebase-reword').fill('typed, then dropped');
  await row(c5).locator('.rebase-action').selectOption('drop');
  await submitRebase('');

  assert.deepEqual(ui.host.sentArgs('interactive_rebase').at(-1), {
    baseCommit: base,
    operations: [
      { commit_hash: c2, action: 'reword', message: 'Second, reworded' },
      { commit_hash: c4, action: 'pick', message: null },
      { commit_hash: c3, action: 'fixup', message: null },
      { commit_hash: c5, action: 'drop', message: null },
    ],
    expectedBranch: 'refs/heads/main',
    expectedHead: branchTip,
    expectedRepo: repo,
  });
  assert.deepEqual(subjects(repo, `${base}..HEAD`), ['Second, reworded', 'Commit 4']);
  assert.deepEqual(git(repo, 'show', '--name-only', '--format=', 'HEAD').split('\n').sort(), ['file-3.txt', 'file-4.txt']);
  assert.equal(fs.existsSync(path.join(repo, 'file-5.txt')), false);
  assert.equal(git(repo, 'rev-parse', '--abbrev-ref', 'HEAD'), 'main');
  assert.equal(await modalOpen(), false);
  assert.deepEqual(await lastToast(), { message: 'Interactive rebase complete', isError: false });
  assert.equal(await progressHidden(), true);
});

test('a todo of drops only is sent and leaves the branch at the base', async () => {
  const repo = repos.rebaseDrops;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~2');
  await act('openInteractiveRebase', base, repo);
  for (const { hash } of await rowsShown()) await row(hash).locator('.rebase-action').selectOption('drop');
  await submitRebase('');
  assert.deepEqual(ui.host.sentArgs('interactive_rebase').at(-1).operations.map((op) => op.action), ['drop', 'drop']);
  assert.equal(headOf(repo), base);
  assert.equal(git(repo, 'rev-parse', '--abbrev-ref', 'HEAD'), 'main');
});

test('a refused rebase keeps the editor open with the rows as the user left them', async () => {
  const repo = repos.stale;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~2');
  await act('openInteractiveRebase', base, repo);
  const [c2, c3] = (await rowsShown()).map((r) => r.hash);
  await row(c3).locator('[data-move="up"]').click();
  commitFiles(repo, 'Committed elsewhere', { 'elsewhere.txt': 'x\n' });
  const tip = headOf(repo);

  await submitRebase('');
  assert.deepEqual(await lastToast(), errorToast(
    'Interactive rebase failed: Current branch tip changed after the rebase todo was opened; reload the todo and try again'));
  assert.equal(await modalOpen(), true);
  assert.deepEqual((await rowsShown()).map((r) => r.hash), [c3, c2]);
  assert.equal(headOf(repo), tip);
  await page.evaluate(() => closeModals());
});

test('a rebase that pauses at a conflict closes the editor and opens the first conflicted file', async () => {
  const repo = repos.rebaseConflict;
  await openRepo(repo);
  const base = git(repo, 'rev-parse', 'HEAD~2');
  await act('openInteractiveRebase', base, repo);
  const [c2, c3] = (await rowsShown()).map((r) => r.hash);
  await row(c3).locator('[data-move="up"]').click();
  await clearCalls(page);
  await submitRebase('');

  assert.deepEqual(await lastToast(), errorToast('Interactive rebase paused for conflict resolution'));
  assert.equal(await modalOpen(), false);
  assert.deepEqual(await callsOf(page), [['openFirstConflict', repo]]);
  assert.match(git(repo, 'status', '--porcelain'), /^(UU|AA) a\.txt$/m);
  await conflictViewShows('a.txt');
  assert.equal(await progressHidden(), true);
  assert.ok(c2);
});

// ---- cherryPickCommit / revertCommit ----

test('cherry-picking a three-parent merge asks for a parent from 1 to 3 and sends the one chosen', async () => {
  const repo = repos.picks;
  await openRepo(repo);
  const octopus = git(repo, 'rev-parse', 'octopus');
  const node = await nodeOf(octopus);
  assert.equal(node.parents.length, 3);
  const listing = node.parents.map((parent, i) => `${i + 1}: ${parent.slice(0, 12)}`).join('\n');

  for (const refused of ['0', '4', 'x']) {
    answer(refused);
    await act('cherryPickCommit', node, repo);
    assert.equal(page.dialogs.at(-1).message,
      'This is a merge commit. Select the mainline parent whose changes should be included:\n' + listing);
    assert.deepEqual(await lastToast(), errorToast('Choose a parent number from 1 to 3.'), refused);
  }
  assert.equal(ui.host.sentArgs('cherry_pick_commit').length, 0);

  const mainBefore = headOf(repo);
  answer('2b', '');
  await act('cherryPickCommit', node, repo);
  assert.equal(page.dialogs.at(-1).message, `Cherry-pick commit ${octopus.slice(0, 7)} using mainline parent 2?`);
  assert.deepEqual(ui.host.sentArgs('cherry_pick_commit'), [{ commitHash: octopus, mainline: 2, expectedRepo: repo }]);
  assert.equal(git(repo, 'rev-parse', 'HEAD~1'), mainBefore);
  assert.equal(git(repo, 'show', '--name-only', '--format=', 'HEAD'), 'f2.txt');
  assert.deepEqual(await lastToast(), { message: `Cherry-picked ${octopus.slice(0, 7)}`, isError: false });
  assert.equal(await progressHidden(), true);
});

test('an ordinary commit is cherry-picked or reverted with mainline null and no prompt', async () => {
  const repo = repos.picks;
  await openRepo(repo);
  const plain = git(repo, 'rev-parse', 'plain');
  const id7 = plain.slice(0, 7);
  const cases = [
    ['cherryPickCommit', 'cherry_pick_commit', `Cherry-pick commit ${id7}?`, `Cherry-picked ${id7}`, 'Plain change'],
    ['revertCommit', 'revert_commit', `Revert commit ${id7}? A new revert commit will be created.`, `Reverted ${id7}`, 'Revert "Plain change"'],
  ];
  for (const [action, command, question, done, subject] of cases) {
    const dialogs = page.dialogs.length;
    answer('');
    await act(action, await nodeOf(plain), repo);
    assert.deepEqual(page.dialogs.slice(dialogs).map((d) => [d.type, d.message]), [['confirm', question]], action);
    assert.deepEqual(ui.host.sentArgs(command).at(-1), { commitHash: plain, mainline: null, expectedRepo: repo });
    assert.equal(git(repo, 'log', '-1', '--format=%s'), subject);
    assert.deepEqual(await lastToast(), { message: done, isError: false });
  }
  assert.equal(fs.existsSync(path.join(repo, 'plain.txt')), false);
});

test('reverting a merge asks with its own question; a cancelled prompt sends nothing and says nothing', async () => {
  const repo = repos.picks;
  await openRepo(repo);
  const node = await nodeOf(git(repo, 'rev-parse', 'octopus'));
  const toasts = await toastCount();
  answer(null);
  await act('revertCommit', node, repo);
  assert.match(page.dialogs.at(-1).message, /^This is a merge commit\. Select the mainline parent to keep when reverting:\n1: /);
  assert.equal(ui.host.sentArgs('revert_commit').filter((a) => a.commitHash === node.hash).length, 0);
  assert.equal(await toastCount(), toasts);
});

test('a cherry-pick or revert that stops at conflicts reports it and opens the first conflicted file', async () => {
  const cases = [
    ['cherryPickCommit', repos.pickConflict, 'other',
      'Cherry-pick failed: Cherry-pick produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD.'],
    ['revertCommit', repos.revertConflict, 'HEAD~1',
      'Revert failed: Revert produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD.'],
  ];
  for (const [action, repo, rev, message] of cases) {
    await openRepo(repo);
    const id = git(repo, 'rev-parse', rev);
    await clearCalls(page);
    answer('');
    await act(action, { hash: id, parents: [git(repo, 'rev-parse', `${id}~1`)] }, repo);
    assert.deepEqual(await lastToast(), errorToast(message), action);
    assert.deepEqual(await callsOf(page), [['openFirstConflict', repo]], action);
    assert.match(git(repo, 'status', '--porcelain'), /^UU a\.txt$/m, action);
  }
});

// ---- mergeBranch ----

test('" NO-FF " from the branch menu records a merge commit; "fast" is refused and sends nothing', async () => {
  const repo = repos.merge;
  await openRepo(repo);
  await page.waitForFunction(() => S.branches.some((b) => b.name === 'feature'));
  const openMergeEntry = async () => {
    await page.evaluate((repoPath) => {
      const branch = S.branches.find((b) => b.name === 'feature');
      showBranchContextMenu(new MouseEvent('contextmenu', { clientX: 100, clientY: 100, cancelable: true }), branch, repoPath);
    }, repo);
    await page.locator('#ctx-items .ctx-item', { hasText: 'Merge into current' }).click();
    await ui.settle(page);
  };

  answer('fast');
  await openMergeEntry();
  assert.deepEqual(await lastToast(), errorToast('Enter "ff", "no-ff", or "squash" to choose a merge mode.'));
  assert.equal(ui.host.sentArgs('merge_branch').length, 0);

  const before = headOf(repo);
  answer(' NO-FF ');
  await openMergeEntry();
  assert.match(page.dialogs.at(-1).message, /^Choose how to merge feature: enter "ff" to fast-forward when possible/);
  assert.deepEqual(ui.host.sentArgs('merge_branch'), [{ branchName: 'feature', noFf: true, squash: false, expectedRepo: repo }]);
  assert.deepEqual(git(repo, 'log', '-1', '--format=%P').split(' '), [before, git(repo, 'rev-parse', 'feature')]);
  assert.equal(git(repo, 'log', '-1', '--format=%s'), "Merge branch 'feature'");
  assert.deepEqual(await lastToast(), { message: 'Merged feature', isError: false });
  assert.equal(await progressHidden(), true);
});

test('a squash merge that stops at conflicts says so and still opens the conflict view', async () => {
  const repo = repos.squash;
  await openRepo(repo);
  const before = headOf(repo);
  await clearCalls(page);
  answer('Squash');
  await act('mergeBranch', 'feature', repo);
  assert.deepEqual(ui.host.sentArgs('merge_branch').at(-1), { branchName: 'feature', noFf: false, squash: true, expectedRepo: repo });
  assert.deepEqual(await lastToast(), errorToast('Squash merge has conflicts. Resolve and stage them, then create a normal commit.'));
  assert.deepEqual(await callsOf(page), [['openFirstConflict', repo]]);
  assert.equal(headOf(repo), before);
  assert.match(git(repo, 'status', '--porcelain'), /^UU a\.txt$/m);
  await conflictViewShows('a.txt');
});

// ---- handleBisect ----

// Clicks Bisect with these prompt answers, waits for the action's run to end and answers the
// message it showed last: its own (a toast of another view that lands meanwhile comes before it or
// after the run).
async function clickBisect(...answers) {
  const runs = await page.evaluate(() => {
    if (!window.__bisectMessages) {
      const plain = window.handleBisect;
      window.__bisectMessages = [];
      window.handleBisect = async () => {
        try {
          await plain();
        } finally {
          window.__bisectMessages.push(window.__toasts.at(-1) ?? null);
        }
      };
    }
    return window.__bisectMessages.length;
  });
  answer(...answers);
  await page.locator('#btn-bisect').click();
  await page.waitForFunction((count) => window.__bisectMessages.length > count, runs);
  await ui.settle(page);
  return page.evaluate(() => window.__bisectMessages.at(-1));
}

test('bisect without a repository says so and calls nothing', async () => {
  const sent = await page.evaluate(async () => {
    const saved = { repo: S.repo, invoke: window.invoke };
    const calls = [];
    window.invoke = (command, args) => {
      calls.push(command);
      return saved.invoke(command, args);
    };
    S.repo = null;
    try {
      await handleBisect();
    } finally {
      S.repo = saved.repo;
      window.invoke = saved.invoke;
    }
    return calls;
  });
  assert.deepEqual(await lastToast(), errorToast('Open a repository first'));
  assert.deepEqual(sent, []);
});

test('bisect starts from the suggested HEAD, takes " Good " as good, refuses "goodx" and resets', async () => {
  const repo = repos.bisect;
  await openRepo(repo);
  const head = headOf(repo);
  const good = git(repo, 'rev-list', '--max-parents=0', 'HEAD');
  const defaults = [];
  const recordDefault = (dialog) => defaults.push(dialog.defaultValue());
  page.on('dialog', recordDefault);
  const click = clickBisect;
  try {
    const started = await click(head, ` ${good} `);
    assert.deepEqual(defaults, [head, '']);
    assert.deepEqual(page.dialogs.slice(-2).map((d) => d.message), ['Known bad commit or ref:', 'Known good commit or ref:']);
    assert.deepEqual(ui.host.sentArgs('bisect_start'), [{ badRef: head, goodRef: good, expectedRepo: repo }]);
    assert.match(started.message, /^Bisecting: .+ \[[0-9a-f]{40}\] Commit \d$/);
    assert.equal(started.isError, false);
    assert.equal(await progressHidden(), true);
    const tested = git(repo, 'rev-parse', 'HEAD');
    assert.ok(started.message.includes(tested));

    defaults.length = 0;
    const refused = await click('goodx');
    assert.deepEqual(defaults, ['']);
    assert.equal(page.dialogs.at(-1).message,
      'Bisect is active. Enter G to mark good, B to mark bad, S to skip an untestable commit, or R to reset:');
    assert.deepEqual(refused, errorToast('Choose G (good), B (bad), S (skip), or R (reset).'));
    assert.equal(ui.host.sentArgs('bisect_mark').length, 0);

    await click(' Good ');
    assert.deepEqual(ui.host.sentArgs('bisect_mark'), [{ good: true, expectedRepo: repo }]);
    assert.match(git(repo, 'bisect', 'log'), new RegExp(`# good: \\[${tested}\\]`));
    assert.notEqual(git(repo, 'rev-parse', 'HEAD'), tested);

    // Bad until git names the first bad commit: its answer of many lines shows the last two.
    const answers = await page.evaluate(() => {
      const plain = window.invoke;
      window.__plainInvoke = plain;
      window.__bisectAnswers = [];
      window.invoke = async (command, args) => {
        const value = await plain(command, args);
        if (command === 'bisect_mark') window.__bisectAnswers.push(value);
        return value;
      };
      return window.__bisectAnswers;
    });
    assert.deepEqual(answers, []);
    let finalAnswer = '';
    let finalMessage = null;
    for (let step = 0; step < 4 && !finalAnswer.includes('is the first bad commit'); step++) {
      finalMessage = await click('b');
      finalAnswer = await page.evaluate(() => window.__bisectAnswers.at(-1));
    }
    const lines = finalAnswer.split('\n').filter((line) => line.trim());
    assert.ok(lines.length >= 3 && lines[0].endsWith('is the first bad commit'), finalAnswer);
    assert.deepEqual(finalMessage, { message: `${lines.at(-2)} ${lines.at(-1)}`, isError: false });

    // git's reset answers nothing on its standard output.
    assert.deepEqual(await click('R'), { message: 'Bisect updated', isError: false });
    assert.deepEqual(ui.host.sentArgs('bisect_reset'), [{ expectedRepo: repo }]);
    assert.equal(git(repo, 'rev-parse', 'HEAD'), head);
    assert.equal(git(repo, 'rev-parse', '--abbrev-ref', 'HEAD'), 'main');
  } finally {
    page.off('dialog', recordDefault);
    await page.evaluate(() => { if (window.__plainInvoke) window.invoke = window.__plainInvoke; });
  }
});

test('bisect with local changes fails with the back end message and refreshes the views', async () => {
  const repo = repos.dirty;
  await openRepo(repo);
  fs.writeFileSync(path.join(repo, 'scratch.txt'), 'local\n');
  const statusCalls = ui.host.sentArgs('get_status').length;
  assert.deepEqual(await clickBisect('HEAD', 'HEAD~1'),
    errorToast('Bisect failed: Commit or stash local changes before starting bisect'));
  assert.ok(ui.host.sentArgs('get_status').length > statusCalls);
  assert.equal(await progressHidden(), true);
});

// ---- Repository switches ----

test('an action whose repository changed during a dialog stops silently: no message, no command', async () => {
  const repo = repos.merge;
  await openRepo(repo);
  // What the open started (the AI and account checks among it) is over before counting.
  await ui.settle(page);
  await clearCalls(page);
  const before = headOf(repo);
  const toasts = await toastCount();
  const sentDuring = await page.evaluate(async ([other]) => {
    const repoPath = S.repo;
    const saved = { confirm: window.confirm, prompt: window.prompt, invoke: window.invoke };
    const sent = [];
    window.invoke = (command, args) => {
      sent.push(command);
      return saved.invoke(command, args);
    };
    const switchThenAnswer = (reply) => () => {
      S.repo = other;
      return reply;
    };
    window.confirm = switchThenAnswer(true);
    const head = S.commits.find((c) => c.is_head);
    const merge = { hash: head.hash, parents: ['a'.repeat(40), 'b'.repeat(40)] };
    const runs = [
      ['1', () => cherryPickCommit(merge, repoPath)],
      ['1', () => revertCommit(merge, repoPath)],
      ['ff', () => mergeBranch('feature', repoPath)],
      ['g', () => handleBisect()],
    ];
    try {
      for (const [reply, run] of runs) {
        S.repo = repoPath;
        window.prompt = switchThenAnswer(reply);
        await run();
      }
      // A confirmation answered after the switch: the single-parent paths and the rebase editor.
      window.prompt = saved.prompt;
      S.repo = repoPath;
      await cherryPickCommit({ hash: head.hash, parents: [] }, repoPath);
      S.repo = repoPath;
      activeRebaseRepo = repoPath;
      activeRebaseBranch = 'refs/heads/main';
      activeRebaseHead = head.hash;
      document.getElementById('rebase-todo-list').replaceChildren();
      await applyInteractiveRebase();
    } finally {
      Object.assign(window, saved);
      S.repo = repoPath;
    }
    return sent;
  }, [repos.other]);
  await ui.settle(page);
  assert.deepEqual(sentDuring, ['bisect_status']);
  assert.equal(await toastCount(), toasts);
  assert.equal(headOf(repo), before);
});

test('an action whose repository changed while its command ran shows nothing and refreshes nothing', async () => {
  const repo = repos.merge;
  await openRepo(repo);
  // What the open started (the AI and account checks among it) is over before counting.
  await ui.settle(page);
  const toasts = await toastCount();
  const sentDuring = await page.evaluate(async ([other]) => {
    const repoPath = S.repo;
    const saved = {
      confirm: window.confirm,
      prompt: window.prompt,
      invoke: window.invoke,
      handleFileChanges: window.handleFileChanges,
    };
    const sent = [];
    // The writers take and let go of the index's lock, which the watcher reports as a change of the
    // index: the reload that answers it is the watcher's, not the action's, and may come at any
    // moment on a loaded machine, so it is kept out of what is counted here.
    window.handleFileChanges = () => {};
    // Every command answers after the user opened another repository.
    window.invoke = async (command, args) => {
      sent.push(command);
      try {
        return await saved.invoke(command, args);
      } finally {
        S.repo = other;
      }
    };
    window.confirm = () => true;
    const head = S.commits.find((c) => c.is_head);
    const base = S.commits.find((c) => !c.is_head);
    const runs = [
      [null, () => cherryPickCommit({ hash: 'f'.repeat(40), parents: [] }, repoPath)],
      [null, () => revertCommit({ hash: 'f'.repeat(40), parents: [] }, repoPath)],
      ['squash', () => mergeBranch('no-such-branch', repoPath)],
      [null, () => handleBisect()],
      [null, () => openInteractiveRebase(base ? base.hash : head.hash, repoPath)],
    ];
    try {
      for (const [reply, run] of runs) {
        S.repo = repoPath;
        window.prompt = () => reply;
        await run();
      }
    } finally {
      Object.assign(window, saved);
      S.repo = repoPath;
    }
    return sent;
  }, [repos.other]);
  await ui.settle(page);
  assert.deepEqual(sentDuring, ['cherry_pick_commit', 'revert_commit', 'merge_branch', 'bisect_status', 'get_rebase_todo']);
  assert.equal(await toastCount(), toasts);
  assert.equal(await modalOpen(), false);
});
