// The conflict view and the pending-rebase notice against a real command host: conflicts made by
// real `git` merges and by interactive rebases that pause, resolved from the page and checked
// with what `git` reports of the index and the working tree.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { localMode, withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { lastToast, recordToasts, toastCount } from './harness/toasts.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
  await recordToasts(page);
});
after(() => ui.stop());

// ---- Fixtures ----

let repoCount = 0;
const nextFolder = () => path.join(ui.folder('repos'), 'r' + ++repoCount);

// Writes side `index` (0 base, 1 ours, 2 theirs) of each file; null removes the file.
function writeSide(folder, files, index) {
  for (const [name, sides] of Object.entries(files)) {
    const file = path.join(folder, name);
    if (sides[index] === null) fs.rmSync(file, { force: true });
    else fs.writeFileSync(file, sides[index]);
  }
  git(folder, 'add', '-A');
}

// A repository whose merge of `topic` into `main` stopped at conflicts; `files` maps a name to
// its [base, ours, theirs] contents, null for a side without the file.
function mergeConflictRepo(files) {
  const folder = makeRepo(nextFolder());
  writeSide(folder, files, 0);
  git(folder, 'commit', '-q', '--allow-empty', '-m', 'Base');
  git(folder, 'checkout', '-q', '-b', 'topic');
  writeSide(folder, files, 2);
  git(folder, 'commit', '-q', '-m', 'Theirs');
  git(folder, 'checkout', '-q', 'main');
  writeSide(folder, files, 1);
  git(folder, 'commit', '-q', '-m', 'Ours');
  assert.throws(() => git(folder, 'merge', '-q', '--no-edit', 'topic'));
  return folder;
}

// Commits Base ("1"), A ("A") and B ("B") of f.txt on main: replaying B before A stops at a
// conflict, and so does A after it.
function rebaseRepo() {
  return makeRepo(nextFolder(), {
    commits: [
      { message: 'Base', files: { 'f.txt': '1\n' } },
      { message: 'A', files: { 'f.txt': 'A\n' } },
      { message: 'B', files: { 'f.txt': 'B\n' } },
    ],
  });
}

// Starts the interactive rebase of `rebaseRepo` through the command, as the rebase editor does.
async function startRebase(repo, actions) {
  const [base, a, b] = ['HEAD~2', 'HEAD~1', 'HEAD'].map((rev) => git(repo, 'rev-parse', rev));
  const ids = { A: a, B: b };
  const operations = actions.map(([action, name]) => ({ action, commit_hash: ids[name], message: null }));
  const failure = await page.evaluate(
    (args) => invoke('interactive_rebase', args).then(() => null, (error) => errorText(error)),
    { baseCommit: base, operations, expectedBranch: 'refs/heads/main', expectedHead: b },
  );
  assert.match(failure, /conflict/);
}

async function openInPage(repo) {
  assert.equal(await page.evaluate((p) => openRepo(p), repo), true);
  await ui.settle(page);
}

// Runs a page function to its end, e.g. act('conflictAccept', 'ours').
async function act(name, ...args) {
  await page.evaluate(([fn, values]) => window[fn](...values), [name, args]);
  await ui.settle(page);
}

// A rebase picking B, then A, opened in the page and stopped at its first conflict, shown in the
// conflict view.
async function openRebaseConflict() {
  const repo = rebaseRepo();
  await openInPage(repo);
  await startRebase(repo, [['pick', 'B'], ['pick', 'A']]);
  await act('openFirstConflict', repo);
  return repo;
}

const answer = (...replies) => {
  for (const reply of replies) page.dialogAnswers.push({ accept: reply });
};
const text = (id) => page.locator('#' + id).evaluate((element) => element.textContent);
const editor = () =>
  page.locator('#conflict-result').evaluate((area) => ({ value: area.value, disabled: area.disabled }));
const disabled = (id) => page.locator('#' + id).evaluate((button) => button.disabled);
const view = () => page.evaluate(() => document.getElementById('main-content').dataset.view);
const noticeShown = (shownOn = page) =>
  shownOn.locator('#rebase-recovery-notice').evaluate((notice) => !notice.classList.contains('hidden'));
const conflictPaths = () => page.evaluate(() => S.conflicts.map((row) => row.path));
const indexBytes = (repo, file) => git(repo, 'show', ':' + file);
const stagedBlob = (repo, file) => git(repo, 'rev-parse', ':' + file);
const unmerged = (repo) => git(repo, 'diff', '--name-only', '--diff-filter=U');
const bytesOf = (repo, file) => fs.readFileSync(path.join(repo, file));
const progressHidden = () => page.locator('#sb-progress').evaluate((bar) => bar.classList.contains('hidden'));
// The page checks the AI back end and the account session on its own, whenever start-up gets to it.
const BACKGROUND_CHECKS = new Set(['check_ai_backend', 'customer_session_status']);
const sentSince = (mark) =>
  ui.host.sent.slice(mark).map((request) => request.cmd).filter((cmd) => !BACKGROUND_CHECKS.has(cmd));

async function openListedConflict(file) {
  await page.locator(`#conflicts-list .conflict-item[data-path="${file}"]`).click();
  await ui.settle(page);
}

