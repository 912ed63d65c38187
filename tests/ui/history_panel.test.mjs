// The history panel: search over the loaded history, a commit's files and their diff, file and
// blame views, the newest-selection rule and the signature check.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { commitFiles, headOf, linearRepo } from './harness/history-repos.mjs';
import { localMode, textOf } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let folder;
let ids;
before(async () => {
  ui = await UiSession.start();
  folder = makeRepo(path.join(ui.folder('history'), 'repo'), {
    commits: [{ message: 'Start the notes', files: { 'notes.txt': 'one\ntwo\nthree\n', 'docs/guide.md': '# Guide\n' } }],
  });
  const root = headOf(folder);
  const second = commitFiles(folder, 'Rewrite the second line', { 'notes.txt': 'one\nTWO\nthree\n' });
  git(folder, 'tag', 'release-candidate');
  const third = commitFiles(folder, 'Add a fourth line', { 'notes.txt': 'one\nTWO\nthree\nfour\n', 'extra.txt': 'x\n' });
  ids = { root, second, third };
});
after(() => ui.stop());

async function openRepoPage(repo) {
  const page = await ui.openPage({ storage: localMode });
  assert.equal(await page.evaluate((path) => openRepo(path, 'repo'), repo), true);
  await ui.settle(page);
  return page;
}

const showCommit = async (page, hash) => {
  await page.evaluate((id) => showCommitChanges(S.commits.find((commit) => commit.hash === id)), hash);
  await ui.settle(page);
};

const fileNames = (page) => page.$$eval('#changes-files .changes-file-item .changes-file-name', (rows) => rows.map((row) => row.title));

test('the search shows the first 20 of 25 matches and finds tag names', async () => {
  const repo = linearRepo(path.join(ui.folder('search'), 'repo'), 30, { message: (n) => (n <= 25 ? `Match number ${n}` : `Other ${n}`) });
  git(repo, 'tag', 'findme-tag', 'HEAD~29');
  const page = await openRepoPage(repo);
  await page.locator('#history-search').fill('match');
  const results = page.locator('#history-search-results .history-search-result');
  assert.equal(await results.count(), 20);
  assert.equal(await page.locator('#history-search-results .history-search-more').innerText(),
    'Showing 20 of 25 matching loaded commits');
  assert.equal(await results.first().locator('.history-search-result-title').innerText(), 'Match number 25');

  await page.locator('#history-search').fill('FINDME');
  assert.equal(await results.count(), 1);
  assert.equal(await results.first().locator('.history-search-result-title').innerText(), 'Match number 1');
  await page.locator('#history-search').press('Enter');
  await ui.settle(page);
  assert.equal(await page.locator('#history-search-results').count(), 0);
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Match number 1');
  await page.locator('#btn-back-to-graph').click();

  await page.locator('#history-search').fill('nothing like this');
  assert.equal(await page.locator('#history-search-results .history-search-empty').innerText(), 'No matching commits in loaded history');
  await page.locator('#history-search').fill('   ');
  assert.equal(await page.locator('#history-search-results').count(), 0);
  await ui.closePage(page);
});

test('a root commit shows "(root commit)" and lists its files', async () => {
  const page = await openRepoPage(folder);
  await showCommit(page, ids.root);
  assert.equal(await textOf(page, 'commit-info-parents'), '(root commit)');
  assert.deepEqual(ui.host.sentArgs('get_diff').at(-1), { from: '', to: ids.root, expectedRepo: folder });
  assert.deepEqual(await fileNames(page), ['notes.txt', 'docs/guide.md']);
  const folders = await page.$$eval('#changes-files .changes-dir-hdr', (headers) =>
    headers.map((header) => [header.querySelector('.changes-dir-name').textContent, header.querySelector('.changes-dir-count').textContent]));
  assert.deepEqual(folders, [['Root', '1'], ['docs', '1']]);
  assert.equal(await page.locator('#changes-file-count').textContent(), '2 files +4 -0');
  assert.equal(await textOf(page, 'commit-info-author'), 'Ada Tester <ada@example.invalid>');
  assert.equal(await textOf(page, 'commit-info-hash'), ids.root);
  await ui.closePage(page);
});

