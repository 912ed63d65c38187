// The commit graph: pills, the work-in-progress row, paging and its failure, and the drawing of
// a history with merges and tags.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { commitFiles, headOf, linearRepo, manyLanesRepo } from './harness/history-repos.mjs';
import { localMode, textOf, withSavedRepos } from './harness/page-helpers.mjs';
import { deliver, sleep } from './harness/recorders.mjs';
import { git, makeRepo } from './harness/repos.mjs';
import { expectScreenshot } from './harness/screenshots.mjs';
import { UiSession } from './harness/session.mjs';

let ui;
before(async () => {
  ui = await UiSession.start();
});
after(() => ui.stop());

async function openRepoPage(repoPath, viewport) {
  const page = await ui.openPage({ storage: localMode, viewport });
  assert.equal(await page.evaluate(([folder, name]) => openRepo(folder, name), [repoPath, path.basename(repoPath)]), true);
  await ui.settle(page);
  return page;
}

// The graph scrolled to (left, top) and drawn: for each row whose centre is in view, its subject,
// the text drawn for it and where that text starts and ends, the view's left and right edges and
// its date's left edge, in content coordinates. The drawing is read from the canvas's text calls.
const drawnSubjects = (page, left, top) =>
  page.evaluate(([scrollLeft, scrollTop]) => {
    const wrap = graphWrap();
    wrap.scrollTo({ left: scrollLeft, top: scrollTop, behavior: 'instant' });
    const ctx = S.ctx;
    ctx.font = GRAPH_FONTS.message;
    const messageFont = ctx.font;
    const ellipsis = ctx.measureText('…').width;
    const drawn = new Map();
    ctx.fillText = function (text, x, y) {
      if (ctx.font === messageFont) {
        const parts = drawn.get(y) || [];
        parts.push({ text, x, end: x + ctx.measureText(text).width });
        drawn.set(y, parts);
      }
      return CanvasRenderingContext2D.prototype.fillText.call(this, text, x, y);
    };
    try {
      renderGraph();
    } finally {
      delete ctx.fillText;
    }
    const view = { left: wrap.scrollLeft, right: wrap.scrollLeft + wrap.clientWidth };
    const inView = (row) => {
      const y = graphRowY(row, graphOffsetY());
      return y >= wrap.scrollTop && y <= wrap.scrollTop + wrap.clientHeight;
    };
    return S.commits.flatMap((commit, row) => {
      if (!inView(row)) return [];
      const parts = drawn.get(graphRowY(row, graphOffsetY()) + 5) || [];
      const text = parts.map((part) => part.text).join('');
      const subject = commit.message.split('\n')[0];
      ctx.font = GRAPH_FONTS.message;
      const width = ctx.measureText(subject).width;
      ctx.font = GRAPH_FONTS.date;
      const dateLeft = view.right - 12 - ctx.measureText(relTime(commit.timestamp)).width;
      return [{
        row,
        subject,
        width,
        text,
        start: parts.length ? parts[0].x : null,
        end: parts.length ? parts.at(-1).end : null,
        // The end of the subject's own characters, before an ellipsis that cuts it.
        shownEnd: parts.length ? parts.at(-1).end - (text.endsWith('…') ? ellipsis : 0) : null,
        view,
        dateLeft,
      }];
    });
  }, [left, top]);

// Every row's drawing at the horizontal scroll `left`, read a screen at a time from the top.
async function subjectsOfAllRows(page, left) {
  const { rows, height } = await page.evaluate(() => ({ rows: S.commits.length, height: graphWrap().clientHeight }));
  const byRow = new Array(rows);
  let seen = 0;
  for (let top = 0; seen < rows; top += height - 36) {
    assert.ok(top < rows * 36 + height, 'every row is reached');
    for (const row of await drawnSubjects(page, left, top)) {
      if (!byRow[row.row]) seen += 1;
      byRow[row.row] = row;
    }
  }
  return byRow;
}

// The pills of the commit with this id as the graph draws them: kind, text and icons.
const pillsOf = (page, hash) =>
  page.evaluate((id) => {
    const row = S.commits.findIndex((commit) => commit.hash === id);
    const lane = getGraphLayout().lanes[row];
    const measure = (text, font) => {
      S.ctx.font = font;
      return S.ctx.measureText(text).width;
    };
    return graphPillsFor(S.commits[row], graphLaneX(lane), measure).map((pill) => [pill.kind, pill.text, pill.icons.join(',')]);
  }, hash);

