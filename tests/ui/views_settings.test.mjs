// Settings dialog: saving, resetting after the confirmation, and how the open dialog looks.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { localMode, textOf } from './harness/page-helpers.mjs';
import { expectScreenshot } from './harness/screenshots.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
});
after(() => ui.stop());

const storedSettings = () => page.evaluate(() => localStorage.getItem('tolv-settings'));
const overlayShown = () => page.locator('#modal-overlay').evaluate((e) => e.classList.contains('show'));

test('the settings dialog looks as its reference', async () => {
  await page.locator('#btn-settings').click();
  await page.locator('#modal-settings.open').waitFor();
  await expectScreenshot(page, 'settings-dialog');
  await page.keyboard.press('Escape');
});

test('Save stores the settings, applies the font size and says "Settings saved"', async () => {
  await page.locator('#btn-settings').click();
  await page.locator('#setting-font-size').selectOption('14');
  await page.locator('#setting-confirm-discard').uncheck();
  await page.locator('.settings-tab[data-tab="git"]').click();
  await page.locator('#setting-git-name').fill(' Ada ');
  await page.locator('#btn-save-settings').click();
  assert.equal(await textOf(page, 'sb-message'), 'Settings saved');
  assert.equal(await overlayShown(), false);
  assert.deepEqual(JSON.parse(await storedSettings()), {
    fontSize: '14',
    gitName: ' Ada ',
    gitEmail: '',
    aiModel: 'deepseek-coder:6.7b',
    aiEnabled: true,
    autoFetch: true,
    confirmDiscard: false,
  });
  assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), '14px');
});

test('Reset asks first and then restores the defaults', async () => {
  await page.locator('#btn-settings').click();
  page.dialogAnswers.push({ accept: false });
  await page.locator('#btn-reset-settings').click();
  assert.deepEqual(page.dialogs.at(-1), { type: 'confirm', message: 'Reset all settings to defaults?' });
  assert.notEqual(await storedSettings(), null);
  assert.equal(await page.locator('#setting-font-size').inputValue(), '14');

  page.dialogAnswers.push({ accept: true });
  await page.locator('#btn-reset-settings').click();
  assert.deepEqual(page.dialogs.at(-1), { type: 'confirm', message: 'Reset all settings to defaults?' });
  assert.equal(await textOf(page, 'sb-message'), 'Settings reset to defaults');
  assert.equal(await storedSettings(), null);
  assert.equal(await page.locator('#setting-font-size').inputValue(), '13');
  assert.equal(await page.locator('#setting-git-name').inputValue(), '');
  assert.equal(await page.locator('#setting-ai-model').inputValue(), 'deepseek-coder:6.7b');
  assert.equal(await page.locator('#setting-confirm-discard').isChecked(), true);
  assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), '13px');
  assert.equal(await overlayShown(), true);
  await page.keyboard.press('Escape');
});
