// The account entries of the Help menu and the AI panel's session button without an issuer.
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

test('with no session the session-bound entries are disabled and the button offers the sign-in', async () => {
  assert.equal(await page.evaluate(() => S.customerSession.state), 'signed_out');
  if (!(await page.evaluate(() => S.aiAvailable))) {
    assert.equal(await textOf(page, 'ai-tolv-session'), 'Sign in or create a TOLV account');
  }
  assert.equal(await page.locator('#menu-tolv-sign-out').isDisabled(), true);
  assert.equal(await page.locator('#menu-tolv-account').isDisabled(), true);
  assert.equal(await page.locator('#menu-tolv-sign-in').isDisabled(), false);
});

test('a sign-in that cannot start shows the back end text and still cancels', async () => {
  const cancels = ui.host.sentArgs('cancel_customer_sign_in').length;
  const expected = await page.evaluate(() => invoke('start_customer_sign_in').then(() => null, (e) => String(e)));
  assert.ok(expected, 'the sign-in should not start without an issuer');
  await ui.settle(page);
  await page.evaluate(() => document.getElementById('ai-tolv-session').click());
  await ui.settle(page);
  assert.equal(await textOf(page, 'sb-message'), expected);
  assert.ok(ui.host.sentArgs('cancel_customer_sign_in').length > cancels);
  assert.equal(await page.locator('dialog.account-dialog').count(), 0);
  assert.equal(await page.evaluate(() => customerLoginActive), false);
});

test('signing out says so and leaves the entries disabled', async () => {
  await page.evaluate(() => customerSignOut());
  await ui.settle(page);
  assert.equal(await textOf(page, 'sb-message'), 'Signed out of TOLV on this device');
  assert.equal(await page.locator('#menu-tolv-account').isDisabled(), true);
});
