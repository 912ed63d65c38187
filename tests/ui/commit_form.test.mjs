// The commit form and its AI commit message against a real command host, real repositories and a
// loopback fake of the AI back end.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { FakeAiBackend, rawReply, wholeReply } from './harness/fake-ai-backend.mjs';
import { localMode } from './harness/page-helpers.mjs';
import { recordToasts, toastsOf } from './harness/recorders.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
let ai;
before(async () => {
  ai = await FakeAiBackend.start();
  ui = await UiSession.start({ aiUrl: ai.url });
  page = await ui.openPage({ storage: localMode });
  // Each status message is recorded as shown: on a busy machine the status bar may already be
  // back to "Ready" when the test reads it.
  await recordToasts(page);
});
after(async () => {
  await ui.stop();
  await ai.close();
});

let repoCount = 0;
function newRepo(message = 'Initial') {
  return makeRepo(path.join(ui.folder('repos'), 'r' + ++repoCount), {
    commits: [{ message, files: { 'README.md': '# Demo\n' } }],
  });
}

// Opens the repository with the form emptied, and stands in for the commit graph's HEAD entry.
async function openInPage(repoPath) {
  assert.equal(await page.evaluate((p) => openRepo(p), repoPath), true);
  await ui.settle(page);
  const head = { hash: git(repoPath, 'rev-parse', 'HEAD'), message: git(repoPath, 'log', '-1', '--format=%B') };
  await page.evaluate((h) => {
    S.commits = [{ hash: h.hash, message: h.message + '\n', is_head: true }];
    refreshAmendAvailability();
    document.getElementById('amend-cb').checked = false;
    amendDraft = null;
    setCommitFields('', '');
    updateCharCount();
    updateCommitBtn();
  }, head);
}

function stageNewFile(repo, name, text) {
  fs.writeFileSync(path.join(repo, name), text);
  git(repo, 'add', name);
}

async function reload() {
  await page.evaluate(() => loadStatus());
  await ui.settle(page);
}

const statusMessage = async () => {
  const shown = (await toastsOf(page)).at(-1);
  return shown ? { text: shown.message, error: shown.isError } : { text: 'Ready', error: false };
};
const fieldValues = () => page.evaluate(() => [
  document.getElementById('commit-summary').value, document.getElementById('commit-desc').value,
]);
const counterClass = () => page.locator('#char-count').getAttribute('class');

test('the counter warns past 50 characters and flags past 72; blank summaries do not enable Commit', async () => {
  const repo = newRepo();
  stageNewFile(repo, 'a.txt', 'a\n');
  await openInPage(repo);
  const summary = page.locator('#commit-summary');
  const commit = page.locator('#btn-do-commit');

  const cases = [
    ['x'.repeat(50), '50/72', 'char-count', true],
    ['x'.repeat(51), '51/72', 'char-count warn', true],
    ['x'.repeat(72), '72/72', 'char-count warn', true],
    ['x'.repeat(73), '73/72', 'char-count over', true],
    ['   ', '3/72', 'char-count', false],
  ];
  for (const [text, count, cls, enabled] of cases) {
    await summary.fill(text);
    assert.equal(await page.locator('#char-count').innerText(), count, text);
    assert.equal(await counterClass(), cls, text);
    assert.equal(await commit.isEnabled(), enabled, text);
  }
});

test('amend fills the form from HEAD and unchecking it restores the typed draft', async () => {
  const repo = newRepo('Head summary\n\nHead body\nsecond line');
  await openInPage(repo);
  await page.locator('#commit-summary').fill('my draft');
  await page.locator('#commit-desc').fill('draft body');
  assert.equal(await page.locator('#btn-do-commit').isEnabled(), false);

  await page.locator('#amend-cb').check();
  assert.deepEqual(await fieldValues(), ['Head summary', 'Head body\nsecond line\n']);
  assert.equal(await page.locator('#btn-do-commit').isEnabled(), true);
  await page.locator('#commit-summary').fill('edited while amending');

  await page.locator('#amend-cb').uncheck();
  assert.deepEqual(await fieldValues(), ['my draft', 'draft body']);
  assert.equal(await page.locator('#char-count').innerText(), '8/72');

  await page.evaluate(() => {
    document.getElementById('amend-cb').checked = true;
    S.commits = [];
    refreshAmendAvailability();
  });
  assert.equal(await page.locator('#amend-cb').isDisabled(), true);
  assert.equal(await page.locator('#amend-cb').isChecked(), false);
  assert.equal(await page.locator('label:has(#amend-cb)').getAttribute('title'), 'Nothing to amend: no commits yet');
});

