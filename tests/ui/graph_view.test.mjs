// The commit graph: pills, the work-in-progress row, paging and its failure, the drawing of a
// history with merges and tags, and what stays in view through reloads and scrolling.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { commitFiles, forkedTopicsRepo, headOf, linearRepo, longLivedBranchesRepo, manyLanesRepo } from './harness/history-repos.mjs';
import { failureNoticeOf, graphRowPoint, localMode, textOf, withSavedRepos } from './harness/page-helpers.mjs';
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

// The graph drawn from its top left: each node ring drawn (its centre and radius, from the view's
// top left, with the row's commit), the x of every point the edges pass through, and the column x.
const nodesInView = (page, top = 0) =>
  page.evaluate((scrollTop) => {
    const wrap = graphWrap();
    wrap.scrollTo({ left: 0, top: scrollTop, behavior: 'instant' });
    const ctx = S.ctx;
    const rings = [];
    const edgeXs = [];
    ctx.arc = function (x, y, radius, ...rest) {
      rings.push({ x, y, radius });
      return CanvasRenderingContext2D.prototype.arc.call(this, x, y, radius, ...rest);
    };
    for (const name of ['lineTo', 'moveTo']) {
      ctx[name] = function (x, y) {
        edgeXs.push(x);
        return CanvasRenderingContext2D.prototype[name].call(this, x, y);
      };
    }
    ctx.bezierCurveTo = function (...points) {
      edgeXs.push(points[0], points[2], points[4]);
      return CanvasRenderingContext2D.prototype.bezierCurveTo.apply(this, points);
    };
    try {
      renderGraph();
    } finally {
      for (const name of ['arc', 'lineTo', 'moveTo', 'bezierCurveTo']) delete ctx[name];
    }
    // The column starts where its heading is placed.
    const columnX = parseFloat(document.querySelector('.graph-col-msg').style.left);
    const rows = S.commits;
    const nodes = [];
    for (let row = 0; row < rows.length; row++) {
      const y = graphRowY(row, graphOffsetY());
      if (y < wrap.scrollTop || y > wrap.scrollTop + wrap.clientHeight) continue;
      // The node's ring: the first ring drawn at the row's centre line left of the column.
      const ring = rings.find((r) => Math.abs(r.y - y) < 0.5 && r.x < columnX);
      nodes.push({ row, hash: rows[row].hash, x: ring ? ring.x : Infinity, y: y - wrap.scrollTop, radius: ring ? ring.radius : 0 });
    }
    return { nodes, edgeXs, columnX };
  }, top);

// The subjects the graph draws from its top, in row order.
const drawnMessages = (page) =>
  page.evaluate(() => {
    const wrap = graphWrap();
    wrap.scrollTo({ left: 0, top: 0, behavior: 'instant' });
    const ctx = S.ctx;
    ctx.font = GRAPH_FONTS.message;
    const messageFont = ctx.font;
    const drawn = [];
    ctx.fillText = function (text, x, y) {
      if (ctx.font === messageFont) drawn.push({ text, y });
      return CanvasRenderingContext2D.prototype.fillText.call(this, text, x, y);
    };
    try {
      renderGraph();
    } finally {
      delete ctx.fillText;
    }
    return drawn.sort((a, b) => a.y - b.y).map((entry) => entry.text);
  });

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
  assert.equal(await selected(), hashes[1], 'a click 15 px from a node opens its row');
  await back();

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
  assert.equal(await failureNoticeOf(page),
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
    const geometry = await page.evaluate(() => {
      renderGraph();
      return {
        laneEnd: graphMessageColumnX(getGraphLayout().maxLane),
        messageX: graphPlacement.columnX,
        maxScroll: graphWrap().scrollWidth - graphWrap().clientWidth,
        rows: S.commits.length,
      };
    });
    assert.equal(geometry.laneEnd, 170 + 25 * 24 + 10, '25 lanes');
    assert.ok(geometry.messageX < geometry.laneEnd, `${size}: the lanes are drawn closer to leave the subjects room`);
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

    // Not scrolled, every subject starts at the column, and every row in view shows its own node
    // left of it, which opens its commit when clicked.
    const atStart = await subjectsOfAllRows(page, 0);
    // (Where the rows in view need more lanes than fit, the column stands further right.)
    for (const row of atStart) {
      assert.ok(row.start >= geometry.messageX && row.start <= geometry.laneEnd, `${size}, not scrolled: "${row.subject}" at ${row.start}`);
      assert.ok(row.text === row.subject || (row.text.endsWith('…') && row.subject.startsWith(row.text.slice(0, -1))), row.subject);
    }
    const shown = await nodesInView(page);
    assert.ok(shown.nodes.length >= 4, `${size}: rows in view`);
    for (const node of shown.nodes) assert.ok(node.x + node.radius < shown.columnX - 10, `${size}: row ${node.row} left of the column`);
    for (const node of [shown.nodes[0], shown.nodes.at(-1)]) {
      await page.evaluate(() => { S.selectedCommit = null; });
      await clickGraph(page, node.x, node.y);
      assert.equal(await page.evaluate(() => S.selectedCommit && S.selectedCommit.hash), node.hash, `${size}: row ${node.row}`);
      await page.evaluate(() => backToGraphView());
    }
    await ui.closePage(page);
  }
});

