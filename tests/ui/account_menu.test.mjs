// The account entries of the Help menu, the "Connect to TOLV" dialog and the AI panel's session
// button, against a loopback account issuer. The AI back end is unreachable, so the button's label
// follows the session alone. The page clock stands still and is moved by each test.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { FakeAccountIssuer, devicePrompt, oauthError, signedInToken } from './harness/fake-account-issuer.mjs';
import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { recordToasts, sleep, toastsOf } from './harness/recorders.mjs';
import { UiSession } from './harness/session.mjs';

let issuer;
let ui;
let page;
before(async () => {
  issuer = await FakeAccountIssuer.start();
  ui = await UiSession.start({
    env: { TOLV_HOST_ACCOUNT_SERVICE: issuer.url, TOLV_HOST_MANAGED_GATEWAY: issuer.url },
    aiUrl: 'http://127.0.0.1:9',
    ownKeyring: true,
  });
  page = await ui.openPage({ storage: localMode });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await recordToasts(page);
  // The page-clock moment of every account command the page sends.
  await page.evaluate(() => {
    window.__accountCalls = [];
    const send = window.invoke;
    window.invoke = (command, ...rest) => {
      if (command.includes('customer')) window.__accountCalls.push([command, Date.now()]);
      return send(command, ...rest);
    };
  });
});
after(async () => {
  await ui.stop();
  await issuer.close();
});

const accountCalls = () => page.evaluate(() => window.__accountCalls.slice());
const clearAccountCalls = () => page.evaluate(() => { window.__accountCalls = []; });
const pageNow = () => page.evaluate(() => Date.now());
const click = async (id) => {
  await page.evaluate((target) => document.getElementById(target).click(), id);
  await ui.settle(page);
};
const entriesDisabled = () =>
  page.evaluate(() => ['menu-tolv-sign-in', 'menu-tolv-sign-out', 'menu-tolv-account'].map((id) => document.getElementById(id).disabled));
const dialogs = () => page.locator('dialog.account-dialog');
const flowActive = () => page.evaluate(() => customerLoginActive);
// Moves the page clock on by `ms` and lets the page and the back end answer.
const advance = async (ms) => {
  await page.clock.runFor(ms);
  await ui.settle(page);
};

test('with no session the session-bound entries are disabled and the button offers the sign-in', async () => {
  assert.equal(await page.evaluate(() => S.customerSession.state), 'signed_out');
  assert.equal(await page.evaluate(() => S.aiAvailable), false);
  assert.equal(await textOf(page, 'ai-tolv-session'), 'Sign in or create a TOLV account');
  assert.equal(await page.locator('#menu-tolv-sign-out').isDisabled(), true);
  assert.equal(await page.locator('#menu-tolv-account').isDisabled(), true);
  assert.equal(await page.locator('#menu-tolv-sign-in').isDisabled(), false);
});