// Clicks the graph at (x, y) from its view's top left corner.
async function clickGraph(page, x, y) {
  const box = await page.locator('.graph-canvas-wrap').boundingBox();
  await page.mouse.click(box.x + x, box.y + y);
  await ui.settle(page);
}

test('branch, HEAD and tag pills', async () => {
  const folder = makeRepo(path.join(ui.folder('pills'), 'repo'));
  const first = headOf(folder);
  const second = commitFiles(folder, 'Second', { 'b.txt': 'b\n' });
  const third = commitFiles(folder, 'Third', { 'c.txt': 'c\n' });
  git(folder, 'tag', 'v1', first);
  git(folder, 'update-ref', 'refs/remotes/origin/old', second);
  git(folder, 'update-ref', 'refs/remotes/origin/main', third);
  const page = await openRepoPage(folder);
  const reload = async () => {
    await page.evaluate(() => loadCommits());
    await ui.settle(page);
  };

  assert.deepEqual(await pillsOf(page, third), [['branch', '✓ main', 'local,remote']]);
  assert.deepEqual(await pillsOf(page, second), [['branch', 'old', 'remote']]);
  assert.deepEqual(await pillsOf(page, first), [['tag', 'v1', '']]);

  git(folder, 'checkout', '-q', '--detach', second);
  await reload();
  assert.deepEqual(await pillsOf(page, second), [['head', 'HEAD', ''], ['branch', 'old', 'remote']]);
  assert.deepEqual(await pillsOf(page, third), [['branch', 'main', 'local,remote']]);

  git(folder, 'checkout', '-q', '--detach', first);
  await reload();
  assert.deepEqual(await pillsOf(page, first), [['head', 'HEAD', ''], ['tag', 'v1', '']]);
  await ui.closePage(page);
});

test('changes in the working tree move every row down 72 px under a work-in-progress row', async () => {
  const folder = linearRepo(path.join(ui.folder('wip'), 'repo'), 3);
  const page = await openRepoPage(folder);
  const hashes = await page.evaluate(() => S.commits.map((commit) => commit.hash));
  const selected = () => page.evaluate(() => (S.selectedCommit ? S.selectedCommit.hash : null));
  const back = () => page.evaluate(() => backToGraphView());

  await clickGraph(page, 170, 34 + 36);
  assert.equal(await selected(), hashes[1]);
  await back();
  await clickGraph(page, 170 + 15, 34 + 36);
  assert.equal(await selected(), null, 'a click 15 px from a node selects nothing');

  fs.writeFileSync(path.join(folder, 'file-1.txt'), 'changed\n');
  await page.evaluate(async () => {
    const rows = await invoke('get_status');
    S.unstaged = rows.filter(([, type]) => !type.startsWith('index_')).map(([path, type]) => ({ path, type }));
    renderGraph();
  });
  await clickGraph(page, 170, 34 + 72 + 36);
  assert.equal(await selected(), hashes[1]);
  await back();
  await clickGraph(page, 170, 34 + 72);
  assert.equal(await selected(), hashes[0]);
  await back();

  await clickGraph(page, 170, 34 + 36);
  assert.equal(await selected(), null);
  assert.equal(await page.evaluate(() => document.getElementById('main-content').dataset.view), 'diff');
  assert.equal(await textOf(page, 'changes-hdr-title'), 'Working Directory');
  assert.equal(await textOf(page, 'changes-stats'), '0 staged • 1 unstaged');
  await ui.closePage(page);
});

test('pages of 100: a shorter next page hides "Load more commits"', async () => {
  const folder = linearRepo(path.join(ui.folder('paging'), 'repo'), 150);
  const page = await openRepoPage(folder);
  const button = page.locator('#btn-load-more-commits');
  assert.equal(await page.evaluate(() => S.commits.length), 100);
  assert.ok(await button.isVisible());
  assert.equal(await button.innerText(), 'Load more commits');
  const last = await page.evaluate(() => S.commits[99].hash);

  await button.click();
  await ui.settle(page);
  assert.deepEqual(ui.host.sentArgs('get_commit_graph').at(-1), { limit: 100, expectedRepo: folder, afterHash: last });
  assert.equal(await page.evaluate(() => S.commits.length), 150);
  assert.equal(await page.evaluate(() => S.commits[149].message), 'Commit 1');
  assert.ok(await button.isHidden());
  await ui.closePage(page);
});

