// The working-tree diff view against a real command host and real repositories: binary and
// renamed files, the preview of a new file and its line actions on LF and CRLF text, declined
// discards, and hunk and line staging checked against the index as Git reads it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { recordToasts } from './harness/toasts.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
});
after(() => ui.stop());

let repoCount = 0;
function newRepo(files = { 'README.md': '# Demo\n' }) {
  return makeRepo(path.join(ui.folder('repos'), 'r' + ++repoCount), { commits: [{ message: 'Initial', files }] });
}

async function openInPage(repoPath) {
  assert.equal(await page.evaluate((p) => openRepo(p), repoPath), true);
  await ui.settle(page);
}

// Shows the selected file's diff as the diff view redraws it.
async function showDiff(filePath, section) {
  await page.evaluate(async ([p, s]) => {
    setMainView('diff');
    S.selectedFile = { path: p, section: s };
    await refreshCurrentDiffView();
  }, [filePath, section]);
  await ui.settle(page);
}

const content = () => page.locator('#diff-view-content');
// The index blob of a path, byte for byte, as Git reads it.
const blobOf = (repo, file) => execFileSync('git', ['show', ':' + file], { cwd: repo }).toString('latin1');
const changeLine = (text) =>
  content().locator('.diff-line', { has: page.locator('.diff-content', { hasText: new RegExp('^' + text + '$') }) });
const statusMessage = () => page.locator('#sb-message').innerText();

test('a binary file shows its header and "Binary file" without buttons', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'blob.bin'), Buffer.from([0, 1, 2, 3, 0, 5]));
  git(repo, 'add', 'blob.bin');
  git(repo, 'commit', '-q', '-m', 'Add blob');
  fs.writeFileSync(path.join(repo, 'blob.bin'), Buffer.from([0, 9, 9, 0]));
  await openInPage(repo);
  await showDiff('blob.bin', 'unstaged');

  assert.match(await content().locator('.diff-file-wrap').innerText(), /blob\.bin[\s\S]*Binary file/);
  assert.equal(await content().locator('button').count(), 0);
  assert.equal(await content().locator('.diff-hunk').count(), 0);
});

test('a binary file replaced by a link shows "Binary file" and the link\'s target, as git prints them, without line actions', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'blob.bin'), Buffer.from([0, 1, 2, 3, 0, 5]));
  git(repo, 'add', 'blob.bin');
  git(repo, 'commit', '-q', '-m', 'Add blob');
  fs.rmSync(path.join(repo, 'blob.bin'));
  fs.symlinkSync('target.txt', path.join(repo, 'blob.bin'));
  await openInPage(repo);
  await showDiff('blob.bin', 'unstaged');

  assert.match(await content().locator('.diff-file-wrap').innerText(), /blob\.bin[\s\S]*Binary file/);
  assert.equal(await changeLine('target.txt').count(), 1);
  assert.equal(await content().locator('.line-checkbox').count(), 0);
});

test('a renamed file allows no partial actions and its file action sends both paths', async () => {
  const repo = newRepo({ 'old.txt': 'one\ntwo\nthree\n' });
  fs.renameSync(path.join(repo, 'old.txt'), path.join(repo, 'new.txt'));
  await openInPage(repo);
  await page.evaluate(async () => {
    setMainView('diff');
    S.selectedFile = { path: 'new.txt', section: 'unstaged' };
    const diffs = await invoke('get_working_diff', { staged: false });
    await renderDiff(diffs.find((d) => d.path === 'new.txt'));
  });
  await ui.settle(page);

  assert.equal(await content().locator('.diff-badge').innerText(), 'renamed');
  assert.equal(await content().locator('.diff-note').innerText(),
    'Partial actions are unavailable for this renamed change. Use the file actions above or the Changes list.');
  assert.equal(await content().locator('.hunk-actions').count(), 0);
  assert.equal(await content().locator('.line-checkbox').count(), 0);
  assert.deepEqual(await content().locator('.diff-file-actions button').allInnerTexts(), ['Stage All', 'Discard All']);

  await content().locator('.diff-file-actions button', { hasText: 'Stage All' }).click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('stage_files').at(-1).paths, ['old.txt', 'new.txt']);
  assert.equal(git(repo, 'diff', '--cached', '-M', '--name-status'), 'R100\told.txt\tnew.txt');
  assert.equal(await statusMessage(), 'All changes staged');
});

// The new-file preview is drawn when the diff gives a new file without hunks.
async function showNewFilePreview(file) {
  await page.evaluate(async (p) => {
    setMainView('diff');
    S.selectedFile = { path: p, section: 'unstaged' };
    const [record] = await invoke('get_working_diff', { staged: false, path: p });
    await renderDiff({ ...record, hunks: [] });
  }, file);
  await ui.settle(page);
}

