// Rows and headers whose controls must neither overlap nor lose their text, at the window's start
// size and at its smallest: stash and tag rows, the summary field beside "Generate", the conflict
// view's column headers, blame authors, rebase editor subjects and the graph's dates.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { headOf } from './harness/history-repos.mjs';
import { withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { expectScreenshot } from './harness/screenshots.mjs';
import { UiSession } from './harness/session.mjs';

const SIZES = [{ width: 1400, height: 900 }, { width: 1000, height: 700 }];
const LONG_AUTHOR = 'Alexandra Montgomery-Smith';
const LONG_SUBJECT = 'Teach the parser to read nested blocks';
const LONG_TAG = 'parser-rewrite-with-nested-blocks-and-a-very-long-release-name';
const RELEASE_TAG = 'v2.10.3';

let ui;
let repo;
let lanes;
before(async () => {
  ui = await UiSession.start();
  repo = makeRepo(path.join(ui.folder('rows'), 'repo'), {
    commits: [{ message: 'Initial', files: { 'f.txt': 'one\n', 'c.txt': 'base\n' } }],
  });
  const base = headOf(repo);
  const as = ['-c', `user.name=${LONG_AUTHOR}`];
  for (const n of [1, 2, 3]) {
    fs.appendFileSync(path.join(repo, 'f.txt'), `line ${n}\n`);
    git(repo, ...as, 'commit', '-qam', `${LONG_SUBJECT} (${n})`);
  }
  git(repo, 'tag', 'v1.0');
  git(repo, 'tag', '-a', 'release-candidate-with-a-long-name', '-m', 'Annotated');
  git(repo, 'tag', LONG_TAG);
  git(repo, 'tag', '-a', RELEASE_TAG, '-m', 'Annotated');
  fs.appendFileSync(path.join(repo, 'f.txt'), 'stashed\n');
  git(repo, 'stash', 'push', '-m', 'work in progress on the parser');
  fs.appendFileSync(path.join(repo, 'f.txt'), 'stashed again\n');
  git(repo, 'stash', 'push', '-m', 'another stash');
  git(repo, 'checkout', '-qb', 'theirs', base);
  fs.writeFileSync(path.join(repo, 'c.txt'), 'theirs\n');
  git(repo, 'commit', '-qam', 'Theirs');
  git(repo, 'checkout', '-q', 'main');
  fs.writeFileSync(path.join(repo, 'c.txt'), 'ours\n');
  git(repo, 'commit', '-qam', 'Ours');
  assert.throws(() => git(repo, 'merge', 'theirs'));
  fs.writeFileSync(path.join(repo, 'new.txt'), 'staged\n');
  git(repo, 'add', 'new.txt');
  lanes = manyLanes(path.join(ui.folder('rows'), 'lanes'), 24);
});
after(() => ui.stop());

// A history of `count` branches from one root that all go on side by side: each takes a commit in
// turn, a minute apart, so below the tips every lane runs through every row.
function manyLanes(folder, count, rounds = 6) {
  const root = makeRepo(folder);
  const start = headOf(root);
  let stream = '';
  let time = 1700000000;
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < count; i++) {
      const message = `Work ${round} on lane ${i}`;
      time += 60;
      stream += `commit refs/heads/lane-${i}\ncommitter Tolv Test <test@example.invalid> ${time} +0000\n` +
        `data ${message.length}\n${message}\n` + (round === 0 ? `from ${start}\n` : '') + '\n';
    }
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: root, input: stream });
  return root;
}

async function openAt(size, folder) {
  const page = await ui.openPage({
    viewport: size,
    storage: withSavedRepos([{ name: path.basename(folder), path: folder }], { 'tolv-settings': JSON.stringify({ autoFetch: false }) }),
  });
  await page.evaluate((p) => openRepo(p), folder);
  await ui.settle(page);
  return page;
}