test('a commit with the graph open asks for one graph load at a time, though the watcher reports the moved branch meanwhile', async () => {
  const repo = makeRepo(path.join(ui.folder('graph-once'), 'r'), {
    commits: [{ message: 'Initial', files: { 'a.txt': 'a\n' } }],
  });
  const page = await ui.openPage({ storage: localMode, clock: false });
  assert.equal(await page.evaluate((p) => openRepo(p), repo), true);
  await ui.settle(page);
  fs.writeFileSync(path.join(repo, 'b.txt'), 'b\n');
  git(repo, 'add', 'b.txt');
  await page.evaluate(() => loadStatus());
  await ui.settle(page);

  // The graph's answers wait in the page until released, as a long walk would, and the page's
  // graph loads in flight are counted.
  await page.evaluate(() => {
    const gate = (window.graphGate = { held: [], open: false, inFlight: 0, most: 0 });
    const original = window.invoke;
    window.invoke = (cmd, args, options) => {
      if (cmd !== 'get_commit_graph') return original(cmd, args, options);
      gate.inFlight += 1;
      gate.most = Math.max(gate.most, gate.inFlight);
      return original(cmd, args, options)
        .then((answer) => (gate.open ? answer : new Promise((resolve) => gate.held.push(() => resolve(answer)))))
        .finally(() => { gate.inFlight -= 1; });
    };
  });
  const asked = () => ui.host.sentArgs('get_commit_graph').length;
  const before = asked();
  await page.evaluate(() => setCommitFields('Second', ''));
  const committed = page.evaluate(() => doCommit());
  await page.waitForFunction(() => window.graphGate.held.length > 0);
  await deliver(page, 'file-changes', {
    project_path: repo,
    events: [{ change_type: 'modified', path: repo + '/.git/refs/heads/main', timestamp: 0, metadata: {} }],
    count: 1,
  });
  await sleep(1500);
  assert.equal(asked() - before, 1, 'no second graph load while the first is unanswered');

  await page.evaluate(() => {
    window.graphGate.open = true;
    for (const release of window.graphGate.held.splice(0)) release();
  });
  await committed;
  await ui.settle(page);
  assert.ok(asked() - before <= 2, 'at most one load follows, for the reports that came meanwhile');
  assert.equal(await page.evaluate(() => window.graphGate.most), 1);
  assert.equal(await page.evaluate(() => S.commits[0].message.trim()), 'Second');
  assert.equal(await page.evaluate(() => S.commits[0].hash), git(repo, 'rev-parse', 'HEAD'));
  await ui.closePage(page);
});

test('a failing next page keeps the rows and says why', async () => {
  const folder = linearRepo(path.join(ui.folder('paging-fails'), 'repo'), 120);
  const page = await openRepoPage(folder);
  // The watcher would reload the whole graph after the rewrite below; this checks the page alone.
  await page.evaluate(() => { window.handleFileChanges = () => {}; });
  // Rewrite main to a new root commit: the last loaded commit is no longer in the walk.
  const tree = git(folder, 'rev-parse', 'HEAD^{tree}');
  git(folder, 'update-ref', 'refs/heads/main', git(folder, 'commit-tree', tree, '-m', 'Rewritten'));
  await page.locator('#btn-load-more-commits').click();
  await ui.settle(page);
  assert.equal(await textOf(page, 'sb-message'),
    'Could not load older history: History changed while loading older commits; reload the graph and try again');
  assert.equal(await page.evaluate(() => S.commits.length), 100);
  assert.equal(await page.locator('#btn-load-more-commits').innerText(), 'Load more commits');
  await ui.closePage(page);
});

test('a history with merges and tags looks as its reference', async () => {
  const folder = makeRepo(path.join(ui.folder('merges'), 'repo'), {
    commits: [
      { message: 'Initial commit', files: { 'README.md': '# Demo\n' } },
      { message: 'Add the parser (#12)', files: { 'parser.txt': 'parse\n' } },
    ],
  });
  git(folder, 'tag', 'v0.1');
  git(folder, 'checkout', '-q', '-b', 'feature/login');
  commitFiles(folder, 'Add the login form', { 'login.txt': 'form\n' });
  commitFiles(folder, 'Check the password', { 'login.txt': 'form\npassword\n' });
  git(folder, 'checkout', '-q', 'main');
  git(folder, 'checkout', '-q', '-b', 'fix/typo');
  commitFiles(folder, 'Fix a typo in the README', { 'README.md': '# Demo!\n' });
  git(folder, 'checkout', '-q', 'main');
  commitFiles(folder, 'Speed up the parser', { 'parser.txt': 'parse fast\n' });
  git(folder, 'merge', '-q', '--no-ff', '-m', "Merge branch 'feature/login'", 'feature/login');
  git(folder, 'tag', '-a', 'v1.0', '-m', 'Release 1.0');
  git(folder, 'merge', '-q', '--no-ff', '-m', "Merge branch 'fix/typo'", 'fix/typo');
  git(folder, 'update-ref', 'refs/remotes/origin/main', 'HEAD');
  git(folder, 'branch', '-q', '-D', 'fix/typo');
  const page = await openRepoPage(folder);
  assert.equal(await page.evaluate(() => S.commits.length), 8);
  assert.ok(ui.blocked.some((url) => url.startsWith('https://www.gravatar.com/')), 'avatars are asked for and refused');
  await page.evaluate(() => {
    document.getElementById('sb-message').textContent = 'Ready';
  });
  await expectScreenshot(page, 'graph-merges-and-tags');
  await ui.closePage(page);
});

