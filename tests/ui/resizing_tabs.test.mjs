// Panel resizing and repository tabs: the narrow main area, the collapsed sidebar, stored and
// dragged widths, and switching, losing and closing tabs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { clickTab, failureNoticeOf, localMode, makeRepos, tabsOf, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { expectScreenshot } from './harness/screenshots.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
let repos;
before(async () => {
  ui = await UiSession.start();
  repos = makeRepos(ui, 'repos', ['alpha', 'beta', 'gamma']);
});
after(() => ui.stop());

const widthOf = (page, id) => page.locator('#' + id).evaluate((element) => element.getBoundingClientRect().width);

// Resizes the window until the main area is exactly `target` px wide.
async function setMainAreaWidth(page, target) {
  const height = page.viewportSize().height;
  const mainWidth = async () => Math.round(await widthOf(page, 'main-content-wrapper'));
  for (let i = 0; i < 8; i++) {
    await ui.settle(page);
    const width = await mainWidth();
    if (width === target) {
      // A layout still finishing on a busy machine may move it again: the width must hold.
      await new Promise((resolve) => setTimeout(resolve, 250));
      if ((await mainWidth()) === target) return;
      continue;
    }
    await page.setViewportSize({ width: page.viewportSize().width + target - width, height });
  }
  assert.fail(`could not make the main area ${target} px wide`);
}

const changesPlacement = (page) =>
  page.evaluate(() => {
    const views = document.getElementById('main-content').getBoundingClientRect();
    const panel = document.getElementById('unified-changes-panel').getBoundingClientRect();
    const main = document.getElementById('main-content-wrapper').getBoundingClientRect();
    return {
      below: panel.top >= views.bottom - 0.5 && Math.abs(panel.width - main.width) < 0.5,
      beside: panel.left >= views.right - 0.5 && Math.abs(panel.top - views.top) < 0.5,
      resizerShown: getComputedStyle(document.getElementById('changes-resizer')).display !== 'none',
    };
  });

test('at a main area of 680 px the changes panel stacks under the views, at 681 px beside them', async () => {
  const page = await ui.openPage({ storage: withSavedRepos([repos[0]]) });
  await clickTab(ui, page, repos[0].path);
  await setMainAreaWidth(page, 680);
  assert.deepEqual(await changesPlacement(page), { below: true, beside: false, resizerShown: false });
  await expectScreenshot(page, 'main-area-680');
  await setMainAreaWidth(page, 681);
  assert.deepEqual(await changesPlacement(page), { below: false, beside: true, resizerShown: true });
  await ui.closePage(page);
});

