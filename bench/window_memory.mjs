// The window's memory over a big history: open it, then blame a long file five times, leaving
// the commit view between repetitions; prints sizes after each step.
//
//   node bench/window_memory.mjs                      # Chromium: JS heap, DOM nodes, listeners
//   scripts/test-session.sh node bench/window_memory.mjs --window   # also the real window
//   node bench/window_memory.mjs --window --build /other/build       # another build's window
//   scripts/test-session.sh node bench/window_memory.mjs --session   # the long session (below)
//
// Chromium runs the page from ./ui against ./build/tolv-host, with a garbage collection before
// each reading (DevTools protocol). The real window (`--window`, needs an X display) is
// build/tolv under that display, driven by X clicks; its reading is the resident size of tolv
// plus its WebKit web and network processes (and their proportional size, which counts shared
// pages once, and the private dirty pages, which a process alone holds). The history (85,000 commits with a merge every eighth, 1,000 tags, a 7,000-line
// file changed by 250 commits) is built once by `git fast-import` under build/bench-fixtures/
// and reused.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { repoRoot } from '../tests/ui/harness/paths.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : fallback;
};
const buildDir = path.resolve(option('--build', path.join(repoRoot, 'build')));
const fixtures = path.resolve(option('--fixtures', path.join(repoRoot, 'build/bench-fixtures')));
const repetitions = Number(option('--repeat', '5'));
const withWindow = args.includes('--window');
const withSession = args.includes('--session');
const withChromium = !args.includes('--no-chromium') && !withSession;

const COMMITS = 85000;
const TAGS = 1000;
const BIG_LINES = 7000;
const BIG_CHANGES = 250;
const BIG_FILE = 'src/long_module.txt';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mb = (bytes) => (bytes / 1048576).toFixed(0) + ' MB';

// ---- The history ----

function bigFileText(revision) {
  const lines = [];
  for (let line = 0; line < BIG_LINES; line++) {
    // Each revision rewrites 28 lines spread over the file, so blame names many commits.
    const touched = (line * 7 + revision * 3) % BIG_CHANGES === 0 ? revision : Math.floor(line / 28) % 3;
    lines.push(`line ${line} of the module, revision ${touched}: ${'x'.repeat(line % 40)}`);
  }
  return lines.join('\n') + '\n';
}

function writeHistoryStream(file) {
  const fd = fs.openSync(file, 'w');
  const write = (text) => fs.writeSync(fd, text);
  const data = (text) => write(`data ${Buffer.byteLength(text)}\n${text}\n`);
  const sideMark = (i) => COMMITS + i;
  const bigEvery = Math.floor(COMMITS / BIG_CHANGES);
  for (let i = 1; i <= COMMITS; i++) {
    const when = 1500000000 + i * 600;
    const merge = i > 8 && i % 8 === 0;
    if (merge) {
      write(`commit refs/heads/side\nmark :${sideMark(i)}\n`);
      write(`author Side Dev <side@example.invalid> ${when - 300} +0000\ncommitter Side Dev <side@example.invalid> ${when - 300} +0000\n`);
      data(`Side work ${i}`);
      write(`from :${i - 4}\nM 100644 inline side/part${i % 64}.txt\n`);
      data(`side ${i}\n`);
    }
    const author = `Dev ${i % 37}`;
    write(`commit refs/heads/main\nmark :${i}\n`);
    write(`author ${author} <dev${i % 37}@example.invalid> ${when} +0000\ncommitter ${author} <dev${i % 37}@example.invalid> ${when} +0000\n`);
    data(merge ? `Merge side work ${i}` : `Change ${i}: adjust counter ${i % 97}`);
    if (i > 1) write(`from :${i - 1}\n`);
    if (merge) write(`merge :${sideMark(i)}\n`);
    write(`M 100644 inline counters/c${i % 97}.txt\n`);
    data(`${i}\n`);
    if (i === 1 || i % bigEvery === 0 || i === COMMITS) {
      write(`M 100644 inline ${BIG_FILE}\n`);
      data(bigFileText(i === 1 ? 0 : Math.ceil(i / bigEvery)));
    }
    write('\n');
  }
  for (let tag = 1; tag <= TAGS; tag++) write(`reset refs/tags/v${tag}\nfrom :${Math.floor((tag * COMMITS) / TAGS)}\n\n`);
  fs.closeSync(fd);
}

