// Fetch, pull and push from the toolbar, tags and branches on remotes, the fetch on opening and
// the remotes editor, against real repositories with local remotes and a loopback HTTP remote.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { localMode, textOf } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';
import { lastToast, recordToasts } from './harness/toasts.mjs';

let ui;
let page;
let forbidden;
let forbiddenUrl;
let folder;
const daemons = [];

// `git daemon` on loopback serving the bare repositories under `base`, pushes allowed.
async function startGitDaemon(base) {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  const daemon = spawn('git', [
    'daemon', '--reuseaddr', '--export-all', '--enable=receive-pack', `--base-path=${base}`,
    '--listen=127.0.0.1', `--port=${port}`, base,
  ], { stdio: 'ignore' });
  daemons.push(daemon);
  for (let attempt = 0; attempt < 200; attempt++) {
    const ready = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ready) return port;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('git daemon did not start');
}

// A bare origin seeded with one commit, and a clone of it tracking origin/main.
function makeRemotesFixture(name) {
  const base = path.join(folder, name);
  const seed = makeRepo(path.join(base, 'seed'), {
    commits: [{ message: 'Initial commit', files: { 'README.md': '# Demo\n', 'notes.txt': 'one\n' } }],
  });
  const origin = path.join(base, 'origin.git');
  git(base, 'clone', '-q', '--bare', seed, origin);
  const work = path.join(base, 'work');
  git(base, 'clone', '-q', origin, work);
  return { base, seed, origin, work };
}

// Commits `files` in a fresh clone of `origin` and pushes them there.
function commitToOrigin(fixture, message, files) {
  const other = path.join(fixture.base, 'other-' + Date.now() + Math.random().toString(16).slice(2));
  git(fixture.base, 'clone', '-q', fixture.origin, other);
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(other, file), text);
  git(other, 'commit', '-qam', message);
  git(other, 'push', '-q', 'origin', 'HEAD:main');
}

function commitLocally(repo, message, files) {
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(repo, file), text);
  git(repo, 'commit', '-qam', message);
}

async function open(repoPath, settings) {
  await page.evaluate((value) => {
    if (value === undefined) localStorage.removeItem('tolv-settings');
    else localStorage.setItem('tolv-settings', JSON.stringify(value));
  }, settings);
  await page.evaluate((p) => openRepo(p), repoPath);
  await ui.settle(page);
}

async function run(code, ...args) {
  await page.evaluate(code, ...args);
  await ui.settle(page);
}

// The last status message, read from the record: on a busy machine the bar may be back at "Ready".
const message = () => lastToast(page);
const sentCount = (cmd) => ui.host.sentArgs(cmd).length;
const menuItems = (id) => page.$$eval(`#${id} .tb-dropdown-item`, (items) => items.map((i) => ({ text: i.textContent, disabled: i.disabled })));

before(async () => {
  ui = await UiSession.start();
  folder = ui.folder('sync');
  forbidden = http.createServer((request, response) => {
    response.writeHead(403, { 'Content-Type': 'text/plain' });
    response.end('forbidden');
  });
  await new Promise((resolve) => forbidden.listen(0, '127.0.0.1', resolve));
  forbiddenUrl = `http://127.0.0.1:${forbidden.address().port}/team/repo.git`;
  page = await ui.openPage({ storage: localMode });
  await recordToasts(page);
});
after(async () => {
  await ui.stop();
  forbidden.close();
  for (const daemon of daemons) daemon.kill();
});

