// File browser and file search: the Files panel's tree, the preview and the search dialog
// against real repositories.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let repo;
before(async () => {
  ui = await UiSession.start();
  repo = makeRepo(path.join(ui.folder('files'), 'tree'), {
    commits: [{
      message: 'Initial commit',
      files: {
        'README.md': '# Tree\n',
        'notes.zzz': 'first\nsecond\nthird needle\n',
        'src/main.c': 'int main(void) { return 0; }\n',
        'src/lib/util.c': 'int util;\n',
        'docs/guide.md': 'needle in the guide\n',
        'wide.txt': 'needle! ' + '😀'.repeat(400) + '\n',
      },
    }],
  });
  // A name that is not valid UTF-8.
  fs.writeFileSync(Buffer.concat([Buffer.from(repo + '/bad-'), Buffer.from([0xff, 0xfe]), Buffer.from('.txt')]), 'x\n');
  // A Latin-1 text: `git grep` finds its line, and so does the search, which is then complete.
  fs.writeFileSync(path.join(repo, 'latin1.txt'), Buffer.concat([Buffer.from('caf'), Buffer.from([0xe9]), Buffer.from(' needle\n')]));
});
after(() => ui.stop());

const listFilesSent = () => ui.host.sentArgs('list_files').map((args) => args.directory);

async function openRepoIn(page, repoPath) {
  await page.evaluate((p) => openRepo(p), repoPath);
  await ui.settle(page);
}

async function openFilesPanel(page) {
  await page.click('#panel-files .panel-hdr h3');
  await ui.settle(page);
}

const entry = (page, filePath) => page.locator(`#repository-file-tree .repo-file-entry[data-file-path="${filePath}"]`);

test('the closed panel sends nothing; without a repository the panel says so', async () => {
  ui.host.sent.length = 0;
  const page = await ui.openPage({ storage: localMode });
  await openFilesPanel(page);
  assert.equal(await page.locator('#repository-file-tree').innerText(), 'Open a repository to browse files');
  assert.deepEqual(listFilesSent(), []);

  await page.click('#panel-files .panel-hdr');
  await ui.settle(page);
  assert.ok(await page.locator('#panel-files').evaluate((panel) => panel.classList.contains('collapsed')));
  await openRepoIn(page, repo);
  assert.deepEqual(listFilesSent(), [], 'nothing is listed while the panel is closed');
  await ui.closePage(page);
});

// The preview's rows as shown: each line's number in the file, then its text.
const previewRows = (page) => page.$$eval('#repo-file-preview-content .repo-file-preview-line', (rows) =>
  rows.map((row) => row.querySelector('.repo-file-preview-ln').textContent + ' ' + row.querySelector('.repo-file-preview-text').textContent));

test('folders load one at a time, stay expanded on refresh, and unsupported names cannot be opened', async () => {
  ui.host.sent.length = 0;
  const page = await ui.openPage({ storage: localMode });
  await openRepoIn(page, repo);
  await openFilesPanel(page);
  assert.deepEqual(listFilesSent(), ['.']);
  const rootNames = await page.$$eval('#repository-file-tree > .repo-file-row > .repo-file-entry .repo-file-name', (names) =>
    names.map((name) => name.textContent));
  assert.deepEqual(rootNames.slice(0, 2), ['docs', 'src']);
  assert.ok(rootNames.some((name) => /^bad-\uFFFD+\.txt \(unsupported path\)$/.test(name)), rootNames.join(', '));

  const bad = page.locator('#repository-file-tree .repo-file-entry:has-text("(unsupported path)")');
  assert.equal(await bad.isDisabled(), true);
  assert.equal(await bad.getAttribute('title'), 'This path contains non-UTF-8 characters and cannot be opened safely');
  await bad.click({ force: true });
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('read_file'), []);

  await entry(page, 'src').click();
  await ui.settle(page);
  assert.deepEqual(listFilesSent(), ['.', 'src']);
  await entry(page, 'src/lib').click();
  await ui.settle(page);
  assert.deepEqual(listFilesSent(), ['.', 'src', 'src/lib']);
  assert.equal(await entry(page, 'src/lib/util.c').getAttribute('aria-label'), 'Preview file util.c');
  assert.equal(await entry(page, 'src').getAttribute('aria-expanded'), 'true');

  // Opening the panel again keeps the cached tree.
  await page.click('#panel-files .panel-hdr');
  await page.click('#panel-files .panel-hdr');
  await ui.settle(page);
  assert.deepEqual(listFilesSent(), ['.', 'src', 'src/lib']);

  ui.host.sent.length = 0;
  await page.click('#btn-refresh-file-tree');
  await ui.settle(page);
  assert.deepEqual(listFilesSent().sort(), ['.', 'src', 'src/lib']);
  assert.ok(!(await page.locator('#panel-files').evaluate((panel) => panel.classList.contains('collapsed'))));
  assert.equal(await entry(page, 'src').getAttribute('aria-expanded'), 'true');
  assert.equal(await entry(page, 'src/lib/util.c').count(), 1);

  await entry(page, 'notes.zzz').click();
  await ui.settle(page);
  assert.equal(await page.locator('#repo-file-preview-title').innerText(), 'notes.zzz');
  assert.equal(await page.locator('#repo-file-preview-status').innerText(), 'Starting at line 1 · Text · 3 lines');
  assert.deepEqual(await previewRows(page), ['1 first', '2 second', '3 third needle']);
  assert.deepEqual(ui.host.sentArgs('read_file'), [{ path: 'notes.zzz', maxLines: 1000, startLine: null, expectedRepo: repo }]);
  await ui.closePage(page);
});

