// AI panel against a local fake AI back end: chat and agent turns, failures, tool status and a
// conversation per repository.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { FakeAiBackend, failedReply, streamedReply, toolCallsReply, wholeReply } from './harness/fake-ai-backend.mjs';
import { clickTab, localMode, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { makeRepo } from './harness/repos.mjs';
import { lastToast, recordToasts } from './harness/toasts.mjs';
import { UiSession } from './harness/session.mjs';

let ai;
let ui;
let page;
const repos = {};
before(async () => {
  ai = await FakeAiBackend.start();
  ui = await UiSession.start({ aiUrl: ai.url });
  const folder = ui.folder('repos');
  for (const name of ['alpha', 'beta']) repos[name] = { name, path: makeRepo(path.join(folder, name)) };
  page = await ui.openPage({ storage: withSavedRepos(Object.values(repos)) });
  await recordToasts(page);
});
// Each test starts from an empty chat.
beforeEach(() => page.evaluate(() => newAIChat()));
after(async () => {
  await ui.stop();
  await ai.close();
});

async function send(text, mode = 'chat') {
  await page.locator('#ai-mode').selectOption(mode);
  await page.locator('#ai-input').fill(text);
  await page.locator('#btn-ai-send').click();
  await page.waitForFunction(() => !S.aiTyping && !AIStream.active);
  await ui.settle(page);
}

const assistantTexts = () => page.$$eval('#ai-msgs .ai-msg.assistant', (items) => items.map((item) => item.innerText.trim()));

test('agent mode without a repository says so and sends nothing', async () => {
  const empty = await ui.openPage({ storage: localMode });
  await recordToasts(empty);
  try {
    await empty.locator('#ai-mode').selectOption('agent');
    await empty.locator('#ai-input').fill('list the files');
    await empty.locator('#ai-input').press('Enter');
    assert.equal(await lastToast(empty), 'Open a repository to use local agent tools');
    assert.equal(await empty.locator('#ai-input').inputValue(), 'list the files');
    assert.equal(await empty.locator('#ai-msgs .ai-welcome').count(), 1);
    assert.equal(ui.host.sentArgs('agent_chat').length, 0);
    assert.equal(ai.requests.length, 0);
  } finally {
    await ui.closePage(empty);
  }
});

test('the status button shows the availability check\'s result', async () => {
  const checks = ui.host.sentArgs('check_ai_backend');
  assert.ok(checks.length > 0 && checks.every((args) => Object.keys(args).length === 0));
  assert.equal(await textOf(page, 'ai-tolv-session'), 'TOLV connected');
  // Signed out of the maker account: its account items are off.
  assert.deepEqual(
    await page.evaluate(() => ['menu-tolv-sign-out', 'menu-tolv-account'].map((id) => document.getElementById(id).disabled)),
    [true, true],
  );
});

test('a streamed answer fills one bubble with its model line', async () => {
  await clickTab(ui, page, repos.alpha.path);
  ai.queue(streamedReply(['Hel', 'lo **there**'], { modelId: 'claude-test' }));
  await send('hi');
  assert.deepEqual(ui.host.sentArgs('stream_chat').at(-1), {
    message: 'hi',
    history: [{ role: 'user', content: 'hi' }],
    expectedRepo: repos.alpha.path,
  });
  const bubble = page.locator('#ai-msgs .ai-bubble').last();
  assert.equal(await bubble.locator('.ai-answer').innerHTML(), 'Hello <strong>there</strong>');
  assert.equal(await bubble.locator('.ai-cursor').count(), 0);
  assert.equal(await bubble.locator('.ai-model-indicator').textContent(), 'Answered by claude-test');
  assert.equal(await bubble.locator('.ai-model-indicator.cloud:not(.hidden)').count(), 1);
  assert.equal(await page.locator('#ai-msgs [id^="typing-"]').count(), 0);
});

test('an agent turn shows each tool\'s status and draws its answer once', async () => {
  await clickTab(ui, page, repos.alpha.path);
  await page.evaluate(() => {
    window.statusTexts = [];
    const button = document.getElementById('ai-tolv-session');
    // Every text written, also when two writes land in one observer call.
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) window.statusTexts.push(node.textContent);
      }
    }).observe(button, { childList: true });
  });
  ai.queue(
    toolCallsReply([['list_directory', { path: '.' }], ['read_file', { path: 'missing.txt' }]]),
    wholeReply('All **done**'),
  );
  await send('look around', 'agent');
  assert.equal(ui.host.sentArgs('agent_chat').length, 1);
  // The periodic availability check may write its own text in between.
  const toolTexts = (await page.evaluate(() => window.statusTexts)).filter((text) => /^(list_directory|read_file) · /.test(text));
  assert.deepEqual(toolTexts, [
    'list_directory · running',
    'list_directory · completed',
    'read_file · running',
    'read_file · failed',
  ]);
  assert.deepEqual(await assistantTexts(), ['All done']);
  assert.equal(await page.locator('#ai-msgs .ai-answer').count(), 1);
});