describe('fetch menus', () => {
  test('without remotes both menus say so, Fetch refuses and nothing is fetched on opening', async () => {
    const lonely = makeRepo(path.join(folder, 'lonely'));
    const fetches = sentCount('fetch');
    await open(lonely);
    assert.equal(sentCount('fetch'), fetches);
    assert.deepEqual(await menuItems('fetch-remote-actions'), [{ text: 'No remotes configured', disabled: true }]);
    assert.deepEqual(await menuItems('push-remote-actions'), [{ text: 'No remotes configured', disabled: true }]);
    await run(() => document.getElementById('btn-fetch').click());
    assert.equal(await message(), 'This repository has no remotes configured');
    assert.equal(sentCount('fetch'), fetches);
  });

  test('opening fetches all remotes unless the settings turn it off', async () => {
    const fixture = makeRemotesFixture('auto');
    await open(fixture.work);
    assert.equal(await message(), 'Auto-fetch complete');
    assert.deepEqual(ui.host.sentArgs('fetch').at(-1), { remoteName: null, expectedRepo: fixture.work });

    const fetches = sentCount('fetch');
    await open(fixture.work, { autoFetch: false });
    assert.equal(sentCount('fetch'), fetches);
    assert.match(await message(), /^Loaded /);
  });

  test('Fetch takes origin before other remotes, and the menus list each remote', async () => {
    const fixture = makeRemotesFixture('default');
    const upstream = makeRemotesFixture('default-upstream');
    git(fixture.work, 'remote', 'add', 'upstream', upstream.origin);
    git(fixture.work, 'remote', 'rename', 'origin', 'zz-temp');
    git(fixture.work, 'remote', 'rename', 'zz-temp', 'origin');
    await open(fixture.work, { autoFetch: false });
    const texts = (await menuItems('fetch-remote-actions')).map((item) => item.text).sort();
    assert.deepEqual(texts, [
      'Fetch origin', 'Fetch origin and Prune Deleted Branches', 'Fetch upstream', 'Fetch upstream and Prune Deleted Branches',
    ]);
    assert.deepEqual((await menuItems('push-remote-actions')).map((item) => item.text).sort(), ['Push to origin', 'Push to upstream']);

    commitToOrigin(fixture, 'Remote work', { 'notes.txt': 'two\n' });
    await run(() => document.getElementById('btn-fetch').click());
    assert.deepEqual(ui.host.sentArgs('fetch').at(-1), { remoteName: 'origin', prune: false, expectedRepo: fixture.work });
    assert.equal(await message(), 'Fetched from origin');
    assert.equal(git(fixture.work, 'rev-parse', 'origin/main'), git(fixture.origin, 'rev-parse', 'main'));

    await run(() => document.querySelector('#fetch-remote-actions [data-fetch-remote="upstream"][data-prune="true"] span').click());
    assert.deepEqual(ui.host.sentArgs('fetch').at(-1), { remoteName: 'upstream', prune: true, expectedRepo: fixture.work });
    assert.equal(await message(), 'Fetched from upstream and pruned stale branches');

    await run(() => document.getElementById('btn-fetch-all').click());
    assert.deepEqual(ui.host.sentArgs('fetch').at(-1), { remoteName: null, prune: false, expectedRepo: fixture.work });
    assert.equal(await message(), 'Fetched all remotes');
  });

  test('one failing remote of two reports the partial fetch and runs the full refresh', async () => {
    const fixture = makeRemotesFixture('partial');
    git(fixture.work, 'remote', 'add', 'broken', forbiddenUrl);
    await open(fixture.work, { autoFetch: false });
    // The full refresh reloads the team view while its panel is open.
    await run(() => document.getElementById('panel-team').classList.remove('collapsed'));
    const teamLoads = sentCount('get_team_metrics');
    const error = await page.evaluate(() => invoke('fetch', { remoteName: null }).then(() => null, (e) => String(e)));
    await run(() => gitFetchAll(false));
    assert.equal(await message(), 'Some remotes failed, but successful updates were refreshed. ' + error);
    assert.ok(error.toLowerCase().includes('successfully fetched:'), error);
    // Only the full refresh reloads the team panel.
    if (await page.evaluate(() => typeof loadTeam === 'function')) assert.ok(sentCount('get_team_metrics') > teamLoads);
    await run(() => document.getElementById('panel-team').classList.add('collapsed'));
  });

  test('an answer after a repository switch shows nothing and refreshes nothing', async () => {
    const fixture = makeRemotesFixture('stale');
    await open(fixture.work, { autoFetch: false });
    await run(() => toast('before'));
    const sentBefore = ui.host.sent.length;
    await run(() => {
      gitFetch('origin', false);
      S.repo = '/somewhere/else';
    });
    assert.equal(await message(), 'before');
    assert.deepEqual(ui.host.sent.slice(sentBefore).map((request) => request.cmd), ['fetch']);
    await page.evaluate((p) => { S.repo = p; }, fixture.work);
  });
});