function bigHistory() {
  const repo = path.join(fixtures, `window-history-${COMMITS}`);
  if (fs.existsSync(path.join(repo, '.git', 'tolv-bench-ready'))) return repo;
  fs.rmSync(repo, { recursive: true, force: true });
  fs.mkdirSync(repo, { recursive: true });
  const git = (...rest) => execFileSync('git', ['-C', repo, ...rest], { stdio: ['ignore', 'ignore', 'inherit'] });
  git('init', '-q', '-b', 'main');
  const stream = path.join(fixtures, 'window-history.fi');
  console.log('building the history (once)...');
  writeHistoryStream(stream);
  // glibc's heap kept from shrinking after each object: each shrink is a slow system call on some machines.
  const env = { ...process.env, GLIBC_TUNABLES: 'glibc.malloc.top_pad=268435456:glibc.malloc.trim_threshold=1073741824' };
  execFileSync('git', ['-C', repo, 'fast-import', '--quiet'], { input: fs.readFileSync(stream), maxBuffer: 1 << 30, env });
  fs.rmSync(stream);
  git('reset', '-q', '--hard', 'main');
  fs.writeFileSync(path.join(repo, '.git', 'tolv-bench-ready'), '');
  return repo;
}

// ---- Chromium ----

async function chromiumRun(repo) {
  const { UiSession } = await import('../tests/ui/harness/session.mjs');
  const ui = await UiSession.start();
  try {
    const page = await ui.openPage({ storage: { 'tolv-local-mode': 'yes' }, clock: false });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const report = async (step) => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? 0;
      console.log(`chromium  ${step.padEnd(22)} JS heap ${mb(value('JSHeapUsedSize')).padStart(7)}  DOM nodes ${String(value('Nodes')).padStart(7)}  listeners ${String(value('JSEventListeners')).padStart(6)}`);
    };
    await report('start');
    if (!(await page.evaluate((folder) => openRepo(folder, 'history'), repo))) throw new Error('the history did not open');
    await ui.settle(page);
    await report('history open');
    for (let round = 1; round <= repetitions; round++) {
      await page.evaluate(() => showCommitChanges(S.commits[0]));
      await ui.settle(page);
      await page.locator(`#changes-files .changes-file-item .changes-file-name[title="${BIG_FILE}"]`).click();
      await ui.settle(page);
      await page.locator('.changes-view-tab[data-view-mode="blame"]').click();
      // The blame is drawn once its view holds every line's height and the first rows.
      await page.waitForFunction((height) => {
        const sizer = document.querySelector('#diff-view-content .blame-view .virtual-rows-sizer');
        // A boolean: a returned element would stay alive in the waiting call's handle.
        return Boolean(sizer && sizer.style.height === height + 'px' && sizer.querySelector('.blame-line'));
      }, BIG_LINES * 18, { timeout: 300000 });
      await report(`blame ${round}`);
      await page.locator('#btn-back-to-graph').click();
      await ui.settle(page);
      await report(`blame ${round} left`);
    }
  } finally {
    await ui.stop();
  }
}

// ---- The real window ----

const run = (program, programArgs) => execFileSync(program, programArgs, { encoding: 'utf8' }).trim();

// Resident size of a process and all its descendants, read from /proc.
function treeResident(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const parts = [];
  const visit = (pid) => {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s*(.*)$/m.exec(status)[1];
      const rss = Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0) * 1024;
      // The proportional share counts pages shared by the processes (the WebKit libraries) once.
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (key) => Number(new RegExp(`^${key}:\\s*(\\d+)`, 'm').exec(rollup)?.[1] ?? 0) * 1024;
      const pss = field('Pss');
      // Pages this process wrote and alone holds (WebKit's own measure of a process): what it can
      // give back. The rest is mostly libraries, shared with other processes or read from disk again.
      const own = field('Private_Dirty');
      parts.push({ name, rss, pss, own });
    } catch {
      return;
    }
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(root);
  return parts;
}