test('"Current Branch" draws what git log of the checked-out branch lists, after Refresh and a checkout too', async () => {
  const folder = makeRepo(path.join(ui.folder('current'), 'repo'), {
    commits: [{ message: 'Base', files: { 'base.txt': 'base\n' } }],
  });
  // Commits alternate between the branches, so each one's history is interleaved with the other's.
  const stamp = (n) => ({ GIT_COMMITTER_DATE: `2026-01-15T1${n}:00:00Z`, GIT_AUTHOR_DATE: `2026-01-15T1${n}:00:00Z` });
  git(folder, 'branch', 'experiment');
  for (let n = 1; n <= 3; n++) {
    for (const branch of ['main', 'experiment']) {
      git(folder, 'checkout', '-q', branch);
      fs.writeFileSync(path.join(folder, `${branch}.txt`), `${n}\n`);
      git(folder, 'add', '-A');
      execFileSync('git', ['commit', '-q', '-m', `${branch} ${n}`], { cwd: folder, env: { ...process.env, ...stamp(n + (branch === 'experiment' ? 1 : 0)) } });
    }
  }
  git(folder, 'checkout', '-q', 'experiment');
  const logOf = (branch) => git(folder, 'log', '--format=%s', branch).split('\n');
  const page = await openRepoPage(folder);
  assert.equal(await textOf(page, 'crumb-branch'), 'experiment');
  const all = await drawnMessages(page);
  assert.equal(all.length, 7);

  await page.locator('.filter-btn[data-filter="current"]').click();
  assert.deepEqual(await drawnMessages(page), all.filter((subject) => logOf('experiment').includes(subject)));
  assert.deepEqual(new Set(await drawnMessages(page)), new Set(logOf('experiment')));
  await page.locator('#btn-refresh-history').click();
  await ui.settle(page);
  assert.deepEqual(new Set(await drawnMessages(page)), new Set(logOf('experiment')), 'after Refresh');

  // Checked out from the sidebar, the other branch's history follows.
  await page.locator('#local-branches .branch-item', { hasText: 'main' }).click();
  await ui.settle(page);
  assert.equal(await textOf(page, 'crumb-branch'), 'main');
  assert.deepEqual(new Set(await drawnMessages(page)), new Set(logOf('main')), 'after a checkout');
  await page.locator('.filter-btn[data-filter="all"]').click();
  assert.equal((await drawnMessages(page)).length, 7);
  await ui.closePage(page);
});

// A history of 40 topics forked from one commit and merged one by one, each topic's commit
// tagged with a name of one long prefix (made once for the tests below).
const WIDE_TOPICS = 40;
let wideHistory = null;
function wideRepo() {
  if (wideHistory) return wideHistory;
  const folder = manyLanesRepo(path.join(ui.folder('wide'), 'repo'), WIDE_TOPICS);
  const tags = [];
  for (let n = 1; n <= WIDE_TOPICS; n++) {
    const tag = `gitgui-maintenance-release-0.${n}`;
    git(folder, 'tag', tag, `topic-${n}`);
    git(folder, 'branch', '-q', '-D', `topic-${n}`);
    tags.push(tag);
  }
  wideHistory = { folder, tags };
  return wideHistory;
}

test('a history of many parallel lanes at 1600 px: each row shows its node and lines at first sight', async () => {
  const { folder } = wideRepo();
  const count = WIDE_TOPICS;
  const page = await openRepoPage(folder, { width: 1600, height: 1000 });
  // At the top the merges, further down the topics' own commits, each in a lane of its own.
  for (const top of [0, 36 * (count + 1)]) {
    const seen = await nodesInView(page, top);
    assert.ok(seen.nodes.length >= 15, `rows in view: ${seen.nodes.length}`);
    for (const node of seen.nodes) {
      assert.ok(node.x + node.radius < seen.columnX - 10, `row ${node.row}: its node is drawn left of the column at ${seen.columnX} (${node.x})`);
    }
    assert.ok(seen.edgeXs.length > 0 && seen.edgeXs.every((x) => x < seen.columnX - 10), `scrolled to ${top}: every line is left of the column`);
  }
  const drawn = await nodesInView(page);
  // Every node in view opens its own commit.
  for (const node of [drawn.nodes[0], drawn.nodes[Math.floor(drawn.nodes.length / 2)], drawn.nodes.at(-1)]) {
    await page.evaluate(() => { S.selectedCommit = null; });
    await clickGraph(page, node.x, node.y);
    assert.equal(await page.evaluate(() => S.selectedCommit && S.selectedCommit.hash), node.hash, `row ${node.row}`);
    await page.evaluate(() => backToGraphView());
  }

  await ui.closePage(page);
});

