// The Help menu's update entries: the notification switch, the daily background check on the
// page clock, and the manual check and download against a loopback public site.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { fixedNow, UiSession } from './harness/session.mjs';

// The RFC 8032 test key (section 7.1, test 1).
const testSeed = '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60';
const testPublicKey = 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a';
const signingKey = crypto.createPrivateKey({
  format: 'jwk',
  key: {
    kty: 'OKP',
    crv: 'Ed25519',
    d: Buffer.from(testSeed, 'hex').toString('base64url'),
    x: Buffer.from(testPublicKey, 'hex').toString('base64url'),
  },
});

const HOUR = 3600000;

// A public site whose signed catalog offers only the running version: nothing newer.
function signedCatalog() {
  const now = Math.floor(Date.now() / 1000);
  const payload = JSON.stringify({
    protocol: 'tolv-public-updates-v1',
    issued_at: now - 5,
    expires_at: now + 3600,
    releases: [
      {
        app: 'tolv-studio',
        platform: 'linux-x64',
        channel: 'preview',
        version: '1.0.4',
        path: '/releases/tolv-1.0.4.tar.gz',
        sha256: crypto.createHash('sha256').update('artifact').digest('hex'),
        size: 8,
      },
    ],
  });
  const signature = crypto.sign(null, Buffer.from(payload), signingKey).toString('hex');
  return JSON.stringify({ payload, signature });
}

let site;
let ui;
before(async () => {
  site = http.createServer((request, response) => {
    if (request.url === '/releases/updates.json') response.writeHead(200).end(signedCatalog());
    else response.writeHead(404).end();
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  ui = await UiSession.start({
    env: {
      TOLV_HOST_UPDATE_SITE: `http://127.0.0.1:${site.address().port}`,
      TOLV_HOST_UPDATE_PUBLIC_KEY: testPublicKey,
      TOLV_DISTRIBUTOR_URL: '',
    },
  });
});
after(async () => {
  await ui.stop();
  await new Promise((resolve) => site.close(resolve));
});

const checksSent = () => ui.host.sentArgs('check_release_update').length;
// The entry's label (the closed menu hides it, so its text content, not its rendered text).
const switchLabel = (page) => page.locator('#menu-auto-updates').textContent();

async function clickHelpItem(page, id) {
  await page.locator('#menubar .menu-btn', { hasText: 'Help' }).click();
  await page.locator('#' + id).click();
  await ui.settle(page);
}

test('first start offers notifications and checks nothing; switching on checks once a day', async () => {
  const page = await ui.openPage({ storage: localMode });
  const before = checksSent();
  assert.equal(await switchLabel(page), 'Enable update notifications');
  assert.equal(before, 0);

  await clickHelpItem(page, 'menu-auto-updates');
  assert.equal(await textOf(page, 'sb-message'), 'Daily update checks enabled. No installation or telemetry is automatic.');
  assert.equal(await switchLabel(page), 'Disable update notifications');
  assert.equal(checksSent(), 1);
  const stored = await page.evaluate(() => localStorage.getItem('tolv-update-checked'));
  assert.ok(Math.abs(Number(stored) - fixedNow.getTime()) < 60000, stored);

  // Off and on again within the day: no second check.
  await clickHelpItem(page, 'menu-auto-updates');
  assert.equal(await textOf(page, 'sb-message'), 'Update notifications disabled');
  await clickHelpItem(page, 'menu-auto-updates');
  assert.equal(checksSent(), 1);
  await ui.closePage(page);
});

test('a check 23 hours after the last one waits until 24 hours have passed', async () => {
  const before = checksSent();
  const page = await ui.openPage({
    storage: {
      ...localMode,
      'tolv-update-notifications': 'yes',
      'tolv-update-checked': String(fixedNow.getTime() - 23 * HOUR),
    },
  });
  assert.equal(checksSent(), before);
  // Half an hour on: 23.5 hours since the last check, nothing sent.
  await page.clock.runFor(HOUR / 2);
  await ui.settle(page);
  assert.equal(checksSent(), before);
  // The hourly timer, 24 hours after the last check, sends it.
  await page.clock.runFor(HOUR / 2);
  await ui.settle(page);
  assert.equal(checksSent(), before + 1);
  // The background check found nothing newer and shows nothing.
  assert.notEqual(await textOf(page, 'sb-message'), 'No update available');
  await ui.closePage(page);
});

test('manual check and download when nothing newer exists', async () => {
  const page = await ui.openPage({ storage: localMode });
  await clickHelpItem(page, 'menu-updates');
  assert.equal(await textOf(page, 'sb-message'), 'No update available');
  assert.equal(await page.locator('#sb-message').evaluate((element) => element.classList.contains('sb-err')), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolv-update-checked')), null);

  assert.equal(await failureNoticeOf(page), null);

  await clickHelpItem(page, 'menu-download-update');
  assert.equal(await failureNoticeOf(page), 'No update available');

  await clickHelpItem(page, 'menu-update-heartbeat');
  assert.equal(await failureNoticeOf(page), 'Distributor URL is not configured');
  await ui.closePage(page);
});
