// One browser-test session per test file: the real front end served on loopback under the
// window's policy, a real command host with its own temporary home, and headless Chromium.
//
//   const ui = await UiSession.start();      // in before(); { aiUrl } names another AI back end
//   const page = await ui.openPage({ storage: { 'tolv-local-mode': 'yes' } });
//   await ui.stop();                          // in after()
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { CommandHost } from './command-host.mjs';
import { FakeAiBackend } from './fake-ai-backend.mjs';
import { makeTransport, pageInterfaceInitScript } from './page-interface.mjs';
import { chromiumBin, uiRoot } from './paths.mjs';
import { startUiServer } from './ui-server.mjs';

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A fixed moment for the page's clock: 2026-02-01 12:00:00 UTC.
export const fixedNow = new Date('2026-02-01T12:00:00Z');

export class UiSession {
  // `env` is added to the command host's environment; `aiUrl` replaces the idle AI back end (a
  // fake with no replies queued, whose health check makes the page's availability check quick
  // and always end the same way);
  // `ownKeyring` gives the command host a keyring of its own (for tests that sign in).
  static async start({ env = {}, aiUrl, ownKeyring = false } = {}) {
    const session = new UiSession();
    await session.#start(env, aiUrl, ownKeyring);
    return session;
  }

  async #start(extraEnv, aiUrl, ownKeyring) {
    this.temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-ui-'));
    this.home = this.folder('home');
    const env = {
      HOME: this.home,
      XDG_DATA_HOME: this.folder('data'),
      XDG_CONFIG_HOME: this.folder('config'),
      XDG_CACHE_HOME: this.folder('cache'),
    };
    fs.writeFileSync(path.join(this.home, '.gitconfig'), '[user]\n\tname = Ada Tester\n\temail = ada@example.invalid\n');
    this.server = await startUiServer(uiRoot);
    this.origin = this.server.origin;
    if (aiUrl) {
      env.TOLV_AI_URL = aiUrl;
    } else {
      this.idleAi = await FakeAiBackend.start();
      env.TOLV_AI_URL = this.idleAi.url;
    }
    if (ownKeyring) {
      env.XDG_RUNTIME_DIR = this.folder('run');
      fs.chmodSync(env.XDG_RUNTIME_DIR, 0o700);
    }
    this.host = new CommandHost({ ...env, ...extraEnv }, { ownKeyring });
    this.record = { opened: [], closed: 0 };
    this.blocked = [];
    this.pages = new Set();
    this.host.onEvent((event, payload) => {
      for (const page of this.pages) {
        page
          .evaluate(([name, value]) => window.__tolvDeliver && window.__tolvDeliver(name, value), [event, payload])
          .catch(() => {});
      }
    });
    this.browser = await chromium.launch({ executablePath: chromiumBin, args: chromiumArgs, headless: true });
  }

  // A fresh folder inside the session's temporary folder.
  folder(name) {
    const made = path.join(this.temp, name);
    fs.mkdirSync(made, { recursive: true });
    return made;
  }

  // Opens the page in a new browser context. `storage` seeds local storage before the page's
  // scripts run; `clock` installs the controllable clock at `fixedNow`; `ready` waits for the
  // page's start-up to finish; `beforeLoad` is given the browser context before the page loads.
  async openPage({ viewport = { width: 1400, height: 900 }, storage = {}, clock = true, ready = true, beforeLoad } = {}) {
    const context = await this.browser.newContext({
      viewport,
      deviceScaleFactor: 1,
      locale: 'en-US',
      timezoneId: 'UTC',
      colorScheme: 'dark',
    });
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(this.origin + '/')) return route.continue();
      this.blocked.push(url);
      return route.abort();
    });
    await context.exposeBinding('__tolvTransport', makeTransport(this.host, this.record));
    await context.addInitScript(pageInterfaceInitScript());
    await context.addInitScript((items) => {
      if (window.top !== window || sessionStorage.getItem('tolv-test-seeded')) return;
      sessionStorage.setItem('tolv-test-seeded', '1');
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, storage);
    // Generous limits: the suite shares the machine with the C++ tests running in parallel.
    context.setDefaultTimeout(90000);
    if (beforeLoad) await beforeLoad(context);
    const page = await context.newPage();
    page.consoleMessages = [];
    page.pageErrors = [];
    page.dialogs = [];
    page.dialogAnswers = [];
    page.openDialogs = 0;
    page.on('console', (message) => page.consoleMessages.push(`${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => page.pageErrors.push(String(error)));
    page.on('dialog', async (dialog) => {
      page.openDialogs += 1;
      try {
        page.dialogs.push({ type: dialog.type(), message: dialog.message() });
        const answer = page.dialogAnswers.shift() ?? { accept: dialog.type() === 'alert' };
        if (answer.accept) await dialog.accept(answer.text);
        else await dialog.dismiss();
      } finally {
        page.openDialogs -= 1;
      }
    });
    page.on('close', () => this.pages.delete(page));
    this.pages.add(page);
    if (clock) await page.clock.install({ time: fixedNow });
    await page.goto(this.origin + '/index.html', { waitUntil: 'domcontentloaded', timeout: 120000 });
    if (ready) await this.waitForStart(page);
    return page;
  }

  // The start-up has run: the set-up flag is set, every icon is inlined (its <img> replaced; the
  // start-up binds its listeners only after that) and the back end has answered every request sent
  // so far.
  async waitForStart(page) {
    await page.waitForFunction(() => window.appInitialized === true);
    await page.waitForFunction(() => !document.querySelector('img[data-inline]'));
    await this.settle(page);
  }

  // Waits until the command host has answered everything the page sent, no dialog is open, and
  // the page, given the chance to run what those answers and dialogs started, sends and asks
  // nothing more. (No frame wait: the page's clock may be paused.) The quiet spell grows with the
  // time the page takes right now to run a task, so a busy machine gets a longer one.
  async settle(page, { quiet = 150 } = {}) {
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const busy = () => this.host.pending.size > 0 || page.openDialogs > 0;
    let lag = 0;
    for (;;) {
      let quietSince = Date.now();
      while (Date.now() - quietSince < Math.max(quiet, 3 * lag)) {
        if (busy()) quietSince = Date.now();
        await sleep(20);
      }
      const sent = this.host.sent.length;
      const dialogs = page.dialogs.length;
      // A task queued behind everything the page has queued so far (with a paused clock, a
      // message port stands in for the timer).
      const started = Date.now();
      await page.evaluate(() => new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(0);
        channel.port2.postMessage(0);
      }));
      lag = Date.now() - started;
      await sleep(Math.max(50, lag));
      if (this.host.sent.length === sent && page.dialogs.length === dialogs && !busy()) return;
    }
  }

  async closePage(page) {
    await page.context().close();
  }

  async stop() {
    await this.browser?.close();
    await this.host?.stop();
    await this.server?.close();
    await this.idleAi?.close();
    fs.rmSync(this.temp, { recursive: true, force: true });
  }
}