describe('pull', () => {
  test('the configured pull integrates the upstream', async () => {
    const fixture = makeRemotesFixture('pull-ok');
    await open(fixture.work, { autoFetch: false });
    commitToOrigin(fixture, 'Remote work', { 'notes.txt': 'two\n' });
    await run(() => document.getElementById('btn-pull').click());
    assert.deepEqual(ui.host.sentArgs('pull').at(-1), { rebase: false, ffOnly: false, useConfig: true, expectedRepo: fixture.work });
    assert.equal(await message(), 'Pull complete');
    assert.equal(git(fixture.work, 'rev-parse', 'HEAD'), git(fixture.origin, 'rev-parse', 'main'));
  });

  test('a 403 from the HTTP remote shows the authentication hint', async () => {
    const fixture = makeRemotesFixture('pull-403');
    git(fixture.work, 'remote', 'set-url', 'origin', forbiddenUrl);
    await open(fixture.work, { autoFetch: false });
    await run(() => gitPull());
    assert.equal(await message(), "Pull authentication failed. Check this remote's Git credential helper or SSH agent settings.");
  });

  test('a conflicting pull says so, and a diverged fast-forward-only pull asks for merge or rebase', async () => {
    const fixture = makeRemotesFixture('pull-conflict');
    await open(fixture.work, { autoFetch: false });
    commitToOrigin(fixture, 'Remote edit', { 'notes.txt': 'remote\n' });
    commitLocally(fixture.work, 'Local edit', { 'notes.txt': 'local\n' });
    await run(() => document.getElementById('btn-pull-ff-only').click());
    assert.deepEqual(ui.host.sentArgs('pull').at(-1), { ffOnly: true, useConfig: false, expectedRepo: fixture.work });
    assert.equal(await message(), 'Pull failed: Cannot fast-forward. Try merge or rebase.');

    await run(() => gitPull());
    assert.equal(await message(), 'Pull failed: Merge conflicts detected');
    assert.match(git(fixture.work, 'status', '--porcelain'), /^UU notes\.txt/m);
  });

  test('a pull on a branch without an upstream says so and fetches nothing', async () => {
    const fixture = makeRemotesFixture('pull-no-upstream');
    git(fixture.work, 'checkout', '-q', '-b', 'loose', '--no-track');
    await open(fixture.work, { autoFetch: false });
    await run(() => gitPull());
    assert.equal(await message(), 'Pull failed: The current branch has no upstream. Set an upstream, then pull again.');
    assert.equal(fs.existsSync(path.join(fixture.work, '.git/FETCH_HEAD')), false);
  });

  test('an interactive pull configuration on a branch that is not behind is already up to date', async () => {
    const fixture = makeRemotesFixture('pull-interactive');
    git(fixture.work, 'config', 'pull.rebase', 'interactive');
    git(fixture.work, 'remote', 'add', 'origin-mirror', fixture.origin);
    await open(fixture.work, { autoFetch: false });
    await page.evaluate(() => {
      S.branches = [
        { name: 'main', full_name: 'refs/heads/main', is_remote: false, is_head: true, upstream: 'origin/main', behind: 0 },
      ];
    });
    const fetches = sentCount('fetch');
    page.dialogAnswers.push({ accept: true });
    await run(() => gitPull());
    assert.equal(
      page.dialogs.at(-1).message,
      'Fetch the upstream remote if applicable, then open the rebase todo editor for main against origin/main? Applying the todo rewrites local commits.',
    );
    assert.deepEqual(ui.host.sentArgs('fetch').slice(fetches), [{ remoteName: 'origin', prune: false, expectedRepo: fixture.work }]);
    assert.equal(await message(), 'Already up to date');
  });
});