// Boxes of the elements matched, with whether their text is cut.
const boxes = (page, selector) =>
  page.$$eval(selector, (elements) => elements.map((element) => {
    const box = element.getBoundingClientRect();
    return {
      text: element.textContent, left: box.left, right: box.right, top: box.top, bottom: box.bottom,
      width: box.width, cut: element.scrollWidth > element.clientWidth + 0.5 || element.scrollHeight > element.clientHeight + 0.5,
    };
  }));

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

function assertApart(list, what) {
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      assert.ok(!overlaps(list[i], list[j]), `${what}: "${list[i].text}" and "${list[j].text}" overlap`);
    }
  }
}

async function expandPanel(page, id) {
  await page.evaluate((panel) => document.getElementById(panel).classList.remove('collapsed'), id);
}

for (const size of SIZES) {
  const at = `${size.width}×${size.height}`;

  test(`stash and tag rows keep their buttons apart and on their rows at ${at}`, async () => {
    const page = await openAt(size, repo);
    await expandPanel(page, 'panel-stashes');
    await expandPanel(page, 'panel-tags');
    for (const row of await page.$$('#stash-list .stash-item')) {
      const buttons = await row.$$eval('.stash-action', (elements) => elements.map((element) => {
        const box = element.getBoundingClientRect();
        return { text: element.textContent, left: box.left, right: box.right, top: box.top, bottom: box.bottom, cut: element.scrollWidth > element.clientWidth + 0.5 };
      }));
      assert.deepEqual(buttons.map((button) => button.text), ['Branch', 'Apply', 'Pop', '×']);
      assertApart(buttons, 'stash buttons');
      assert.deepEqual(buttons.filter((button) => button.cut).map((button) => button.text), []);
      const [name, message] = await row.$$eval('.stash-index, .stash-message', (elements) => elements.map((element) => element.getBoundingClientRect()));
      assert.ok(message.left - name.right >= 4, 'a space between the stash name and its message');
    }
    const sidebar = await page.$eval('#left-sidebar', (element) => element.getBoundingClientRect().right);
    for (const row of await page.$$('#tag-list .tag-item')) {
      await row.hover();
      const line = await row.evaluate((element) => element.getBoundingClientRect());
      assert.ok(line.height <= 30, `a tag row is one line (${line.height}px)`);
      const buttons = await row.$$eval('.btn-sm', (elements) => elements.map((element) => {
        const box = element.getBoundingClientRect();
        return { text: element.textContent, left: box.left, right: box.right, top: box.top, bottom: box.bottom };
      }));
      assert.deepEqual(buttons.map((button) => button.text), ['Push', 'Delete Remote', '×']);
      assertApart(buttons, 'tag buttons');
      for (const button of buttons) {
        assert.ok(button.top >= line.top - 0.5 && button.bottom <= line.bottom + 0.5, `"${button.text}" sits on the row's line`);
        assert.ok(button.right <= sidebar + 0.5, `"${button.text}" is inside the sidebar`);
      }
      // Shown once the fade-in has run.
      await page.waitForFunction((actions) => getComputedStyle(actions).opacity === '1', await row.$('.tag-actions'));
    }
    // An annotated tag's usual name is read whole: its "annotated" pill gives way first, keeping
    // what room the name leaves. A name cut to its row fits it and keeps its end.
    const tagRows = await page.$$eval('#tag-list .tag-item', (items) => items.map((item) => {
      const name = item.querySelector('.b-name');
      const pill = item.querySelector('.tag-kind');
      return {
        name: name.dataset.name, shown: name.textContent, fits: name.scrollWidth <= name.clientWidth,
        cut: name.textContent !== name.dataset.name, pill: pill ? pill.getBoundingClientRect().width : null,
      };
    }));
    for (const row of tagRows) {
      assert.ok(row.fits, `"${row.shown}" fits its row`);
      if (row.cut) assert.ok(row.shown.includes('…') && row.name.endsWith(row.shown.slice(row.shown.indexOf('…') + 1)), row.shown);
    }
    assert.deepEqual(tagRows.filter((row) => row.cut).map((row) => row.name), [LONG_TAG, 'release-candidate-with-a-long-name']);
    assert.ok(tagRows.find((row) => row.name === RELEASE_TAG).pill > 0, JSON.stringify(tagRows));
    await page.mouse.move(size.width / 2, size.height - 60);
    if (size.width === 1400) await expectScreenshot(page, 'sidebar-stash-and-tag-rows');
    await ui.closePage(page);
  });

  test(`a pointer on a tag's name is over the name, never a button, at ${at}`, async () => {
    const page = await openAt(size, repo);
    await expandPanel(page, 'panel-tags');
    const rows = await page.$$('#tag-list .tag-item');
    assert.equal(rows.length, 4);
    for (const row of rows) {
      const name = await row.$eval('.b-name', (element) => element.textContent);
      const box = await (await row.$('.b-name')).boundingBox();
      for (const across of [0.02, 0.25, 0.5, 0.75, 0.98]) {
        for (const down of [0.15, 0.5, 0.85]) {
          const point = { x: box.x + box.width * across, y: box.y + box.height * down };
          await page.mouse.move(point.x, point.y);
          const under = await page.evaluate(({ x, y }) => {
            const element = document.elementFromPoint(x, y);
            const row = element && element.closest('.tag-item');
            return {
              button: element && element.closest('button') ? element.closest('button').textContent : null,
              row: row ? row.querySelector('.b-name').textContent : null,
            };
          }, point);
          assert.deepEqual(under, { button: null, row: name }, `${name} at ${Math.round(across * 100)}% across`);
        }
      }
      // The row's buttons are there beside the name, shown and each under its own centre.
      await page.waitForFunction((actions) => getComputedStyle(actions).opacity === '1', await row.$('.tag-actions'));
      for (const button of await row.$$('.tag-actions button')) {
        const own = await button.boundingBox();
        const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).closest('button')?.textContent ?? null,
          { x: own.x + own.width / 2, y: own.y + own.height / 2 });
        assert.equal(hit, await button.textContent());
        assert.ok(own.x >= box.x + box.width - 0.5, `"${hit}" starts after the name`);
      }
    }
    // Cut short, the long name keeps its end after an ellipsis and its tooltip holds it whole.
    const long = page.locator(`#tag-list .b-name[data-name="${LONG_TAG}"]`);
    const shown = await long.textContent();
    assert.ok(shown.includes('…') && LONG_TAG.endsWith(shown.slice(shown.indexOf('…') + 1)), `the long name is cut: ${shown}`);
    assert.ok(await long.evaluate((element) => element.scrollWidth <= element.clientWidth), 'and fits its row');
    assert.equal((await long.getAttribute('title')).split('\n')[0], LONG_TAG);
    await ui.closePage(page);
  });

  test(`the summary field's text stops short of "Generate" at ${at}`, async () => {
    const page = await openAt(size, repo);
    await page.evaluate(() => { S.aiAvailable = true; updateGenerateBtnVisibility(); });
    const room = await page.evaluate(() => {
      const input = document.getElementById('commit-summary');
      const button = document.getElementById('btn-generate-msg');
      const box = input.getBoundingClientRect();
      return { textEnd: box.right - parseFloat(getComputedStyle(input).paddingRight), button: button.getBoundingClientRect().left, shown: button.offsetWidth > 0 };
    });
    assert.equal(room.shown, true);
    assert.ok(room.textEnd <= room.button, `text runs to ${room.textEnd}, the button starts at ${room.button}`);
    await ui.closePage(page);
  });

  test(`the conflict view's column headers show their whole text at ${at}`, async () => {
    const page = await openAt(size, repo);
    await page.locator('#conflicts-list .file-item').first().click();
    await ui.settle(page);
    const headers = await boxes(page, '.conflict-pane-hdr');
    assert.deepEqual(headers.map((header) => header.text), ['Base (Ancestor)', 'Incoming (Theirs)', 'Current (Ours)', 'Result (Editable)']);
    assert.deepEqual(headers.filter((header) => header.cut).map((header) => header.text), []);
    await ui.closePage(page);
  });

  test(`blame shows authors' names and the rebase editor its subjects at ${at}`, async () => {
    const page = await openAt(size, repo);
    await page.evaluate(() => showCommitChanges(S.commits.find((commit) => commit.message.startsWith('Teach'))));
    await ui.settle(page);
    await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
    await ui.settle(page);
    const authors = await boxes(page, '.blame-author');
    assert.ok(authors.length > 0);
    // "Alexandra Montgomery" at least: far more than the four letters a too narrow column left.
    const letter = await page.$eval('.blame-author', (element) => {
      const probe = document.createElement('span');
      probe.textContent = 'Alexandra Montgomery';
      element.parentElement.appendChild(probe);
      const width = probe.getBoundingClientRect().width;
      probe.remove();
      return width;
    });
    for (const author of authors) assert.ok(author.width >= letter - 0.5, `author column ${author.width}px < ${letter}px`);

    const base = await page.evaluate(() => S.commits.find((commit) => commit.message.startsWith('Initial')).hash);
    await page.evaluate((hash) => openInteractiveRebase(hash), base);
    await ui.settle(page);
    // The dialog grows in from 96 %: measured before that ends, every width is 4 % short.
    await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
    const subjects = await boxes(page, '#rebase-todo-list .rebase-todo-message');
    assert.equal(subjects.filter((subject) => subject.text.startsWith('Teach')).length, 3);
    assert.deepEqual(subjects.filter((subject) => subject.cut).map((subject) => subject.text), []);
    // Reword asks for a new message on a line of its own: every subject keeps its room.
    await page.locator('#rebase-todo-list .rebase-action').first().selectOption('reword');
    await ui.settle(page);
    const rewordShown = await boxes(page, '#rebase-todo-list .rebase-todo-message');
    assert.deepEqual(rewordShown.filter((subject) => subject.cut).map((subject) => subject.text), []);
    assert.deepEqual(rewordShown.map((subject) => subject.width), subjects.map((subject) => subject.width));
    const [field] = await boxes(page, '#rebase-todo-list .rebase-reword:not(.hidden)');
    assert.ok(field.top >= rewordShown[0].bottom && field.width >= 160, `the message field: ${JSON.stringify(field)}`);
    await ui.closePage(page);
  });

  test(`with more lanes than room the graph's dates stay readable at ${at}`, async () => {
    const page = await openAt(size, lanes);
    const colourful = await page.evaluate(() => {
      const wrap = graphWrap();
      // Rows below the tips, where every lane runs.
      wrap.scrollTo({ top: 40 * GRAPH.ROW_H, behavior: 'instant' });
      renderGraph();
      const ctx = S.ctx;
      ctx.font = GRAPH_FONTS.date;
      const found = [];
      const first = Math.ceil((wrap.scrollTop - GRAPH.OY - graphOffsetY()) / GRAPH.ROW_H) + 1;
      const last = Math.floor((wrap.scrollTop + wrap.clientHeight - GRAPH.OY - graphOffsetY()) / GRAPH.ROW_H) - 1;
      for (let row = first; row <= Math.min(last, S.commits.length - 1); row++) {
        const date = relTime(S.commits[row].timestamp);
        const width = Math.ceil(ctx.measureText(date).width);
        const top = GRAPH.OY + graphOffsetY() + row * GRAPH.ROW_H - wrap.scrollTop - GRAPH.ROW_H / 2 + 2;
        const left = wrap.clientWidth - 12 - width - 8;
        const pixels = ctx.getImageData(left, top, width + 8, GRAPH.ROW_H - 6).data;
        let count = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          const spread = Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) - Math.min(pixels[i], pixels[i + 1], pixels[i + 2]);
          if (spread > 90) count++;
        }
        found.push(count);
      }
      return found;
    });
    assert.deepEqual(colourful, colourful.map(() => 0), 'lane colours drawn where the dates are');
    await ui.closePage(page);
  });
}