test('tag names of one long prefix, cut to fit their pills, stay apart', async () => {
  const { folder, tags } = wideRepo();
  const count = WIDE_TOPICS;
  const page = await openRepoPage(folder, { width: 1600, height: 1000 });
  // The tag pills as drawn, a screen at a time: each is whole or keeps its own end.
  const pills = await page.evaluate(async () => {
    const wrap = graphWrap();
    const ctx = S.ctx;
    ctx.font = GRAPH_FONTS.pill;
    const pillFont = ctx.font;
    const texts = new Set();
    ctx.fillText = function (text, x, y) {
      if (ctx.font === pillFont) texts.add(text);
      return CanvasRenderingContext2D.prototype.fillText.call(this, text, x, y);
    };
    try {
      for (let top = 0; top < wrap.scrollHeight; top += wrap.clientHeight / 2) {
        wrap.scrollTo({ left: 0, top, behavior: 'instant' });
        renderGraph();
      }
    } finally {
      delete ctx.fillText;
    }
    return [...texts].filter((text) => text.startsWith('git'));
  });
  assert.equal(pills.length, count);
  assert.ok(pills.some((text) => text.includes('…')), 'some names are cut');
  assert.equal(new Set(pills).size, count, pills.join(' '));
  for (const text of pills) {
    const number = text.slice(text.lastIndexOf('.') + 1);
    assert.ok(tags.includes(`gitgui-maintenance-release-0.${number}`) && text.endsWith(`0.${number}`), text);
  }
  await ui.closePage(page);
});

// A history of 45 lanes whose topics' subjects are of the customary 72 characters: the lanes keep
// a column of bounded width (ten lanes, and at most a quarter of a narrower view), drawn closer
// within it, and the messages take the rest of the view, so what a wider window gains goes to the
// messages; the boundary is dragged to a new width, which a restart keeps.
test('a history of 45 lanes at 1000, 1600 and 2560 px: the lanes keep a bounded column, the messages take what the window gains', async () => {
  const topics = 44;
  const long = (n) => `Teach the topic ${n} walker to stop at shallow grafts and say where it stopped`.slice(0, 72);
  const folder = manyLanesRepo(path.join(ui.folder('bounded'), 'repo'), topics, { subject: long });
  const laneEnd = 170 + (topics + 1) * 24 + 10;
  const bound = 10 * 24 + 10;
  const twoLanes = 170 + 2 * 24 + 10;
  // Scrolled to the topics' own commits, below the merges.
  const topicsTop = 36 * (topics + 1);
  const seen = {};
  for (const viewport of [{ width: 1000, height: 700 }, { width: 1600, height: 1000 }, { width: 2560, height: 1440 }]) {
    const size = `${viewport.width} px`;
    const page = await openRepoPage(folder, viewport);
    // The column where the topics' rows are in view, with every lane.
    const geometry = await page.evaluate((top) => {
      graphWrap().scrollTo({ left: 0, top, behavior: 'instant' });
      renderGraph();
      return { laneEnd: graphMessageColumnX(getGraphLayout().maxLane), messageX: graphPlacement.columnX, view: graphWrap().clientWidth };
    }, topicsTop);
    assert.equal(geometry.laneEnd, laneEnd, '45 lanes');
    assertApart(await headings(page), `${size}: the headings`);
    const lanes = geometry.messageX - 170;
    assert.ok(lanes <= Math.min(bound, geometry.view / 4) || geometry.messageX === twoLanes,
      `${size}: the lanes' column is ${lanes} wide in a view of ${geometry.view}`);
    const rows = (await drawnSubjects(page, 0, topicsTop)).filter((row) => row.subject.startsWith('Teach'));
    assert.ok(rows.length >= 4, `${size}: topic rows in view`);
    for (const row of rows) assert.equal(row.start, geometry.messageX, `${size}: "${row.subject}" starts at the column`);
    // The room a subject has, from the column to 24 left of its date: never less than about 25
    // characters unless the lanes are down to two lanes' width already.
    const room = Math.min(...rows.map((row) => row.dateLeft - 24 - geometry.messageX));
    assert.ok(room >= 200 || geometry.messageX === twoLanes, `${size}: subjects have ${room} px, the column is at ${geometry.messageX}`);
    const shown = await nodesInView(page, topicsTop);
    assert.ok(shown.nodes.length >= 4);
    for (const node of shown.nodes) assert.ok(node.x + node.radius < shown.columnX - 10, `${size}: row ${node.row}'s node left of the column`);
    seen[viewport.width] = { ...geometry, room, rows };
    await ui.closePage(page);
  }
  // At 1600 px the subjects have more than half the view beside the lanes; at 2560 px they are
  // drawn whole, and of what 2560 px give over 1600 px the messages take at least nine tenths.
  // At 1600 px the lanes are drawn closer within a quarter of the view, and the subjects have the rest.
  assert.equal(seen[1600].messageX, 170 + Math.min(bound, Math.floor(seen[1600].view / 4)));
  for (const row of seen[2560].rows) assert.equal(row.text, row.subject, '2560 px: drawn whole');
  assert.equal(seen[2560].messageX, 170 + bound);
  const gained = seen[2560].view - seen[1600].view;
  assert.ok(seen[2560].room - seen[1600].room >= gained * 0.9, `messages gained ${seen[2560].room - seen[1600].room} of ${gained}`);

  // The boundary dragged 30 px right: the lanes' column is that much wider, drawn at once, and a
  // restart keeps it; dragged far right, it stops where the subjects keep their room, and dragged
  // far left, at two lanes' width, with every lane in view drawn within it.
  const page = await openRepoPage(folder, { width: 1600, height: 1000 });
  const handle = await page.locator('#graph-lanes-resizer').boundingBox();
  assert.ok(handle, 'the boundary has a handle');
  const before = await page.evaluate(() => graphPlacement.columnX);
  const startX = handle.x + handle.width / 2;
  const centreY = handle.y + handle.height / 2;
  await page.mouse.move(startX, centreY);
  await page.mouse.down();
  await page.mouse.move(startX + 15, centreY, { steps: 3 });
  assert.equal(await page.evaluate(() => graphPlacement.columnX), before + 15, 'drawn while dragged');
  await page.mouse.move(startX + 30, centreY, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => graphPlacement.columnX), before + 30);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolv-graph-lanes-width')), String(before + 30 - 170));
  await page.reload();
  await ui.waitForStart(page);
  assert.equal(await page.evaluate(([where, name]) => openRepo(where, name), [folder, 'repo']), true);
  await ui.settle(page);
  assert.equal(await page.evaluate(() => { renderGraph(); return graphPlacement.columnX; }), before + 30, 'kept across a restart');
  const dragTo = async (dx) => {
    const box = await page.locator('#graph-lanes-resizer').boundingBox();
    await page.mouse.move(box.x + box.width / 2, centreY);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx, centreY, { steps: 4 });
    await page.mouse.up();
    return page.evaluate(() => graphPlacement.columnX);
  };
  const far = await dragTo(800);
  const subjectRoom = await page.evaluate((x) => graphWrap().clientWidth - x - graphDateRoom(graphTextWidthCache.date), far);
  assert.ok(far > before && Math.abs(subjectRoom - 200) <= 1, `dragged far right: the column at ${far}, subjects keep ${subjectRoom}`);
  const leftmost = await dragTo(-800);
  assert.equal(leftmost, twoLanes);
  const narrow = await nodesInView(page, topicsTop);
  assert.ok(narrow.nodes.length >= 4);
  for (const node of narrow.nodes) assert.ok(node.x + node.radius < narrow.columnX - 10, `two lanes wide: row ${node.row}'s node left of the column`);
  await ui.closePage(page);
});