// Waits until the window's total resident size has stopped moving (the page is idle), then reads it.
async function steadyResident(pid) {
  let last = 0;
  let parts = [];
  for (let i = 0; i < 60; i++) {
    await sleep(1000);
    parts = treeResident(pid);
    const total = parts.reduce((sum, part) => sum + part.rss, 0);
    if (last && Math.abs(total - last) < 2 * 1048576) break;
    last = total;
  }
  return parts;
}

function windowId(pid) {
  for (let i = 0; i < 300; i++) {
    try {
      const ids = run('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^Tolv - Git Client$']).split('\n');
      if (ids[0]) return ids[0];
    } catch {
      // not mapped yet
    }
    execFileSync('sleep', ['0.2']);
  }
  throw new Error('the window never showed');
}

// Where the page draws, at the window's 1400 by 900 start size: the newest commit's node in the
// graph, the big file in that commit's file list, the Blame tab and the Back button.
const WINDOW_POINTS = {
  headCommit: { x: 370, y: 221 },
  bigFile: { x: 839, y: 325 },
  blameTab: { x: 925, y: 135 },
  back: { x: 253, y: 143 },
};

const click = (id, x, y) => run('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '1']);

const screenshot = (id) => execFileSync('import', ['-window', id, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 26 });

// Two screenshots show the same, but for a blinking text caret (a few dozen pixels).
function sameShot(a, b) {
  if (a.length !== b.length) return false;
  let differing = 0;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i] && ++differing > 300) return false;
  }
  return true;
}

// Clicks, then waits until the window shows something else and has stopped changing (the page
// answered the click and drew it): a pointer hover alone must not count, so the click's point is
// left before comparing.
async function clickAndSettle(id, point, limit = 300000) {
  run('xdotool', ['mousemove', '--window', id, '1', '1']);
  await sleep(300);
  const before = screenshot(id);
  click(id, point.x, point.y);
  run('xdotool', ['mousemove', '--window', id, '1', '1']);
  const deadline = Date.now() + limit;
  let last = null;
  let changed = false;
  while (Date.now() < deadline) {
    await sleep(500);
    const shot = screenshot(id);
    changed = changed || !sameShot(shot, before);
    if (changed && last && sameShot(shot, last)) return;
    last = shot;
  }
  throw new Error(`the window did not settle after a click at ${point.x},${point.y}`);
}

async function waitFor(check, what, limit = 120000) {
  const deadline = Date.now() + limit;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(250);
  }
  throw new Error('timed out waiting for ' + what);
}

// Reads the window's memory once it is still: each process's resident and proportional size,
// and their sums.
function memoryLine(step, parts) {
  const sum = (key) => parts.reduce((total, part) => total + part[key], 0);
  const detail = parts.map((part) => `${part.name} ${mb(part.rss)}/${mb(part.pss)}/${mb(part.own)}`).join(', ');
  return `window    ${step.padEnd(22)} total ${mb(sum('rss')).padStart(8)}  proportional ${mb(sum('pss')).padStart(8)}  private dirty ${mb(sum('own')).padStart(7)}  (rss/pss/private dirty: ${detail})`;
}