test('a commit\'s file list fills the panel down to the commit\'s facts', async () => {
  const repo = makeRepo(path.join(ui.folder('many-files'), 'repo'));
  const files = Object.fromEntries(Array.from({ length: 40 }, (_, n) => [`file-${String(n).padStart(2, '0')}.txt`, `${n}\n`]));
  const hash = commitFiles(repo, 'Add forty files', files);
  const page = await openRepoPage(repo);
  await showCommit(page, hash);
  const room = await page.evaluate(() => {
    const list = document.getElementById('changes-files').getBoundingClientRect();
    const rows = [...document.querySelectorAll('#changes-files .changes-file-item')].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= list.top && box.bottom <= list.bottom;
    });
    return { below: document.getElementById('commit-info').getBoundingClientRect().top - list.bottom, rows: rows.length };
  });
  assert.ok(room.below <= 2, `${room.below} px left empty under the list`);
  assert.ok(room.rows > 12, `${room.rows} rows in view`);
  await ui.closePage(page);
});

test('a second commit chosen before the first one\'s files arrive is the only one shown', async () => {
  const page = await openRepoPage(folder);
  await page.evaluate((first) => {
    const realInvoke = invoke;
    window.releaseFirstDiff = null;
    window.invoke = (command, args) => {
      const answer = realInvoke(command, args);
      if (command !== 'get_diff' || args.to !== first || window.releaseFirstDiff) return answer;
      return answer.then((value) => new Promise((resolve) => {
        window.releaseFirstDiff = () => resolve(value);
      }));
    };
    window.firstShown = showCommitChanges(S.commits.find((commit) => commit.hash === first));
  }, ids.third);
  await ui.settle(page);
  await showCommit(page, ids.second);
  await page.evaluate(async () => {
    window.releaseFirstDiff();
    await window.firstShown;
  });
  await ui.settle(page);
  assert.deepEqual(await fileNames(page), ['notes.txt']);
  assert.equal(await textOf(page, 'diff-view-title'), 'notes.txt');
  assert.equal(await page.evaluate(() => S.selectedCommit.hash), ids.second);
  await ui.closePage(page);
});

test('a file of a commit as unified or split diff and as the file at that commit', async () => {
  const page = await openRepoPage(folder);
  await showCommit(page, ids.second);
  const lines = await page.$$eval('#diff-view-content .diff-line', (rows) =>
    rows.map((row) => row.querySelector('.diff-sign').textContent + row.querySelector('.diff-content').textContent));
  assert.deepEqual(lines, [' one', '-two', '+TWO', ' three']);
  assert.equal(await page.locator('#diff-view-content .diff-hunk-hdr').innerText(), '@@ -1,3 +1,3 @@');

  await page.locator('#btn-diff-options').click();
  await page.locator('.diff-opt-btn[data-diff-mode="split"]').click();
  await ui.settle(page);
  assert.deepEqual(await page.$$eval('#diff-view-content .split-pane-hdr', (headers) => headers.map((h) => h.textContent)),
    ['Old (notes.txt)', 'New (notes.txt)']);
  assert.equal(await page.locator('#diff-view-content .diff-hunk-hdr').count(), 0);
  await page.locator('.diff-opt-btn[data-diff-mode="unified"]').click();

  await page.locator('.changes-view-tab[data-view-mode="file"]').click();
  await ui.settle(page);
  assert.equal(await page.locator('#diff-view-content pre').textContent(), 'one\nTWO\nthree\n');
  await page.locator('.changes-view-tab[data-view-mode="diff"]').click();
  await ui.closePage(page);
});