test('the row menu closes on Escape and on a click elsewhere; a right-click where it stands opens the row beneath', async () => {
  const repo = linearRepo(path.join(ui.folder('row-menu'), 'repo'), 12);
  const page = await openRepoPage(repo);
  const menuShown = () => page.locator('#ctx-menu').evaluate((menu) => !menu.classList.contains('hidden'));
  const selected = () => page.evaluate(() => S.graphSelectedHash);
  const rows = await page.evaluate(() => graphRows().map((commit) => commit.hash));

  const second = await graphRowPoint(page, 2);
  await page.mouse.click(second.x, second.y, { button: 'right' });
  assert.equal(await menuShown(), true);
  assert.equal(await selected(), rows[2]);
  await page.keyboard.press('Escape');
  assert.equal(await menuShown(), false);

  // The menu opens at the pointer and covers the rows below it: row 4 is under it.
  await page.mouse.click(second.x, second.y, { button: 'right' });
  const under = await graphRowPoint(page, 4);
  const fourth = { x: under.x + 20, y: under.y };
  const box = await page.locator('#ctx-menu').boundingBox();
  assert.ok(fourth.y > box.y && fourth.y < box.y + box.height && fourth.x > box.x && fourth.x < box.x + box.width,
    'row 4 lies under the open menu');
  await page.mouse.click(fourth.x, fourth.y, { button: 'right' });
  assert.equal(await menuShown(), true);
  assert.equal(await selected(), rows[4]);
  // Where it was placed (its opening animation scales it meanwhile).
  const top = await page.locator('#ctx-menu').evaluate((menu) => parseFloat(menu.style.top));
  assert.ok(Math.abs(top - fourth.y) < 1, `the menu opened at row 4 (${top} for ${fourth.y})`);

  // A press of any button outside the menu closes it.
  const sidebar = await page.locator('#left-sidebar').boundingBox();
  await page.mouse.click(sidebar.x + 20, sidebar.y + sidebar.height - 20, { button: 'middle' });
  assert.equal(await menuShown(), false);
  await ui.closePage(page);
});

// WebKit hands the page no release after a right press (it opens a context menu), and a release
// may go unheard elsewhere too: a boundary's drag left running would keep every element from the
// pointer, so the graph would take no wheel step. Each press is dispatched with no release after it.
test('after a press on a boundary whose release the page never hears, 40 wheel steps scroll the graph', async () => {
  const repo = linearRepo(path.join(ui.folder('wheel'), 'repo'), 150);
  const page = await openRepoPage(repo, { width: 1400, height: 900 });
  const wrap = await page.locator('.graph-canvas-wrap').boundingBox();
  const over = { x: wrap.x + wrap.width * 0.6, y: wrap.y + wrap.height * 0.6 };
  const presses = [
    ['a right press on the lanes boundary', 'graph-lanes-resizer', 2, false],
    ['a right press on the changes panel boundary', 'changes-resizer', 2, false],
    ['a middle press on the sidebar boundary', 'sidebar-resizer', 1, false],
    ['a left press on the lanes boundary, the pointer then moved with no button held', 'graph-lanes-resizer', 0, true],
  ];
  for (const [press, handle, button, moveAfter] of presses) {
    await page.evaluate(() => graphWrap().scrollTo({ top: 0, behavior: 'instant' }));
    await page.locator('#' + handle).evaluate((element, pressed) => {
      const box = element.getBoundingClientRect();
      element.dispatchEvent(new MouseEvent('mousedown', {
        bubbles: true, cancelable: true, button: pressed, buttons: 1 << [0, 2, 1][pressed],
        clientX: box.left + box.width / 2, clientY: box.top + 10,
      }));
    }, button);
    if (moveAfter) await page.mouse.move(over.x - 40, over.y);
    await page.mouse.move(over.x, over.y);
    for (let step = 0; step < 40; step++) await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => graphWrap().scrollTop > 0)
      .catch(() => assert.fail(`${press}: 40 wheel steps left the graph at the top`));
    assert.equal(await page.evaluate(() => document.body.classList.contains('resizing')), false, press);
  }
  await ui.closePage(page);
});

