// The repository details dialog and the issues and pull requests panels. The hosting commands are answered by the
// test (the page's own `invoke` still adds the expected repository); everything else goes to the
// real command host.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';

import { failureNoticeOf, localMode, textOf } from './harness/page-helpers.mjs';
import { fixedNow, UiSession } from './harness/session.mjs';

const hostingCommands = new Set([
  'init_repo_manager', 'get_repo_info', 'get_issues', 'create_issue', 'get_pull_requests', 'create_pull_request',
]);

let ui;
let page;
let answer; // (cmd, args) => promise of {ok} or {error}

before(async () => {
  ui = await UiSession.start();
  const forward = ui.host.request.bind(ui.host);
  ui.host.request = (cmd, args = {}) => {
    if (!hostingCommands.has(cmd)) return forward(cmd, args);
    ui.host.sent.push({ cmd, args });
    return answer(cmd, args);
  };
  page = await ui.openPage({ storage: localMode });
});
after(() => ui.stop());

beforeEach(async () => {
  answer = async () => ({ ok: true });
  await page.evaluate(() => {
    S.repo = '/repos/widgets';
    Auth.authenticated = true;
  });
});

// Waits until the page has sent `cmd` `count` times.
async function sentTimes(cmd, count) {
  while (ui.host.sentArgs(cmd).length < count) await new Promise((resolve) => setTimeout(resolve, 20));
}

// A promise of an answer that the test releases later.
function deferred() {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  return { promise, release };
}

const info = (fields) => ({
  id: '7', name: 'widgets', full_name: 'octo/widgets', description: null, url: 'https://github.com/octo/widgets',
  default_branch: 'main', stars: 1234, forks: 0, open_issues: 2, language: null, visibility: 'public',
  created_at: '2024-01-02T00:00:00Z', updated_at: '2024-02-03T00:00:00Z',
  owner: { id: '1', username: 'octo', name: 'Octo Cat', avatar_url: null, email: null },
  is_fork: false, parent: null, topics: [], archived: false, disabled: false, ...fields,
});

const issue = (fields) => ({
  id: '1', number: 1, title: 'Bug', description: null, state: 'open',
  author: { id: '1', username: 'octo', name: null, avatar_url: null, email: null },
  created_at: '2026-01-31T12:00:00Z', updated_at: '2026-01-31T12:00:00Z', closed_at: null, labels: [], assignees: [],
  milestone: null, comments_count: 0, url: 'https://github.com/octo/widgets/issues/1', is_pull_request: false,
  closed_by: null, ...fields,
});

test('the details dialog shows only the newest answer and hides links that are not https', async () => {
  const first = deferred();
  const second = deferred();
  const pending = [first, second];
  answer = (cmd) => (cmd === 'get_repo_info' ? pending.shift().promise : Promise.resolve({ ok: true }));
  const asked = ui.host.sentArgs('get_repo_info').length;
  await page.evaluate(() => {
    showRepoDetails();
  });
  await sentTimes('get_repo_info', asked + 1);
  await page.evaluate(() => {
    showRepoDetails();
  });
  await sentTimes('get_repo_info', asked + 2);
  second.release({ ok: info({ full_name: 'octo/second', topics: ['cli', 'git'], is_fork: true, archived: true, disabled: true }) });
  await page.waitForFunction(() => document.getElementById('repo-details-name').textContent === 'octo/second');
  first.release({ ok: info({ full_name: 'octo/first' }) });
  await ui.settle(page);
  assert.equal(await textOf(page, 'repo-details-name'), 'octo/second');
  assert.equal(await textOf(page, 'repo-details-owner'), 'Octo Cat (@octo)');
  assert.equal(await textOf(page, 'repo-details-language'), '—');
  assert.equal(await textOf(page, 'repo-details-description'), 'No description provided.');
  assert.equal(await textOf(page, 'repo-details-stars'), '1,234');
  const flags = await page.$$eval('#repo-details-flags span', (spans) => spans.map((span) => span.textContent));
  assert.deepEqual(flags, ['Fork', 'Archived', 'Disabled']);
  const topics = await page.$$eval('#repo-details-topics .repo-details-topic', (spans) => spans.map((s) => s.textContent));
  assert.deepEqual(topics, ['cli', 'git']);
  assert.equal(await page.locator('#repo-details-link').isVisible(), true);
  assert.deepEqual(ui.host.sentArgs('get_repo_info').at(-1), { expectedRepo: '/repos/widgets' });

  answer = async (cmd) => (cmd === 'get_repo_info' ? { ok: info({ url: 'http://github.com/octo/widgets' }) } : { ok: true });
  await page.evaluate(() => showRepoDetails());
  await ui.settle(page);
  assert.equal(await page.locator('#repo-details-link').isVisible(), false);
  assert.equal(await page.locator('#repo-details-link').getAttribute('href'), null);

  answer = async (cmd) => (cmd === 'init_repo_manager' ? { error: 'Not authenticated' } : { ok: true });
  await page.evaluate(() => showRepoDetails());
  await ui.settle(page);
  assert.equal(await textOf(page, 'repo-details-status'), 'Could not load hosted details: Not authenticated');
  assert.equal(await page.locator('#repo-details-content').isVisible(), false);
  await page.evaluate(() => closeModals());
});