test('a sign-in that cannot start shows the back end text and still cancels', async () => {
  issuer.reply('/oauth/device/code', oauthError('invalid_client', 401));
  const cancels = ui.host.sentArgs('cancel_customer_sign_in').length;
  const expected = await page.evaluate(() => invoke('start_customer_sign_in').then(() => null, (e) => String(e)));
  assert.ok(expected, 'the sign-in should not start when the issuer refuses the app');
  await ui.settle(page);
  await page.evaluate(() => document.getElementById('ai-tolv-session').click());
  await ui.settle(page);
  assert.equal(await failureNoticeOf(page), expected);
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

describe('the "Connect to TOLV" dialog', () => {
  test('shows the code as text, polls at the prompt\'s interval and signs in', async () => {
    // Markup in the code must come out as text.
    const code = '<b>WDJB</b>-MJHT';
    issuer.reply('/oauth/device/code', devicePrompt({ userCode: code, interval: 5, expiresIn: 600 }));
    issuer.reply('/oauth/token', oauthError('authorization_pending'), signedInToken);
    const toasts = (await toastsOf(page)).length;
    await clearAccountCalls();
    const start = await pageNow();

    // With no session the AI panel's button opens the sign-in.
    await click('ai-tolv-session');
    assert.equal(await dialogs().count(), 1);
    assert.equal(await dialogs().getAttribute('aria-label'), 'Sign in or create a TOLV account');
    assert.equal(await dialogs().evaluate((d) => d.open), true);
    assert.equal(await dialogs().locator('h3').textContent(), 'Connect to TOLV');
    assert.equal(
      await dialogs().locator('p').textContent(),
      `Sign in or create your account in the browser, then enter code ${code}. Only approve if this code matches.`,
    );
    assert.equal(await dialogs().locator('b').count(), 0);
    assert.deepEqual(await dialogs().locator('button').allTextContents(), ['Open sign-in page', 'Cancel']);
    assert.deepEqual(ui.record.opened.slice(-1), ['https://signin.tolv.studio/activate']);

    // The back end spaces its polls 5 s apart in real time as well, so each page wait follows one.
    await advance(4999);
    assert.equal(ui.host.sentArgs('poll_customer_sign_in').length, 0);
    await sleep(5200);
    await advance(1);
    await sleep(5200);
    await advance(5000);

    const polls = (await accountCalls()).filter(([command]) => command === 'poll_customer_sign_in');
    assert.deepEqual(polls.map(([, at]) => at - start), [5000, 10000]);
    assert.equal(issuer.requests('/oauth/token').length, 2);
    assert.deepEqual(issuer.requests('/oauth/token')[1], {
      grant_type: 'urn:ietf:params:oauth:grant-type:device_code',
      device_code: 'device-1',
      client_id: 'T0lvDesktopStudioClient2026Linux',
    });
    assert.deepEqual((await toastsOf(page)).slice(toasts), [{ message: 'Signed in to TOLV AI', isError: false }]);
    assert.equal((await accountCalls()).at(-1)[0], 'cancel_customer_sign_in');
    assert.equal(await dialogs().count(), 0);
    assert.equal(await flowActive(), false);
    assert.equal(await page.evaluate(() => S.customerSession.state), 'signed_in');
    assert.deepEqual(await entriesDisabled(), [false, false, false]);
    assert.equal(await textOf(page, 'ai-tolv-session'), 'TOLV unavailable · Retry');
  });

  test('signed in with the AI unreachable, the session button says so instead of opening the plan', async () => {
    const toasts = (await toastsOf(page)).length;
    await click('ai-tolv-session');
    assert.deepEqual((await toastsOf(page)).slice(toasts), [
      { message: 'TOLV is temporarily unavailable. Try again shortly.', isError: true },
    ]);
    assert.equal(await dialogs().count(), 0);
    assert.equal(ui.host.sentArgs('customer_account_status').length, 0);
  });

  test('sign-out ends the session at the issuer and offers the sign-in again', async () => {
    issuer.reply('/oauth/revoke', { body: {} });
    await click('menu-tolv-sign-out');
    assert.equal((await toastsOf(page)).at(-1).message, 'Signed out of TOLV on this device');
    assert.equal(issuer.requests('/oauth/revoke').at(-1).token, 'refresh-1');
    assert.equal(await page.evaluate(() => S.customerSession.state), 'signed_out');
    assert.deepEqual(await entriesDisabled(), [false, true, true]);
    assert.equal(await textOf(page, 'ai-tolv-session'), 'Sign in or create a TOLV account');
  });

  for (const [how, cancel] of [
    ['Cancel', () => dialogs().locator('button', { hasText: 'Cancel' }).click()],
    ['Escape', () => page.keyboard.press('Escape')],
  ]) {
    test(`${how} stops the flow: no poll, no message, the sign-in cancelled at once and at the end`, async () => {
      issuer.reply('/oauth/device/code', devicePrompt({ interval: 5, expiresIn: 600 }));
      const toasts = (await toastsOf(page)).length;
      const polls = ui.host.sentArgs('poll_customer_sign_in').length;
      const starts = ui.host.sentArgs('start_customer_sign_in').length;
      await clearAccountCalls();
      await click('menu-tolv-sign-in');
      assert.equal(await dialogs().count(), 1);
      // A second click while the dialog is open starts nothing.
      await click('menu-tolv-sign-in');
      assert.equal(ui.host.sentArgs('start_customer_sign_in').length, starts + 1);
      assert.equal(await dialogs().count(), 1);

      await cancel();
      await ui.settle(page);
      assert.deepEqual((await accountCalls()).map(([command]) => command), ['start_customer_sign_in', 'cancel_customer_sign_in']);
      assert.equal(await dialogs().evaluate((d) => d.open), false);
      assert.equal(await flowActive(), true);

      await advance(5000);
      assert.deepEqual((await accountCalls()).map(([command]) => command), [
        'start_customer_sign_in', 'cancel_customer_sign_in', 'cancel_customer_sign_in',
      ]);
      assert.equal(ui.host.sentArgs('poll_customer_sign_in').length, polls);
      assert.equal((await toastsOf(page)).length, toasts);
      assert.equal(await dialogs().count(), 0);
      assert.equal(await flowActive(), false);
    });
  }

  test('running out of time after unanswered polls says "Sign-in expired. Try again."', async () => {
    issuer.reply('/oauth/device/code', devicePrompt({ interval: 5, expiresIn: 15 }));
    issuer.reply('/oauth/token', oauthError('authorization_pending'));
    const toasts = (await toastsOf(page)).length;
    await clearAccountCalls();
    const start = await pageNow();
    await click('menu-tolv-sign-in');
    for (let step = 0; step < 3; step++) await advance(5000);

    const polls = (await accountCalls()).filter(([command]) => command === 'poll_customer_sign_in');
    assert.deepEqual(polls.map(([, at]) => at - start), [5000, 10000, 15000]);
    assert.deepEqual((await toastsOf(page)).slice(toasts), [{ message: 'Sign-in expired. Try again.', isError: true }]);
    assert.equal((await accountCalls()).at(-1)[0], 'cancel_customer_sign_in');
    assert.equal(await dialogs().count(), 0);
    assert.equal(await flowActive(), false);
    assert.equal(await page.evaluate(() => S.customerSession.state), 'signed_out');
  });

  test('a poll the issuer refuses ends the flow with the back end\'s message and no further poll', async () => {
    issuer.reply('/oauth/device/code', devicePrompt({ interval: 5, expiresIn: 600 }));
    issuer.reply('/oauth/token', oauthError('expired_token'));
    const toasts = (await toastsOf(page)).length;
    await clearAccountCalls();
    await click('menu-tolv-sign-in');
    // Past the back end's own poll spacing, so that the poll reaches the issuer.
    await sleep(5200);
    await advance(5000);
    await advance(10000);
    assert.deepEqual((await accountCalls()).map(([command]) => command), [
      'start_customer_sign_in', 'poll_customer_sign_in', 'cancel_customer_sign_in',
    ]);
    assert.deepEqual((await toastsOf(page)).slice(toasts), [{ message: 'Sign-in expired; try again', isError: true }]);
    assert.equal(await dialogs().count(), 0);
    assert.equal(await flowActive(), false);
  });
});