test('a blame line\'s short id opens that commit', async () => {
  const page = await openRepoPage(folder);
  await showCommit(page, ids.third);
  await page.locator('#changes-files .changes-file-item', { hasText: 'notes.txt' }).click();
  await ui.settle(page);
  await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
  await ui.settle(page);
  const rows = page.locator('#diff-view-content .blame-line');
  assert.equal(await rows.count(), 4);
  const hashes = await rows.locator('.blame-hash').allInnerTexts();
  assert.deepEqual(hashes, [ids.root, ids.second, ids.root, ids.third].map((id) => id.slice(0, 7)));
  assert.equal(await rows.first().locator('.blame-hash').getAttribute('title'), 'Open this commit');
  await rows.nth(1).locator('.blame-hash').click();
  await ui.settle(page);
  assert.equal(await page.evaluate(() => S.selectedCommit.hash), ids.second);
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Rewrite the second line');
  assert.deepEqual(ui.host.sentArgs('show_commit').at(-1), { commitHash: ids.second, expectedRepo: folder });
  await page.locator('.changes-view-tab[data-view-mode="diff"]').click();
  await ui.closePage(page);
});

test('a long blame draws the rows in view and follows the scroll to the last line', async () => {
  const lines = Array.from({ length: 3000 }, (_, n) => (n === 1234 ? '\t'.repeat(4) + 'x'.repeat(300) : `line ${n}`));
  const repo = makeRepo(path.join(ui.folder('scrolled-blame'), 'repo'), {
    commits: [{ message: 'A long file', files: { 'long.txt': lines.join('\n') + '\n' } }],
  });
  const page = await openRepoPage(repo);
  await showCommit(page, headOf(repo));
  await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
  await ui.settle(page);
  const view = page.locator('#diff-view-content .blame-view');
  const shown = () => view.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const rows = [...element.querySelectorAll('.blame-line')];
    const inView = rows.filter((row) => {
      const rect = row.getBoundingClientRect();
      return rect.bottom > box.top && rect.top < box.bottom;
    });
    return {
      drawn: rows.length,
      first: inView[0]?.querySelector('.blame-ln').textContent,
      last: inView.at(-1)?.querySelector('.blame-code').textContent,
      lastNumber: inView.at(-1)?.querySelector('.blame-ln').textContent,
      width: element.scrollWidth,
      clientWidth: element.clientWidth,
    };
  });
  const top = await shown();
  assert.equal(top.first, '1');
  assert.ok(top.drawn >= 20 && top.drawn < 400, `${top.drawn} rows drawn`);
  // The widest line (four tabs and 300 characters) sets the scroll range before it is drawn.
  assert.ok(top.width > top.clientWidth + 1500, `scroll width ${top.width} in ${top.clientWidth}`);

  await view.evaluate((element) => { element.scrollTop = element.scrollHeight; });
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('#diff-view-content .blame-line .blame-ln');
    return rows.length > 0 && rows[rows.length - 1].textContent === '3000';
  });
  const bottom = await shown();
  assert.equal(bottom.lastNumber, '3000');
  assert.equal(bottom.last, 'line 2999');
  assert.ok(bottom.drawn < 400, `${bottom.drawn} rows drawn`);

  // The middle: the rows in view are the ones at that height, each in its place.
  await view.evaluate((element) => { element.scrollTop = 1500 * 18; });
  await page.waitForFunction(() => [...document.querySelectorAll('#diff-view-content .blame-ln')].some((cell) => cell.textContent === '1501'));
  assert.equal((await shown()).first, '1501');
  await page.locator('#btn-back-to-graph').click();
  await ui.closePage(page);
});

