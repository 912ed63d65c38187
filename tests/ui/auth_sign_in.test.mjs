// The hosting sign-in overlay: local mode, the status polling and its time-out.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

const overlayHidden = (page) => page.locator('#auth-overlay').evaluate((e) => e.classList.contains('hidden'));
const visiblePanels = (page) =>
  page.$$eval('.auth-overlay [id^="auth-"][id$="-panel"]', (panels) =>
    panels.filter((panel) => !panel.classList.contains('hidden')).map((panel) => panel.id));

test('local mode keeps the overlay hidden although the status is still asked', async () => {
  const statusCalls = ui.host.sentArgs('get_auth_status').length;
  const page = await ui.openPage({ storage: localMode });
  assert.equal(await overlayHidden(page), true);
  assert.equal(ui.host.sentArgs('get_auth_status').length, statusCalls + 1);
  await ui.closePage(page);
});

test('without a sign-in the overlay shows the login panel; 60 unanswered polls time out', async () => {
  const page = await ui.openPage();
  assert.equal(await overlayHidden(page), false);
  assert.deepEqual(await visiblePanels(page), ['auth-login-panel']);

  await page.evaluate(() => {
    Auth.switchPanel('loading');
    Auth.pollForAuthCompletion();
  });
  const before = ui.host.sentArgs('get_auth_status').length;
  await page.clock.runFor(59 * 2000);
  await ui.settle(page);
  assert.deepEqual(await visiblePanels(page), ['auth-loading-panel']);
  await page.clock.runFor(2000);
  await ui.settle(page);
  assert.equal(ui.host.sentArgs('get_auth_status').length, before + 60);
  assert.deepEqual(await visiblePanels(page), ['auth-error-panel']);
  assert.equal(await page.locator('#auth-error-message').textContent(), 'Authentication timed out. Please try again.');
  assert.equal(await page.evaluate(() => Auth.pollInterval), null);

  await page.locator('#auth-local-btn').click();
  assert.equal(await overlayHidden(page), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolv-local-mode')), 'yes');
  await ui.closePage(page);
});