for (const [ending, eol] of [['LF', '\n'], ['CRLF', '\r\n']]) {
  test(`a new ${ending} file's preview stages and discards single lines exactly`, async () => {
    const repo = newRepo();
    fs.writeFileSync(path.join(repo, 'two.txt'), `a${eol}b${eol}`);
    fs.writeFileSync(path.join(repo, 'three.txt'), `x${eol}y${eol}z${eol}`);
    await openInPage(repo);

    await showNewFilePreview('two.txt');
    assert.equal(await content().locator('.hunk-hdr-text').innerText(), '@@ -0,0 +1,3 @@');
    assert.equal(await content().locator('.diff-line.add').count(), 3);
    assert.equal(await content().locator('.diff-line.add').nth(2).locator('.diff-content').innerText(), '');
    assert.equal(await content().locator('.hunk-actions').count(), 0);
    assert.deepEqual(await content().locator('.diff-file-actions button').allInnerTexts(), ['Stage File', 'Discard']);

    await content().locator('.diff-line.add').first().click();
    await ui.settle(page);
    const sent = ui.host.sentArgs('stage_lines').at(-1);
    assert.deepEqual(sent.lineIndices, [0]);
    assert.equal(sent.isStaged, false);
    assert.equal(sent.hunk.header, '@@ -0,0 +1,3 @@');
    assert.equal(await statusMessage(), 'Line staged');
    assert.equal(blobOf(repo, 'two.txt'), `a${eol}`);
    assert.equal(fs.readFileSync(path.join(repo, 'two.txt'), 'latin1'), `a${eol}b${eol}`);

    await showNewFilePreview('three.txt');
    page.dialogAnswers.push({ accept: true });
    await changeLine('y').click({ button: 'right' });
    assert.deepEqual(await page.locator('#ctx-items .ctx-item').allInnerTexts(), ['Discard this line']);
    await page.locator('#ctx-items .ctx-item').click();
    await ui.settle(page);
    assert.equal(page.dialogs.at(-1).message, 'Discard this line from the working tree?\n\ny');
    assert.deepEqual(ui.host.sentArgs('discard_lines').at(-1).lineIndices, [1]);
    assert.equal(await statusMessage(), 'Line discarded');
    assert.equal(fs.readFileSync(path.join(repo, 'three.txt'), 'latin1'), `x${eol}z${eol}`);
  });
}

test('a declined discard sends nothing', async () => {
  const repo = newRepo({ 'f.txt': 'a\nb\n' });
  fs.writeFileSync(path.join(repo, 'f.txt'), 'a\nB\n');
  await openInPage(repo);
  await showDiff('f.txt', 'unstaged');

  page.dialogAnswers.push({ accept: false }, { accept: false });
  await content().locator('.diff-file-actions button', { hasText: 'Discard All' }).click();
  await ui.settle(page);
  await content().locator('.hunk-actions button', { hasText: 'Discard Hunk' }).click();
  await ui.settle(page);
  assert.deepEqual(page.dialogs.slice(-2).map((d) => d.message), [
    'Discard all changes in "f.txt"? This cannot be undone.',
    'Discard changes in this hunk? This cannot be undone.',
  ]);
  assert.deepEqual(ui.host.sentArgs('discard_changes'), []);
  assert.deepEqual(ui.host.sentArgs('discard_hunk'), []);
  assert.equal(fs.readFileSync(path.join(repo, 'f.txt'), 'utf8'), 'a\nB\n');
});

