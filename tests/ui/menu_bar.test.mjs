// Menu bar: the About item's status-bar text, opening and closing menus (the toolbar's too), and Quit.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { clickTab, localMode, makeRepos, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
});
after(() => ui.stop());

const openMenus = (target) =>
  target.$$eval('#menubar .menu.open', (menus) => menus.map((menu) => menu.querySelector('.menu-btn').textContent.trim()));

test('About Tolv shows its text in the status bar for 3,500 ms', async () => {
  await page.locator('#menubar .menu-btn', { hasText: 'Help' }).click();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.locator('#menu-about').click();
  assert.equal(await textOf(page, 'sb-message'), 'Tolv Studio v1.0.4 — AI-powered Git client');
  assert.deepEqual(await openMenus(page), []);
  await page.clock.runFor(3499);
  assert.equal(await textOf(page, 'sb-message'), 'Tolv Studio v1.0.4 — AI-powered Git client');
  await page.clock.runFor(1);
  assert.equal(await textOf(page, 'sb-message'), 'Ready');
  await page.clock.resume();
});

test('a menu opens and closes on its title, follows the pointer and closes on Escape', async () => {
  const file = page.locator('#menubar .menu-btn', { hasText: 'File' });
  await file.click();
  assert.deepEqual(await openMenus(page), ['File']);
  await file.click();
  assert.deepEqual(await openMenus(page), []);
  await file.click();
  await page.locator('#menubar .menu-btn', { hasText: 'Help' }).hover();
  assert.deepEqual(await openMenus(page), ['Help']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await openMenus(page), []);
});

test('Escape closes whichever menu is open, and so does a dialog opening under the pointer', async () => {
  const [repo] = makeRepos(ui, 'menus', ['repo']);
  const onRepo = await ui.openPage({ storage: withSavedRepos([repo], { 'tolv-settings': JSON.stringify({ autoFetch: false }) }) });
  await clickTab(ui, onRepo, repo.path);
  const shown = () => onRepo.$$eval('#menubar .menu.open > .menu-btn, .tb-dropdown.open > .tb-tool',
    (titles) => titles.map((title) => title.textContent.trim()));
  const menus = [
    { name: 'Pull', open: () => onRepo.locator('#btn-pull').hover() },
    { name: 'Push', open: () => onRepo.locator('#btn-push').hover() },
    { name: 'Fetch', open: () => onRepo.locator('#btn-fetch').hover() },
    { name: 'Actions', open: () => onRepo.locator('#btn-actions').click() },
    { name: 'Edit', open: () => onRepo.locator('#menubar .menu-btn', { hasText: 'Edit' }).click() },
  ];
  const closers = [
    { name: 'Escape', key: 'Escape', dialog: null },
    { name: 'New Branch (Ctrl+B)', key: 'Control+b', dialog: 'modal-branch' },
  ];
  for (const menu of menus) {
    for (const closer of closers) {
      const name = menu.name + ', ' + closer.name;
      await menu.open();
      assert.deepEqual(await shown(), [menu.name], name);
      await onRepo.keyboard.press(closer.key);
      if (closer.dialog) {
        assert.equal(await onRepo.locator('#' + closer.dialog).evaluate((d) => d.classList.contains('open')), true, name);
      }
      assert.deepEqual(await shown(), [], name);
      await onRepo.keyboard.press('Escape');
      await onRepo.mouse.move(700, 600);
    }
  }
  await ui.closePage(onRepo);
});

test('Quit asks the shell to close the window', async () => {
  await page.locator('#menubar .menu-btn', { hasText: 'File' }).click();
  await page.locator('#menu-quit').click();
  const until = Date.now() + 120000;
  while (ui.record.closed === 0 && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(ui.record.closed, 1);
});