describe('interactive pull', () => {
  const rows = () => page.$$eval('#rebase-todo-list .rebase-todo-row', (items) => items.map((item) => item.dataset.hash));
  const row = (hash) => page.locator(`#rebase-todo-list .rebase-todo-row[data-hash="${hash}"]`);
  const editorOpen = () => page.locator('#modal-rebase-todo').evaluate((modal) => modal.classList.contains('open'));
  const history = (repo) => git(repo, 'log', '--format=%T %an <%ae> %ad %s', 'main');

  // A clone with pull.rebase=interactive and two commits of its own, and a remote edit it lacks;
  // `copy` is the same clone for `git` to rebase.
  function behindAndAhead(name) {
    const fixture = makeRemotesFixture(name);
    git(fixture.work, 'config', 'pull.rebase', 'interactive');
    commitToOrigin(fixture, 'Remote edit', { 'notes.txt': 'remote\n' });
    commitLocally(fixture.work, 'Local one', { 'README.md': 'local one\n' });
    fs.writeFileSync(path.join(fixture.work, 'extra.txt'), 'extra\n');
    git(fixture.work, 'add', 'extra.txt');
    git(fixture.work, 'commit', '-qm', 'Local two');
    fixture.copy = path.join(fixture.base, 'copy');
    fs.cpSync(fixture.work, fixture.copy, { recursive: true });
    return fixture;
  }

  test('Pull opens the editor on the branch own commits and the applied plan lands on the upstream as git does', async () => {
    const fixture = behindAndAhead('pull-interactive-behind');
    const [one, two] = git(fixture.work, 'log', '--reverse', '--format=%H', 'origin/main..main').split('\n');
    const base = git(fixture.work, 'rev-parse', 'origin/main');
    await open(fixture.work, { autoFetch: false });
    page.dialogAnswers.push({ accept: true });
    await run(() => gitPull());
    const onto = git(fixture.work, 'rev-parse', 'origin/main');
    assert.notEqual(onto, base);
    assert.deepEqual(ui.host.sentArgs('get_rebase_todo').at(-1), { baseCommit: base, ontoCommit: onto, expectedRepo: fixture.work });
    assert.equal(await editorOpen(), true);
    assert.deepEqual(await rows(), [one, two]);
    assert.match(await textOf(page, 'rebase-todo-help'), new RegExp('^Base ' + onto.slice(0, 7) + '\\. '));

    await row(two).locator('[data-move="up"]').click();
    await row(one).locator('.rebase-action').selectOption('reword');
    await row(one).locator('.rebase-reword').fill('Local one, reworded');
    page.dialogAnswers.push({ accept: true });
    await page.locator('#btn-apply-rebase').click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('interactive_rebase').at(-1), {
      baseCommit: base,
      operations: [
        { commit_hash: two, action: 'pick', message: null },
        { commit_hash: one, action: 'reword', message: 'Local one, reworded' },
      ],
      expectedBranch: 'refs/heads/main',
      expectedHead: two,
      expectedRepo: fixture.work,
      ontoCommit: onto,
    });
    assert.equal(await message(), 'Interactive rebase complete');
    assert.equal(await editorOpen(), false);

    // `git rebase -i` with the same plan.
    git(fixture.copy, 'fetch', '-q', 'origin');
    const plan = path.join(fixture.base, 'plan');
    fs.writeFileSync(plan, `pick ${two}\nreword ${one}\n`);
    const editor = path.join(fixture.base, 'editor.sh');
    fs.writeFileSync(editor, '#!/bin/sh\nprintf "Local one, reworded\\n" > "$1"\n');
    fs.chmodSync(editor, 0o755);
    assert.deepEqual(git(fixture.work, 'log', '--format=%s', 'main').split('\n'),
      ['Local one, reworded', 'Local two', 'Remote edit', 'Initial commit']);
    git(fixture.copy, '-c', `sequence.editor=cp ${plan}`, '-c', `core.editor=${editor}`, 'rebase', '-q', '-i', 'origin/main');
    assert.equal(history(fixture.work), history(fixture.copy));
    assert.equal(git(fixture.work, 'rev-list', '--left-right', '--count', 'main...origin/main'), '2\t0');
  });

  test('a branch behind with no commits of its own is moved onto the upstream without the editor', async () => {
    const fixture = makeRemotesFixture('pull-interactive-ff');
    git(fixture.work, 'config', 'pull.rebase', 'interactive');
    commitToOrigin(fixture, 'Remote edit', { 'notes.txt': 'remote\n' });
    await open(fixture.work, { autoFetch: false });
    const rebases = sentCount('interactive_rebase');
    page.dialogAnswers.push({ accept: true });
    await run(() => gitPull());
    assert.equal(sentCount('interactive_rebase'), rebases + 1);
    assert.deepEqual(ui.host.sentArgs('interactive_rebase').at(-1).operations, []);
    assert.equal(await editorOpen(), false);
    assert.equal(await message(), 'Interactive rebase complete');
    assert.equal(git(fixture.work, 'rev-parse', 'main'), git(fixture.work, 'rev-parse', 'origin/main'));
    assert.equal(git(fixture.work, 'symbolic-ref', 'HEAD'), 'refs/heads/main');
    assert.equal(git(fixture.work, 'status', '--porcelain'), '');
  });
});

