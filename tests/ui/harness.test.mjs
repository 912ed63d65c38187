// The harness itself: the page is served as the window serves it, nothing leaves loopback, and
// the page interface reaches the real command host.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeRepo } from './harness/repos.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

test('pages get the window policy and unknown paths fall back to the document', async () => {
  const document = await fetch(ui.origin + '/index.html');
  const policy = document.headers.get('content-security-policy');
  assert.equal(policy, ui.server.policies['/index.html']);
  assert.match(policy, /^default-src 'self'; connect-src 'self' /);
  assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
  const documentText = await document.text();
  for (const requestPath of ['/icons/status/missing.svg', '/app', '/Index.html', '/index']) {
    const answer = await fetch(ui.origin + requestPath);
    assert.equal(answer.status, 200, requestPath);
    assert.equal(answer.headers.get('content-type'), 'text/html', requestPath);
    assert.equal(await answer.text(), documentText, requestPath);
  }
  const sheet = await fetch(ui.origin + '/style.css');
  assert.equal(sheet.headers.get('content-type'), 'text/css');
  assert.equal(sheet.headers.get('content-security-policy'), null);
});

test('the policy blocks inline scripts and other origins are never reached', async () => {
  const page = await ui.openPage({ ready: false, clock: false });
  const ran = await page.evaluate(async () => {
    const added = document.createElement('script');
    added.textContent = 'window.inlineRan = true;';
    document.body.append(added);
    const image = new Image();
    const loaded = new Promise((resolve) => {
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
    });
    image.src = 'https://example.org/avatar.png';
    return { inline: window.inlineRan === true, image: await loaded };
  });
  assert.deepEqual(ran, { inline: false, image: false });
  assert.ok(ui.blocked.includes('https://example.org/avatar.png'), ui.blocked.join('\n'));
  await ui.closePage(page);
});

test('the page interface relays commands and events to the real host and records open', async () => {
  const page = await ui.openPage({ ready: false, clock: false });
  const shape = await page.evaluate(() => ({
    keys: Object.keys(window.__TOLV__).sort(),
    frozen: Object.isFrozen(window.__TOLV__),
    close: typeof window.__TOLV__.window.close,
  }));
  assert.deepEqual(shape, { keys: ['invoke', 'listen', 'open', 'window'], frozen: true, close: 'function' });
  const unknown = await page.evaluate(() => window.__TOLV__.invoke('no_such_command', {}).catch((e) => `${typeof e} ${e}`));
  assert.equal(unknown, 'string Command no_such_command not found');

  const repo = makeRepo(path.join(ui.folder('harness'), 'events'));
  const opened = await page.evaluate(async (folder) => {
    window.seen = [];
    window.__TOLV__.listen('file-changes', (event) => window.seen.push(event.payload));
    return window.__TOLV__.invoke('initialize_project', { path: folder });
  }, repo);
  assert.equal(opened.name, 'events');
  fs.writeFileSync(path.join(repo, 'new.txt'), 'x\n');
  await page.waitForFunction(() => window.seen.length > 0);

  const refused = await page.evaluate(() => window.__TOLV__.open('file:///etc/passwd').catch((e) => String(e)));
  assert.equal(refused, 'Not allowed to open url file:///etc/passwd');
  await page.evaluate(() => window.__TOLV__.open('https://example.org/docs'));
  assert.deepEqual(ui.record.opened, ['https://example.org/docs']);
  await ui.closePage(page);
});