test('search: three quick keystrokes send one search; long hits are cut; a hit opens the preview at its line', async () => {
  ui.host.sent.length = 0;
  const page = await ui.openPage({ storage: localMode });
  await openRepoIn(page, repo);
  await page.click('#btn-search-files');
  assert.equal(await page.locator('#file-search-status').innerText(), `Searching ${repo} · enter text to find`);
  // The page's time runs only as the test moves it: the keys stay 40 ms apart however long
  // the busy machine takes to deliver each.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  for (const key of 'nee') {
    await page.locator('#file-search-query').press(key);
    await page.clock.runFor(40);
  }
  await page.clock.runFor(500);
  await page.clock.resume();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('search_files'), [
    { query: 'nee', filePattern: null, caseSensitive: false, includeIgnored: false, expectedRepo: repo },
  ]);
  assert.equal(await page.locator('#file-search-status').innerText(), '4 matching lines');
  assert.equal(await page.locator('.file-search-result:has(.file-search-result-path:text-is("latin1.txt:1")) .file-search-result-line').textContent(),
    'caf\uFFFD needle');

  const wide = page.locator('.file-search-result:has(.file-search-result-path:text-is("wide.txt:1")) .file-search-result-line');
  const line = 'needle! ' + '😀'.repeat(400);
  assert.equal(await wide.textContent(), line.slice(0, 600) + '…');

  await page.locator('.file-search-result:has(.file-search-result-path:text-is("notes.zzz:3"))').click();
  await ui.settle(page);
  assert.ok(await page.locator('#modal-repo-file-preview').evaluate((modal) => modal.classList.contains('open')));
  assert.ok(!(await page.locator('#modal-file-search').evaluate((modal) => modal.classList.contains('open'))));
  assert.equal(await page.locator('#repo-file-preview-status').innerText(), 'Starting at line 3 · Text · 1 lines');
  assert.deepEqual(await previewRows(page), ['3 third needle']);
  await ui.closePage(page);
});

test('answers that arrive after a repository switch change nothing', async () => {
  const page = await ui.openPage({ storage: localMode });
  await openRepoIn(page, repo);
  await page.evaluate(() => {
    document.getElementById('panel-files').classList.remove('collapsed');
    openFileSearch();
    document.getElementById('file-search-query').value = 'needle';
  });
  const before = await page.evaluate(() => {
    loadRepositoryFileTree(true);
    runFileSearch();
    previewRepositoryFile('README.md');
    S.repo = '/another/repository';
    return {
      tree: document.getElementById('repository-file-tree').innerText,
      search: document.getElementById('file-search-status').textContent,
      preview: document.getElementById('repo-file-preview-status').textContent,
    };
  });
  await ui.settle(page);
  const afterwards = await page.evaluate(() => ({
    tree: document.getElementById('repository-file-tree').innerText,
    search: document.getElementById('file-search-status').textContent,
    preview: document.getElementById('repo-file-preview-status').textContent,
    results: document.getElementById('file-search-results').children.length,
    cached: repositoryFileTreeEntries.size,
  }));
  assert.deepEqual(afterwards, { ...before, results: 0, cached: 0 });
  assert.deepEqual(before, { tree: 'Loading repository files…', search: 'Searching repository files…', preview: 'Loading file preview…' });
  await ui.closePage(page);
});