describe('push', () => {
  test('a declined force push sends nothing; a plain push publishes the branch', async () => {
    const fixture = makeRemotesFixture('push');
    await open(fixture.work, { autoFetch: false });
    const pushes = sentCount('push');
    page.dialogAnswers.push({ accept: false });
    await run(() => document.getElementById('btn-push-force').click());
    assert.deepEqual(page.dialogs.at(-1), {
      type: 'confirm',
      message: 'Force push to the configured upstream? This rewrites remote history.',
    });
    assert.equal(sentCount('push'), pushes);

    commitLocally(fixture.work, 'Local work', { 'notes.txt': 'local\n' });
    await run(() => document.getElementById('btn-push').click());
    assert.deepEqual(ui.host.sentArgs('push').at(-1), {
      remoteName: null, refspec: null, force: false, forceWithLease: false, expectedRepo: fixture.work,
    });
    assert.equal(await message(), 'Push complete');
    assert.equal(git(fixture.origin, 'rev-parse', 'main'), git(fixture.work, 'rev-parse', 'HEAD'));
  });

  test('a refusal by the remote shows the guidance, a lease rejection the command text unchanged', async () => {
    const fixture = makeRemotesFixture('push-rejected');
    const hook = path.join(fixture.origin, 'hooks', 'pre-receive');
    fs.writeFileSync(hook, '#!/bin/sh\necho refused by policy >&2\nexit 1\n');
    fs.chmodSync(hook, 0o755);
    const port = await startGitDaemon(fixture.base);
    git(fixture.work, 'remote', 'set-url', 'origin', `git://127.0.0.1:${port}/origin.git`);
    await open(fixture.work, { autoFetch: false });
    commitLocally(fixture.work, 'Fast-forward work', { 'README.md': 'refused\n' });
    await run(() => gitPush());
    assert.equal(
      await message(),
      'Push rejected. Fetch and integrate the remote changes, or use Force Push only if you intend to rewrite remote history.',
    );
    assert.notEqual(git(fixture.origin, 'rev-parse', 'main'), git(fixture.work, 'rev-parse', 'HEAD'));
  });

  test('a lease rejection shows the command text unchanged', async () => {
    const fixture = makeRemotesFixture('push-lease');
    await open(fixture.work, { autoFetch: false });
    commitToOrigin(fixture, 'Remote edit', { 'notes.txt': 'remote\n' });
    commitLocally(fixture.work, 'Local edit', { 'README.md': 'local\n' });
    git(fixture.work, 'fetch', '-q');
    commitToOrigin(fixture, 'Another remote edit', { 'notes.txt': 'remote 2\n' });

    const leaseError = await page.evaluate(() =>
      invoke('push', { remoteName: null, refspec: null, force: false, forceWithLease: true }).then(() => null, (e) => String(e)));
    assert.ok(leaseError.toLowerCase().includes('force-with-lease rejected'), leaseError);
    page.dialogAnswers.push({ accept: true });
    await run(() => document.getElementById('btn-push-force-lease').click());
    assert.equal(await message(), leaseError);
  });

  test('all tags are pushed', async () => {
    const fixture = makeRemotesFixture('tags');
    git(fixture.work, 'tag', 'v1.0');
    await open(fixture.work, { autoFetch: false });
    await run(() => pushTags());
    assert.deepEqual(ui.host.sentArgs('push_tags').at(-1), { remoteName: null, expectedRepo: fixture.work });
    assert.equal(await message(), 'Tags pushed');
    assert.equal(git(fixture.origin, 'rev-parse', 'v1.0'), git(fixture.work, 'rev-parse', 'v1.0'));
  });

  test('a remote branch deleted on the remote but not cleaned up locally says so after a full refresh', async () => {
    const fixture = makeRemotesFixture('delete-branch');
    git(fixture.origin, 'branch', 'feature', 'main');
    git(fixture.work, 'fetch', '-q');
    // The push leaves the tracking ref to the clean-up (the fetch refspec does not map it), and a
    // lock on that ref makes the clean-up fail.
    git(fixture.work, 'config', 'remote.origin.fetch', '+refs/heads/main:refs/remotes/origin/main');
    fs.writeFileSync(path.join(fixture.work, '.git/refs/remotes/origin/feature.lock'), '');
    await open(fixture.work, { autoFetch: false });
    page.dialogAnswers.push({ accept: true });
    const branch = { name: 'origin/feature', full_name: 'refs/remotes/origin/feature', is_remote: true };
    await run((b) => deleteRemoteBranch(b), branch);
    assert.equal(
      page.dialogs.at(-1).message,
      'Delete remote branch "origin/feature"? Collaborators may have local copies, and this cannot be undone from the remote.',
    );
    assert.deepEqual(ui.host.sentArgs('delete_remote_branch').at(-1), { remoteRef: 'refs/remotes/origin/feature', expectedRepo: fixture.work });
    assert.match(await message(), /^Remote branch was deleted, but local cleanup failed: Remote branch was deleted, but/);
    assert.throws(() => git(fixture.origin, 'rev-parse', '--verify', 'refs/heads/feature'));
  });
});