// The column headings left to right as [text, left, right], each box as drawn (cut to its width).
const headings = (page) =>
  page.$$eval('#graph-cols .graph-col', (cols) =>
    cols.map((col) => {
      const box = col.getBoundingClientRect();
      return [col.textContent, Math.round(box.left), Math.round(box.right)];
    }).sort((a, b) => a[1] - b[1]));

function assertApart(shown, where) {
  assert.deepEqual(shown.map(([text]) => text), ['Branch / Tag', 'Graph', 'Commit message', 'Date'], where);
  for (let i = 1; i < shown.length; i++) {
    assert.ok(shown[i - 1][2] <= shown[i][1], `${where}: ${JSON.stringify(shown[i - 1])} runs into ${JSON.stringify(shown[i])}`);
  }
}

// Holds every call of `cmd` from the page until the returned function is called.
function holdCommand(cmd) {
  const forward = ui.host.request.bind(ui.host);
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let asked;
  const arrived = new Promise((resolve) => {
    asked = resolve;
  });
  ui.host.request = async (name, args) => {
    if (name === cmd) {
      asked();
      await released;
    }
    return forward(name, args);
  };
  return {
    arrived,
    release: () => {
      delete ui.host.request;
      release();
    },
  };
}

test('the column headings never run into each other: while the page starts and with no tab selected', async () => {
  const repo = linearRepo(path.join(ui.folder('headings'), 'saved'), 2);
  for (const viewport of [{ width: 1000, height: 700 }, { width: 1400, height: 900 }]) {
    // A restart with a saved repository, its start-up held at its first question to the back end
    // (a slow keyring does this): the tab shows, none is selected, the graph has not been drawn and
    // its headings stand where the stylesheet puts them.
    const held = holdCommand('get_auth_status');
    const page = await ui.openPage({ viewport, storage: withSavedRepos([{ name: 'saved', path: repo }]), ready: false });
    await held.arrived;
    await page.locator('.repo-tab').first().waitFor();
    assert.equal(await page.locator('.repo-tab.active').count(), 0);
    assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'graph');
    assert.equal(await page.locator('#graph-cols .graph-col[style]').count(), 0, 'the graph is not drawn yet');
    assertApart(await headings(page), `while starting at ${viewport.width}`);
    held.release();
    await ui.waitForStart(page);

    // Started, New Tab closed: no tab is selected and the empty graph shows.
    await page.locator('.repo-tab-new .repo-tab-close').click();
    assert.equal(await page.locator('#main-content').getAttribute('data-view'), 'graph');
    assertApart(await headings(page), `no tab at ${viewport.width}`);
    await ui.closePage(page);
  }
});