// A short window whose main area stacks the changes panel under the views (the AI panel open): the
// commit form, Commit included, stays in view with staged and unstaged files listed above it, and
// Commit takes a click at its centre.
test('at 1000 × 700 and 800 × 600 the commit form stays in view and Commit takes a click', async () => {
  for (const viewport of [{ width: 1000, height: 700 }, { width: 800, height: 600 }]) {
    const size = `${viewport.width} × ${viewport.height}`;
    const folder = makeRepo(path.join(ui.folder('short'), `repo-${viewport.width}`));
    for (let n = 1; n <= 6; n++) fs.writeFileSync(path.join(folder, `staged-${n}.txt`), `${n}\n`);
    git(folder, 'add', '-A');
    for (let n = 1; n <= 4; n++) fs.writeFileSync(path.join(folder, `new-${n}.txt`), `${n}\n`);
    const page = await ui.openPage({ storage: localMode, viewport });
    assert.equal(await page.evaluate((where) => openRepo(where, 'short'), folder), true);
    await ui.settle(page);
    assert.deepEqual(await changesPlacement(page), { below: true, beside: false, resizerShown: false }, size);
    await page.locator('#commit-summary').fill(`Committed at ${size}`);
    // Each control of the form is whole in the window and is what a click at its centre meets.
    const reachable = await page.evaluate(() =>
      ['commit-summary', 'commit-desc', 'amend-cb', 'btn-do-commit'].map((id) => {
        const box = document.getElementById(id).getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return {
          id,
          inWindow: box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0,
          hit: Boolean(hit && hit.closest('#' + id)),
        };
      }));
    for (const control of reachable) assert.deepEqual(control, { id: control.id, inWindow: true, hit: true }, size);
    // At the window's smallest size both lists show at least three rows beside the form: rows
    // whole in their list's view and what a click at their centre meets, not the form over them.
    if (viewport.width >= 1000) {
      const shown = await page.evaluate(() =>
        ['unstaged-list', 'staged-list'].map((id) => {
          const list = document.getElementById(id);
          const view = list.getBoundingClientRect();
          const rows = [...list.querySelectorAll('.file-item')].filter((row) => {
            const box = row.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return box.height > 0 && box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5 &&
              box.bottom <= window.innerHeight && Boolean(hit && hit.closest('.file-item') === row);
          });
          return [id, Math.min(rows.length, 3)];
        }));
      assert.deepEqual(shown, [['unstaged-list', 3], ['staged-list', 3]], `${size}: three rows in each list`);
    }
    const button = await page.locator('#btn-do-commit').boundingBox();
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    const deadline = Date.now() + 120000;
    while (git(folder, 'log', '-1', '--format=%s') !== `Committed at ${size}`) {
      assert.ok(Date.now() < deadline, `${size}: Commit made no commit`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await ui.closePage(page);
  }
});

test('a collapsed sidebar is 48 px wide with its toggle at 36 px', async () => {
  const page = await ui.openPage({ storage: { ...localMode, 'sidebar-collapsed': 'true', 'tolv-sidebar-width': '300' } });
  const placed = await page.evaluate(() => {
    const workspace = document.querySelector('.workspace').getBoundingClientRect();
    return {
      collapsed: document.getElementById('left-sidebar').classList.contains('collapsed'),
      sidebar: document.getElementById('left-sidebar').getBoundingClientRect().width,
      toggle: document.getElementById('btn-toggle-sidebar').getBoundingClientRect().left - workspace.left,
    };
  });
  assert.deepEqual(placed, { collapsed: true, sidebar: 48, toggle: 36 });
  await ui.closePage(page);
});

// The visible toolbar, sidebar and graph-toolbar controls whose centre point belongs to something
// else, as [control, what lies there]. The pointer rests over the workspace, as it does when the
// user reaches for the sidebar toggle (shown only then).
async function coveredControls(page) {
  const { width, height } = page.viewportSize();
  await page.mouse.move(width / 2, height / 2);
  return page.evaluate(() => {
    // The sidebar's and the toggle's moves end now, not on a frame of a busy machine.
    document.getAnimations().forEach((animation) => animation.finish());
    const name = (element) => element ? element.id || element.className || element.tagName : null;
    const covered = [];
    const controls = document.querySelectorAll(
      '.toolbar button, #btn-toggle-sidebar, .sidebar button, .history-toolbar button');
    for (const control of controls) {
      if (!control.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const box = control.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!hit || !control.contains(hit)) covered.push([name(control), name(hit)]);
    }
    return covered;
  });
}

// A click at the toggle's centre, as the user makes it (not through the element).
async function clickSidebarToggle(page) {
  const box = await page.locator('#btn-toggle-sidebar').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

test('every toolbar and sidebar control takes a click at its centre, the sidebar toggle included', async () => {
  for (const viewport of [{ width: 1000, height: 700 }, { width: 1400, height: 900 }, { width: 1920, height: 1080 }]) {
    const page = await ui.openPage({ viewport, storage: withSavedRepos([repos[0]]) });
    const size = `${viewport.width}x${viewport.height}`;
    for (const view of ['New Tab', 'repository']) {
      if (view === 'repository') await clickTab(ui, page, repos[0].path);
      assert.deepEqual(await coveredControls(page), [], `${view} at ${size}`);
      await clickSidebarToggle(page);
      await page.waitForFunction(() => document.getElementById('left-sidebar').classList.contains('collapsed'));
      assert.deepEqual(await coveredControls(page), [], `${view} at ${size}, sidebar collapsed`);
      await clickSidebarToggle(page);
      await page.waitForFunction(() => !document.getElementById('left-sidebar').classList.contains('collapsed'));
    }
    await ui.closePage(page);
  }
});

test('a stored sidebar width outside 160 to 480 px is ignored', async () => {
  const sidebarWidth = async (stored) => {
    const page = await ui.openPage({ storage: { ...localMode, 'tolv-sidebar-width': stored }, viewport: { width: 2000, height: 900 } });
    const width = await widthOf(page, 'left-sidebar');
    await ui.closePage(page);
    return width;
  };
  const page = await ui.openPage({ storage: localMode, viewport: { width: 2000, height: 900 } });
  const styleWidth = await widthOf(page, 'left-sidebar');
  await ui.closePage(page);
  assert.equal(await sidebarWidth('100'), styleWidth);
  assert.equal(await sidebarWidth('500'), styleWidth);
  assert.equal(await sidebarWidth('300'), 300);
});

test('dragging the sidebar stops at 480 px and stores "480"', async () => {
  const page = await ui.openPage({ storage: localMode, viewport: { width: 2000, height: 900 } });
  const handle = await page.locator('#sidebar-resizer').boundingBox();
  const x = handle.x + handle.width / 2;
  const y = handle.y + handle.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 200, y, { steps: 4 });
  await page.mouse.move(x + 600, y, { steps: 4 });
  assert.ok(await page.evaluate(() => document.body.classList.contains('resizing')));
  await page.mouse.up();
  assert.equal(await widthOf(page, 'left-sidebar'), 480);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolv-sidebar-width')), '480');
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('resizing'))));
  await ui.closePage(page);
});

