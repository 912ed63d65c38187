// The hosting sign-in overlay: local mode, the status polling and its time-out, and a sign-in
// against a loopback provider.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { FakeOAuthProvider } from './harness/fake-oauth-provider.mjs';
import { localMode, textOf } from './harness/page-helpers.mjs';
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
  // Only the test moves the page clock, however slowly the machine runs.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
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

test('a sign-in with GitHub: the poll after the provider answered welcomes the user, the overlay closes 1.5 s later', async () => {
  const provider = await FakeOAuthProvider.start({ user: { id: 42, login: 'octo', name: 'Octo Cat', email: 'octo@example.invalid' } });
  const signIn = await UiSession.start({
    env: { TOLV_HOST_OAUTH_PROVIDER: provider.url, GITHUB_CLIENT_ID: 'client-1' },
    ownKeyring: true,
  });
  try {
    const page = await signIn.openPage();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const advance = async (ms) => {
      await page.clock.runFor(ms);
      await signIn.settle(page);
    };
    const github = page.locator('.auth-provider-btn[data-provider="github"]');
    assert.equal(await github.isDisabled(), false);
    await github.click();
    await signIn.settle(page);
    assert.deepEqual(await visiblePanels(page), ['auth-loading-panel']);
    assert.deepEqual(signIn.host.sentArgs('start_oauth_login'), [{ provider: 'github' }]);
    // The provider's own address goes to the system browser.
    const address = new URL(signIn.record.opened.at(-1));
    assert.equal(address.origin + address.pathname, 'https://github.com/login/oauth/authorize');
    assert.equal(address.searchParams.get('client_id'), 'client-1');

    const polls = () => signIn.host.sentArgs('get_auth_status').length;
    const before = polls();
    await advance(2000);
    assert.equal(polls(), before + 1);
    assert.deepEqual(await visiblePanels(page), ['auth-loading-panel']);

    // The provider's redirect hands the code to the back end, as the callback server does.
    await signIn.host.invoke('complete_oauth_login', { code: 'the-code', stateToken: address.searchParams.get('state') });
    assert.equal(provider.tokenRequests.at(-1).code, 'the-code');
    assert.deepEqual(provider.userRequests, [{ authorization: 'Bearer access-1' }]);

    await advance(2000);
    assert.equal(polls(), before + 2);
    assert.deepEqual(await visiblePanels(page), ['auth-success-panel']);
    assert.equal(await page.locator('#auth-success-message').textContent(), 'Welcome, Octo Cat!');
    assert.equal(await overlayHidden(page), false);
    await advance(1499);
    assert.equal(await overlayHidden(page), false);
    await advance(1);
    assert.equal(await overlayHidden(page), true);
    assert.equal(await page.evaluate(() => Auth.pollInterval), null);
    assert.equal(await textOf(page, 'tb-user-name'), 'octo');
    // No further polls once signed in.
    await advance(4000);
    assert.equal(polls(), before + 2);
  } finally {
    await signIn.stop();
    await provider.close();
  }
});