test('failures become assistant messages and are not remembered', async () => {
  await clickTab(ui, page, repos.alpha.path);
  ai.queue(failedReply(401));
  await send('first', 'agent');
  ai.queue({ body: { choices: [{ message: { content: null, tool_calls: [{ id: 'c1', function: { name: 7, arguments: '{}' } }] } }] } });
  await send('second', 'agent');
  assert.deepEqual(await assistantTexts(), [
    'TOLV session expired; sign in again. Use Help → Sign in to TOLV AI.',
    'AI request failed: Invalid tool name',
  ]);
  assert.deepEqual(ui.host.sentArgs('agent_chat').at(-1).history, [{ role: 'user', content: 'second' }]);
});

test('a long conversation is sent as its last 12 messages from a user message', async () => {
  await clickTab(ui, page, repos.alpha.path);
  const stored = [];
  for (let i = 0; i < 6; i++) stored.push({ role: 'user', content: `q${i}` }, { role: 'assistant', content: `a${i}` });
  await page.evaluate(([key, messages]) => AIConversations.set(key, messages), [repos.alpha.path, stored]);
  ai.queue(streamedReply(['ok']));
  await send('next');
  const expected = [...stored.slice(2), { role: 'user', content: 'next' }];
  assert.deepEqual(ui.host.sentArgs('stream_chat').at(-1).history, expected);
  assert.deepEqual(
    await page.evaluate((key) => AIConversations.get(key), repos.alpha.path),
    [...expected, { role: 'assistant', content: 'ok' }],
  );
});

test('each repository keeps its own conversation', async () => {
  await clickTab(ui, page, repos.alpha.path);
  ai.queue(streamedReply(['alpha answer']));
  await send('about alpha');
  await clickTab(ui, page, repos.beta.path);
  ai.queue(streamedReply(['beta answer']));
  await send('about beta');
  assert.deepEqual(ui.host.sentArgs('stream_chat').at(-1), {
    message: 'about beta',
    history: [{ role: 'user', content: 'about beta' }],
    expectedRepo: repos.beta.path,
  });
  await clickTab(ui, page, repos.alpha.path);
  ai.queue(streamedReply(['again']));
  await send('alpha again');
  assert.deepEqual(ui.host.sentArgs('stream_chat').at(-1).history, [
    { role: 'user', content: 'about alpha' },
    { role: 'assistant', content: 'alpha answer' },
    { role: 'user', content: 'alpha again' },
  ]);
});

test('New Chat saves a recent chat titled by the first question and restores the welcome', async () => {
  await clickTab(ui, page, repos.alpha.path);
  ai.queue(streamedReply(['sure']));
  await send('about alpha');
  await page.locator('#btn-new-chat').click();
  assert.equal(await lastToast(page), 'New chat started');
  assert.equal(await page.locator('#ai-msgs .ai-welcome .ai-suggestion').count(), 4);
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('tolv-ai-history')));
  assert.equal(saved[0].title, 'about alpha...');
  assert.equal(await page.locator('#ai-history-list .ai-history-title').first().textContent(), 'about alpha...');
  assert.equal(await page.evaluate((key) => AIConversations.has(key), repos.alpha.path), false);

  // A suggestion fills the input without sending.
  const sent = ui.host.sentArgs('stream_chat').length;
  await page.locator('#ai-msgs .ai-suggestion', { hasText: 'Find bugs in...' }).click();
  assert.equal(await page.locator('#ai-input').inputValue(), 'Find bugs in');
  assert.equal(ui.host.sentArgs('stream_chat').length, sent);
});