test('the issue list draws the newest answer with its badges and relative dates', async () => {
  const first = deferred();
  const second = deferred();
  const pending = [first, second];
  answer = (cmd) => (cmd === 'get_issues' ? pending.shift().promise : Promise.resolve({ ok: true }));
  const eightDaysAgo = new Date(fixedNow.getTime() - 8 * 86400000).toISOString();
  const asked = ui.host.sentArgs('get_issues').length;
  await page.evaluate(() => {
    loadIssues();
  });
  await sentTimes('get_issues', asked + 1);
  await page.evaluate(() => {
    loadIssues();
  });
  await sentTimes('get_issues', asked + 2);
  second.release({
    ok: [
      issue({ number: 7, title: '<b>Week</b>', state: 'Closed', created_at: eightDaysAgo,
        labels: [{ id: 'a', name: 'docs', color: 'FFF', description: null }, { id: 'b', name: 'ui', color: '#d73a4a', description: null }],
        assignees: [{ id: '2', username: 'a', name: null, avatar_url: null, email: null }], comments_count: 3 }),
      issue({ number: 8, state: 'weird' }),
    ],
  });
  await page.waitForFunction(() => document.querySelectorAll('#issue-list .issue-item').length === 2);
  first.release({ ok: [] });
  await ui.settle(page);
  const items = await page.$$eval('#issue-list .issue-item', (rows) =>
    rows.map((row) => ({
      state: row.querySelector('.issue-state').className,
      number: row.querySelector('.issue-number').textContent,
      title: row.querySelector('.issue-title').textContent,
      date: row.querySelector('.issue-date').textContent,
      labels: [...row.querySelectorAll('.issue-label')].map((label) => label.getAttribute('style')),
      stats: row.querySelector('.issue-stats').textContent,
    })),
  );
  assert.equal(items.length, 2);
  assert.deepEqual(items[0], {
    state: 'issue-state closed', number: '#7', title: '<b>Week</b>', date: '1 weeks ago',
    labels: ['background:#FFF', 'background:var(--text-3)'], stats: '💬 3👤 1',
  });
  assert.equal(items[1].state, 'issue-state open');
  assert.equal(items[1].date, 'yesterday');
  assert.equal(await textOf(page, 'sidebar-issue-count'), '2');
  assert.deepEqual(ui.host.sentArgs('get_issues').at(-1), { stateFilter: 'open', expectedRepo: '/repos/widgets' });

  await page.evaluate(() => document.querySelector('#issue-list .issue-item .issue-title').click());
  assert.equal(ui.record.opened.at(-1), 'https://github.com/octo/widgets/issues/1');
});

test('issue loading failures show their explanation', async () => {
  const cases = [
    ['API error: Bitbucket Cloud removed its native issue tracker API. Use Jira or another issue tracker for this repository.',
      'Bitbucket Cloud issues are no longer available. Use Jira or another issue tracker.'],
    ['Repository manager not initialized (could not parse)', 'Sign in to view issues'],
    ['API error: Failed to parse response: error decoding response body', 'No remote repository found'],
    ['Network error: Connection failed', 'Could not load issues'],
  ];
  for (const [error, shown] of cases) {
    answer = async (cmd) => (cmd === 'get_issues' ? { error } : { ok: true });
    await page.evaluate(() => loadIssues());
    await ui.settle(page);
    assert.equal(await page.locator('#issue-list .empty-sm').innerText(), shown);
  }
  const sentBefore = ui.host.sentArgs('get_issues').length;
  await page.evaluate(() => {
    Auth.authenticated = false;
    return loadIssues();
  });
  assert.equal(ui.host.sentArgs('get_issues').length, sentBefore, 'nothing is asked while signed out');
});

test('creating an issue sends the trimmed labels and opens the new issue', async () => {
  answer = async (cmd) =>
    cmd === 'create_issue'
      ? { ok: issue({ number: 7, url: 'https://github.com/octo/widgets/issues/7' }) }
      : cmd === 'get_issues'
        ? { ok: [issue({ number: 7 })] }
        : { ok: true };
  page.dialogAnswers.push({ accept: true, text: 'T' }, { accept: false }, { accept: true, text: ' ui, ,docs ' });
  const toastSeen = page.waitForFunction(() => document.getElementById('sb-message').textContent === 'Issue #7 created!');
  await page.evaluate(() => createNewIssue());
  await toastSeen;
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('create_issue').at(-1), {
    title: 'T', body: '', labels: ['ui', 'docs'], expectedRepo: '/repos/widgets',
  });
  assert.equal(ui.record.opened.at(-1), 'https://github.com/octo/widgets/issues/7');

  const created = ui.host.sentArgs('create_issue').length;
  page.dialogAnswers.push({ accept: false });
  await page.evaluate(() => createNewIssue());
  assert.equal(ui.host.sentArgs('create_issue').length, created, 'a cancelled title sends nothing');

  answer = async (cmd) => (cmd === 'create_issue' ? { error: 'Validation failed: title' } : { ok: true });
  page.dialogAnswers.push({ accept: true, text: 'X' }, { accept: true, text: '' }, { accept: true, text: '' });
  await page.evaluate(() => createNewIssue());
  assert.equal(await failureNoticeOf(page), 'Failed to create issue: Validation failed: title');
});