// The graph of main and 30 topics forked from it (forkedTopicsRepo), drawn at `top` and read back
// from the canvas calls, in content coordinates: each node ring at a row's centre (its row, x and
// radius), each stroked line's first and last point, and where the lanes' column ends (the left
// edge of its boundary handle).
const drawnGraph = (page, top) =>
  page.evaluate((scrollTop) => {
    const wrap = graphWrap();
    wrap.scrollTo({ left: 0, top: scrollTop, behavior: 'instant' });
    const ctx = S.ctx;
    const rings = [];
    const lines = [];
    let path = null;
    const point = (x, y) => {
      if (!path) path = [];
      path.push({ x, y });
    };
    ctx.arc = function (x, y, radius, ...rest) {
      rings.push({ x, y, radius });
      return CanvasRenderingContext2D.prototype.arc.call(this, x, y, radius, ...rest);
    };
    ctx.beginPath = function () {
      path = null;
      return CanvasRenderingContext2D.prototype.beginPath.call(this);
    };
    ctx.moveTo = function (x, y) {
      point(x, y);
      return CanvasRenderingContext2D.prototype.moveTo.call(this, x, y);
    };
    ctx.lineTo = function (x, y) {
      point(x, y);
      return CanvasRenderingContext2D.prototype.lineTo.call(this, x, y);
    };
    ctx.bezierCurveTo = function (...points) {
      point(points[4], points[5]);
      return CanvasRenderingContext2D.prototype.bezierCurveTo.apply(this, points);
    };
    ctx.stroke = function (...rest) {
      if (path && path.length > 1) lines.push({ from: path[0], to: path.at(-1) });
      return CanvasRenderingContext2D.prototype.stroke.apply(this, rest);
    };
    try {
      renderGraph();
    } finally {
      for (const name of ['arc', 'beginPath', 'moveTo', 'lineTo', 'bezierCurveTo', 'stroke']) delete ctx[name];
    }
    const box = wrap.getBoundingClientRect();
    const boundary = document.getElementById('graph-lanes-resizer').getBoundingClientRect().left - box.left + wrap.scrollLeft;
    const rows = graphRows();
    const nodes = [];
    rows.forEach((commit, row) => {
      const y = graphRowY(row, graphOffsetY());
      if (y < wrap.scrollTop || y > wrap.scrollTop + wrap.clientHeight) return;
      // The node's own ring is the widest drawn at its centre (the avatar's disc is inside it).
      const ring = rings.filter((r) => Math.abs(r.y - y) < 0.5 && r.x < boundary + 40).sort((a, b) => b.radius - a.radius)[0];
      if (ring) nodes.push({ row, hash: commit.hash, x: ring.x, y, radius: ring.radius });
    });
    return {
      nodes,
      lines,
      boundary,
      lastRowBottom: graphRowY(rows.length - 1, graphOffsetY()) + GRAPH.ROW_H / 2,
      height: wrap.clientHeight,
      scrollHeight: wrap.scrollHeight,
      missingParents: rows.map((commit, row) => [row, commit.parents.filter((id) => !rows.some((c) => c.hash === id)).length])
        .filter(([, missing]) => missing > 0).map(([row]) => row),
    };
  }, top);

let forkedHistory = null;
const forkedRepo = () => (forkedHistory ??= forkedTopicsRepo(path.join(ui.folder('forked'), 'repo')));

test('a line whose parent is not loaded runs on to the bottom edge, on the first page and after Load more', async () => {
  const page = await openRepoPage(forkedRepo(), { width: 1400, height: 900 });
  const check = async (when) => {
    const { height } = await page.evaluate(() => ({ height: graphWrap().clientHeight }));
    const rows = await page.evaluate(() => graphRows().length);
    let checked = 0;
    for (let top = 0; top < rows * 36; top += height - 72) {
      const graph = await drawnGraph(page, top);
      for (const node of graph.nodes.filter((n) => graph.missingParents.includes(n.row))) {
        // A line leaves the node straight down and ends at the graph's bottom edge, below its last row.
        const below = graph.lines.filter((line) => Math.abs(line.from.x - node.x) < 0.5 &&
          line.from.y > node.y && line.from.y - node.y <= node.radius + 3);
        assert.ok(below.some((line) => line.to.y > graph.lastRowBottom),
          `${when}: row ${node.row}, whose parent is not loaded, has a line to the bottom edge (${JSON.stringify(below)})`);
        checked += 1;
      }
    }
    return checked;
  };
  assert.equal(await page.evaluate(() => S.commits.length), 100);
  assert.ok(await check('first page') >= 20, 'the first page has lines whose parents are not loaded');
  await page.locator('#btn-load-more-commits').click();
  await ui.settle(page);
  assert.equal(await page.evaluate(() => S.commits.length), 180);
  // Every parent is loaded now: no line runs past the last row.
  for (let top = 0; top < 180 * 36; top += 600) {
    const graph = await drawnGraph(page, top);
    assert.deepEqual(graph.missingParents, []);
    assert.ok(graph.lines.every((line) => line.to.y <= graph.lastRowBottom), `scrolled to ${top}: no line past the last row`);
  }
  await ui.closePage(page);
});

