// Tags panel: the list and its rows, the New Tag dialog chain and local deletion.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { clickTab, localMode, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { lastToast, recordToasts } from './harness/toasts.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
let bare;
let tagged;
let published;
before(async () => {
  ui = await UiSession.start();
  const folder = ui.folder('repos');
  bare = { name: 'bare', path: makeRepo(path.join(folder, 'bare')) };
  tagged = { name: 'tagged', path: makeRepo(path.join(folder, 'tagged')) };
  git(tagged.path, 'tag', 'v1');
  git(tagged.path, 'tag', '-a', 'rel', '-m', 'Release notes');
  // A tag whose name is not valid UTF-8: "v", 0xFF, "1".
  const head = git(tagged.path, 'rev-parse', 'HEAD');
  const refsTags = Buffer.from(path.join(tagged.path, '.git/refs/tags') + '/');
  fs.writeFileSync(Buffer.concat([refsTags, Buffer.from('v'), Buffer.from([0xff]), Buffer.from('1')]), head + '\n');
  published = path.join(folder, 'published.git');
  git(folder, 'init', '-q', '--bare', published);
  git(tagged.path, 'remote', 'add', 'origin', published);
  page = await ui.openPage({ storage: withSavedRepos([bare, tagged]) });
  await recordToasts(page);
  await page.locator('.panel-hdr[data-panel="panel-tags"] h3').click();
});
after(() => ui.stop());

const rows = () =>
  page.$$eval('#tag-list .tag-item', (items) =>
    items.map((item) => ({
      name: item.querySelector('.b-name').textContent,
      title: item.title,
      pills: [...item.querySelectorAll('.tag-kind')].map((pill) => pill.textContent),
      disabled: [...item.querySelectorAll('button')].map((button) => button.disabled),
    })),
  );

const badges = () =>
  page.evaluate(() =>
    ['badge-tags', 'sidebar-tag-count'].map((id) => {
      const badge = document.getElementById(id);
      return { text: badge.textContent, hidden: badge.classList.contains('hidden') };
    }),
  );

const tagsOf = (repo) => git(repo.path, 'for-each-ref', '--format=%(refname:short) %(objecttype)', 'refs/tags').split('\n');

// Answers the next prompts and confirmations in order.
const answer = (...texts) => {
  for (const text of texts) page.dialogAnswers.push(text === null ? { accept: false } : { accept: true, text });
};

test('a repository without tags shows "No tags", hides both badges and disables push-all', async () => {
  await clickTab(ui, page, bare.path);
  assert.equal(await textOf(page, 'tag-list'), 'No tags');
  assert.deepEqual(await badges(), [{ text: '0', hidden: true }, { text: '0', hidden: true }]);
  assert.equal(await page.locator('#btn-push-tags').isDisabled(), true);
});

test('rows show annotated and unsupported names; an unsupported name disables its buttons', async () => {
  await clickTab(ui, page, tagged.path);
  const shown = await rows();
  const byName = Object.fromEntries(shown.map((row) => [row.name, row]));
  assert.equal(shown.length, 3);
  assert.deepEqual(byName.rel.pills, ['annotated']);
  assert.equal(byName.rel.title, 'Release notes\n');
  assert.equal(byName.v1.title, git(tagged.path, 'rev-parse', 'v1'));
  assert.deepEqual(byName.v1.disabled, [false, false, false]);
  assert.deepEqual(byName['v\\xff1'], {
    name: 'v\\xff1',
    title: 'Unsupported tag name; manage it in a terminal',
    pills: ['unsupported name'],
    disabled: [true, true, true],
  });
  const buttonTitles = await page
    .locator('#tag-list .tag-item', { hasText: 'unsupported name' })
    .locator('button')
    .evaluateAll((buttons) => buttons.map((button) => button.title));
  assert.deepEqual(buttonTitles, Array(3).fill('This tag name is not valid UTF-8; manage it in a terminal'));
  assert.deepEqual(await badges(), [{ text: '3', hidden: false }, { text: '3', hidden: false }]);
  assert.equal(await page.locator('#btn-push-tags').isDisabled(), false);
});

test('" Annotated " as the type creates an annotated tag at the trimmed target', async () => {
  answer('notes', ' Annotated ', '  HEAD  ', 'First line\n');
  await page.locator('#btn-tag').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('create_annotated_tag').at(-1), {
    name: 'notes',
    target: 'HEAD',
    message: 'First line\n',
    expectedRepo: tagged.path,
  });
  assert.ok(tagsOf(tagged).includes('notes tag'));
  assert.equal(await lastToast(page), 'Tag notes created');
  assert.ok((await rows()).some((row) => row.name === 'notes'));
});

test('the New Tag dialog refuses other types and shows the back end\'s refusal of a name', async () => {
  // Other views may reload meanwhile (the watcher, the refresh on focus): only tag calls count.
  const tagCalls = () =>
    ui.host.sentArgs('create_lightweight_tag').length + ui.host.sentArgs('create_annotated_tag').length;
  const sentBefore = tagCalls();
  answer('x', 'signed');
  await page.locator('#btn-new-tag-sidebar').click();
  await ui.settle(page);
  assert.equal(await lastToast(page), "Choose 'lightweight' or 'annotated'");
  assert.equal(tagCalls(), sentBefore);

  answer('bad name', 'lightweight', 'HEAD');
  await page.locator('#btn-tag').click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('create_lightweight_tag').at(-1), {
    name: 'bad name',
    target: 'HEAD',
    expectedRepo: tagged.path,
  });
  assert.equal(await lastToast(page), 'Failed to create tag: Invalid tag name');
  assert.equal(await page.locator('#sb-progress').evaluate((bar) => bar.classList.contains('hidden')), true);

  // A blank message ends an annotated tag's dialog without a call.
  const created = ui.host.sentArgs('create_annotated_tag').length;
  answer('blank', 'annotated', 'HEAD', '   ');
  await page.locator('#btn-tag').click();
  await ui.settle(page);
  assert.equal(ui.host.sentArgs('create_annotated_tag').length, created);
});