describe('remote branch menu', () => {
  const remoteHeads = (fixture) => git(fixture.work, 'ls-remote', '--heads', 'origin').split('\n').map((line) => line.split('\t')[1]);
  const remoteRows = () => page.$$eval('#remote-branches .branch-item', (rows) => rows.map((row) => row.dataset.name));

  test('"Delete remote branch…" asks first, then deletes the branch on the remote and its row', async () => {
    const fixture = makeRemotesFixture('menu-delete-branch');
    git(fixture.origin, 'branch', 'feature', 'main');
    git(fixture.work, 'fetch', '-q');
    await open(fixture.work, { autoFetch: false });
    if (await page.locator('#panel-remote').evaluate((panel) => panel.classList.contains('collapsed'))) {
      await page.locator('.panel-hdr[data-panel="panel-remote"]').click();
    }
    assert.ok((await remoteRows()).includes('origin/feature'));
    const chooseDelete = async () => {
      await page.locator('#remote-branches .branch-item[data-name="origin/feature"]').click({ button: 'right' });
      await page.locator('#ctx-items .ctx-item').filter({ hasText: 'Delete remote branch…' }).click();
      await ui.settle(page);
    };

    const deletions = sentCount('delete_remote_branch');
    page.dialogAnswers.push({ accept: false });
    await chooseDelete();
    assert.equal(
      page.dialogs.at(-1).message,
      'Delete remote branch "origin/feature"? Collaborators may have local copies, and this cannot be undone from the remote.',
    );
    assert.equal(sentCount('delete_remote_branch'), deletions);
    assert.deepEqual(remoteHeads(fixture), ['refs/heads/feature', 'refs/heads/main']);

    page.dialogAnswers.push({ accept: true });
    await chooseDelete();
    assert.deepEqual(ui.host.sentArgs('delete_remote_branch').at(-1), { remoteRef: 'refs/remotes/origin/feature', expectedRepo: fixture.work });
    assert.equal(await message(), 'Deleted remote branch origin/feature');
    assert.deepEqual(remoteHeads(fixture), ['refs/heads/main']);
    assert.throws(() => git(fixture.work, 'rev-parse', '--verify', '-q', 'refs/remotes/origin/feature'));
    assert.deepEqual((await remoteRows()).filter((name) => name !== 'origin/HEAD'), ['origin/main']);
  });
});