test('after Load more no node is cut at the lanes\' column, at 1000, 1400 and 2560 px', async () => {
  for (const viewport of [{ width: 1000, height: 700 }, { width: 1400, height: 900 }, { width: 2560, height: 1440 }]) {
    const size = `${viewport.width} px`;
    const page = await openRepoPage(forkedRepo(), viewport);
    await page.locator('#btn-load-more-commits').click();
    await ui.settle(page);
    const { rows, height } = await page.evaluate(() => ({ rows: graphRows().length, height: graphWrap().clientHeight }));
    assert.equal(rows, 180);
    let seen = 0;
    for (let top = 0; top < rows * 36; top += height - 36) {
      const graph = await drawnGraph(page, top);
      for (const node of graph.nodes) {
        // The node's ring, half its 2 px width outside its radius, ends left of the boundary.
        assert.ok(node.x + node.radius + 1 <= graph.boundary,
          `${size}, scrolled to ${top}: row ${node.row}'s node at ${node.x} (radius ${node.radius}) is cut at ${graph.boundary}`);
        seen += 1;
      }
    }
    assert.ok(seen >= rows, `${size}: every row's node was drawn (${seen})`);
    await ui.closePage(page);
  }
});

test('a click anywhere along a commit\'s row opens it, far from its node', async () => {
  const page = await openRepoPage(forkedRepo(), { width: 1400, height: 900 });
  const opened = () => page.evaluate(() => (S.selectedCommit ? S.selectedCommit.hash : null));
  const view = await page.evaluate(() => ({ width: graphWrap().clientWidth, height: graphWrap().clientHeight }));
  for (const top of [0, 36 * 40]) {
    await page.evaluate(() => backToGraphView());
    const graph = await drawnGraph(page, top);
    const scrolled = await page.evaluate(() => graphWrap().scrollTop);
    for (const node of [graph.nodes[1], graph.nodes[Math.floor(graph.nodes.length / 2)], graph.nodes.at(-2)]) {
      for (const [where, x] of [['at the far left', 4], ['at the far right', view.width - 4], ['left of its node', node.x - 20]]) {
        await page.evaluate(() => backToGraphView());
        // A point 10 px above the row's centre line, away from the node in any direction.
        await clickGraph(page, x, node.y - scrolled - 10);
        assert.equal(await opened(), node.hash, `scrolled to ${top}: a click ${where} of row ${node.row} opens it`);
      }
    }
  }
  await ui.closePage(page);
});

// What the graph draws where it stands now (it is not scrolled): its scroll offset, the rows whose
// centre is in view with the subject text drawn for each, and whether "Load more commits" is in view.
const drawnInPlace = (page) =>
  page.evaluate(() => {
    const wrap = graphWrap();
    const ctx = S.ctx;
    ctx.font = GRAPH_FONTS.message;
    const messageFont = ctx.font;
    const drawn = new Map();
    ctx.fillText = function (text, x, y) {
      if (ctx.font === messageFont) drawn.set(y, (drawn.get(y) || '') + text);
      return CanvasRenderingContext2D.prototype.fillText.call(this, text, x, y);
    };
    try {
      renderGraph();
    } finally {
      delete ctx.fillText;
    }
    const top = wrap.scrollTop;
    const rows = [];
    graphRows().forEach((commit, row) => {
      const y = graphRowY(row, graphOffsetY());
      if (y >= top && y <= top + wrap.clientHeight) rows.push({ row, hash: commit.hash, text: drawn.get(y + 5) || '' });
    });
    const view = wrap.getBoundingClientRect();
    const button = document.getElementById('btn-load-more-commits').getBoundingClientRect();
    const loadMoreInView = !document.getElementById('btn-load-more-commits').classList.contains('hidden') &&
      button.bottom > view.top && button.top < view.bottom;
    return { top, rows, loadMoreInView, loaded: S.commits.length };
  });