test('Push publishes a row\'s tag and Delete Remote removes only the published one', async () => {
  const publishedTags = () => git(published, 'tag', '--list').split('\n').filter(Boolean);
  answer('');
  await page.locator('#tag-list button[data-tag-push="rel"]').click();
  await ui.settle(page);
  assert.equal(page.dialogs.at(-1).message, 'Push tag "rel" to the configured push remote?');
  assert.deepEqual(ui.host.sentArgs('push_tag'), [{ name: 'rel', remoteName: null, expectedRepo: tagged.path }]);
  assert.equal(await lastToast(page), 'Pushed tag rel');
  assert.deepEqual(publishedTags(), ['rel']);

  answer('');
  await page.locator('#tag-list button[data-tag-delete-remote="rel"]').click();
  await ui.settle(page);
  assert.equal(
    page.dialogs.at(-1).message,
    'Delete published tag "rel" from the configured push remote? This affects everyone using that remote.',
  );
  assert.equal(await lastToast(page), 'Deleted remote tag rel');
  assert.deepEqual(publishedTags(), []);
  assert.ok(tagsOf(tagged).includes('rel tag'));
});

test('deleting a tag reloads the list and the graph before "Deleted tag v1"', async () => {
  await page.evaluate(() => {
    window.tagSteps = [];
    const spy = (name) => {
      const original = typeof window[name] === 'function' ? window[name] : null;
      window[name] = (...args) => {
        window.tagSteps.push(name);
        return original ? original(...args) : undefined;
      };
    };
    spy('loadTags');
    spy('loadCommits');
    const originalToast = window.toast;
    window.toast = (message, isError) => {
      window.tagSteps.push('toast: ' + message);
      return originalToast(message, isError);
    };
  });
  const deleteButton = page.locator('#tag-list button[data-tag-delete="v1"]');

  answer(null);
  await deleteButton.click();
  await ui.settle(page);
  assert.equal(page.dialogs.at(-1).message, "Delete local tag 'v1'? This does not remove it from any remote.");
  assert.deepEqual(await page.evaluate(() => window.tagSteps), []);
  assert.equal(ui.host.sentArgs('delete_tag').length, 0);

  answer('');
  await deleteButton.click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('delete_tag'), [{ name: 'v1', expectedRepo: tagged.path }]);
  assert.deepEqual(await page.evaluate(() => window.tagSteps), ['loadTags', 'loadCommits', 'toast: Deleted tag v1']);
  assert.ok(!tagsOf(tagged).includes('v1 commit'));
  assert.ok(!(await rows()).some((row) => row.name === 'v1'));
});

// git/git's first tags share "gitgui-0.1": rows too narrow for the whole names show each one's own
// end, inside the row, and the whole name in the tooltip; so too after the sidebar is narrowed.
test('names that share a start, cut to their rows, stay apart at every sidebar width', async () => {
  const repo = makeRepo(path.join(ui.folder('gitgui'), 'gitgui'));
  const names = ['gitgui-0.10.0', 'gitgui-0.10.1', 'gitgui-0.10.2', 'gitgui-0.11.0', 'gitgui-0.12.0', 'gitgui-0.13.0',
    'gitgui-0.14.0', 'gitgui-0.15.0', 'gitgui-0.16.0', 'gitgui-0.17.0', 'gitgui-0.18.0', 'gitgui-0.19.0'];
  for (const name of names) git(repo, 'tag', '-a', name, '-m', name);
  const own = await ui.openPage({ storage: localMode });
  assert.equal(await own.evaluate((where) => openRepo(where, 'gitgui'), repo), true);
  await ui.settle(own);
  await own.locator('.panel-hdr[data-panel="panel-tags"] h3').click();
  await own.locator('#tag-list .tag-item').first().waitFor();
  const shown = () =>
    own.$$eval('#tag-list .tag-item .b-name', (spans) =>
      spans.map((span) => ({ text: span.textContent, fits: span.scrollWidth <= span.clientWidth, title: span.title })));
  for (const width of [200, 180]) {
    await own.evaluate((size) => {
      document.getElementById('left-sidebar').style.width = size + 'px';
      document.documentElement.style.setProperty('--sidebar-w', size + 'px');
    }, width);
    // Two frames: the list's new width is laid out and its observer has run.
    await own.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const rowsShown = await shown();
    assert.deepEqual(rowsShown.map((row) => row.title.split('\n')[0]), names, `${width} px: tooltips hold the whole names`);
    rowsShown.forEach((row, index) => {
      assert.ok(row.fits, `${width} px: "${row.text}" fits its row`);
      const ending = names[index].slice(names[index].length - 4);
      assert.ok(row.text.endsWith(ending), `${width} px: "${row.text}" keeps the end of ${names[index]}`);
    });
    if (width === 180) assert.ok(rowsShown.some((row) => row.text !== row.title.split('\n')[0]), `${width} px: the rows are too narrow for the whole names`);
    assert.equal(new Set(rowsShown.map((row) => row.text)).size, names.length, rowsShown.map((row) => row.text).join(' '));
  }
  await ui.closePage(own);
});
