// Menu bar: the About item's status-bar text, opening and closing menus, and Quit.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { localMode, textOf } from './harness/page-helpers.mjs';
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

test('Quit asks the shell to close the window', async () => {
  await page.locator('#menubar .menu-btn', { hasText: 'File' }).click();
  await page.locator('#menu-quit').click();
  for (let i = 0; i < 100 && ui.record.closed === 0; i++) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(ui.record.closed, 1);
});
