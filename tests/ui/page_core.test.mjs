// Page core: the command call with the expected repository, the pure text functions, the status
// bar's toasts, external links and context menus.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let page;
before(async () => {
  ui = await UiSession.start();
  page = await ui.openPage({ storage: localMode });
});
after(() => ui.stop());

test('invoke adds the active repository only to repository-bound commands', async () => {
  const lastSent = (cmd) => ui.host.sentArgs(cmd).at(-1);

  const refused = await page.evaluate(() => invoke('get_status', {}).then(() => 'answered', (e) => e));
  assert.deepEqual(lastSent('get_status'), {});
  assert.equal(refused, 'Repository identity is required for this operation');

  await page.evaluate(() => {
    S.repo = '/r';
  });
  await page.evaluate(() => invoke('get_status', { expectedRepo: '' }).catch(() => {}));
  assert.deepEqual(lastSent('get_status'), { expectedRepo: '/r' });
  await page.evaluate(() => invoke('get_branches', { expectedRepo: '/other' }).catch(() => {}));
  assert.deepEqual(lastSent('get_branches'), { expectedRepo: '/other' });
  await page.evaluate(() => invoke('initialize_project', { path: '/r-does-not-exist' }).catch(() => {}));
  assert.deepEqual(lastSent('initialize_project'), { path: '/r-does-not-exist' });
  await page.evaluate(() => invoke('unwatch_project', { path: '/r-does-not-exist' }).catch(() => {}));
  assert.deepEqual(lastSent('unwatch_project'), { path: '/r-does-not-exist' });
  await page.evaluate(() => {
    S.repo = null;
  });
});

test('relTime names the time since a moment', async () => {
  const cases = [
    [-30, 'just now'],
    [0, 'just now'],
    [59, 'just now'],
    [60, 'a minute ago'],
    [119, 'a minute ago'],
    [120, '2 minutes ago'],
    [3600, 'an hour ago'],
    [7200, '2 hours ago'],
    [86400, 'yesterday'],
    [172800, '2 days ago'],
    [604800, 'a week ago'],
    [1209600, '2 weeks ago'],
    [2592000, 'a month ago'],
    [5184000, '2 months ago'],
  ];
  const got = await page.evaluate(
    (ages) => ages.map((age) => relTime(Date.now() / 1000 - age)),
    cases.map(([age]) => age),
  );
  assert.deepEqual(got, cases.map(([, text]) => text));
  const dated = await page.evaluate(() => {
    const then = Date.now() / 1000 - 31536000;
    return { text: relTime(then), locale: new Date(then * 1000).toLocaleDateString() };
  });
  assert.equal(dated.text, dated.locale);
});

test('statusLetter and statusClass map status types to letters', async () => {
  const cases = [
    ['modified', 'M'],
    ['index_modified', 'M'],
    ['modified_deleted', 'M'],
    ['added', 'A'],
    ['index_added', 'A'],
    ['untracked', 'A'],
    ['deleted', 'D'],
    ['renamed', 'R'],
    ['typechanged', 'T'],
    ['conflict', 'C'],
    ['', 'U'],
    ['ignored', 'U'],
  ];
  const got = await page.evaluate(
    (types) => types.map((t) => [statusLetter(t), statusClass(t)]),
    cases.map(([type]) => type),
  );
  assert.deepEqual(got, cases.map(([, letter]) => [letter, letter]));
});

test('esc escapes element text and escAttr also both quotes', async () => {
  const cases = [
    ['a & b', 'a &amp; b', 'a &amp; b'],
    ['<b>"x"</b>', '&lt;b&gt;"x"&lt;/b&gt;', '&lt;b&gt;&quot;x&quot;&lt;/b&gt;'],
    ["it's", "it's", 'it&#39;s'],
    ['plain', 'plain', 'plain'],
  ];
  const got = await page.evaluate(
    (texts) => texts.map((text) => [esc(text), escAttr(text)]),
    cases.map(([text]) => text),
  );
  assert.deepEqual(got, cases.map(([, element, attribute]) => [element, attribute]));
});