// A reload while the graph is scrolled past its first page, by each way one comes: the rows in
// view are drawn; where the rows are still there, the same rows (moved by the new commit's row).
test('after Load more and a reload of any kind, the graph shows rows where it was scrolled to', async () => {
  const folder = linearRepo(path.join(ui.folder('reload-place'), 'repo'), 3000);
  const page = await openRepoPage(folder, { width: 2560, height: 1440 });
  const loadMore = async () => {
    await page.locator('#btn-load-more-commits').click();
    await ui.settle(page);
  };
  await loadMore();
  await loadMore();
  assert.equal(await page.evaluate(() => S.commits.length), 300);
  const scrollToRow = (row) => page.evaluate((at) => {
    graphWrap().scrollTo({ left: 0, top: graphRowY(at, graphOffsetY()) - 200, behavior: 'instant' });
  }, row);
  const headIs = (hash) => page.waitForFunction((id) => S.commits.length > 0 && S.commits[0].hash === id, hash);
  const reloads = [
    ['a commit from the form', true, async () => {
      fs.writeFileSync(path.join(folder, 'form.txt'), 'form\n');
      git(folder, 'add', 'form.txt');
      await page.evaluate(() => loadStatus());
      await ui.settle(page);
      await page.evaluate(() => setCommitFields('From the form', ''));
      await page.evaluate(() => doCommit());
      await ui.settle(page);
      await headIs(git(folder, 'rev-parse', 'HEAD'));
    }],
    ['a commit made outside', true, async () => {
      git(folder, 'commit', '-q', '--allow-empty', '-m', 'From a terminal');
      await headIs(git(folder, 'rev-parse', 'HEAD'));
      await ui.settle(page);
    }],
    ['Refresh', true, async () => {
      await page.locator('#btn-refresh-history').click();
      await ui.settle(page);
    }],
    // Fewer commits than the rows scrolled past: the view comes back to the rows there are.
    ['a reset outside to the 40th commit', false, async () => {
      git(folder, 'reset', '-q', '--hard', git(folder, 'rev-list', '--reverse', 'HEAD').split('\n')[39]);
      await page.waitForFunction(() => S.commits.length === 40);
      await ui.settle(page);
    }],
  ];
  for (const [what, rowsStay, reload] of reloads) {
    await scrollToRow(180);
    const before = await drawnInPlace(page);
    assert.ok(before.rows.length >= 20 && before.rows.every((row) => row.text), `${what}: rows drawn before`);
    await reload();
    const after = await drawnInPlace(page);
    assert.ok(after.rows.length >= 10, `${what}: ${after.rows.length} rows in view at ${after.top} of ${after.loaded} loaded`);
    for (const row of after.rows) assert.ok(row.text, `${what}: row ${row.row} drawn`);
    if (rowsStay) {
      assert.ok(after.loaded >= before.loaded, `${what}: ${after.loaded} rows loaded, ${before.loaded} before`);
      const middle = before.rows[Math.floor(before.rows.length / 2)].hash;
      assert.ok(after.rows.some((row) => row.hash === middle), `${what}: the row in the middle of the view is still in view`);
    } else {
      assert.ok(after.rows.some((row) => row.row === 39), `${what}: the last row in view`);
    }
  }
  await ui.closePage(page);
});

// The dashed line of the working tree's row as drawn, in content coordinates (each point the path
// passes through, control points included), with the node rings of the rows in view.
const workingTreeLine = (page) =>
  page.evaluate(() => {
    const wrap = graphWrap();
    wrap.scrollTo({ left: 0, top: 0, behavior: 'instant' });
    const ctx = S.ctx;
    const rings = [];
    const dashed = [];
    let path = [];
    ctx.arc = function (x, y, radius, ...rest) {
      rings.push({ x, y, radius });
      return CanvasRenderingContext2D.prototype.arc.call(this, x, y, radius, ...rest);
    };
    ctx.beginPath = function () {
      path = [];
      return CanvasRenderingContext2D.prototype.beginPath.call(this);
    };
    for (const name of ['moveTo', 'lineTo']) {
      ctx[name] = function (x, y) {
        path.push({ x, y });
        return CanvasRenderingContext2D.prototype[name].call(this, x, y);
      };
    }
    ctx.bezierCurveTo = function (...p) {
      path.push({ x: p[0], y: p[1] }, { x: p[2], y: p[3] }, { x: p[4], y: p[5] });
      return CanvasRenderingContext2D.prototype.bezierCurveTo.apply(this, p);
    };
    ctx.stroke = function (...rest) {
      if (this.getLineDash().length > 0) dashed.push(path.slice());
      return CanvasRenderingContext2D.prototype.stroke.apply(this, rest);
    };
    try {
      renderGraph();
    } finally {
      for (const name of ['arc', 'beginPath', 'moveTo', 'lineTo', 'bezierCurveTo', 'stroke']) delete ctx[name];
    }
    const columnX = parseFloat(document.querySelector('.graph-col-msg').style.left);
    const nodes = [];
    graphRows().forEach((commit, row) => {
      const y = graphRowY(row, graphOffsetY());
      const ring = rings.filter((r) => Math.abs(r.y - y) < 0.5 && r.x < columnX).sort((a, b) => b.radius - a.radius)[0];
      if (ring) nodes.push({ row, subject: commit.message.trim(), head: Boolean(commit.is_head), ...ring });
    });
    return { dashed, nodes, rowY: graphRowY(-1, graphOffsetY()) };
  });

