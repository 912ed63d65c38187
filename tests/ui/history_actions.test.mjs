// History actions called as the commit menu and the toolbar call them: checkout, reset, undo,
// branch and tag at a commit, and reflog recovery.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { clickTab, withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { lastToast, recordToasts, toastCount } from './harness/toasts.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
const repos = {};
before(async () => {
  ui = await UiSession.start();
  const folder = ui.folder('repos');
  const commits = (count) =>
    Array.from({ length: count }, (_, i) => ({ message: `Commit ${i + 1}`, files: { 'notes.txt': `line ${i + 1}\n` } }));
  for (const [name, count] of [['checkout', 3], ['reset', 3], ['undo', 2], ['reflog', 31], ['other', 1]]) {
    repos[name] = { name, path: makeRepo(path.join(folder, name), { commits: commits(count) }) };
  }
  page = await ui.openPage({ storage: withSavedRepos(Object.values(repos)) });
  await recordToasts(page);
});
after(() => ui.stop());

const answer = (...texts) => {
  for (const text of texts) page.dialogAnswers.push(text === null ? { accept: false } : { accept: true, text });
};
const head = (repo) => git(repo.path, 'rev-parse', 'HEAD');
const message = () => lastToast(page);
const progressHidden = () => page.locator('#sb-progress').evaluate((bar) => bar.classList.contains('hidden'));

// Runs a page action to its end, e.g. act('checkoutCommit', id).
async function act(name, ...args) {
  await page.evaluate(([fn, values]) => window[fn](...values), [name, args]);
  await ui.settle(page);
}

test('checkout asks first, detaches HEAD at the commit and reports its short id', async () => {
  const repo = repos.checkout;
  await clickTab(ui, page, repo.path);
  const target = git(repo.path, 'rev-parse', 'HEAD~1');

  answer(null);
  await act('checkoutCommit', target);
  assert.equal(page.dialogs.at(-1).message, 'Checkout this commit? This will detach HEAD.');
  assert.equal(ui.host.sentArgs('checkout_commit').length, 0);

  answer('');
  await act('checkoutCommit', { hash: target });
  assert.deepEqual(ui.host.sentArgs('checkout_commit'), [{ hash: target, expectedRepo: repo.path }]);
  assert.equal(head(repo), target);
  assert.equal(git(repo.path, 'rev-parse', '--abbrev-ref', 'HEAD'), 'HEAD');
  assert.equal(await message(), 'Checked out ' + target.slice(0, 7));
  assert.equal(await progressHidden(), true);
});

test('reset takes " HARD " after the extra confirmation and refuses other words', async () => {
  const repo = repos.reset;
  await clickTab(ui, page, repo.path);
  const target = git(repo.path, 'rev-parse', 'HEAD~2');

  answer('keep');
  await act('resetToCommit', target);
  assert.equal(await message(), 'Choose soft, mixed, or hard reset');
  assert.equal(ui.host.sentArgs('reset').length, 0);

  const dialogsBefore = page.dialogs.length;
  answer(' HARD ', null);
  await act('resetToCommit', target);
  assert.deepEqual(page.dialogs.slice(dialogsBefore).map((dialog) => dialog.type), ['prompt', 'confirm']);
  assert.match(page.dialogs.at(-1).message, /^Hard reset moves HEAD and discards staged/);
  assert.equal(ui.host.sentArgs('reset').length, 0);

  answer(' HARD ', '');
  await act('resetToCommit', target);
  assert.deepEqual(ui.host.sentArgs('reset'), [{ commit: target, mode: 'hard', expectedRepo: repo.path }]);
  assert.equal(head(repo), target);
  assert.equal(await message(), `Reset current branch to ${target.slice(0, 7)} (hard)`);
});

test('undo last commit moves the branch to its parent and keeps the changes unstaged', async () => {
  const repo = repos.undo;
  await clickTab(ui, page, repo.path);
  const parent = git(repo.path, 'rev-parse', 'HEAD~1');
  answer('');
  await act('undoLastCommit', repo.path);
  assert.equal(page.dialogs.at(-1).message, 'Undo the last commit? Changes are kept in the working directory (mixed reset).');
  assert.deepEqual(ui.host.sentArgs('reset_to_parent'), [{ n: 1, mode: 'mixed', expectedRepo: repo.path }]);
  assert.equal(head(repo), parent);
  assert.equal(git(repo.path, 'status', '--porcelain'), 'M notes.txt');
  assert.equal(await message(), 'Last commit undone (changes kept unstaged)');
});

test('a branch at a commit is created with the trimmed name; a tag name is sent as typed', async () => {
  const repo = repos.undo;
  const target = head(repo);
  answer('  topic  ');
  await act('createBranchAtCommit', target, repo.path);
  assert.equal(git(repo.path, 'rev-parse', 'topic'), target);
  assert.equal(await message(), `Created branch topic at ${target.slice(0, 7)}`);

  answer(' spaced ');
  await act('createTagAtCommit', target, repo.path);
  assert.deepEqual(ui.host.sentArgs('create_lightweight_tag').at(-1), {
    name: ' spaced ',
    target,
    expectedRepo: repo.path,
  });
  assert.equal(await message(), 'Tag failed: Invalid tag name');
  assert.equal(await progressHidden(), true);
});

