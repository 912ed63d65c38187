// Event wiring and keyboard shortcuts: F5, Ctrl+B and Ctrl+A.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { clickTab, makeRepos, withSavedRepos } from './harness/page-helpers.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
let repo;
before(async () => {
  ui = await UiSession.start();
  [repo] = makeRepos(ui, 'repos', ['alpha']);
  page = await ui.openPage({ storage: withSavedRepos([repo]) });
  await clickTab(ui, page, repo.path);
  await page.evaluate(() => {
    window.keptAcrossShortcuts = true;
    window.addEventListener('keydown', (event) => {
      window.lastKeyPrevented = event.defaultPrevented;
    });
  });
});
after(() => ui.stop());

const modalState = (target) =>
  target.evaluate(() => ({
    overlay: document.getElementById('modal-overlay').classList.contains('show'),
    open: [...document.querySelectorAll('.modal.open')].map((modal) => modal.id),
  }));

test('F5 reloads the commit graph and never the page', async () => {
  // Count the graph reloads, passing each on to the graph's own loader when the page has one.
  await page.evaluate(() => {
    const graphLoader = typeof loadCommits === 'function' ? loadCommits : null;
    window.graphReloads = 0;
    window.loadCommits = (...args) => {
      window.graphReloads++;
      return graphLoader ? graphLoader(...args) : undefined;
    };
  });
  let navigations = 0;
  page.on('framenavigated', () => navigations++);
  await page.keyboard.press('F5');
  await ui.settle(page);
  assert.equal(await page.evaluate(() => window.graphReloads), 1);
  assert.equal(await page.evaluate(() => window.lastKeyPrevented), true);
  assert.equal(await page.evaluate(() => window.keptAcrossShortcuts), true);
  assert.equal(navigations, 0);
});

test('Ctrl+B in a text field opens the new-branch dialog; Ctrl+Shift+B does not', async () => {
  await page.locator('#branch-filter').focus();
  await page.keyboard.press('Control+Shift+B');
  assert.deepEqual(await modalState(page), { overlay: false, open: [] });
  await page.locator('#branch-filter').focus();
  await page.keyboard.press('Control+b');
  assert.equal(await page.evaluate(() => window.lastKeyPrevented), true);
  assert.deepEqual(await modalState(page), { overlay: true, open: ['modal-branch'] });
  await page.evaluate(() => closeModals());
});

test('Ctrl+A selects a text field\'s own text and nothing outside a text field', async () => {
  await page.locator('#branch-filter').fill('feature');
  await page.locator('#commit-desc').fill('First line\nSecond line');
  const cases = [
    // [what has the focus, its text or null, the focusing step]
    ['the page', null, () => page.evaluate(() => document.activeElement.blur())],
    ['a graph heading clicked', null, () => page.locator('.graph-col-msg').click()],
    ['the amend checkbox', null, () => page.locator('#amend-cb').focus()],
    ['the branch filter', 'feature', () => page.locator('#branch-filter').focus()],
    ['the description', 'First line\nSecond line', () => page.locator('#commit-desc').focus()],
  ];
  for (const [where, text, focus] of cases) {
    await page.evaluate(() => window.getSelection().removeAllRanges());
    await focus();
    await page.keyboard.press('Control+a');
    const state = await page.evaluate(() => {
      const field = document.activeElement;
      const inField = typeof field.selectionStart === 'number' && field.type !== 'checkbox';
      return {
        selectedInField: inField ? field.value.slice(field.selectionStart, field.selectionEnd) : null,
        selectedInPage: inField ? '' : window.getSelection().toString(),
      };
    });
    assert.deepEqual(state, { selectedInField: text, selectedInPage: '' }, where);
    assert.equal(await page.evaluate(() => window.lastKeyPrevented), text === null, where);
  }
  await page.locator('#branch-filter').fill('');
  await page.locator('#commit-desc').fill('');
});