test('a history of 25 lanes: subjects beside the first lanes, whole when scrolled right, nodes hit where shown', async () => {
  // Subjects of a real project's lengths, up to the customary 72 characters.
  const subjects = [
    (n) => `Add topic ${n}`,
    (n) => `Teach the topic ${n} reader to skip a missing ref`,
    (n) => `Make the topic ${n} walker stop at shallow grafts and say where it stopped`.slice(0, 72),
  ];
  const folder = manyLanesRepo(path.join(ui.folder('lanes'), 'repo'), 24, { subject: (n) => subjects[n % 3](n) });
  for (const viewport of [{ width: 1400, height: 900 }, { width: 1000, height: 700 }]) {
    const size = `${viewport.width} × ${viewport.height}`;
    const page = await openRepoPage(folder, viewport);
    const geometry = await page.evaluate(() => ({
      messageX: graphMessageColumnX(getGraphLayout().maxLane),
      maxScroll: graphWrap().scrollWidth - graphWrap().clientWidth,
      rows: S.commits.length,
    }));
    assert.equal(geometry.messageX, 170 + 25 * 24 + 10, 'the lanes stay 24 px apart');
    assert.equal(geometry.rows, 49);
    // Fully scrolled right, a subject that fits between the view's left edge and its date is drawn
    // whole there; a longer one is drawn whole from the message column, its start read with the
    // column at the view's left edge (where it is cut short with "…" at the date).
    const fullyRight = await subjectsOfAllRows(page, geometry.maxScroll);
    const columnAtLeft = await subjectsOfAllRows(page, Math.min(geometry.messageX, geometry.maxScroll));
    const wholeInView = (at) => at.text === at.subject && at.start >= at.view.left && at.end <= at.dateLeft;
    let longer = 0;
    for (let row = 0; row < geometry.rows; row++) {
      const last = fullyRight[row];
      const best = columnAtLeft[row];
      const label = `${size}: "${last.subject}"`;
      if (wholeInView(last)) continue;
      assert.ok(last.width > last.dateLeft - 24 - (last.view.left + 10), `${label}: whole in view when scrolled fully right`);
      longer += 1;
      assert.equal(last.text, last.subject, `${label}: drawn whole when scrolled fully right`);
      assert.ok(last.end <= last.dateLeft, `${label}: ends before its date`);
      assert.ok(best.start >= best.view.left && best.end <= best.dateLeft, `${label}: starts in view, before its date`);
      assert.ok(best.text.endsWith('…') && best.subject.startsWith(best.text.slice(0, -1)), `${label}: cut with "…"`);
      assert.ok(best.shownEnd >= last.view.left, `${label}: no part unseen between the two`);
    }
    assert.equal(longer, 8, `${size}: the 72-character subjects are wider than the view can hold`);

    // Not scrolled, the message column stands over the lanes past the first few, which it covers:
    // every subject is drawn from it, in a room of at least 180 px, and a covered node is not hit.
    const atStart = await subjectsOfAllRows(page, 0);
    const column = atStart[0].start;
    assert.ok(column < geometry.messageX - 24 * 20, `${size}: the column stands over the lanes`);
    for (const row of atStart) {
      const label = `${size}, not scrolled: "${row.subject}"`;
      assert.equal(row.start, column, label);
      assert.ok(row.dateLeft - 24 - row.start >= 180, `${label}: room`);
      assert.ok(row.text === row.subject || (row.text.endsWith('…') && row.subject.startsWith(row.text.slice(0, -1))), label);
    }
    const covered = await page.evaluate(() => {
      const wrap = graphWrap();
      const layout = getGraphLayout();
      const row = layout.lanes.findIndex((n) => graphLaneX(n) >= graphCoverX && graphLaneX(n) < wrap.clientWidth);
      const y = graphRowY(row, graphOffsetY());
      wrap.scrollTo({ left: 0, top: y - wrap.clientHeight / 2, behavior: 'instant' });
      renderGraph();
      return { x: graphLaneX(layout.lanes[row]), y: y - wrap.scrollTop, height: wrap.clientHeight };
    });
    assert.ok(covered.y > 0 && covered.y < covered.height, `${size}: the covered node's row is in view`);
    await clickGraph(page, covered.x, covered.y);
    assert.equal(await page.evaluate(() => S.selectedCommit), null, `${size}: a covered node is not hit`);

    // Scrolled to the rightmost lane, its node opens its commit when clicked.
    const target = await page.evaluate(() => {
      const layout = getGraphLayout();
      const row = layout.lanes.indexOf(layout.maxLane);
      return { row, hash: S.commits[row].hash, x: graphLaneX(layout.maxLane), y: graphRowY(row, graphOffsetY()) };
    });
    const scrolled = await page.evaluate(({ x, y }) => {
      const wrap = graphWrap();
      wrap.scrollTo({ left: x - 100, top: y - wrap.clientHeight / 2, behavior: 'instant' });
      return { left: wrap.scrollLeft, top: wrap.scrollTop };
    }, target);
    assert.ok(scrolled.left > 0 && scrolled.top > 0, `${size}: scrolled`);
    await ui.settle(page);
    await clickGraph(page, target.x - scrolled.left, target.y - scrolled.top);
    assert.equal(await page.evaluate(() => S.selectedCommit && S.selectedCommit.hash), target.hash, size);
    assert.equal(await page.evaluate(() => document.getElementById('main-content').dataset.view), 'diff', size);
    await ui.closePage(page);
  }
});