// The window (`app`, else build/tolv) started on saved repository tabs `tabs` ({ name, path }),
// its page data under a temp folder.
async function startWindow(tabs, app = path.join(buildDir, 'tolv')) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-winmem-'));
  const dataHome = path.join(temp, 'data');
  const seed = path.join(temp, 'seed');
  fs.mkdirSync(seed, { recursive: true });
  fs.writeFileSync(path.join(seed, 'index.html'), '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script src="seed.js"></script></body></html>');
  fs.writeFileSync(path.join(seed, 'seed.js'),
    "localStorage.setItem('tolv-local-mode', 'yes');\n" +
    `localStorage.setItem('tolv-repos', JSON.stringify(${JSON.stringify(tabs)}));\n` +
    "window.__TOLV__.invoke('report', { line: 'seeded' }).finally(() => window.__TOLV__.window.close());\n");
  const env = { ...process.env, XDG_DATA_HOME: dataHome, TOLV_CONFIG_FILE: '', TOLV_AI_URL: 'http://127.0.0.1:9', SPDLOG_LEVEL: 'info' };
  execFileSync(path.join(buildDir, 'tests/tolv_shell_probe'), [seed], { env, stdio: 'ignore', timeout: 60000 });

  const outFile = path.join(temp, 'out.txt');
  const out = fs.openSync(outFile, 'w');
  const child = spawn(app, [], { env, stdio: ['ignore', out, out] });
  const output = () => fs.readFileSync(outFile, 'utf8');
  const report = async (step) => console.log(memoryLine(step, await steadyResident(child.pid)));
  const stop = async () => {
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
    fs.rmSync(temp, { recursive: true, force: true });
  };
  try {
    return { id: windowId(child.pid), output, report, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Clicks a repository tab until the window watches its repository (the log says so).
async function openTab(window, point, repo) {
  const line = 'Started watching path: ' + repo;
  const seen = window.output().split(line).length - 1;
  await waitFor(() => {
    if (window.output().split(line).length - 1 > seen) return true;
    click(window.id, point.x, point.y);
    execFileSync('sleep', ['2']);
    return false;
  }, 'the repository ' + repo + ' to open');
}

// Blames the newest commit's file at `bigFile` (from the graph), then goes back to the graph.
async function blameRound(window, round, bigFile, shot) {
  await clickAndSettle(window.id, WINDOW_POINTS.headCommit);
  // A commit's only file is already chosen: the click may change nothing.
  if (bigFile.only) {
    click(window.id, bigFile.x, bigFile.y);
    await settle(window.id);
  } else {
    await clickAndSettle(window.id, bigFile);
  }
  // From the second round on the Blame tab is still the chosen view.
  if (round === 1) await clickAndSettle(window.id, WINDOW_POINTS.blameTab);
  await window.report(`blame ${round}`);
  if (shot) execFileSync('import', ['-window', window.id, shot]);
  await clickAndSettle(window.id, WINDOW_POINTS.back);
  await window.report(`blame ${round} left`);
}

async function windowRun(repo) {
  const window = await startWindow([{ name: 'history', path: repo }], option('--app', undefined));
  try {
    await window.report('start');
    await openTab(window, SESSION_POINTS.tabs[0], repo);
    await window.report('history open');
    for (let round = 1; round <= repetitions; round++) {
      await blameRound(window, round, WINDOW_POINTS.bigFile, round === 1 ? path.join(fixtures, 'window-blame.png') : null);
    }
  } finally {
    await window.stop();
  }
}

// ---- The long session in the real window ----
//
// Three repository tabs: a copy of git/git (objects linked to the clone given, which stays
// untouched) with one more commit that changes only sequencer.c, and two small repositories that
// take the commits. 80 commits are made in the window (a file changed and staged by git, a summary
// typed, Commit clicked), 20 at a time alternating between the small repositories, then sequencer.c
// is blamed five times in git/git's tab, leaving the commit view between blames, and at last that
// tab is left for a small one.

const SESSION_COMMITS = Number(option('--commits', '80'));
const SESSION_BLOCK = 20;
const SESSION_BLAMED = 'sequencer.c';

// The tabs in the bar (named git, alpha, beta), the summary field, the Commit button and the
// blamed file, the only one in git/git's newest commit.
const SESSION_POINTS = {
  tabs: [{ x: 40, y: 50 }, { x: 130, y: 50 }, { x: 230, y: 50 }],
  summary: { x: 880, y: 694 },
  commit: { x: 918, y: 845 },
  blamedFile: { x: 839, y: 275, only: true },
};

function gitCopy(source) {
  const repo = path.join(fixtures, 'window-git');
  if (fs.existsSync(path.join(repo, '.git', 'tolv-bench-ready'))) return repo;
  fs.rmSync(repo, { recursive: true, force: true });
  console.log(`copying ${source} (once)...`);
  execFileSync('git', ['clone', '--quiet', '--local', source, repo], { stdio: ['ignore', 'ignore', 'inherit'] });
  const git = (...rest) => execFileSync('git', ['-C', repo, ...rest], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.appendFileSync(path.join(repo, SESSION_BLAMED), '/* bench */\n');
  git('-c', 'user.name=Bench', '-c', 'user.email=bench@example.invalid', 'commit', '-q', '-am', 'Bench: touch the blamed file');
  fs.writeFileSync(path.join(repo, '.git', 'tolv-bench-ready'), '');
  return repo;
}

function smallRepo(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const git = (...rest) => execFileSync('git', ['-C', folder, ...rest], { stdio: ['ignore', 'ignore', 'inherit'] });
  git('init', '-q', '-b', 'main');
  fs.writeFileSync(path.join(folder, 'README.md'), '# small\n');
  git('add', 'README.md');
  git('-c', 'user.name=Bench', '-c', 'user.email=bench@example.invalid', 'commit', '-q', '-m', 'First');
  return folder;
}

const branchTip = (repo) => run('git', ['-C', repo, 'rev-parse', 'HEAD']);

// One commit made in the window: a change staged by git, its summary typed, Commit clicked, and a
// wait until the branch holds it and the window is still.
async function commitInWindow(window, repo, number) {
  fs.writeFileSync(path.join(repo, `file${number % 7}.txt`), `change ${number}\n`);
  execFileSync('git', ['-C', repo, 'add', '-A']);
  const before = branchTip(repo);
  await settle(window.id);
  click(window.id, SESSION_POINTS.summary.x, SESSION_POINTS.summary.y);
  run('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  run('xdotool', ['type', '--delay', '12', `Change number ${number}`]);
  await settle(window.id);
  await waitFor(() => {
    if (branchTip(repo) !== before) return true;
    click(window.id, SESSION_POINTS.commit.x, SESSION_POINTS.commit.y);
    execFileSync('sleep', ['3']);
    return false;
  }, `commit ${number} in ${repo}`, 60000);
  await settle(window.id);
}

// Waits until the window has not changed for a second and a half.
async function settle(id, limit = 60000) {
  run('xdotool', ['mousemove', '--window', id, '1', '1']);
  const deadline = Date.now() + limit;
  let last = screenshot(id);
  let stillSince = Date.now();
  while (Date.now() < deadline) {
    await sleep(250);
    const shot = screenshot(id);
    if (!sameShot(shot, last)) {
      last = shot;
      stillSince = Date.now();
    } else if (Date.now() - stillSince >= 1500) {
      return;
    }
  }
  throw new Error('the window did not settle');
}

async function sessionRun(gitSource) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-winsession-'));
  const tabs = [
    { name: 'git', path: gitCopy(gitSource) },
    { name: 'alpha', path: smallRepo(path.join(temp, 'alpha')) },
    { name: 'beta', path: smallRepo(path.join(temp, 'beta')) },
  ];
  const shots = option('--shots', null);
  const shot = (name) => shots && execFileSync('import', ['-window', window.id, path.join(shots, name + '.png')]);
  const window = await startWindow(tabs, option('--app', undefined));
  try {
    await window.report('start');
    for (let tab = 0; tab < tabs.length; tab++) {
      await openTab(window, SESSION_POINTS.tabs[tab], tabs[tab].path);
      await settle(window.id);
      shot(`open-${tabs[tab].name}`);
      await window.report(`${tabs[tab].name} open`);
    }
    for (let made = 0; made < SESSION_COMMITS; made += SESSION_BLOCK) {
      const tab = 1 + ((made / SESSION_BLOCK) % 2);
      click(window.id, SESSION_POINTS.tabs[tab].x, SESSION_POINTS.tabs[tab].y);
      await settle(window.id);
      for (let number = made + 1; number <= made + SESSION_BLOCK; number++) await commitInWindow(window, tabs[tab].path, number);
      shot(`commits-${made + SESSION_BLOCK}`);
      await window.report(`${made + SESSION_BLOCK} commits`);
    }
    click(window.id, SESSION_POINTS.tabs[0].x, SESSION_POINTS.tabs[0].y);
    await settle(window.id);
    await window.report('git again');
    for (let round = 1; round <= repetitions; round++) {
      await blameRound(window, round, SESSION_POINTS.blamedFile, round === 1 && shots ? path.join(shots, 'blame.png') : null);
    }
    click(window.id, SESSION_POINTS.tabs[1].x, SESSION_POINTS.tabs[1].y);
    await settle(window.id);
    await window.report('git left');
    await sleep(20000);
    await window.report('20 s later');
  } finally {
    await window.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

async function main() {
  fs.mkdirSync(fixtures, { recursive: true });
  const repo = withChromium || withWindow ? bigHistory() : null;
  if (withChromium) await chromiumRun(repo);
  if (withWindow) await windowRun(repo);
  if (withSession) await sessionRun(option('--git', '/work/data/git'));
}

await main();