test('a message returns to Ready after 3,500 ms; a failure stays whole in the notice until the next report or its dismissal', async () => {
  const bar = () => textOf(page, 'sb-message');
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => toast('First'));
  assert.equal(await bar(), 'First');
  await page.evaluate(() => toast('Something failed', true));
  assert.equal(await failureNoticeOf(page), 'Something failed');
  assert.equal(await bar(), 'First');
  await page.clock.runFor(3500);
  assert.equal(await bar(), 'Ready');
  await page.clock.runFor(60000);
  assert.equal(await failureNoticeOf(page), 'Something failed');

  await page.evaluate(() => toast('Second'));
  assert.equal(await failureNoticeOf(page), null);
  assert.equal(await bar(), 'Second');
  await page.clock.runFor(3499);
  assert.equal(await bar(), 'Second');
  await page.clock.runFor(1);
  assert.equal(await bar(), 'Ready');

  // The next action's start lets the failure go, and so does its dismissal.
  await page.evaluate(() => toast('Failed again', true));
  await page.evaluate(() => progress('Working\u2026'));
  assert.equal(await failureNoticeOf(page), null);
  await page.evaluate(() => { hideProgress(); toast('Failed once more', true); });
  await page.locator('#btn-dismiss-failure').click();
  assert.equal(await failureNoticeOf(page), null);
  await page.clock.resume();
});

test('openExternalUrl refuses plain HTTP with an error toast and resolves false', async () => {
  const cases = [
    ['http://x.org', 'Could not open link: Only HTTPS links can be opened externally'],
    ['https://user:secret@x.org/', 'Could not open link: External links cannot contain embedded credentials'],
  ];
  for (const [url, message] of cases) {
    const result = await page.evaluate((value) => openExternalUrl(value), url);
    assert.equal(result, false, url);
    assert.equal(await failureNoticeOf(page), message);
  }
  assert.deepEqual(ui.record.opened, []);
  assert.equal(await page.evaluate(() => openExternalUrl('https://x.org/docs')), true);
  assert.deepEqual(ui.record.opened, ['https://x.org/docs']);
});

test('a context menu opened in the bottom right corner stays 8 px inside the window', async () => {
  const placed = await page.evaluate(() => {
    const menu = document.getElementById('ctx-menu');
    const items = document.getElementById('ctx-items');
    items.innerHTML = '';
    appendContextMenuItem(items, 'Copy', () => {});
    appendContextMenuSeparator(items);
    appendContextMenuItem(items, 'Delete', () => {}, { danger: true });
    positionContextMenu(menu, { clientX: innerWidth - 1, clientY: innerHeight - 1, pageX: innerWidth - 1, pageY: innerHeight - 1 });
    for (const animation of menu.getAnimations({ subtree: true })) animation.finish();
    const box = menu.getBoundingClientRect();
    return {
      right: Math.round(innerWidth - box.right),
      bottom: Math.round(innerHeight - box.bottom),
      shown: getComputedStyle(menu).display !== 'none',
      danger: items.querySelector('.ctx-item.danger')?.textContent,
    };
  });
  assert.deepEqual(placed, { right: 8, bottom: 8, shown: true, danger: 'Delete' });
  await page.locator('#sb-message').click();
  assert.ok(!(await page.locator('#ctx-menu').isVisible()));
});

test('a field left by a mouse press keeps its held box through the click, then gets its own back', async () => {
  const places = await page.evaluate(() => {
    const field = [...document.querySelectorAll('input:not([type]), input[type=text]')]
      .find((element) => element.getBoundingClientRect().width > 0 && element.getBoundingClientRect().height > 0);
    const bar = document.getElementById('sb-message');
    field.id = field.id || 'held-field-probe';
    window.__containAtClick = null;
    document.addEventListener('click', () => { window.__containAtClick = field.style.contain; }, { once: true });
    const centre = (element) => {
      const box = element.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    return { id: field.id, field: centre(field), away: centre(bar) };
  });
  const contain = () => page.evaluate((id) => document.getElementById(id).style.contain, places.id);
  await page.mouse.click(places.field.x, places.field.y);
  assert.equal(await contain(), 'size layout');
  await page.mouse.move(places.away.x, places.away.y);
  await page.mouse.down();
  assert.equal(await contain(), 'size layout', 'kept while the button is down');
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.__containAtClick), 'size layout', 'kept for the click');
  await page.waitForFunction((id) => document.getElementById(id).style.contain === '', places.id);
});