test('an open repository looks as its reference', async () => {
  const page = await ui.openPage({ storage: withSavedRepos([repos[0], repos[1]]) });
  await clickTab(ui, page, repos[0].path);
  assert.equal(await page.evaluate(() => S.repo), repos[0].path);
  assert.equal(await textOf(page, 'sb-branch-name'), 'main');
  await expectScreenshot(page, 'open-repository');
  await ui.closePage(page);
});

test('two quick tab clicks leave only the second repository active', async () => {
  const page = await ui.openPage({ storage: withSavedRepos(repos) });
  await page.locator(`.repo-tab[data-path="${repos[0].path}"] .repo-tab-name`).click();
  await page.locator(`.repo-tab[data-path="${repos[1].path}"] .repo-tab-name`).click();
  await ui.settle(page);
  assert.equal(await page.evaluate(() => S.repo), repos[1].path);
  const tabs = await tabsOf(page);
  assert.deepEqual(tabs.filter((tab) => tab.active).map((tab) => tab.path), [repos[1].path]);
  assert.equal(await page.locator('#sb-progress').isVisible(), false);
  assert.equal(await textOf(page, 'crumb-repo'), 'beta');
  await ui.closePage(page);
});

test('a tab whose folder was deleted says so and disappears', async () => {
  const [kept, lost] = makeRepos(ui, 'deleted', ['kept', 'lost']);
  const page = await ui.openPage({ storage: withSavedRepos([kept, lost]) });
  fs.rmSync(lost.path, { recursive: true, force: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await clickTab(ui, page, lost.path);
  assert.equal(await failureNoticeOf(page), 'Repository path no longer exists: ' + lost.path);
  assert.deepEqual((await tabsOf(page)).filter((tab) => !tab.isNew).map((tab) => tab.path), [kept.path]);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tolv-repos')).map((repo) => repo.path));
  assert.deepEqual(stored, [kept.path]);
  await page.clock.resume();
  await ui.closePage(page);
});

test('closing the last tab closes the repository and shows New Tab', async () => {
  const page = await ui.openPage({ storage: withSavedRepos([repos[2]]) });
  await clickTab(ui, page, repos[2].path);
  assert.equal(await page.evaluate(() => S.repo), repos[2].path);
  await page.locator(`.repo-tab[data-path="${repos[2].path}"] .repo-tab-close`).click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('close_project').at(-1), { expectedPath: repos[2].path });
  assert.equal(await page.evaluate(() => S.repo), null);
  assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'newtab');
  assert.deepEqual(await tabsOf(page), [{ name: 'New Tab', path: null, active: true, isNew: true }]);
  assert.equal(await textOf(page, 'crumb-repo'), '—');
  await ui.closePage(page);
});

test('a 21st repository drops the oldest tab', async () => {
  const saved = Array.from({ length: 20 }, (_, i) => ({ name: `saved-${i + 1}`, path: `/nonexistent/saved-${i + 1}` }));
  const page = await ui.openPage({ storage: withSavedRepos(saved) });
  assert.equal((await tabsOf(page)).filter((tab) => !tab.isNew).length, 20);
  const [newest] = makeRepos(ui, 'newest', ['newest']);
  assert.equal(await page.evaluate((folder) => openRepo(folder, 'newest'), newest.path), true);
  await ui.settle(page);
  const tabs = (await tabsOf(page)).filter((tab) => !tab.isNew);
  assert.equal(tabs.length, 20);
  assert.deepEqual(tabs[0], { name: 'newest', path: newest.path, active: true, isNew: false });
  assert.equal(tabs.at(-1).path, '/nonexistent/saved-19');
  assert.ok(!tabs.some((tab) => tab.path === '/nonexistent/saved-20'));
  await ui.closePage(page);
});
