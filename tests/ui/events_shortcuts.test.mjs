// Event wiring and keyboard shortcuts: F5 and Ctrl+B.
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