describe('remotes editor', () => {
  const openEditor = async () => {
    await page.locator('#btn-settings').click();
    await page.locator('.settings-tab[data-tab="git"]').click();
    await ui.settle(page);
  };
  const closeEditor = () => page.keyboard.press('Escape');
  const rows = () =>
    page.$$eval('#remote-settings-list .remote-row', (items) =>
      items.map((row) => ({
        text: row.querySelector('.remote-row-info').innerText.split('\n'),
        actions: [...row.querySelectorAll('button')].map((b) => b.textContent),
      })));
  const listText = () => page.locator('#remote-settings-list').innerText();

  test('with no repository the editor asks for one and Add Remote is disabled', async () => {
    await page.evaluate(() => { S.repo = null; });
    await openEditor();
    assert.equal(await listText(), 'Open a repository to manage remotes.');
    assert.equal(await page.locator('#btn-add-remote').isDisabled(), true);
    await closeEditor();
  });

  test('adding needs both values, then lists the remote', async () => {
    const lonely = makeRepo(path.join(folder, 'editor-lonely'));
    await open(lonely, { autoFetch: false });
    await openEditor();
    assert.equal(await listText(), 'No remotes configured.');
    const adds = sentCount('add_remote');
    await page.locator('#remote-name-input').fill('origin');
    await page.locator('#remote-url-input').fill('   ');
    await page.locator('#btn-add-remote').click();
    assert.equal(await message(), 'Enter both a remote name and URL');
    assert.equal(sentCount('add_remote'), adds);

    const origin = path.join(folder, 'editor-origin.git');
    git(folder, 'init', '-q', '--bare', origin);
    await page.locator('#remote-url-input').fill(' ' + origin + ' ');
    await page.locator('#btn-add-remote').click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('add_remote').at(-1), { name: 'origin', url: origin, expectedRepo: lonely });
    assert.equal(await message(), 'Added remote origin');
    assert.equal(git(lonely, 'remote', 'get-url', 'origin'), origin);
    assert.deepEqual(await rows(), [{ text: ['origin', origin], actions: ['Rename', 'Change URL', 'Set Push URL', 'Remove'] }]);
    assert.equal(await page.locator('#remote-name-input').inputValue(), '');
    await closeEditor();
  });

  test('Add Remote frees its fields at the click; a failure gives them back only while they are still empty', async () => {
    const repo = makeRepo(path.join(folder, 'editor-refused'));
    git(repo, 'remote', 'add', 'origin', path.join(folder, 'elsewhere.git'));
    await open(repo, { autoFetch: false });
    await openEditor();
    const fields = () => page.evaluate(() => [
      document.getElementById('remote-name-input').value, document.getElementById('remote-url-input').value,
    ]);
    // "origin" exists already: the back end refuses it. Each case types into the fields (or not)
    // after the click, before the answer.
    const cases = [
      { name: 'nothing typed since', typed: null, after: ['origin', '/srv/one.git'] },
      { name: 'the next remote typed', typed: 'upstream', after: ['upstream', ''] },
    ];
    for (const c of cases) {
      const state = await page.evaluate(async (typed) => {
        document.getElementById('remote-name-input').value = 'origin';
        document.getElementById('remote-url-input').value = '/srv/one.git';
        const adding = addRemoteFromSettings();
        const atClick = [document.getElementById('remote-name-input').value, document.getElementById('remote-url-input').value];
        if (typed !== null) document.getElementById('remote-name-input').value = typed;
        await adding;
        return atClick;
      }, c.typed);
      assert.deepEqual(state, ['', ''], c.name);
      assert.deepEqual(await fields(), c.after, c.name);
      assert.match(await message(), /^Failed to add remote: /, c.name);
    }
    await page.evaluate(() => {
      document.getElementById('remote-name-input').value = '';
      document.getElementById('remote-url-input').value = '';
    });
    await closeEditor();
  });

  test('a masked scp-like push URL is never stored; an empty entry clears the override', async () => {
    const fixture = makeRemotesFixture('editor-push');
    git(fixture.work, 'config', 'remote.origin.pushurl', 'git@h.example:o/r.git');
    await open(fixture.work, { autoFetch: false });
    await openEditor();
    assert.deepEqual(await rows(), [{
      text: ['origin', fixture.origin, 'Push: ***@h.example:o/r.git'],
      actions: ['Rename', 'Change URL', 'Change Push URL', 'Remove'],
    }]);
    const defaults = [];
    page.on('dialog', (dialog) => defaults.push(dialog.defaultValue()));
    const changes = sentCount('set_remote_push_url');

    page.dialogAnswers.push({ accept: true, text: '***@h.example:o/r.git' });
    await page.locator('#remote-settings-list button', { hasText: 'Change Push URL' }).click();
    await ui.settle(page);
    assert.equal(defaults.at(-1), '***@h.example:o/r.git');
    assert.equal(sentCount('set_remote_push_url'), changes);
    assert.equal(git(fixture.work, 'config', 'remote.origin.pushurl'), 'git@h.example:o/r.git');
    assert.equal(await message(), 'Push URL for origin left unchanged');

    page.dialogAnswers.push({ accept: true, text: ' git@h.example:o/other.git ' });
    await page.locator('#remote-settings-list button', { hasText: 'Change Push URL' }).click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('set_remote_push_url').at(-1), { name: 'origin', url: 'git@h.example:o/other.git', expectedRepo: fixture.work });
    assert.equal(git(fixture.work, 'config', 'remote.origin.pushurl'), 'git@h.example:o/other.git');
    assert.equal(await message(), 'Updated origin push URL');

    page.dialogAnswers.push({ accept: true, text: '' });
    await page.locator('#remote-settings-list button', { hasText: 'Change Push URL' }).click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('set_remote_push_url').at(-1), { name: 'origin', url: null, expectedRepo: fixture.work });
    assert.equal(await message(), 'Push URL override cleared for origin');
    assert.throws(() => git(fixture.work, 'config', 'remote.origin.pushurl'));
    await closeEditor();
  });

  test('a rename with refspecs that need attention reports them although it happened', async () => {
    const fixture = makeRemotesFixture('editor-rename');
    git(fixture.work, 'config', '--add', 'remote.origin.fetch', '+refs/heads/main:refs/custom/main');
    await open(fixture.work, { autoFetch: false });
    await openEditor();
    const renames = sentCount('rename_remote');
    page.dialogAnswers.push({ accept: true, text: 'origin' });
    await page.locator('#remote-settings-list button', { hasText: 'Rename' }).click();
    await ui.settle(page);
    assert.equal(sentCount('rename_remote'), renames);

    page.dialogAnswers.push({ accept: true, text: ' upstream ' });
    await page.locator('#remote-settings-list button', { hasText: 'Rename' }).click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('rename_remote').at(-1), { oldName: 'origin', newName: 'upstream', expectedRepo: fixture.work });
    assert.equal(git(fixture.work, 'remote'), 'upstream');
    assert.match(await message(), /^Renamed remote origin to upstream, but some refspecs need attention: .+/);
    await closeEditor();
  });
});