test('the working tree\'s dashed line runs to HEAD\'s commit and past no other: a branch ahead of HEAD, a paused rebase', async () => {
  const ahead = makeRepo(path.join(ui.folder('wt-ahead'), 'repo'), {
    commits: [{ message: 'Base', files: { 'a.txt': 'a\n' } }, { message: 'Checked out', files: { 'a.txt': 'b\n' } }],
  });
  // origin/main two commits ahead of the checked-out main.
  const tree = git(ahead, 'rev-parse', 'HEAD^{tree}');
  const first = git(ahead, 'commit-tree', tree, '-p', 'HEAD', '-m', 'Fetched one');
  git(ahead, 'update-ref', 'refs/remotes/origin/main', git(ahead, 'commit-tree', tree, '-p', first, '-m', 'Fetched two'));

  const rebasing = makeRepo(path.join(ui.folder('wt-rebase'), 'repo'), {
    commits: [1, 2, 3, 4].reduce((list, n) => list.concat({ message: `Step ${n}`, files: { [`s${n}.txt`]: `${n}\n` } }),
      [{ message: 'Base', files: { 'a.txt': 'a\n' } }]),
  });
  // Stopped to edit step 1: HEAD is step 1, main still at step 4.
  execFileSync('git', ['rebase', '-q', '-i', 'HEAD~4'], {
    cwd: rebasing, env: { ...process.env, GIT_SEQUENCE_EDITOR: "sed -i '1s/^pick/edit/'" }, stdio: 'pipe',
  });
  assert.equal(git(rebasing, 'log', '-1', '--format=%s', 'HEAD'), 'Step 1');

  for (const [what, folder] of [['origin/main two ahead', ahead], ['a rebase stopped at step 1', rebasing]]) {
    fs.writeFileSync(path.join(folder, 'a.txt'), 'changed in the working tree\n');
    const page = await openRepoPage(folder);
    await page.evaluate(() => loadStatus());
    await ui.settle(page);
    const { dashed, nodes, rowY } = await workingTreeLine(page);
    assert.equal(dashed.length, 1, `${what}: one dashed line`);
    const line = dashed[0];
    const head = nodes.find((node) => node.head);
    const end = line.at(-1);
    assert.ok(Math.abs(end.x - head.x) < 0.5 && end.y < head.y && head.y - end.y <= head.radius + 4,
      `${what}: the line ends at HEAD's node (${JSON.stringify(end)}, HEAD ${JSON.stringify(head)})`);
    assert.ok(line[0].y > rowY && line[0].y - rowY <= 12, `${what}: the line starts at the working tree's row`);
    // Along the line, x at each y between its points; no other node's ring on it.
    const xAt = (y) => {
      for (let i = 1; i < line.length; i++) {
        const [a, b] = [line[i - 1], line[i]];
        if (y >= Math.min(a.y, b.y) && y <= Math.max(a.y, b.y)) return b.y === a.y ? a.x : a.x + ((y - a.y) / (b.y - a.y)) * (b.x - a.x);
      }
      return null;
    };
    const above = nodes.filter((node) => !node.head && node.y < head.y);
    assert.ok(above.length >= 2, `${what}: commits drawn above HEAD`);
    for (const node of above) {
      const x = xAt(node.y);
      assert.ok(x === null || Math.abs(x - node.x) > node.radius + 2, `${what}: the line runs through "${node.subject}" at ${node.x}`);
    }
    await ui.closePage(page);
  }
});

// Main and 70 long-lived branches merged one by one (longLivedBranchesRepo): the first page has
// about 30 lanes in view at its foot, the third every one of the 71. The room for the messages,
// from the message column to 24 left of each row's date, as it was at the top of the first page,
// stays wherever the three pages are scrolled to, and no lane is cut at the column.
test('at 1600 px the messages keep their first page\'s room after two Load more, wherever scrolled', async () => {
  const long = (n) => `Teach the walker ${n} to stop at shallow grafts and say where it stopped`.slice(0, 72);
  const folder = longLivedBranchesRepo(path.join(ui.folder('long-lived'), 'repo'), { subject: long });
  const page = await openRepoPage(folder, { width: 1600, height: 1000 });
  const roomOf = (rows) => Math.min(...rows.map((row) => row.dateLeft - 24 - row.start));
  const charsOf = (rows) => Math.min(...rows.map((row) => row.text.replace('…', '').length));
  const firstRows = (await drawnSubjects(page, 0, 0)).filter((row) => row.start !== null);
  const firstRoom = roomOf(firstRows);
  const firstChars = charsOf(firstRows);
  for (let more = 0; more < 2; more++) {
    await page.locator('#btn-load-more-commits').click();
    await ui.settle(page);
  }
  assert.equal(await page.evaluate(() => S.commits.length), 300);
  const { height } = await page.evaluate(() => ({ height: graphWrap().clientHeight }));
  let widest = 0;
  for (let top = 0; top < 300 * 36; top += height - 36) {
    const rows = (await drawnSubjects(page, 0, top)).filter((row) => row.start !== null);
    assert.ok(rows.length >= 10, `scrolled to ${top}: rows drawn`);
    assert.ok(roomOf(rows) >= firstRoom, `scrolled to ${top}: the messages have ${roomOf(rows)} px, ${firstRoom} on the first page`);
    assert.ok(charsOf(rows) >= firstChars - 2, `scrolled to ${top}: ${charsOf(rows)} characters shown, ${firstChars} on the first page`);
    const graph = await drawnGraph(page, top);
    for (const node of graph.nodes) {
      assert.ok(node.x + node.radius + 1 <= graph.boundary, `scrolled to ${top}: row ${node.row}'s node is cut at ${graph.boundary}`);
    }
    widest = Math.max(widest, await page.evaluate(() => (graphPlacement.slots ? graphPlacement.slots.size : 0)));
  }
  assert.ok(widest >= 70, `every branch's lane in view somewhere (${widest})`);
  await ui.closePage(page);
});