// ---- Opening a conflicted file ----

describe('showConflictView and renderConflictBase', () => {
  test('a listed row opens its sides and the working file with its markers; an empty ours side is named', async () => {
    const repo = mergeConflictRepo({ 'notes.txt': ['base\n', '', 'theirs\n'] });
    await openInPage(repo);
    assert.deepEqual(await conflictPaths(), ['notes.txt']);
    assert.equal(await text('conflicts-count'), '1');
    const mark = ui.host.sent.length;
    await openListedConflict('notes.txt');

    assert.equal(await view(), 'conflict');
    assert.equal(await text('conflict-file-name'), 'notes.txt');
    assert.equal(await text('conflict-base'), 'base\n');
    assert.equal(await text('conflict-ours'), '(no ours version)');
    assert.equal(await text('conflict-theirs'), 'theirs\n');
    const shown = await editor();
    assert.equal(shown.value, bytesOf(repo, 'notes.txt').toString());
    assert.match(shown.value, /^<<<<<<< /);
    assert.equal(shown.disabled, false);
    for (const id of ['btn-accept-ours', 'btn-accept-base', 'btn-accept-theirs', 'btn-accept-both', 'btn-mark-resolved']) {
      assert.equal(await disabled(id), false, id);
    }
    assert.equal(await text('btn-accept-base'), 'Accept Base');
    assert.deepEqual(ui.host.sentArgs('get_conflict_contents').at(-1), { path: 'notes.txt', expectedRepo: repo });
    assert.deepEqual(ui.host.sentArgs('read_file').at(-1), { path: 'notes.txt', expectedRepo: repo });
    assert.deepEqual(sentSince(mark), ['get_conflict_contents', 'read_file']);

    await act('conflictAccept', 'ours');
    assert.deepEqual(await editor(), { value: '', disabled: false });
  });

  test('a refresh that finds the same conflicts keeps the rows, so a click begun before it lands', async () => {
    const repo = mergeConflictRepo({ 'a.txt': ['base\n', 'ours\n', 'theirs\n'], 'b.txt': ['base\n', 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    const row = page.locator('#conflicts-list .conflict-item[data-path="b.txt"]');
    const box = await row.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // The status is read again between the press and the release (as when the window regains focus).
    await page.evaluate(() => loadStatus());
    await ui.settle(page);
    await page.mouse.up();
    await ui.settle(page);
    assert.equal(await view(), 'conflict');
    assert.equal(await text('conflict-file-name'), 'b.txt');

    // A changed list is drawn again.
    git(repo, 'add', 'a.txt');
    await page.evaluate(() => loadStatus());
    await ui.settle(page);
    assert.deepEqual(await page.locator('#conflicts-list .conflict-item').evaluateAll((rows) => rows.map((r) => r.dataset.path)), ['b.txt']);
  });

  test('a file missing from the ancestor turns Accept Base into Delete (Empty Base)', async () => {
    const repo = mergeConflictRepo({ 'added.txt': [null, 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    await openListedConflict('added.txt');
    assert.equal(await text('conflict-base'), '(no common ancestor version)');
    assert.equal(await text('btn-accept-base'), 'Delete (Empty Base)');
    assert.equal(
      await page.locator('#btn-accept-base').getAttribute('title'),
      'The common ancestor has no version of this file; choosing Base deletes it',
    );
    assert.equal(await disabled('btn-accept-both'), false);
  });

  test('a working file over 1,000 lines is not offered for editing', async () => {
    const lines = Array.from({ length: 1200 }, (_, i) => `line ${i}\n`).join('');
    const repo = mergeConflictRepo({ 'big.txt': ['start\n' + lines, 'ours\n' + lines, 'theirs\n' + lines] });
    await openInPage(repo);
    await openListedConflict('big.txt');
    assert.deepEqual(await editor(), {
      value: 'This conflict file exceeds the safe editor preview limit. Choose Accept Ours, Accept Base, or Accept ' +
        'Theirs to resolve it without truncating its contents.',
      disabled: true,
    });
    assert.equal(await disabled('btn-mark-resolved'), true);
    assert.equal(await disabled('btn-accept-ours'), false);
  });

  test('a text conflict that the file reader takes for binary is never put into the editor', async () => {
    const repo = mergeConflictRepo({ 'notes.doc': ['x\n', 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    await openListedConflict('notes.doc');
    assert.equal(await text('conflict-ours'), 'ours\n');
    assert.deepEqual(await editor(), {
      value: 'Could not load the current worktree contents. Choose a side, or enter the complete resolved content ' +
        'to enable Mark Resolved.',
      disabled: false,
    });
    assert.equal(await disabled('btn-mark-resolved'), true);
    await page.locator('#conflict-result').fill('merged\n');
    assert.equal(await disabled('btn-mark-resolved'), false);
  });

  test('a path that is not UTF-8 does not open from the list; openFirstConflict opens it and shows the failure', async () => {
    const repo = makeRepo(nextFolder());
    const name = Buffer.concat([Buffer.from(path.join(repo, 'bad-')), Buffer.from([0xe9]), Buffer.from('.txt')]);
    const sides = ['base\n', 'ours\n', 'theirs\n'];
    const commitSide = (side, message) => {
      fs.writeFileSync(name, side);
      git(repo, 'add', '-A');
      git(repo, 'commit', '-q', '-m', message);
    };
    commitSide(sides[0], 'Base');
    git(repo, 'checkout', '-q', '-b', 'topic');
    commitSide(sides[2], 'Theirs');
    git(repo, 'checkout', '-q', 'main');
    commitSide(sides[1], 'Ours');
    assert.throws(() => git(repo, 'merge', '-q', '--no-edit', 'topic'));
    await openInPage(repo);
    assert.deepEqual(await page.evaluate(() => S.conflicts.map((row) => row.kind)), ['unsupported_path']);

    const row = page.locator('#conflicts-list .conflict-item');
    assert.equal(
      await row.getAttribute('title'),
      'This filename is not valid UTF-8 and cannot be opened by the UI. Resolve it in a terminal.',
    );
    await row.click();
    await ui.settle(page);
    assert.equal(await view(), 'graph');

    await act('openFirstConflict', repo);
    assert.equal(await view(), 'conflict');
    assert.match(await text('conflict-ours'), /^Failed to load conflict: ./);
    assert.equal(await text('conflict-theirs'), '');
    assert.equal(await text('conflict-base'), 'Conflict data could not be loaded. Return to the file list and retry.');
    assert.match(await lastToast(page), /^Failed to load conflict contents: ./);
    assert.equal((await editor()).disabled, true);
    for (const id of ['btn-accept-ours', 'btn-accept-base', 'btn-accept-theirs', 'btn-accept-both', 'btn-mark-resolved']) {
      assert.equal(await disabled(id), true, id);
    }
  });
});

// ---- Accepting a side into the editor ----

describe('conflictAccept', () => {
  test('Accept Both joins "a\\n\\n" and "b" as "a\\nb\\n"; it is off when the incoming side deleted the file', async () => {
    const repo = mergeConflictRepo({
      'both.txt': ['x\n', 'a\n\n', 'b'],
      'gone.txt': ['kept\n', 'changed\n', null],
    });
    await openInPage(repo);
    await openListedConflict('both.txt');
    const sent = ui.host.sent.length;
    await act('conflictAccept', 'both');
    assert.deepEqual(await editor(), { value: 'a\nb\n', disabled: false });
    assert.deepEqual(sentSince(sent), []);

    await openListedConflict('gone.txt');
    assert.equal(await text('conflict-theirs'), '(no theirs version)');
    assert.equal(await disabled('btn-accept-both'), true);
  });

  test('accepting a side without the file prepares its deletion, and typing cancels it', async () => {
    const repo = mergeConflictRepo({ 'gone.txt': ['kept\n', 'changed\n', null] });
    await openInPage(repo);
    await openListedConflict('gone.txt');
    await act('conflictAccept', 'theirs');
    assert.deepEqual(await editor(), {
      value: 'The selected side deletes this file. Choose Mark Resolved to remove it.',
      disabled: false,
    });
    assert.equal(await disabled('btn-mark-resolved'), false);

    await page.locator('#conflict-result').fill('typed\n');
    await page.locator('#btn-mark-resolved').click();
    await ui.settle(page);
    assert.equal(ui.host.sentArgs('resolve_conflict_side').length, 0);
    assert.deepEqual(ui.host.sentArgs('write_file').at(-1), { path: 'gone.txt', content: 'typed\n', expectedRepo: repo });
    assert.equal(indexBytes(repo, 'gone.txt'), 'typed');
    assert.equal(bytesOf(repo, 'gone.txt').toString(), 'typed\n');
    assert.equal(unmerged(repo), '');
  });
});

// ---- Mark Resolved ----

describe('markConflictResolved', () => {
  test('with no base, Mark Resolved after Delete (Empty Base) deletes the file through resolve_conflict_side', async () => {
    const repo = mergeConflictRepo({ 'added.txt': [null, 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    await openListedConflict('added.txt');
    await page.locator('#btn-accept-base').click();
    await ui.settle(page);
    assert.equal((await editor()).value, 'The selected side deletes this file. Choose Mark Resolved to remove it.');

    await page.locator('#btn-mark-resolved').click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('resolve_conflict_side').at(-1), {
      path: 'added.txt',
      side: 'base',
      expectedRepo: repo,
    });
    assert.equal(ui.host.sentArgs('write_file').filter((args) => args.path === 'added.txt').length, 0);
    assert.equal(fs.existsSync(path.join(repo, 'added.txt')), false);
    assert.equal(git(repo, 'ls-files', '--stage', '--', 'added.txt'), '');
    assert.equal(await lastToast(page), 'Resolved: added.txt');
    assert.equal(await view(), 'graph');
    assert.deepEqual(await conflictPaths(), []);
  });

  test('an unedited CR LF file stages its exact bytes; an edit keeps CR LF; the graph returns with conflicts left', async () => {
    const repo = mergeConflictRepo({
      'crlf.txt': ['x\r\n', 'ours\r\n', 'theirs\r\n'],
      'edit.txt': ['x\r\n', 'ours\r\n', 'theirs\r\n'],
      'other.txt': ['x\n', 'ours\n', 'theirs\n'],
    });
    // The user has resolved the files outside and left CR LF lines without a final newline.
    fs.writeFileSync(path.join(repo, 'crlf.txt'), 'one\r\ntwo');
    fs.writeFileSync(path.join(repo, 'edit.txt'), 'one\r\ntwo');
    await openInPage(repo);

    await openListedConflict('crlf.txt');
    assert.equal((await editor()).value, 'one\ntwo');
    await page.locator('#btn-mark-resolved').click();
    await ui.settle(page);
    assert.deepEqual(bytesOf(repo, 'crlf.txt'), Buffer.from('one\r\ntwo'));
    assert.equal(stagedBlob(repo, 'crlf.txt'), git(repo, 'hash-object', 'crlf.txt'));
    assert.equal(await lastToast(page), 'Resolved: crlf.txt');
    assert.equal(await view(), 'graph');
    assert.deepEqual(await conflictPaths(), ['edit.txt', 'other.txt']);

    await openListedConflict('edit.txt');
    await page.locator('#conflict-result').press('Control+End');
    await page.locator('#conflict-result').type('!');
    await page.locator('#btn-mark-resolved').click();
    await ui.settle(page);
    assert.deepEqual(bytesOf(repo, 'edit.txt'), Buffer.from('one\r\ntwo!'));
    assert.equal(stagedBlob(repo, 'edit.txt'), git(repo, 'hash-object', 'edit.txt'));
    assert.deepEqual(ui.host.sentArgs('stage_files').at(-1), { paths: ['edit.txt'], expectedRepo: repo });
    assert.equal(await progressHidden(), true);
  });

  test("a result that still holds conflict markers is staged only once the page's own question is accepted", async () => {
    const repo = mergeConflictRepo({ 'f.txt': ['x\n', 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    await openListedConflict('f.txt');
    const shown = (await editor()).value;
    assert.match(shown, /^<<<<<<< /m);
    const nativeDialogs = page.dialogs.length;
    const writes = () => ui.host.sent.filter((r) => ['write_file', 'stage_files'].includes(r.cmd) && r.args.expectedRepo === repo);
    const questionOpen = () => page.locator('#modal-confirm').evaluate((modal) => modal.classList.contains('open'));
    const ask = async () => {
      await page.locator('#btn-mark-resolved').click();
      await page.locator('#modal-confirm.open').waitFor();
    };

    // Cancel, the close button and Escape each leave everything as it was.
    for (const refuse of [
      () => page.locator('#btn-confirm-cancel').click(),
      () => page.locator('#modal-confirm .modal-close-btn').click(),
      () => page.keyboard.press('Escape'),
    ]) {
      await ask();
      assert.equal(await text('confirm-title'), 'Conflict markers remain');
      assert.equal(await text('confirm-message'),
        'f.txt still holds conflict markers (the first at line 1). Mark it resolved and stage it with the markers?');
      assert.equal(await text('btn-confirm-accept'), 'Mark Resolved');
      await refuse();
      await ui.settle(page);
      assert.equal(await questionOpen(), false);
      assert.deepEqual(writes(), []);
      assert.equal(unmerged(repo), 'f.txt');
      assert.equal(await view(), 'conflict');
    }

    await ask();
    await page.locator('#btn-confirm-accept').click();
    await ui.settle(page);
    assert.equal(unmerged(repo), '');
    assert.equal(indexBytes(repo, 'f.txt'), shown.trimEnd());
    assert.equal(await lastToast(page), 'Resolved: f.txt');
    assert.equal(await view(), 'graph');
    assert.equal(page.dialogs.length, nativeDialogs);
  });

  test('a result without marker lines is staged without a question; "========" and inner markers are no markers', async () => {
    const repo = mergeConflictRepo({ 'f.txt': ['x\n', 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    await openListedConflict('f.txt');
    await page.locator('#conflict-result').fill('Title\n========\nkeep a <<<<<<< b\n');
    await page.locator('#btn-mark-resolved').click();
    await ui.settle(page);
    assert.equal(await page.locator('#modal-confirm').evaluate((modal) => modal.classList.contains('open')), false);
    assert.equal(unmerged(repo), '');
    assert.equal(await lastToast(page), 'Resolved: f.txt');
  });

  test('a binary or large conflict is refused before anything is sent', async () => {
    await page.evaluate(() => {
      S.selectedConflictFile = { path: 'x.bin', type: 'conflict', kind: 'file' };
    });
    const sent = ui.host.sent.length;
    for (const [flags, message] of [
      [{ is_binary: true }, 'Choose a side to resolve this binary conflict'],
      [{ truncated: true }, 'Choose a side to resolve this large conflict without truncating it'],
    ]) {
      await page.evaluate((fields) => {
        S.conflictContents = { base: '', ours: '', theirs: '', has_base: true, has_ours: true, has_theirs: true,
          is_binary: false, truncated: false, ...fields };
      }, flags);
      await act('markConflictResolved');
      assert.equal(await lastToast(page), message);
    }
    const writes = new Set(['resolve_conflict_side', 'write_file', 'stage_files']);
    assert.deepEqual(sentSince(sent).filter((cmd) => writes.has(cmd)), []);
  });
});

// ---- Taking a side whole ----

describe('resolveConflictSide', () => {
  test('a binary conflict never enables the editor; a side resolves it after confirmation and opens the next', async () => {
    const bytes = (label) => Buffer.concat([Buffer.from([0, 1, 2, 0]), Buffer.from(label)]);
    const repo = mergeConflictRepo({
      'a.bin': [bytes('base'), bytes('ours'), bytes('theirs')],
      'b.bin': [null, bytes('ours b'), bytes('theirs b')],
    });
    await openInPage(repo);
    await openListedConflict('a.bin');
    assert.equal(await text('conflict-base'), 'Binary conflict: use the side buttons to preserve the selected blob exactly.');
    assert.equal(await text('conflict-ours'), 'Binary content is not rendered as text.');
    assert.equal(await text('conflict-theirs'), 'Binary content is not rendered as text.');
    assert.deepEqual(await editor(), {
      value: 'Choose Accept Ours, Accept Base, or Accept Theirs to resolve this binary conflict.',
      disabled: true,
    });
    assert.equal(await disabled('btn-mark-resolved'), true);
    assert.equal(await disabled('btn-accept-both'), true);
    assert.equal(ui.host.sentArgs('read_file').filter((args) => args.path === 'a.bin').length, 0);

    await act('conflictAccept', 'both');
    assert.equal(await lastToast(page), 'Both versions cannot be combined for a binary conflict');

    const resolves = ui.host.sentArgs('resolve_conflict_side').length;
    answer(false);
    await page.locator('#btn-accept-ours').click();
    await ui.settle(page);
    assert.equal(page.dialogs.at(-1).message, 'Resolve binary conflict a.bin by taking the ours version?');
    assert.equal(ui.host.sentArgs('resolve_conflict_side').length, resolves);

    answer(true);
    await page.locator('#btn-accept-ours').click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('resolve_conflict_side').at(-1), { path: 'a.bin', side: 'ours', expectedRepo: repo });
    assert.deepEqual(bytesOf(repo, 'a.bin'), bytes('ours'));
    assert.equal(git(repo, 'rev-parse', ':a.bin'), git(repo, 'rev-parse', 'main:a.bin'));
    assert.equal(await lastToast(page), 'Resolved: a.bin (ours)');
    assert.equal(await view(), 'conflict');
    assert.equal(await text('conflict-file-name'), 'b.bin');
    assert.equal(await text('btn-accept-base'), 'Delete (Empty Base)');

    answer(true);
    await page.locator('#btn-accept-base').click();
    await ui.settle(page);
    assert.equal(
      page.dialogs.at(-1).message,
      'The common ancestor did not contain b.bin. Accepting Base will delete this file. Continue?',
    );
    assert.equal(fs.existsSync(path.join(repo, 'b.bin')), false);
    assert.equal(unmerged(repo), '');
    assert.equal(await lastToast(page), 'Resolved: b.bin (base)');
    assert.equal(await view(), 'graph');
    assert.equal(await progressHidden(), true);
  });
});

// ---- Continuing and aborting ----

describe('continueConflictOperation and abortConflictOperation', () => {
  test('a continue that stops again reopens the view on the new conflict, then shows the summary', async () => {
    const repo = await openRebaseConflict();
    assert.equal(await text('conflict-file-name'), 'f.txt');
    await act('conflictAccept', 'theirs');
    await act('markConflictResolved');
    assert.equal(await view(), 'graph');

    await page.locator('#btn-recovery-continue').click();
    await ui.settle(page);
    assert.equal(await lastToast(page), 'Rebase paused at another conflict; resolve it and continue');
    assert.equal(await view(), 'conflict');
    assert.equal(await text('conflict-file-name'), 'f.txt');
    assert.equal(await text('conflict-theirs'), 'A\n');
    assert.equal((await editor()).value, bytesOf(repo, 'f.txt').toString());
    assert.equal(unmerged(repo), 'f.txt');
    assert.equal(await noticeShown(), false);
  });

  test('in a rebase stopped at a conflict, one Continue Operation in the view resolves the shown result and continues', async () => {
    const repo = await openRebaseConflict();
    const paused = git(repo, 'rev-parse', 'HEAD');
    const continues = () => ui.host.sentArgs('continue_conflict_operation').filter((args) => args.expectedRepo === repo);
    const cherryPicking = () => fs.existsSync(path.join(repo, '.git', 'CHERRY_PICK_HEAD'));

    // The working file with its markers: asked first; declining sends nothing.
    await page.locator('#btn-continue-conflict-operation').click();
    await page.locator('#modal-confirm.open').waitFor();
    await page.locator('#btn-confirm-cancel').click();
    await ui.settle(page);
    assert.deepEqual(continues(), []);
    assert.equal(unmerged(repo), 'f.txt');
    assert.equal(await view(), 'conflict');

    await act('conflictAccept', 'theirs');
    await page.locator('#btn-continue-conflict-operation').click();
    await ui.settle(page);
    assert.equal(continues().length, 1);
    assert.notEqual(git(repo, 'rev-parse', 'HEAD'), paused);
    assert.equal(git(repo, 'log', '-1', '--format=%s'), 'B');
    assert.equal(await lastToast(page), 'Rebase paused at another conflict; resolve it and continue');
    assert.equal(await view(), 'conflict');
    assert.equal(unmerged(repo), 'f.txt');
    assert.equal(await noticeShown(), false);

    await act('conflictAccept', 'theirs');
    await page.locator('#btn-continue-conflict-operation').click();
    await ui.settle(page);
    assert.equal(continues().length, 2);
    assert.equal(await lastToast(page), 'Rebase complete; restored the original branch');
    assert.equal(await view(), 'graph');
    assert.equal(git(repo, 'log', '--format=%s', 'main'), 'A\nB\nBase');
    assert.equal(git(repo, 'symbolic-ref', 'HEAD'), 'refs/heads/main');
    assert.equal(cherryPicking(), false);
    assert.equal(await noticeShown(), false);
  });

  test('a failed continue shows the error and refreshes the status', async () => {
    const repo = mergeConflictRepo({ 'f.txt': ['x\n', 'ours\n', 'theirs\n'] });
    await openInPage(repo);
    git(repo, 'merge', '--abort');
    const mark = ui.host.sent.length;
    await act('continueConflictOperation');
    assert.equal(await lastToast(page), 'Could not continue Git operation: No resumable Git sequence is in progress (state: Clean)');
    // Background checks (the assistant's availability) may interleave; only the order of these two matters.
    const ordered = sentSince(mark).filter((cmd) => cmd === 'continue_conflict_operation' || cmd === 'get_status');
    assert.deepEqual(ordered.slice(0, 2), ['continue_conflict_operation', 'get_status']);
    assert.deepEqual(await conflictPaths(), []);
    assert.equal(await progressHidden(), true);
  });

  test('abort asks first, then returns to the graph with the summary', async () => {
    const repo = mergeConflictRepo({ 'f.txt': ['x\n', 'ours\n', 'theirs\n'] });
    const ours = git(repo, 'rev-parse', 'HEAD');
    await openInPage(repo);
    await act('openFirstConflict', repo);

    answer(false);
    await page.locator('#btn-abort-conflict-operation').click();
    await ui.settle(page);
    assert.match(page.dialogs.at(-1).message, /^Abort the in-progress Git operation\? This discards conflict resolutions\./);
    assert.match(page.dialogs.at(-1).message, /Unstaged changes to other files are kept/);
    assert.equal(ui.host.sentArgs('abort_conflict_operation').length, 0);

    answer(true);
    await page.locator('#btn-abort-conflict-operation').click();
    await ui.settle(page);
    assert.deepEqual(ui.host.sentArgs('abort_conflict_operation'), [{ expectedRepo: repo }]);
    assert.equal(await lastToast(page), 'Aborted merge and restored the pre-operation state');
    assert.equal(await view(), 'graph');
    assert.equal(git(repo, 'status', '--porcelain'), '');
    assert.equal(git(repo, 'rev-parse', 'HEAD'), ours);
    assert.deepEqual(await conflictPaths(), []);
  });

  test('an abort that would overwrite a change names the file, and discards all only when asked again', async () => {
    const repo = mergeConflictRepo({ 'f.txt': ['x\n', 'ours\n', 'theirs\n'], 'g.txt': ['g\n', 'g\n', 'g theirs\n'] });
    const ours = git(repo, 'rev-parse', 'HEAD');
    fs.writeFileSync(path.join(repo, 'g.txt'), 'edited while resolving\n');
    await openInPage(repo);
    await act('openFirstConflict', repo);

    const aborts = () => ui.host.sentArgs('abort_conflict_operation').filter((args) => args.expectedRepo === repo);
    answer(true, false);
    await page.locator('#btn-abort-conflict-operation').click();
    await ui.settle(page);
    assert.match(page.dialogs.at(-1).message, /local changes in 'g\.txt'/);
    assert.match(page.dialogs.at(-1).message, /Discard all and abort\? Every tracked file goes back to HEAD/);
    assert.deepEqual(aborts(), [{ expectedRepo: repo }]);
    assert.equal(fs.readFileSync(path.join(repo, 'g.txt'), 'utf8'), 'edited while resolving\n');
    assert.equal(await view(), 'conflict');

    answer(true, true);
    await page.locator('#btn-abort-conflict-operation').click();
    await ui.settle(page);
    assert.deepEqual(aborts().slice(1), [{ expectedRepo: repo }, { discardAll: true, expectedRepo: repo }]);
    assert.equal(await lastToast(page), 'Aborted merge and restored the pre-operation state');
    assert.equal(git(repo, 'status', '--porcelain'), '');
    assert.equal(git(repo, 'rev-parse', 'HEAD'), ours);
    assert.equal(await view(), 'graph');
  });
});

// ---- The pending-rebase notice ----

describe('renderRebaseRecoveryNotice', () => {
  test('hidden while conflicts are listed, shown once none is; Continue completes the rebase and hides it', async () => {
    const repo = rebaseRepo();
    await openInPage(repo);
    await startRebase(repo, [['pick', 'B'], ['drop', 'A']]);
    await act('loadStatus');
    assert.deepEqual(await conflictPaths(), ['f.txt']);
    assert.equal(await noticeShown(), false);

    await act('openFirstConflict', repo);
    await act('conflictAccept', 'theirs');
    await act('markConflictResolved');
    assert.equal(await noticeShown(), true);
    assert.match(await text('rebase-recovery-notice'), /Interactive rebase recovery is pending\./);

    await page.locator('#btn-recovery-continue').click();
    await ui.settle(page);
    assert.equal(await lastToast(page), 'Rebase complete; restored the original branch');
    assert.equal(await noticeShown(), false);
    assert.equal(git(repo, 'log', '--format=%s', 'main'), 'B\nBase');
    assert.equal(git(repo, 'show', 'main:f.txt'), 'B');
    assert.equal(git(repo, 'symbolic-ref', 'HEAD'), 'refs/heads/main');
  });

  test('a rebase whose branch moved meanwhile: Abort and Continue name the quit, which ends it keeping that branch', async () => {
    const repo = rebaseRepo();
    await openInPage(repo);
    await startRebase(repo, [['pick', 'B'], ['drop', 'A']]);
    git(repo, 'checkout', '--theirs', 'f.txt');
    git(repo, 'add', 'f.txt');
    const tip = git(repo, 'rev-parse', 'main');
    const users = git(repo, 'commit-tree', tip + '^{tree}', '-p', tip, '-m', "the user's commit");
    git(repo, 'update-ref', 'refs/heads/main', users);
    const head = git(repo, 'rev-parse', 'HEAD');
    await act('loadStatus');
    assert.equal(await noticeShown(), true);
    const aborts = () => ui.host.sentArgs('abort_conflict_operation').filter((args) => args.expectedRepo === repo);

    answer(true, false);
    await page.locator('#btn-recovery-abort').click();
    await ui.settle(page);
    assert.match(page.dialogs.at(-1).message, /refusing to overwrite its new tip/);
    assert.match(page.dialogs.at(-1).message, /Quit and keep everything as it is\? The operation ends where it stands/);
    assert.deepEqual(aborts(), [{ expectedRepo: repo }]);
    assert.equal(await noticeShown(), true);

    answer(true);
    await page.locator('#btn-recovery-continue').click();
    await ui.settle(page);
    assert.match(page.dialogs.at(-1).message, /The original branch moved during the rebase/);
    assert.deepEqual(aborts().slice(1), [{ quit: true, expectedRepo: repo }]);
    assert.equal(await lastToast(page), 'Ended the rebase; HEAD, the branches, the index and the files are as they were');
    assert.equal(await noticeShown(), false);
    assert.equal(fs.existsSync(path.join(repo, '.git', 'tolv-studio-rebase-state.json')), false);
    assert.equal(git(repo, 'rev-parse', 'main'), users);
    assert.equal(git(repo, 'rev-parse', 'HEAD'), head);
  });

  test('a paused rebase shows the notice at once after restarting the host; an unreadable record keeps it, to be quit', async () => {
    const repo = rebaseRepo();
    await openInPage(repo);
    await startRebase(repo, [['pick', 'B'], ['drop', 'A']]);
    git(repo, 'checkout', '--theirs', 'f.txt');
    git(repo, 'add', 'f.txt');

    const restarted = await UiSession.start();
    try {
      const second = await restarted.openPage({ storage: withSavedRepos([{ name: 'paused', path: repo }]) });
      await second.evaluate((p) => openRepo(p), repo);
      await restarted.settle(second);
      assert.equal(await noticeShown(second), true);

      fs.writeFileSync(path.join(repo, '.git', 'tolv-studio-rebase-state.json'), '{ not a record');
      await second.evaluate(() => loadStatus());
      await restarted.settle(second);
      assert.equal(await noticeShown(second), true);
      assert.ok(second.consoleMessages.some((line) =>
        line.startsWith('warning: Could not check for interrupted rebase recovery:')));
      fs.rmSync(path.join(repo, '.git', 'tolv-studio-rebase-state.json'));
      fs.rmSync(path.join(repo, '.git', 'tolv-studio-rebase-state.backup'), { force: true });
      await second.evaluate(() => loadStatus());
      await restarted.settle(second);
      assert.equal(await noticeShown(second), false);
    } finally {
      await restarted.stop();
    }
  });
});

// ---- Repository switches ----

test('every conflict action stops silently when the repository changed while a dialog or command was pending', async () => {
  const repo = mergeConflictRepo({ 'f.txt': ['x\n', 'ours\n', 'theirs\n'], 'g.bin': ['\0a', '\0b', '\0c'] });
  await openInPage(repo);
  await act('openFirstConflict', repo);
  assert.equal(await text('conflict-file-name'), 'f.txt');
  await page.locator('#conflict-result').fill('edited\n');
  const mark = ui.host.sent.length;
  const toasts = await toastCount(page);

  // Each dialog stands for the user opening another repository before answering; each command
  // is answered after the switch.
  const sentWhilePending = await page.evaluate(async () => {
    const repo = S.repo;
    const other = repo + '-elsewhere';
    const row = S.selectedConflictFile;
    const savedConfirm = window.confirm;
    const commands = [];
    window.confirm = () => {
      S.repo = other;
      return true;
    };
    const switchWhile = async (action) => {
      S.repo = repo;
      const running = action();
      S.repo = other;
      await running;
    };
    try {
      for (const run of [() => resolveConflictSide('ours'), () => abortConflictOperation()]) {
        S.repo = repo;
        await run();
      }
      window.confirm = savedConfirm;
      await switchWhile(() => markConflictResolved());
      commands.push('after mark');
      await switchWhile(() => showConflictView({ path: 'g.bin', type: 'conflict', kind: 'file' }));
      commands.push(document.getElementById('conflict-ours').textContent);
      await switchWhile(() => openFirstConflict(repo));
      await switchWhile(() => continueConflictOperation());
    } finally {
      window.confirm = savedConfirm;
      S.repo = repo;
    }
    return commands;
  });
  await ui.settle(page);
  assert.deepEqual(sentWhilePending, ['after mark', 'Loading…']);
  assert.deepEqual(sentSince(mark), ['write_file', 'get_conflict_contents', 'get_status', 'continue_conflict_operation']);
  assert.equal(await toastCount(page), toasts);
  assert.equal(unmerged(repo), 'f.txt\ng.bin');
  assert.equal(bytesOf(repo, 'f.txt').toString(), 'edited\n');
  await page.evaluate(() => hideProgress());
});

// ---- A paused rebase in the rest of the page ----

// HEAD is detached while the replay stops: the branch panel lists the branches git lists, the
// one being rebased as the current one, and "Current Branch" draws HEAD's history, the commits
// replayed so far on top of the new base.
test('while a rebase is paused LOCAL lists the branches, the rebased one current, and "Current Branch" draws the commits being rebased', async () => {
  const repo = makeRepo(nextFolder(), {
    commits: [
      { message: 'Base', files: { 'f.txt': '1\n' } },
      { message: 'X', files: { 'x.txt': 'x\n' } },
      { message: 'A', files: { 'f.txt': 'A\n' } },
      { message: 'B', files: { 'f.txt': 'B\n' } },
    ],
  });
  git(repo, 'branch', 'feature');
  git(repo, 'branch', 'other');
  await openInPage(repo);
  const [base, x, a, b] = ['HEAD~3', 'HEAD~2', 'HEAD~1', 'HEAD'].map((rev) => git(repo, 'rev-parse', rev));
  const operations = [['pick', x], ['pick', b], ['pick', a]].map(([action, hash]) => ({ action, commit_hash: hash, message: null }));
  const failure = await page.evaluate(
    (args) => invoke('interactive_rebase', args).then(() => null, (error) => errorText(error)),
    { baseCommit: base, operations, expectedBranch: 'refs/heads/main', expectedHead: b },
  );
  assert.match(failure, /conflict/);
  assert.equal(git(repo, 'rev-parse', '--abbrev-ref', 'HEAD'), 'HEAD');
  await page.evaluate(() => refreshAll());
  await ui.settle(page);

  const listed = await page.$$eval('#local-branches .branch-item', (rows) => rows.map((row) => row.dataset.name));
  assert.deepEqual(listed.sort(), git(repo, 'for-each-ref', '--format=%(refname:short)', 'refs/heads/').split('\n').sort());
  assert.deepEqual(await page.$$eval('#local-branches .branch-item.current', (rows) => rows.map((row) => row.dataset.name)), ['main']);
  assert.equal(await text('crumb-branch'), 'main');
  assert.equal(await text('sidebar-branch-count'), '3');

  await page.locator('.filter-btn[data-filter="current"]').click();
  try {
    const rows = await page.evaluate(() => graphRows().map((commit) => commit.hash));
    assert.deepEqual(rows, git(repo, 'log', '--format=%H', 'HEAD').split('\n'));
    assert.equal(rows.length, 2);
  } finally {
    await page.locator('.filter-btn[data-filter="all"]').click();
  }
});

// At 1600 px, beside the changes and AI panels, the result column shows every line whole.
test('the result column shows its lines whole at 1600 px', async () => {
  const repo = mergeConflictRepo({ 'long.txt': ['base\n', 'ours ' + 'word '.repeat(40) + '\n', 'theirs ' + 'word '.repeat(40) + '\n'] });
  const wide = await ui.openPage({ storage: localMode, viewport: { width: 1600, height: 900 } });
  try {
    assert.equal(await wide.evaluate((p) => openRepo(p), repo), true);
    await ui.settle(wide);
    await wide.locator('#conflicts-list .conflict-item[data-path="long.txt"]').click();
    await ui.settle(wide);
    const fit = await wide.evaluate(() => {
      const area = document.getElementById('conflict-result');
      const main = document.getElementById('main-content').getBoundingClientRect();
      const pane = area.closest('.conflict-pane').getBoundingClientRect();
      return { value: area.value, hidden: area.scrollWidth - area.clientWidth, paneRight: pane.right, mainRight: main.right };
    });
    assert.match(fit.value, /^<<<<<<< /);
    assert.equal(fit.hidden, 0, 'no text of the result is out of sight at the right');
    assert.ok(fit.paneRight <= fit.mainRight + 0.5, `the pane ends inside the view (${fit.paneRight} > ${fit.mainRight})`);
  } finally {
    await ui.closePage(wide);
  }
});
