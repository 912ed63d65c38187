// Modals: one shown at a time, closed by Escape and the backdrop but not by a click inside.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { localMode } from './harness/page-helpers.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
  await page.evaluate(() => {
    window.addEventListener('keydown', (event) => {
      window.lastKeyPrevented = event.defaultPrevented;
    });
  });
});
after(() => ui.stop());

const modalState = () =>
  page.evaluate(() => ({
    overlay: document.getElementById('modal-overlay').classList.contains('show'),
    open: [...document.querySelectorAll('.modal.open')].map((modal) => modal.id),
  }));

test('Escape and a click on the backdrop close a modal; a click inside does not', async () => {
  await page.evaluate(() => showModal('modal-settings'));
  await page.locator('#modal-settings .modal-hdr h3').click();
  await page.locator('#modal-settings .modal-body').click({ position: { x: 5, y: 5 } });
  assert.deepEqual(await modalState(), { overlay: true, open: ['modal-settings'] });
  await page.mouse.click(8, 450);
  assert.deepEqual(await modalState(), { overlay: false, open: [] });

  await page.evaluate(() => showModal('modal-settings'));
  await page.keyboard.press('Escape');
  assert.deepEqual(await modalState(), { overlay: false, open: [] });
  assert.equal(await page.evaluate(() => window.lastKeyPrevented), false);
});

test('opening a dialog hides the open one, which keeps what was typed', async () => {
  await page.evaluate(() => showModal('modal-clone'));
  await page.locator('#clone-url').fill('https://example.invalid/repo.git');
  await page.evaluate(() => showModal('modal-init'));
  assert.deepEqual(await modalState(), { overlay: true, open: ['modal-init'] });
  await page.evaluate(() => showModal('modal-clone'));
  assert.equal(await page.locator('#clone-url').inputValue(), 'https://example.invalid/repo.git');
  await page.locator('#modal-clone [data-modal]').click();
  assert.deepEqual(await modalState(), { overlay: false, open: [] });
});