test('reflog recovery refuses 0 and recovers the chosen entry as recovery/ and 8 digits', async () => {
  const repo = repos.reflog;
  await clickTab(ui, page, repo.path);
  const defaults = [];
  const recordDefault = (dialog) => defaults.push(dialog.defaultValue());
  page.on('dialog', recordDefault);
  try {
    answer('0');
    await page.locator('#btn-show-reflog').click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('get_reflog').at(-1), { limit: 30, expectedRepo: repo.path });
    const listing = page.dialogs.at(-1).message.split('\n');
    assert.equal(listing[0], 'HEAD reflog (newest first). Choose an entry number to recover as a new local branch:');
    assert.equal(listing[1], '');
    assert.equal(listing.length, 32);
    assert.match(listing[2], new RegExp(`^1\\. .+ ${head(repo).slice(0, 8)} commit: Commit 31$`));
    assert.equal(await message(), 'Choose an entry number from 1 to 30.');
    assert.equal(await progressHidden(), true);

    const entry = git(repo.path, 'rev-parse', 'HEAD@{2}');
    const id8 = entry.slice(0, 8);
    answer('3', `recovery/${id8}`);
    defaults.length = 0;
    await page.locator('#btn-show-reflog').click();
    await ui.settle(page);
    assert.deepEqual(defaults, ['1', `recovery/${id8}`]);
    assert.equal(page.dialogs.at(-1).message, `Create a recovery branch at ${id8}:`);
    assert.match(defaults[1], /^recovery\/[0-9a-f]{8}$/);
    assert.equal(git(repo.path, 'rev-parse', `recovery/${id8}`), entry);
    assert.equal(await message(), `Recovered ${id8} as recovery/${id8}`);

    // A cancelled name prompt creates nothing and says nothing.
    const branches = git(repo.path, 'branch', '--list');
    const created = ui.host.sentArgs('create_branch_at').length;
    answer('2', null);
    await page.locator('#btn-show-reflog').click();
    await ui.settle(page);
    assert.equal(ui.host.sentArgs('create_branch_at').length, created);
    assert.equal(git(repo.path, 'branch', '--list'), branches);
    assert.equal(await progressHidden(), true);
  } finally {
    page.off('dialog', recordDefault);
  }
});

test('a repository switch while a dialog is open makes the action stop silently', async () => {
  const repo = repos.checkout;
  await clickTab(ui, page, repo.path);
  const before = head(repo);
  const target = git(repo.path, 'rev-parse', 'HEAD~1');
  const sent = ui.host.sent.length;
  const toasts = await toastCount(page);
  // The dialogs stand for the user opening another repository before answering.
  await page.evaluate(
    async ([id, other]) => {
      const repo = S.repo;
      const saved = { confirm: window.confirm, prompt: window.prompt };
      const switchThenAnswer = (reply) => () => {
        S.repo = other;
        return reply;
      };
      window.confirm = switchThenAnswer(true);
      window.prompt = switchThenAnswer('hard');
      try {
        for (const run of [() => checkoutCommit(id), () => resetToCommit(id), () => undoLastCommit()]) {
          S.repo = repo;
          await run();
        }
      } finally {
        window.confirm = saved.confirm;
        window.prompt = saved.prompt;
        S.repo = repo;
      }
    },
    [target, repos.other.path],
  );
  await ui.settle(page);
  assert.equal(await toastCount(page), toasts);
  assert.equal(ui.host.sent.length, sent);
  assert.equal(await progressHidden(), true);
  assert.equal(head(repo), before);
});

test('the commit menu offers "Undo last commit" only on the HEAD commit', async () => {
  const repo = repos.reflog;
  await clickTab(ui, page, repo.path);
  const menuFor = (index) =>
    page.evaluate((head) => {
      const commit = S.commits.find((c) => (c.is_head === true) === head);
      showCommitContextMenu(new MouseEvent('contextmenu', { clientX: 120, clientY: 120, cancelable: true }), commit);
      const labels = [...document.querySelectorAll('#ctx-items .ctx-item')].map((item) => item.textContent);
      hideContextMenu();
      return { labels, head: commit.is_head === true };
    }, index);
  await page.waitForFunction(() => Array.isArray(S.commits) && S.commits.length > 1);
  const headMenu = await menuFor(true);
  const olderMenu = await menuFor(false);
  assert.equal(headMenu.head, true);
  assert.deepEqual(headMenu.labels, ['Cherry-pick', 'Revert', 'Create branch at this commit…',
    'Reset current branch to this commit…', 'Checkout commit', 'Create tag here', 'Undo last commit']);
  assert.deepEqual(olderMenu.labels, ['Cherry-pick', 'Revert', 'Create branch at this commit…',
    'Reset current branch to this commit…', 'Interactive rebase onto this commit…', 'Checkout commit',
    'Create tag here']);
});