test('line and hunk actions leave the index as Git reports it', async () => {
  const repo = newRepo({ 'f.txt': 'a\nb\nc\ne\nf\n' });
  fs.writeFileSync(path.join(repo, 'f.txt'), 'a\nb\nC\nD\ne\nf\n');
  await openInPage(repo);
  await showDiff('f.txt', 'unstaged');
  assert.deepEqual(await content().locator('.hunk-actions button').allInnerTexts(), ['Stage Hunk', 'Discard Hunk']);

  await changeLine('C').click();
  await ui.settle(page);
  assert.equal(blobOf(repo, 'f.txt'), 'a\nb\nc\nC\ne\nf\n');
  assert.equal(git(repo, 'diff', '--cached', '--numstat'), '1\t0\tf.txt');

  await content().locator('.hunk-actions button', { hasText: 'Stage Hunk' }).click();
  await ui.settle(page);
  assert.equal(await statusMessage(), 'Hunk staged');
  assert.equal(blobOf(repo, 'f.txt'), 'a\nb\nC\nD\ne\nf\n');
  assert.equal(git(repo, 'diff', '--numstat'), '');

  await showDiff('f.txt', 'staged');
  assert.deepEqual(await content().locator('.hunk-actions button').allInnerTexts(), ['Unstage Hunk']);
  assert.equal(await content().locator('.diff-line.add.staged').count(), 2);
  await changeLine('D').click();
  await ui.settle(page);
  assert.equal(await statusMessage(), 'Line unstaged');
  assert.equal(blobOf(repo, 'f.txt'), 'a\nb\nC\ne\nf\n');

  await showDiff('f.txt', 'unstaged');
  page.dialogAnswers.push({ accept: true });
  await content().locator('.hunk-actions button', { hasText: 'Discard Hunk' }).click();
  await ui.settle(page);
  assert.equal(await statusMessage(), 'Hunk discarded');
  assert.equal(fs.readFileSync(path.join(repo, 'f.txt'), 'utf8'), 'a\nb\nC\ne\nf\n');
  assert.equal(git(repo, 'diff', '--numstat'), '');
  assert.equal(git(repo, 'diff', '--cached', '--numstat'), '1\t1\tf.txt');
});

test('a staged new file offers "Unstage File", which unstages it', async () => {
  const repo = newRepo();
  fs.writeFileSync(path.join(repo, 'added.txt'), 'hello\n');
  git(repo, 'add', 'added.txt');
  await openInPage(repo);
  await showDiff('added.txt', 'staged');

  assert.deepEqual(await content().locator('.diff-file-actions button').allInnerTexts(), ['Unstage File']);
  await content().locator('.diff-file-actions button').click();
  await ui.settle(page);
  assert.equal(await statusMessage(), 'All changes unstaged');
  assert.equal(git(repo, 'diff', '--cached', '--name-only'), '');
  assert.deepEqual(await page.evaluate(() => S.selectedFile), { path: 'added.txt', section: 'unstaged' });
});

test('a long diff draws its lines near the view, and a line drawn late stages as any other', async () => {
  const count = 1500;
  const text = (word) => Array.from({ length: count }, (_, n) => `${word} ${n}`).join('\n') + '\n';
  const repo = newRepo({ 'long.txt': text('row') });
  fs.writeFileSync(path.join(repo, 'long.txt'), text('ROW'));
  await openInPage(repo);
  await showDiff('long.txt', 'unstaged');

  const drawn = () => content().locator('.diff-line').count();
  assert.equal(await content().locator('.diff-hunk-hdr').count(), 1);
  assert.ok(await changeLine('row 0').count() === 1 && (await drawn()) < 1000, `${await drawn()} of ${2 * count} lines drawn`);
  assert.equal(await changeLine(`ROW ${count - 1}`).count(), 0);
  await content().evaluate((element) => { element.scrollTop = element.scrollHeight; });
  await changeLine(`ROW ${count - 1}`).waitFor();
  assert.ok((await drawn()) < 1000, `${await drawn()} lines drawn at the end`);
  assert.equal(await changeLine('row 0').count(), 0, 'the chunks left behind are emptied');

  await changeLine(`ROW ${count - 1}`).click();
  await ui.settle(page);
  assert.equal(git(repo, 'diff', '--cached', '--numstat'), '1\t0\tlong.txt');
  assert.match(git(repo, 'diff', '--cached'), new RegExp(`\\n\\+ROW ${count - 1}$`));
});

