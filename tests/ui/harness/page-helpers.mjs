// Small helpers the browser tests share.
import path from 'node:path';

import { makeRepo } from './repos.mjs';

// Local storage of a user who chose local Git at the sign-in overlay.
export const localMode = { 'tolv-local-mode': 'yes' };

// Local storage with these saved repositories ({name, path}, newest first) as tabs.
export function withSavedRepos(repos, extra = {}) {
  return { ...localMode, 'tolv-repos': JSON.stringify(repos), ...extra };
}

// Makes one small repository per name under the session folder `group`; entries {name, path}.
export function makeRepos(ui, group, names) {
  const folder = ui.folder(group);
  return names.map((name) => ({ name, path: makeRepo(path.join(folder, name)) }));
}

export const textOf = (page, id) => page.locator('#' + id).innerText();

// The text of the failure notice while it shows, else null.
export async function failureNoticeOf(page) {
  if (!(await page.locator('#failure-notice').isVisible())) return null;
  return page.locator('#failure-notice-text').innerText();
}

export const hasClass = (page, selector, name) =>
  page.locator(selector).evaluate((element, cls) => element.classList.contains(cls), name);

// The tabs as shown: name, path and whether active.
export function tabsOf(page) {
  return page.$$eval('#repo-tabs-list .repo-tab', (tabs) =>
    tabs.map((tab) => ({
      name: tab.querySelector('.repo-tab-name')?.textContent ?? '',
      path: tab.dataset.path ?? null,
      active: tab.classList.contains('active'),
      isNew: tab.classList.contains('repo-tab-new'),
    })),
  );
}

// Clicks a repository tab (not its close button) and waits for the back end and the page.
export async function clickTab(ui, page, repoPath) {
  await page.locator(`#repo-tabs-list .repo-tab[data-path="${repoPath}"] .repo-tab-name`).click();
  await ui.settle(page);
}

// A client point in the middle of graph row `row`, in its message column; null when the row is
// not in view.
export const graphRowPoint = (page, row) => page.evaluate((index) => {
  const wrap = graphWrap();
  const box = wrap.getBoundingClientRect();
  const x = box.left + box.width * 0.6;
  const hits = [];
  for (let y = Math.ceil(box.top); y < box.bottom; y += 1) {
    const point = graphContentPoint({ clientX: x, clientY: y });
    const commit = commitRowAt(point.x, point.y);
    if (commit && commit.hash === graphRows()[index].hash) hits.push(y);
  }
  return hits.length > 0 ? { x, y: hits[Math.floor(hits.length / 2)] } : null;
}, row);