const pullRequest = (fields) => ({
  id: '1', number: 1, title: 'Change', description: null, state: 'open',
  author: { id: '1', username: 'octo', name: null, avatar_url: null, email: null },
  created_at: '2026-01-31T12:00:00Z', updated_at: '2026-01-31T12:00:00Z', merged_at: null, closed_at: null,
  source_branch: 'feature', target_branch: 'main', is_draft: false, labels: [], assignees: [], reviewers: [],
  comments_count: 0, commits_count: 0, additions: 0, deletions: 0, url: 'https://github.com/octo/widgets/pull/1',
  mergeable: null, checks_status: null, merge_commit_sha: null, ...fields,
});

test('the pull request list marks states, counts and failures', async () => {
  answer = async (cmd) =>
    cmd === 'get_pull_requests'
      ? {
          ok: [
            pullRequest({ number: 3, state: 'merged', title: '<i>Merged</i>', additions: 5 }),
            pullRequest({ number: 2, state: 'closed', author: { id: '2', username: 'lab', name: 'Lab User' } }),
            pullRequest({ number: 1 }),
          ],
        }
      : { ok: true };
  await page.evaluate(() => loadPullRequests());
  await ui.settle(page);
  const rows = await page.$$eval('#pull-request-list .pr-item', (items) =>
    items.map((row) => ({
      mark: row.querySelector('.pr-state').textContent,
      state: row.querySelector('.pr-state').className,
      title: row.querySelector('.pr-title').textContent,
      tooltip: row.getAttribute('title'),
      author: row.querySelector('.pr-author').textContent,
      changes: row.querySelector('.pr-changes')?.textContent ?? null,
    })),
  );
  assert.deepEqual(rows, [
    { mark: 'M', state: 'pr-state merged', title: '<i>Merged</i>', tooltip: '<i>Merged</i>', author: 'octo', changes: '+5 -0' },
    { mark: '✕', state: 'pr-state closed', title: 'Change', tooltip: 'Change', author: 'Lab User', changes: null },
    { mark: '○', state: 'pr-state open', title: 'Change', tooltip: 'Change', author: 'octo', changes: null },
  ]);
  assert.equal(await textOf(page, 'badge-prs'), '3');
  assert.deepEqual(ui.host.sentArgs('get_pull_requests').at(-1), { stateFilter: 'open', expectedRepo: '/repos/widgets' });

  answer = async (cmd) => (cmd === 'get_pull_requests' ? { ok: [] } : { ok: true });
  await page.evaluate(() => loadPullRequests());
  await ui.settle(page);
  assert.equal(await page.locator('#pull-request-list .empty-sm').innerText(), 'No open pull requests');
  assert.equal(await page.locator('#badge-prs').isVisible(), false);
  assert.equal(await page.locator('#sidebar-pr-count').isVisible(), false);

  answer = async (cmd) =>
    cmd === 'get_pull_requests' ? { error: 'Repository manager not initialized. Please authenticate first.' } : { ok: true };
  await page.evaluate(() => loadPullRequests());
  await ui.settle(page);
  assert.equal(await page.locator('#pull-request-list .empty-sm').innerText(), 'Sign in to view pull requests');
});

test('creating a pull request uses main when the base prompt is cancelled and reloads the list', async () => {
  answer = async (cmd) =>
    cmd === 'create_pull_request'
      ? { ok: pullRequest({ number: 9, url: 'https://github.com/octo/widgets/pull/9' }) }
      : cmd === 'get_pull_requests'
        ? { ok: [pullRequest({ number: 9 })] }
        : { ok: true };
  await page.evaluate(() => {
    S.branch = 'feature';
  });
  const loadsBefore = ui.host.sentArgs('get_pull_requests').length;
  page.dialogAnswers.push({ accept: true, text: 'Add it' }, { accept: true, text: '' }, { accept: false });
  const toastSeen = page.waitForFunction(() => document.getElementById('sb-message').textContent === 'PR #9 created!');
  await page.evaluate(() => createNewPullRequest());
  await toastSeen;
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('create_pull_request').at(-1), {
    title: 'Add it', body: '', head: 'feature', base: 'main', expectedRepo: '/repos/widgets',
  });
  assert.equal(ui.host.sentArgs('get_pull_requests').length, loadsBefore + 1);
  assert.equal(ui.record.opened.at(-1), 'https://github.com/octo/widgets/pull/9');
  assert.equal(page.dialogs.at(-1).message, 'Base branch:');
});