test('a long diff draws the chunks near the view, unified and split, down to its last line', async () => {
  const lines = Array.from({ length: 3000 }, (_, n) => (n === 1234 ? 'w'.repeat(400) : `row ${n}`));
  const repo = makeRepo(path.join(ui.folder('long-diff'), 'repo'), {
    commits: [
      { message: 'Start', files: { 'readme.txt': 'start\n' } },
      { message: 'A long file', files: { 'long.txt': lines.join('\n') + '\n' } },
    ],
  });
  const page = await openRepoPage(repo);
  await showCommit(page, headOf(repo));
  const content = page.locator('#diff-view-content');
  // What the view holds: lines drawn, the texts of those in view, the scroll range.
  const shown = (selector) => content.evaluate((element, rowSelector) => {
    const box = element.getBoundingClientRect();
    const rows = [...element.querySelectorAll(rowSelector)];
    const inView = rows.filter((row) => {
      const rect = row.getBoundingClientRect();
      return rect.bottom > box.top && rect.top < box.bottom;
    });
    return {
      drawn: rows.length,
      texts: inView.map((row) => row.querySelector('.diff-content').textContent),
      height: element.scrollHeight,
      width: element.scrollWidth,
      clientWidth: element.clientWidth,
    };
  }, selector);
  const scrollTo = async (top, lastText, selector) => {
    await content.evaluate((element, value) => { element.scrollTop = value === 'end' ? element.scrollHeight : value; }, top);
    await page.waitForFunction(([rowSelector, text]) =>
      [...document.querySelectorAll('#diff-view-content ' + rowSelector + ' .diff-content')].some((cell) => cell.textContent === text),
    [selector, lastText]);
    return shown(selector);
  };

  const top = await shown('.diff-line');
  assert.equal(top.texts[0], 'row 0');
  assert.ok(top.drawn >= 30 && top.drawn < 1000, `${top.drawn} lines drawn`);
  assert.ok(top.height > 3000 * 18, `scroll height ${top.height}`);
  assert.ok(top.width > top.clientWidth + 2000, `the widest line sets the scroll width: ${top.width}`);
  const bottom = await scrollTo('end', 'row 2999', '.diff-line');
  assert.equal(bottom.texts.at(-1), 'row 2999');
  assert.ok(bottom.drawn < 1000, `${bottom.drawn} lines drawn at the end`);
  assert.equal(bottom.height, top.height, 'drawing and emptying chunks keeps the height');
  const middle = await scrollTo(1500 * 18, 'row 1500', '.diff-line');
  assert.ok(middle.texts.includes('row 1500'), middle.texts.slice(0, 3).join());

  await page.locator('#btn-diff-options').click();
  await page.locator('.diff-opt-btn[data-diff-mode="split"]').click();
  await ui.settle(page);
  const split = await shown('.split-pane:last-child .split-line');
  assert.ok(split.drawn < 1000, `${split.drawn} split rows drawn`);
  const splitBottom = await scrollTo('end', 'row 2999', '.split-pane:last-child .split-line');
  assert.equal(splitBottom.texts.at(-1), 'row 2999');
  await page.locator('.diff-opt-btn[data-diff-mode="unified"]').click();
  await ui.closePage(page);
});

test('leaving a long blame gives its rows and listeners back', async () => {
  const repo = makeRepo(path.join(ui.folder('long-blame'), 'repo'), {
    commits: [{ message: 'A long file', files: { 'long.txt': Array.from({ length: 2000 }, (_, n) => `line ${n}`).join('\n') + '\n' } }],
  });
  const page = await openRepoPage(repo);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const counts = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const value = (name) => metrics.find((metric) => metric.name === name).value;
    return { nodes: value('Nodes'), listeners: value('JSEventListeners') };
  };
  const before = await counts();
  for (let round = 0; round < 2; round++) {
    await showCommit(page, headOf(repo));
    await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
    await ui.settle(page);
    await page.locator('#diff-view-content .blame-line').first().waitFor();
    await page.locator('#btn-back-to-graph').click();
    await ui.settle(page);
  }
  // 2,000 rows are over 20,000 nodes; what stays is the commit header and file list.
  const after = await counts();
  assert.ok(after.nodes < before.nodes + 2000, `${before.nodes} nodes before, ${after.nodes} after`);
  assert.ok(after.listeners < before.listeners + 200, `${before.listeners} listeners before, ${after.listeners} after`);
  await ui.closePage(page);
});

test('the signature result keeps Git\'s report under the verdict', async () => {
  const page = await openRepoPage(folder);
  await showCommit(page, ids.third);
  const report = await page.evaluate((hash) => invoke('verify_commit_signature', { commitHash: hash }), ids.third);
  assert.equal(report.valid, false);
  await page.locator('#btn-verify-commit-signature').click();
  await ui.settle(page);
  const status = page.locator('#commit-signature-status');
  assert.equal(await status.innerText(), 'Not verified\n' + report.output);
  assert.ok(await status.evaluate((element) => element.classList.contains('invalid')));
  assert.ok(await page.locator('#btn-verify-commit-signature').isEnabled());
  await ui.closePage(page);
});
