// Team panel: contributors of the last 30 days, the empty state and a failing load.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { clickTab, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { UiSession } from './harness/session.mjs';

// One commit of `files` by `author` at `date` (an ISO text, or "now").
function commit(folder, { author, date, files }) {
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), content);
  const when = date === 'now' ? new Date().toISOString() : date;
  const env = {
    ...process.env,
    GIT_AUTHOR_NAME: author.name,
    GIT_AUTHOR_EMAIL: author.email,
    GIT_COMMITTER_NAME: author.name,
    GIT_COMMITTER_EMAIL: author.email,
    GIT_AUTHOR_DATE: when,
    GIT_COMMITTER_DATE: when,
    GIT_CONFIG_NOSYSTEM: '1',
  };
  execFileSync('git', ['add', '-A'], { cwd: folder, env });
  execFileSync('git', ['commit', '-q', '-m', 'change'], { cwd: folder, env });
}

function repoWith(folder, commits) {
  fs.mkdirSync(folder, { recursive: true });
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: folder });
  for (const entry of commits) commit(folder, entry);
  return folder;
}

const ada = { name: 'Ada Mary Lovelace', email: 'ada@example.invalid' };
const bob = { name: 'Bob', email: 'bob@example.invalid' };

let ui;
let page;
const repos = {};
before(async () => {
  ui = await UiSession.start();
  const folder = ui.folder('repos');
  repos.old = { name: 'old', path: repoWith(path.join(folder, 'old'), [{ author: ada, date: '2020-01-01T00:00:00Z', files: { 'a.txt': 'a\n' } }]) };
  repos.unborn = { name: 'unborn', path: repoWith(path.join(folder, 'unborn'), []) };
  repos.binary = {
    name: 'binary',
    path: repoWith(path.join(folder, 'binary'), [
      { author: ada, date: 'now', files: { 'a.bin': Buffer.from([0, 1, 2, 0, 3]) } },
      { author: ada, date: 'now', files: { 'a.bin': Buffer.from([0, 4, 5, 0, 6]) } },
      { author: bob, date: 'now', files: { 'b.bin': Buffer.from([0, 7, 0]) } },
    ]),
  };
  page = await ui.openPage({ storage: withSavedRepos(Object.values(repos)) });
  await page.locator('.panel-hdr[data-panel="panel-team"] h3').click();
});
after(() => ui.stop());

test('a repository without commits in the last 30 days shows "No team members"', async () => {
  await clickTab(ui, page, repos.old.path);
  assert.deepEqual(ui.host.sentArgs('get_team_metrics').at(-1), { sinceDays: 30, expectedRepo: repos.old.path });
  assert.equal(await textOf(page, 'team-list'), 'No team members');
  assert.equal(await page.locator('#team-list .team-summary').count(), 0);
});

test('an unborn HEAD shows "Team metrics unavailable"', async () => {
  await clickTab(ui, page, repos.unborn.path);
  assert.equal(await textOf(page, 'team-list'), 'Team metrics unavailable');
  assert.ok(page.consoleMessages.some((line) => line.startsWith('error: Failed to load team metrics:')));
});

test('only binary changes give 0% bars and "0.0%" shares', async () => {
  await clickTab(ui, page, repos.binary.path);
  const entries = await page.$$eval('#team-list .team-item', (items) =>
    items.map((item) => ({
      title: item.title,
      avatar: item.querySelector('.team-avatar').textContent,
      name: item.querySelector('.team-name').textContent,
      commits: item.querySelector('.team-stats').textContent,
      meta: item.querySelector('.team-meta').textContent,
      bar: item.querySelector('.team-bar-fill').style.width,
      quality: item.querySelector('.team-quality').textContent,
    })),
  );
  assert.deepEqual(entries, [
    {
      title: 'Ada Mary Lovelace <ada@example.invalid>',
      avatar: 'AM',
      name: 'Ada Mary Lovelace',
      commits: '2',
      meta: '0 lines • 1 files • 0.0%',
      bar: '0%',
      quality: 'Quality0',
    },
    {
      title: 'Bob <bob@example.invalid>',
      avatar: 'B',
      name: 'Bob',
      commits: '1',
      meta: '0 lines • 1 files • 0.0%',
      bar: '0%',
      quality: 'Quality0',
    },
  ]);
  assert.match(await textOf(page, 'team-list'), /^2 contributors · \d+\.\d commits\/wk/);
  assert.equal(await page.locator('#team-list .team-quality-score.poor').count(), 2);
});

test('a refresh while the Team panel is shut walks no history; opening the panel loads it once', async () => {
  await clickTab(ui, page, repos.binary.path);
  const header = page.locator('.panel-hdr[data-panel="panel-team"] h3');
  const loads = () => ui.host.sentArgs('get_team_metrics').length;
  await header.click();
  assert.equal(await page.evaluate(() => document.getElementById('panel-team').classList.contains('collapsed')), true);
  const before = loads();
  commit(repos.binary.path, { author: bob, date: 'now', files: { 'c.txt': 'c\n' } });
  await page.evaluate(() => refreshAll());
  await ui.settle(page);
  assert.equal(loads(), before);

  await header.click();
  await ui.settle(page);
  assert.equal(loads(), before + 1);
  assert.deepEqual(ui.host.sentArgs('get_team_metrics').at(-1), { sinceDays: 30, expectedRepo: repos.binary.path });
  assert.match(await textOf(page, 'team-list'), /^2 contributors/);
  assert.equal(await page.locator('#team-list .team-item[title^="Bob"] .team-stats').textContent(), '2');

  // Shut and opened again with nothing refreshed meanwhile: the shown figures stay.
  await header.click();
  await header.click();
  await ui.settle(page);
  assert.equal(loads(), before + 1);
});