test('a commit shows its short id and empties the form; a rejected one keeps it', async () => {
  const repo = newRepo();
  stageNewFile(repo, 'a.txt', 'a\n');
  await openInPage(repo);
  await reload();
  await page.locator('#commit-summary').fill('Add a');
  await page.locator('#commit-desc').fill('   ');
  await page.locator('#btn-do-commit').click();
  await ui.settle(page);

  const head = git(repo, 'rev-parse', 'HEAD');
  assert.deepEqual(await statusMessage(), { text: 'Committed: ' + head.slice(0, 7), error: false });
  assert.equal(git(repo, 'log', '-1', '--format=%B'), 'Add a');
  assert.deepEqual(await fieldValues(), ['', '']);
  assert.equal(await page.locator('#btn-do-commit').isEnabled(), false);
  const sent = ui.host.sentArgs('commit').at(-1);
  assert.deepEqual({ ...sent, expectedRepo: undefined }, {
    message: 'Add a', authorName: null, authorEmail: null, amend: false, signCommit: null, signoff: false,
    expectedRepo: undefined,
  });

  fs.writeFileSync(path.join(repo, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\necho "hook says no" >&2\nexit 1\n', { mode: 0o755 });
  stageNewFile(repo, 'b.txt', 'b\n');
  await reload();
  await page.locator('#commit-summary').fill('Add b');
  await page.locator('#commit-desc').fill('details');
  await page.locator('#btn-do-commit').click();
  await ui.settle(page);
  const failed = await statusMessage();
  assert.match(failed.text, /^Commit failed: .*hook says no/);
  assert.equal(failed.error, true);
  assert.deepEqual(await fieldValues(), ['Add b', 'details']);
  assert.equal(git(repo, 'rev-parse', 'HEAD'), head);
});

// A new repository with a file staged and a pre-commit hook of one second, open in the page with
// "Slow commit" typed as the summary.
async function openWithSlowCommit() {
  const repo = newRepo();
  stageNewFile(repo, 'slow.txt', 'slow\n');
  fs.writeFileSync(path.join(repo, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\nsleep 1\n', { mode: 0o755 });
  await openInPage(repo);
  await reload();
  await page.locator('#commit-summary').fill('Slow commit');
  return repo;
}

test('"Committing..." ends when the commit answers, while the refresh it starts still waits', async () => {
  const repo = newRepo();
  stageNewFile(repo, 'progress.txt', 'p\n');
  await openInPage(repo);
  await page.locator('#commit-summary').fill('Progress ends with the commit');
  const held = ui.host.holdAnswer('get_status');
  await page.evaluate(() => {
    window.commitDone = false;
    doCommit().then(() => { window.commitDone = true; });
  });
  await held.answered;
  assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Progress ends with the commit');
  const shown = await page.evaluate(() => ({
    done: window.commitDone,
    progress: !document.getElementById('sb-progress').classList.contains('hidden'),
  }));
  held.release();
  await page.waitForFunction(() => window.commitDone);
  await ui.settle(page);
  assert.deepEqual(shown, { done: false, progress: false });
});

test('a commit answered after a repository switch shows no message', async () => {
  const repo = await openWithSlowCommit();

  const message = await page.evaluate(async () => {
    toast('before');
    const committing = doCommit();
    const opened = S.repo;
    S.repo = opened + '-elsewhere';
    await committing;
    const text = document.getElementById('sb-message').textContent;
    S.repo = opened;
    return text;
  });
  assert.equal(message, 'before');
  assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Slow commit');
  assert.deepEqual(await fieldValues(), ['', '']);
  await page.evaluate(() => hideProgress());
});

// The form as the page shows it, read in the page.
function formInPage() {
  const restore = document.getElementById('btn-restore-commit-msg');
  return {
    fields: [document.getElementById('commit-summary').value, document.getElementById('commit-desc').value],
    amend: document.getElementById('amend-cb').checked,
    count: document.getElementById('char-count').textContent,
    commitEnabled: !document.getElementById('btn-do-commit').disabled,
    restore: restore && !restore.classList.contains('hidden') ? restore.textContent : null,
  };
}

test('the form is free at the click: the message goes with the commit, text typed meanwhile is the next one', async () => {
  // Each case edits the form after Commit was clicked, while a pre-commit hook holds the commit.
  const cases = [
    { name: 'nothing typed', edit: {}, fields: ['', ''], amend: false },
    { name: 'new summary', edit: { summary: 'Next subject' }, fields: ['Next subject', ''], amend: false },
    // A user who goes on typing where the committed subject stood types into an empty field.
    { name: 'typed where the subject was', edit: { typed: ' more' }, fields: [' more', ''], amend: false },
    { name: 'new description only', edit: { description: 'next body' }, fields: ['', 'next body'], amend: false },
    { name: 'amend switched on', edit: { amend: true }, fields: ['Initial', ''], amend: true },
  ];
  for (const c of cases) {
    const repo = await openWithSlowCommit();
    await page.locator('#commit-desc').fill('slow body');
    const state = await page.evaluate(async ({ edit, read }) => {
      const formNow = new Function('return (' + read + ')()');
      const committing = doCommit();
      const atClick = formNow();
      const summary = document.getElementById('commit-summary');
      if (edit.summary !== undefined) summary.value = edit.summary;
      if (edit.typed !== undefined) summary.value += edit.typed;
      if (edit.description !== undefined) document.getElementById('commit-desc').value = edit.description;
      if (edit.amend) {
        document.getElementById('amend-cb').checked = true;
        onAmendToggle();
      }
      updateCharCount();
      await committing;
      return { atClick, after: formNow() };
    }, { edit: c.edit, read: formInPage.toString() });
    assert.deepEqual(state.atClick, {
      fields: ['', ''], amend: false, count: '0/72', commitEnabled: false, restore: null,
    }, c.name);
    assert.equal(git(repo, 'log', '-1', '--format=%B'), 'Slow commit\n\nslow body', c.name);
    assert.deepEqual(state.after.fields, c.fields, c.name);
    assert.equal(state.after.amend, c.amend, c.name);
    assert.equal(state.after.count, c.fields[0].length + '/72', c.name);
    assert.equal(state.after.restore, null, c.name);
    if (c.amend) {
      // Amend switched on after the click saved the form as it was then: empty.
      await page.evaluate(() => {
        document.getElementById('amend-cb').checked = false;
        onAmendToggle();
      });
      assert.deepEqual(await fieldValues(), ['', ''], c.name);
    }
    await ui.settle(page);
  }
});

test('an amend frees the form at the click too, and a failed one gives back its message and its amend', async () => {
  const repo = newRepo('Initial subject');
  await openInPage(repo);
  fs.writeFileSync(path.join(repo, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\nsleep 1\n', { mode: 0o755 });
  const amend = () => page.evaluate(async ({ read, summary }) => {
    const formNow = new Function('return (' + read + ')()');
    document.getElementById('commit-desc').value = 'draft body';
    document.getElementById('amend-cb').checked = true;
    onAmendToggle();
    document.getElementById('commit-summary').value = summary;
    const committing = doCommit();
    const atClick = formNow();
    await committing;
    return { atClick, after: formNow(), draft: amendDraft };
  }, { read: formInPage.toString(), summary: 'Amended subject' });

  const made = await amend();
  assert.deepEqual(made.atClick.fields, ['', '']);
  assert.equal(made.atClick.amend, false);
  assert.equal(git(repo, 'log', '-1', '--format=%B'), 'Amended subject');
  assert.equal(git(repo, 'rev-list', '--count', 'HEAD'), '1');
  assert.deepEqual(made.after.fields, ['', '']);
  assert.equal(made.after.amend, false);
  await ui.settle(page);

  fs.writeFileSync(path.join(repo, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\nsleep 1\nexit 1\n', { mode: 0o755 });
  await openInPage(repo);
  const failed = await amend();
  assert.deepEqual(failed.atClick.fields, ['', '']);
  assert.equal(failed.atClick.amend, false);
  assert.deepEqual(failed.after.fields, ['Amended subject', '']);
  assert.equal(failed.after.amend, true);
  // Unchecking amend still brings back what was typed before it was checked.
  assert.deepEqual(failed.draft, { summary: '', description: 'draft body' });
  assert.match((await statusMessage()).text, /^Amend failed: /);
  assert.equal(git(repo, 'log', '-1', '--format=%B'), 'Amended subject');
  await ui.settle(page);
});

test('a failed commit gives its message back without touching what was typed since', async () => {
  // Each case edits the form after Commit was clicked, while a failing pre-commit hook runs.
  const cases = [
    { name: 'nothing typed', edit: {}, fields: ['Slow commit', 'slow body'], restore: null },
    { name: 'spaces only', edit: { summary: '   ' }, fields: ['Slow commit', 'slow body'], restore: null },
    { name: 'next summary', edit: { summary: 'Next subject' }, fields: ['Next subject', ''], restore: 'Restore failed message' },
    { name: 'next description', edit: { description: 'next body' }, fields: ['', 'next body'], restore: 'Restore failed message' },
  ];
  for (const c of cases) {
    const repo = await openWithSlowCommit();
    const head = git(repo, 'rev-parse', 'HEAD');
    fs.writeFileSync(path.join(repo, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\nsleep 1\necho "lint says no" >&2\nexit 1\n', { mode: 0o755 });
    await page.locator('#commit-desc').fill('slow body');
    const state = await page.evaluate(async ({ edit, read }) => {
      const formNow = new Function('return (' + read + ')()');
      const committing = doCommit();
      if (edit.summary !== undefined) document.getElementById('commit-summary').value = edit.summary;
      if (edit.description !== undefined) document.getElementById('commit-desc').value = edit.description;
      await committing;
      return formNow();
    }, { edit: c.edit, read: formInPage.toString() });
    assert.equal(git(repo, 'rev-parse', 'HEAD'), head, c.name);
    assert.match((await statusMessage()).text, /^Commit failed: .*lint says no/, c.name);
    assert.deepEqual(state.fields, c.fields, c.name);
    assert.equal(state.restore, c.restore, c.name);
    if (c.restore) {
      // The button swaps the failed message and the one typed since, both whole.
      const read = formInPage.toString();
      const swapped = async () => {
        await page.locator('#btn-restore-commit-msg').click();
        return page.evaluate((r) => new Function('return (' + r + ')()')(), read);
      };
      const first = await swapped();
      assert.deepEqual([first.fields, first.restore], [['Slow commit', 'slow body'], 'Restore typed message'], c.name);
      assert.equal(first.count, '11/72', c.name);
      const back = await swapped();
      assert.deepEqual([back.fields, back.restore], [c.fields, 'Restore failed message'], c.name);
      await swapped();
      // Once the restored message is committed, the typed one is still one click away.
      fs.rmSync(path.join(repo, '.git', 'hooks', 'pre-commit'));
      await page.locator('#btn-do-commit').click();
      await ui.settle(page);
      assert.equal(git(repo, 'log', '-1', '--format=%B'), 'Slow commit\n\nslow body', c.name);
      assert.deepEqual((await swapped()).fields, c.fields, c.name);
    }
    await ui.settle(page);
  }
});

// ---- AI commit message ----

const generateShown = () => page.locator('#btn-generate-msg').evaluate((el) => el.classList.contains('visible'));

async function markAiAvailable(available) {
  await page.evaluate(async (wanted) => {
    S.aiAvailable = wanted ? (await invoke('check_ai_backend')) === true : false;
    updateGenerateBtnVisibility();
  }, available);
}

async function repoWithStagedChanges() {
  const repo = newRepo();
  fs.mkdirSync(path.join(repo, 'src'), { recursive: true });
  stageNewFile(repo, 'src/app.js', 'import fs from "fs";\nfunction run() {\n  return 1;\n}\n');
  fs.writeFileSync(path.join(repo, 'README.md'), '# Demo\nMore words\n');
  git(repo, 'add', 'README.md');
  await openInPage(repo);
  await reload();
  return repo;
}

test('"Generate" shows only with staged files, an empty summary and the back end available', async () => {
  const repo = newRepo();
  await openInPage(repo);
  await markAiAvailable(true);
  assert.equal(await page.evaluate(() => S.aiAvailable), true);
  assert.equal(await generateShown(), false, 'nothing staged');

  stageNewFile(repo, 'a.txt', 'a\n');
  await reload();
  assert.equal(await generateShown(), true);
  await page.locator('#commit-summary').fill('typed');
  assert.equal(await generateShown(), false, 'summary typed');
  await page.locator('#commit-summary').fill('  ');
  assert.equal(await generateShown(), true, 'blank summary');
  await markAiAvailable(false);
  assert.equal(await generateShown(), false, 'back end unavailable');
});

test('a generated message fills both fields from the prompt the staged files make', async () => {
  await repoWithStagedChanges();
  await markAiAvailable(true);
  ai.requests.length = 0;
  ai.queue(wholeReply('```json\n{"summary": "feat(app): add run", "description": "Adds run."}\n```', { modelId: 'model-a' }));
  await page.locator('#btn-generate-msg').click();
  await ui.settle(page);

  assert.deepEqual(await fieldValues(), ['feat(app): add run', 'Adds run.']);
  assert.deepEqual(await statusMessage(), { text: 'Commit message generated (model-a)', error: false });
  assert.equal(await page.locator('#char-count').innerText(), '18/72');
  assert.equal(await page.locator('#btn-do-commit').isEnabled(), true);
  assert.equal(await generateShown(), false);

  assert.equal(ai.requests.length, 1);
  const prompt = ai.requests[0].messages[0].content;
  assert.equal(prompt, ui.host.sentArgs('complete_chat').at(-1).message);
  const lines = prompt.split('\n');
  for (const line of ['**Files Changed:** 2', '- Added: 1', '- Modified: 1', '- Deleted: 0', '- Renamed: 0',
    '- Source code: src/app.js', '- Documentation: README.md', '- 1 new function(s) added', '- 1 new import(s)',
    'FILE: README.md (MODIFIED)', 'FILE: src/app.js (ADDED)', 'KEY CHANGES: 1 new function(s)', '+function run() {']) {
    assert.ok(lines.includes(line), line);
  }
});

test('a proposed split is shown in the description', async () => {
  await repoWithStagedChanges();
  await markAiAvailable(true);
  ai.queue(wholeReply(JSON.stringify({
    summary: 'feat: several things',
    description: '',
    shouldSplit: true,
    splitReason: 'Docs and code are unrelated',
    suggestions: [
      { files: ['src/app.js'], summary: 'feat(app): add run', description: 'Code' },
      { files: ['README.md'], summary: 'docs: extend readme' },
    ],
  })));
  await page.evaluate(() => generateCommitMessage());
  await ui.settle(page);

  const [summary, description] = await fieldValues();
  assert.equal(summary, 'feat: several things');
  assert.equal(description, '💡 Why split: Docs and code are unrelated\n\n⚠️ AI recommends splitting into 2 commits:\n\n' +
    '[1] feat(app): add run\n   Files: src/app.js\n   Code\n\n[2] docs: extend readme\n   Files: README.md');
  assert.equal((await statusMessage()).text, 'AI suggests splitting these changes');
});

test('an unreadable AI reply fails with its message and leaves the fields alone', async () => {
  await repoWithStagedChanges();
  await page.locator('#commit-desc').fill('kept description');
  ai.queue(rawReply('this is not json'));
  await page.evaluate(() => generateCommitMessage());
  await ui.settle(page);

  const failed = await statusMessage();
  assert.match(failed.text, /^Failed to generate commit message: could not parse ai completion response/);
  assert.equal(failed.error, true);
  assert.deepEqual(await fieldValues(), ['', 'kept description']);
  assert.equal(await page.locator('#btn-generate-msg').evaluate((el) => el.classList.contains('generating')), false);
});

test('a repository switch during generation changes nothing', async () => {
  await repoWithStagedChanges();
  ai.queue(wholeReply('{"summary": "feat: too late", "description": "late"}'));
  const arrived = ai.hold();
  const opened = await page.evaluate(() => {
    toast('before');
    window.generating = generateCommitMessage();
    return S.repo;
  });
  await arrived;
  await page.evaluate((repo) => {
    S.repo = repo + '-elsewhere';
  }, opened);
  ai.release();
  const message = await page.evaluate(async (repo) => {
    await window.generating;
    const text = document.getElementById('sb-message').textContent;
    S.repo = repo;
    return text;
  }, opened);
  assert.equal(message, 'before');
  assert.deepEqual(await fieldValues(), ['', '']);
  await page.evaluate(() => hideProgress());
});

test('the page raised no errors', () => {
  assert.deepEqual(page.pageErrors, []);
  // The interrupted-rebase check is answered by a command that may not exist yet; the page then
  // logs it and goes on. The failed generation above is logged on purpose.
  const expected = (m) => m.includes('Failed to load resource') ||
    m.includes('Could not check for interrupted rebase recovery:') || m.includes('Commit message generation failed:');
  assert.deepEqual(page.consoleMessages.filter((m) => m.startsWith('error:') && !expected(m)), []);
});
