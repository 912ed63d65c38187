// Page start-up: saved repositories become inactive tabs beside a highlighted New Tab.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import fs from 'node:fs';
import path from 'node:path';

import { tabsOf, withSavedRepos } from './harness/page-helpers.mjs';
import { makeRepo } from './harness/repos.mjs';
import { expectScreenshot } from './harness/screenshots.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

// Fixed paths, so the recent list looks the same on every machine; nothing opens them.
const saved = [
  { name: 'alpha', path: '/home/ada/src/alpha' },
  { name: 'beta', path: '/home/ada/src/beta' },
  { name: 'gamma', path: '/home/ada/src/gamma' },
];

test('three saved repositories start as three inactive tabs with New Tab highlighted', async () => {
  const page = await ui.openPage({ storage: withSavedRepos(saved) });
  assert.deepEqual(await tabsOf(page), [
    ...saved.map(({ name, path }) => ({ name, path, active: false, isNew: false })),
    { name: 'New Tab', path: null, active: true, isNew: true },
  ]);
  assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'newtab');
  assert.equal(await page.evaluate(() => S.repo), null);
  assert.deepEqual(ui.host.sentArgs('initialize_project'), []);
  const recent = await page.$$eval('#repo-dropdown-list .tb-repo-item', (items) => items.map((item) => item.dataset.path));
  assert.deepEqual(recent, saved.map((repo) => repo.path));
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'nt-search');
  // The page started without uncaught errors and without anything the policy refused.
  assert.deepEqual(page.pageErrors, []);
  assert.deepEqual(page.consoleMessages.filter((line) => /Content Security Policy|Global error|Unhandled rejection/.test(line)), []);
  // The look once the start-up work has ended: icons inlined, the AI back end's answer shown.
  await page.waitForFunction(() =>
    document.querySelectorAll('#repo-dropdown-list img[data-inline]').length === 0 &&
    document.getElementById('ai-tolv-session').textContent === 'TOLV connected');
  await expectScreenshot(page, 'start-with-saved-repositories');
  await ui.closePage(page);
});

test('a repository opened from its tab before the start-up has finished keeps the view the user chose', async () => {
  const repo = makeRepo(path.join(ui.folder('early'), 'early'), { commits: [{ message: 'Initial', files: { 'a.txt': 'one\n' } }] });
  fs.writeFileSync(path.join(repo, 'a.txt'), 'two\n');
  // The start-up inlines every icon before it sets up the views; the tabs take clicks before that.
  let releaseIcons;
  const iconsHeld = new Promise((resolve) => { releaseIcons = resolve; });
  const holdIcons = (context) => context.route('**/icons/**', async (route) => {
    await iconsHeld;
    await route.continue();
  });
  const storage = withSavedRepos([{ name: 'early', path: repo }]);
  const page = await ui.openPage({ storage, ready: false, beforeLoad: holdIcons });
  await page.locator(`#repo-tabs-list .repo-tab[data-path="${repo}"] .repo-tab-name`).click();
  await page.locator('#unstaged-list .file-item[data-path="a.txt"]').click();
  await page.waitForFunction(() => document.getElementById('main-content').dataset.view === 'diff');

  releaseIcons();
  await ui.waitForStart(page);
  assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'diff');
  assert.deepEqual(await page.evaluate(() => S.selectedFile), { path: 'a.txt', section: 'unstaged' });
  assert.deepEqual(await tabsOf(page), [{ name: 'early', path: repo, active: true, isNew: false }]);
  await ui.closePage(page);
});

// Holds the page's first question to the back end (get_auth_status), as a slow keyring holds it:
// `asked` once it came, `release` lets it through, `restore` gives the host its own requests back.
function holdAuthStatus() {
  const forward = ui.host.request.bind(ui.host);
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let arrived;
  const asked = new Promise((resolve) => { arrived = resolve; });
  ui.host.request = async (name, args) => {
    if (name === 'get_auth_status') {
      arrived();
      await released;
    }
    return forward(name, args);
  };
  return {
    asked,
    release,
    restore: () => {
      release();
      delete ui.host.request;
    },
  };
}

// A field clicked and typed into while the page starts (its first question to the back end held,
// as a slow keyring holds it): in local mode the sign-in overlay is gone at once, so the click
// reaches the field, and the start-up's New Tab leaves the focus and the text where they are.
test('a field typed into while the page starts keeps the focus and every key', async () => {
  const { asked, release, restore } = holdAuthStatus();
  try {
    const page = await ui.openPage({ storage: withSavedRepos(saved), ready: false });
    await asked;
    await page.locator('#commit-summary').click();
    await page.keyboard.type('Typed while the page starts');
    release();
    await ui.waitForStart(page);
    assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'newtab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'commit-summary');
    await page.keyboard.type(', and after');
    assert.equal(await page.locator('#commit-summary').inputValue(), 'Typed while the page starts, and after');
    await ui.closePage(page);
  } finally {
    restore();
  }
});

// Keys typed while the page starts with no field clicked (the click missed, or came before the
// form was there) go nowhere, and the start-up's New Tab does not take the focus afterwards: the
// keys typed on never land in its search.
test('keys typed while the page starts never land in the New Tab search', async () => {
  const { asked, release, restore } = holdAuthStatus();
  try {
    const page = await ui.openPage({ storage: withSavedRepos(saved), ready: false });
    await asked;
    await page.keyboard.type('Typed before');
    release();
    await ui.waitForStart(page);
    assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'newtab');
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'nt-search');
    await page.keyboard.type(' and after');
    assert.equal(await page.locator('#nt-search').inputValue(), '');
    assert.equal(await page.locator('#commit-summary').inputValue(), '');
    await ui.closePage(page);
  } finally {
    restore();
  }
});

// The start-up inlines the icons side by side: one slow icon file holds up only its own images,
// and the page's first view comes once the slowest is in.
test('a slow icon file holds up only its own images while the page starts', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const holdOne = (context) => context.route('**/icons/actions/refresh.svg', async (route) => {
    await held;
    await route.continue();
  });
  const page = await ui.openPage({ storage: withSavedRepos(saved), ready: false, beforeLoad: holdOne });
  try {
    // Every other icon of the document is inlined while the one file is held.
    await page.waitForFunction(() => {
      const left = [...document.querySelectorAll('img[data-inline]')].map((img) => img.getAttribute('src'));
      return left.length > 0 && left.every((src) => src.endsWith('/refresh.svg'));
    }).catch(() => assert.fail('the other icons were not inlined while refresh.svg was held'));
    assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'graph', 'the start waits for the held icon');
    release();
    await ui.waitForStart(page);
    assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'newtab');
    assert.equal(await page.locator('img[data-inline]').count(), 0);
  } finally {
    release();
  }
  await ui.closePage(page);
});