test('a second line ticked while the first tick\'s redraw is on its way stages the line ticked, in the staged view too', async () => {
  const lines = Array.from({ length: 10 }, (_, n) => `l${n + 1}`);
  const text = (list) => list.join('\n') + '\n';
  // [name, the working tree's lines, the section shown, first and second line ticked, the index after]
  const cases = [
    ['two added lines', ['l1', 'l2', 'A', 'l3', 'l4', 'l5', 'l6', 'B', 'l7', 'l8', 'l9', 'l10'], 'unstaged',
      ['add', 'A'], ['add', 'B'], ['l1', 'l2', 'A', 'l3', 'l4', 'l5', 'l6', 'B', 'l7', 'l8', 'l9', 'l10']],
    ['an added then a deleted line', ['l1', 'l2', 'A', 'l3', 'l4', 'l5', 'l7', 'l8', 'l9', 'l10'], 'unstaged',
      ['add', 'A'], ['del', 'l6'], ['l1', 'l2', 'A', 'l3', 'l4', 'l5', 'l7', 'l8', 'l9', 'l10']],
    ['a deleted then an added line', ['l1', 'l3', 'l4', 'l5', 'l6', 'B', 'l7', 'l8', 'l9', 'l10'], 'unstaged',
      ['del', 'l2'], ['add', 'B'], ['l1', 'l3', 'l4', 'l5', 'l6', 'B', 'l7', 'l8', 'l9', 'l10']],
    ['two staged lines unstaged', ['l1', 'l2', 'A', 'l3', 'l4', 'l5', 'l6', 'B', 'l7', 'l8', 'l9', 'l10'], 'staged',
      ['add', 'A'], ['add', 'B'], lines],
  ];
  for (const [name, worktree, section, first, second, expected] of cases) {
    const repo = newRepo({ 'f.txt': text(lines) });
    fs.writeFileSync(path.join(repo, 'f.txt'), text(worktree));
    if (section === 'staged') git(repo, 'add', 'f.txt');
    await openInPage(repo);
    await showDiff('f.txt', section);
    const line = ([type, value]) =>
      content().locator('.diff-line.' + type, { has: page.locator('.diff-content', { hasText: new RegExp('^' + value + '$') }) });
    await recordToasts(page);
    await page.evaluate(() => { window.shownToasts.length = 0; });

    // The first tick's redraw waits at its status load while the second line is ticked.
    const forward = ui.host.request.bind(ui.host);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let reached;
    const atStatus = new Promise((resolve) => { reached = resolve; });
    ui.host.request = async (command, args) => {
      if (command === 'get_status') {
        reached();
        await held;
      }
      return forward(command, args);
    };
    try {
      await line(first).click();
      await atStatus;
      await line(second).click();
      await new Promise((resolve) => setTimeout(resolve, 500));
    } finally {
      delete ui.host.request;
      release();
    }
    await ui.settle(page);
    const toasts = await page.evaluate(() => window.shownToasts);
    assert.deepEqual(toasts.filter((message) => message.startsWith('Failed')), [], name);
    assert.equal(blobOf(repo, 'f.txt'), text(expected), name);
    assert.equal(fs.readFileSync(path.join(repo, 'f.txt'), 'utf8'), text(worktree), `${name}: the working tree is untouched`);
    const done = section === 'staged' ? 'Line unstaged' : 'Line staged';
    assert.deepEqual(toasts.filter((message) => message === done).length, 2, name);
  }
});

test('a line ticked on a diff the index has left behind stages nothing and says so in words', async () => {
  const repo = newRepo({ 'f.txt': 'l1\nl2\nl3\n' });
  fs.writeFileSync(path.join(repo, 'f.txt'), 'l1\nA\nl2\nl3\nB\n');
  await openInPage(repo);
  await showDiff('f.txt', 'unstaged');
  await recordToasts(page);
  // Another program stages the file whole after the diff was drawn.
  git(repo, 'add', 'f.txt');
  const staged = blobOf(repo, 'f.txt');
  await content().locator('.diff-line.add', { has: page.locator('.diff-content', { hasText: /^B$/ }) }).click();
  await ui.settle(page);
  const message = await page.evaluate(() => window.shownToasts.at(-1));
  assert.equal(message, 'Failed to toggle line: the file changed since its diff was drawn; the diff is shown anew');
  assert.equal(blobOf(repo, 'f.txt'), staged);
  // The diff is drawn again from the index as it is: the file's lines are all staged now.
  await page.waitForFunction(() => document.querySelectorAll('#diff-view-content .diff-line.add:not(.staged)').length === 0 &&
    document.querySelectorAll('#diff-view-content .diff-line.add.staged').length === 2);
});

test('the page raised no errors', () => {
  assert.deepEqual(page.pageErrors, []);
  // The interrupted-rebase check is answered by a command that may not exist yet; the page then
  // logs it and goes on.
  const expected = (m) => m.includes('Failed to load resource') || m.includes('Could not check for interrupted rebase recovery:');
  assert.deepEqual(page.consoleMessages.filter((m) => m.startsWith('error:') && !expected(m)), []);
});

test('clicking a changed file in the list shows its hunks with their actions in the main view', async () => {
  const repo = newRepo({ 'main.c': 'int main() {\n  return 0;\n}\n' });
  fs.writeFileSync(path.join(repo, 'main.c'), 'int main() {\n  return 1;\n}\n');
  await openInPage(repo);
  await page.locator('#unstaged-list .file-item[data-path="main.c"]').click();
  await ui.settle(page);

  assert.equal(await page.locator('#diff-view-title').innerText(), 'main.c');
  assert.equal(await changeLine('  return 1;').count(), 1);
  assert.equal(await changeLine('  return 0;').count(), 1);
  assert.ok((await content().locator('.hunk-actions button').allInnerTexts()).includes('Stage Hunk'));
});
