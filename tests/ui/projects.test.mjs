// Project pages: opening, initialising and cloning, the saved repositories, the reaction to real
// "file-changes" events, clone progress and the foreground refresh.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { localMode, makeRepos, withSavedRepos } from './harness/page-helpers.mjs';
import { callsOf, clearCalls, deliver, recordCalls, recordPageLoads, recordToasts, sleep, toastsOf } from './harness/recorders.mjs';
import { makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
// The folder the command host's folder dialog answers with.
let picked;
before(async () => {
  picked = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-picked-')), 'picked');
  ui = await UiSession.start({ env: { TOLV_HOST_PICK_FOLDER: picked } });
});
after(async () => {
  await ui.stop();
  fs.rmSync(path.dirname(picked), { recursive: true, force: true });
});

const openRepoIn = async (page, repoPath) => {
  const opened = await page.evaluate((p) => openRepo(p), repoPath);
  await ui.settle(page);
  return opened;
};

const storedRepos = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tolv-repos')));

// The host's pool threads start in any order: the later open must win whichever starts first, so
// the pair is sent many times over.
test('of two quick opens only the later is applied and announced, every time', async () => {
  const [alpha, beta] = makeRepos(ui, 'quick', ['alpha', 'beta']);
  const page = await ui.openPage({ storage: localMode });
  await recordToasts(page);
  for (let round = 0; round < 30; round += 1) {
    const [earlier, later] = round % 2 ? [beta, alpha] : [alpha, beta];
    await page.evaluate(() => { window.__toasts.length = 0; });
    const answers = await page.evaluate(([a, b]) => Promise.all([openRepo(a), openRepo(b)]), [earlier.path, later.path]);
    await ui.settle(page);
    assert.deepEqual(answers, [false, true], 'round ' + round);
    assert.equal(await page.evaluate(() => S.repo), later.path);
    const loaded = (await toastsOf(page)).map((t) => t.message).filter((m) => m.startsWith('Loaded '));
    assert.deepEqual(loaded, ['Loaded ' + later.name]);
    assert.equal(await page.locator('#crumb-repo').innerText(), later.name);
    assert.ok(await page.locator('#sb-progress').evaluate((bar) => bar.classList.contains('hidden')));
  }
  await ui.closePage(page);
});

test('a folder without a repository fails to open and leaves the page as it was', async () => {
  const empty = ui.folder('no-repo-here');
  const page = await ui.openPage({ storage: localMode });
  await recordToasts(page);
  assert.equal(await openRepoIn(page, empty), false);
  assert.equal(await page.evaluate(() => S.repo), null);
  const [shown] = await toastsOf(page);
  assert.ok(shown.isError && shown.message.startsWith('Failed to open: '), shown.message);
  assert.equal(await storedRepos(page), null);
  await ui.closePage(page);
});

// A folder named in Latin-1 ("caf" and the byte 0xE9) is named to the page by its bytes, the byte
// as the lone surrogate U+DCE9, which the page shows as U+FFFD and sends back with every command.
// An answer that never comes (a request the host could not read) fails it rather than holding the run.
test('a repository in a folder whose name is not UTF-8 opens in a tab showing its name, and its views load', { timeout: 300_000 }, async () => {
  const parent = ui.folder('latin1');
  const made = makeRepo(path.join(parent, 'made'), { commits: [{ message: 'Initial', files: { 'a.txt': 'one\n' } }] });
  fs.writeFileSync(path.join(made, 'a.txt'), 'two\n');
  fs.renameSync(made, Buffer.concat([Buffer.from(parent + '/caf'), Buffer.from([0xe9])]));
  const page = await ui.openPage({ storage: localMode });
  await recordToasts(page);

  assert.equal(await page.evaluate((folder) => openRepo(folder + '/caf\udce9'), parent), true);
  await ui.settle(page);
  assert.deepEqual((await toastsOf(page)).filter((shown) => shown.isError), []);
  assert.equal(await page.evaluate((folder) => S.repo === folder + '/caf\udce9', parent), true);
  assert.equal(await page.locator('.repo-tab.active .repo-tab-name').innerText(), 'caf\ufffd');
  assert.equal(await page.locator('#crumb-repo').innerText(), 'caf\ufffd');
  assert.deepEqual(await page.evaluate(() => S.unstaged.map((row) => row.path)), ['a.txt']);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tolv-repos'))[0].path === S.repo), true);

  // The watcher's events name the folder as the page does: a file made there is listed.
  fs.writeFileSync(Buffer.concat([Buffer.from(parent + '/caf'), Buffer.from([0xe9]), Buffer.from('/new.txt')]), 'new\n');
  await page.waitForFunction(() => S.unstaged.some((row) => row.path === 'new.txt'));
  await ui.closePage(page);
});

test('saved repositories: a 21st drops the last entry, unusable entries are cleaned at load', async () => {
  const twenty = Array.from({ length: 20 }, (_, i) => ({ name: 'r' + (i + 1), path: '/saved/r' + (i + 1) }));
  const [fresh] = makeRepos(ui, 'saved', ['fresh']);
  let page = await ui.openPage({ storage: withSavedRepos(twenty) });
  await openRepoIn(page, fresh.path);
  const saved = await storedRepos(page);
  assert.equal(saved.length, 20);
  assert.deepEqual(saved[0], { name: 'fresh', path: fresh.path });
  assert.deepEqual(saved.slice(1), twenty.slice(0, 19));
  await ui.closePage(page);

  const messy = [
    { name: 'Unknown', path: '/saved/unknown' },
    { name: 'root', path: '/' },
    { name: 'dot', path: '.' },
    { path: '/saved/nameless' },
    { name: 'a', path: '/saved/a/' },
    { name: 'a again', path: '/saved/a' },
    { name: 'b', path: 'C:\\saved\\b\\' },
  ];
  page = await ui.openPage({ storage: withSavedRepos(messy) });
  assert.deepEqual(await storedRepos(page), [{ name: 'a', path: '/saved/a' }, { name: 'b', path: 'C:/saved/b' }]);
  const listed = await page.$$eval('#repo-dropdown-list .tb-repo-item', (items) => items.map((item) => item.dataset.path));
  assert.deepEqual(listed, ['/saved/a', 'C:/saved/b']);
  await ui.closePage(page);
});

test('initialising and cloning open the new repository', async () => {
  const page = await ui.openPage({ storage: localMode });
  await recordToasts(page);

  const created = ui.folder('created');
  await page.evaluate((p) => { document.getElementById('init-path').value = p; return doInitRepo(); }, created);
  await ui.settle(page);
  assert.ok(fs.existsSync(path.join(created, '.git')));
  assert.equal(await page.evaluate(() => S.repo), created);
  assert.equal((await toastsOf(page)).at(-1).message, 'Repository initialized');

  const source = makeRepo(path.join(ui.folder('clone-source'), 'upstream'));
  const destination = ui.folder('clone-target');
  await page.evaluate(() => showModal('modal-clone'));
  await page.fill('#clone-url', 'file://' + source);
  await page.fill('#clone-path', destination);
  await page.click('#btn-do-clone');
  await ui.settle(page);
  const clone = path.join(destination, 'upstream');
  assert.ok(fs.existsSync(path.join(clone, 'README.md')));
  // The opening may still run after the host fell quiet: as long as a busy machine takes.
  await page.waitForFunction((target) => S.repo === target, clone);
  // The toast follows the whole opening, which may still run after the host fell quiet; the fetch
  // on opening may report after it.
  await page.waitForFunction(() => window.__toasts.some((toast) => toast.message === 'Repository cloned'));

  const shown = (await toastsOf(page)).length;
  await page.evaluate(() => { document.getElementById('clone-url').value = ''; return doClone(); });
  // A toast of the fetch on opening may still come in between.
  assert.ok((await toastsOf(page)).slice(shown).some((toast) => toast.message === 'Please enter URL and path' && toast.isError));
  await ui.closePage(page);
});

test('the folder dialog opens its folder with Ctrl+O and fills the Browse field', async () => {
  makeRepo(picked);
  const page = await ui.openPage({ storage: localMode });
  await page.keyboard.press('Control+o');
  await ui.settle(page);
  assert.equal(await page.evaluate(() => S.repo), picked);
  assert.deepEqual(await storedRepos(page), [{ name: 'picked', path: picked }]);

  await page.evaluate(() => showModal('modal-init'));
  await page.click('#btn-browse-init');
  await ui.settle(page);
  assert.equal(await page.inputValue('#init-path'), picked);
  await ui.closePage(page);
});

test('clone progress shows a percentage, an object count or the failure in the status bar', async () => {
  const page = await ui.openPage({ storage: localMode });
  const shown = () =>
    page.evaluate(() => ({
      text: document.getElementById('sb-progress-text').textContent,
      determinate: document.getElementById('sb-progress').classList.contains('determinate'),
      width: document.getElementById('sb-progress-fill').style.width,
      barShown: !document.getElementById('sb-progress').classList.contains('hidden'),
      messageHidden: document.getElementById('sb-message').classList.contains('hidden'),
    }));
  const cases = [
    [{ received: 50, total: 200 }, { text: 'Cloning… 25% (50/200)', determinate: true, width: '25%' }],
    [{ received: 7, total: 0 }, { text: 'Cloning… 7 objects', determinate: false, width: '' }],
    [{ error: 'could not resolve host' }, { text: 'Clone failed: could not resolve host', determinate: false, width: '' }],
  ];
  for (const [payload, expected] of cases) {
    await deliver(page, 'clone-progress', payload);
    assert.deepEqual(await shown(), { ...expected, barShown: true, messageHidden: true }, JSON.stringify(payload));
  }
  await ui.closePage(page);
});

// The reloads one change on disk leads to, once the watcher and the page's quiet time have passed:
// waits for `expected` (a busy machine may take long), then a while for any other.
async function reloadsAfter(page, change, expected) {
  await clearCalls(page);
  change();
  const names = async () => [...new Set((await callsOf(page)).map(([name]) => name))].sort();
  const deadline = Date.now() + 120000;
  for (let seen = await names(); Date.now() < deadline && !expected.every((name) => seen.includes(name));) {
    await sleep(100);
    seen = await names();
  }
  await sleep(1200);
  return names();
}

test('real file changes reload the views they concern', async () => {
  const repo = makeRepo(path.join(ui.folder('watched'), 'w'), {
    commits: [{ message: 'Initial commit', files: { 'src/a.c': 'int a;\n', 'README.md': '# W\n' } }],
  });
  const page = await ui.openPage({ storage: localMode, clock: false });
  await openRepoIn(page, repo);
  await recordPageLoads(page);
  await ui.settle(page);
  await sleep(1500);

  const rewrite = (relative) => () => {
    const file = path.join(repo, relative);
    fs.writeFileSync(file, fs.readFileSync(file));
  };
  const reloads = async (change, expected) => assert.deepEqual(await reloadsAfter(page, change, expected), expected);
  await reloads(rewrite('.git/index'), ['loadStatus']);
  await reloads(rewrite('.git/refs/heads/main'), ['loadBranches', 'loadCommits']);
  await reloads(() => fs.appendFileSync(path.join(repo, 'src/a.c'), 'int b;\n'), ['loadStatus']);

  await page.evaluate(() => { S.selectedFile = { path: 'src/a.c', section: 'unstaged' }; });
  await reloads(() => fs.appendFileSync(path.join(repo, 'src/a.c'), 'int c;\n'), ['loadStatus', 'refreshSelectedFile']);

  const nodeModules = path.join(repo, 'node_modules');
  fs.mkdirSync(nodeModules);
  await sleep(1500);
  await clearCalls(page);
  fs.writeFileSync(path.join(nodeModules, 'x'), 'x');
  await sleep(2500);
  assert.deepEqual(await callsOf(page), []);
  await ui.closePage(page);
});

test('batches within 500 ms are handled once; batches of another project are ignored', async () => {
  const [repo] = makeRepos(ui, 'batches', ['b']);
  const page = await ui.openPage({ storage: localMode });
  await openRepoIn(page, repo.path);
  await recordPageLoads(page);
  // The page's time runs only as the test moves it, however long each step takes the machine.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await ui.settle(page);
  await clearCalls(page);

  const batch = (project, file) => ({
    project_path: project,
    events: [{ change_type: 'modified', path: project + '/' + file, timestamp: 0, metadata: {} }],
    count: 1,
  });
  for (const file of ['one.txt', 'two.txt', 'three.txt']) {
    await deliver(page, 'file-changes', batch(repo.path, file));
    await page.clock.runFor(250);
  }
  await deliver(page, 'file-changes', batch('/elsewhere/project', 'x.txt'));
  await page.clock.runFor(1200);
  await ui.settle(page);
  assert.deepEqual(await callsOf(page), [['loadStatus']]);

  await clearCalls(page);
  await deliver(page, 'file-changes', {
    project_path: repo.path + '/',
    events: [
      { change_type: 'unknown', path: repo.path, timestamp: 0, metadata: { rescan: 'true' } },
      { change_type: 'unknown', path: repo.path, timestamp: 0, metadata: { rescan: 'true' } },
    ],
    count: 2,
  });
  await page.clock.runFor(1000);
  await ui.settle(page);
  assert.deepEqual((await callsOf(page)).map(([name]) => name).sort(), ['loadBranches', 'loadCommits', 'loadStatus']);
  await ui.closePage(page);
});

test('the window regaining focus twice within 5 s reloads the local views once', async () => {
  const [repo] = makeRepos(ui, 'focus', ['f']);
  const page = await ui.openPage({ storage: localMode, clock: false });
  await openRepoIn(page, repo.path);
  await recordCalls(page, ['loadStatus', 'loadPullRequests']);
  await page.evaluate(() => {
    lastForegroundRefresh.time = 0;
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('focus'));
  });
  assert.deepEqual(await callsOf(page), [['loadStatus']]);
  await ui.closePage(page);
});
