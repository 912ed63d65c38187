// Repositories with a shaped history for the graph, branch and history panel tests.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { git } from './repos.mjs';

// A repository on main with `count` commits "Commit 1" … "Commit N", each adding one file,
// made in one go with fast-import.
export function linearRepo(folder, count, { message = (n) => `Commit ${n}` } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q', '-b', 'main');
  let stream = '';
  for (let n = 1; n <= count; n++) {
    const text = `line ${n}\n`;
    const when = 1768471200 + n * 60;
    const subject = message(n);
    stream += 'commit refs/heads/main\n';
    stream += `author Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `committer Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `data ${Buffer.byteLength(subject)}\n${subject}\n`;
    stream += `M 100644 inline file-${n}.txt\ndata ${Buffer.byteLength(text)}\n${text}\n`;
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: folder, input: stream });
  git(folder, 'checkout', '-q', '-f', 'main');
  return folder;
}

// Writes the files and commits them with `message`; answers the new commit's id.
export function commitFiles(folder, message, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
  git(folder, 'add', '-A');
  git(folder, 'commit', '-q', '-m', message);
  return git(folder, 'rev-parse', 'HEAD');
}

export const headOf = (folder) => git(folder, 'rev-parse', 'HEAD');

// A repository whose history has `count` topic branches, each forked from one base commit and
// merged into main one by one: the graph needs count + 1 lanes. `subject(n)` names topic n's commit.
export function manyLanesRepo(folder, count, { subject = (n) => `Add topic ${n}` } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q', '-b', 'main');
  let stream = '';
  let when = 1768471200;
  const commit = (ref, mark, message, file, extra = '') => {
    when += 60;
    stream += `commit ${ref}\nmark :${mark}\n`;
    stream += `author Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `committer Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `data ${Buffer.byteLength(message)}\n${message}\n${extra}`;
    stream += `M 100644 inline ${file}\ndata ${Buffer.byteLength(message) + 1}\n${message}\n\n`;
  };
  commit('refs/heads/main', 1, 'Initial commit', 'README.md');
  for (let n = 1; n <= count; n++) commit(`refs/heads/topic-${n}`, 1 + n, subject(n), `topic-${n}.txt`, 'from :1\n');
  for (let n = 1; n <= count; n++) {
    commit('refs/heads/main', 1 + count + n, `Merge branch 'topic-${n}'`, 'merges.txt', `merge :${1 + n}\n`);
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: folder, input: stream });
  git(folder, 'checkout', '-q', '-f', 'main');
  return folder;
}

// A repository whose main has `mainCommits` commits and `topics` branches forked from it, each of
// two commits newer than all of main's: the first page of the graph holds every topic and main's
// newest commits, each topic in a lane of its own waiting for its fork point, most of which only a
// later page loads. Topic n forks from main's commit 3n.
export function forkedTopicsRepo(folder, { topics = 30, mainCommits = 120 } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q', '-b', 'main');
  let stream = '';
  let when = 1768471200;
  const commit = (ref, mark, message, file, from) => {
    when += 60;
    stream += `commit ${ref}\nmark :${mark}\n`;
    stream += `author Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `committer Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `data ${Buffer.byteLength(message)}\n${message}\n${from ? `from :${from}\n` : ''}`;
    stream += `M 100644 inline ${file}\ndata ${Buffer.byteLength(message) + 1}\n${message}\n\n`;
  };
  for (let n = 1; n <= mainCommits; n++) commit('refs/heads/main', n, `Main ${n}`, 'main.txt', n > 1 ? n - 1 : 0);
  for (let n = 1; n <= topics; n++) {
    commit(`refs/heads/topic-${n}`, 1000 + 2 * n, `Start topic ${n}`, `topic-${n}.txt`, 3 * n);
    commit(`refs/heads/topic-${n}`, 1001 + 2 * n, `Finish topic ${n}`, `topic-${n}.txt`, 1000 + 2 * n);
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: folder, input: stream });
  git(folder, 'checkout', '-q', '-f', 'main');
  return folder;
}

// A repository whose main has `mainCommits` commits and `branches` long-lived branches: branch k
// forks from main's commit k, has one commit of its own halfway, and is merged into main at main's
// commit `mainCommits - 12 - 2k`. Newest first, the graph's lanes grow from one at the top by one
// a merge (every third row or so) until every branch is open, and they stay open down to the
// forks: its third page of 100 rows has every branch in view. `subject(n)` names main's commit n.
export function longLivedBranchesRepo(folder, { branches = 70, mainCommits = 400, subject = (n) => `Main ${n}` } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q', '-b', 'main');
  const mergeAt = (k) => mainCommits - 12 - 2 * k;
  const events = [];
  for (let n = 1; n <= mainCommits; n++) events.push({ time: n * 10, main: n });
  for (let k = 1; k <= branches; k++) events.push({ time: Math.round((k + mergeAt(k)) / 2) * 10 + 5, branch: k });
  events.sort((a, b) => a.time - b.time);
  const mergedAt = new Map();
  for (let k = 1; k <= branches; k++) mergedAt.set(mergeAt(k), k);
  let stream = '';
  const header = (ref, mark, time, message) => {
    const when = 1768471200 + time;
    stream += `commit ${ref}\nmark :${mark}\n`;
    stream += `author Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `committer Ada Tester <ada@example.invalid> ${when} +0000\n`;
    stream += `data ${Buffer.byteLength(message)}\n${message}\n`;
  };
  for (const event of events) {
    if (event.main) {
      const n = event.main;
      const merged = mergedAt.get(n);
      header('refs/heads/main', n, event.time, merged ? `Merge branch 'long-${merged}'` : subject(n));
      if (merged) stream += `merge :${100000 + merged}\n`;
      stream += `M 100644 inline main.txt\ndata ${String(n).length + 1}\n${n}\n\n`;
    } else {
      const k = event.branch;
      header(`refs/heads/long-${k}`, 100000 + k, event.time, subject(1000 + k));
      stream += `from :${k}\nM 100644 inline long-${k}.txt\ndata ${String(k).length + 1}\n${k}\n\n`;
    }
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: folder, input: stream });
  git(folder, 'checkout', '-q', '-f', 'main');
  return folder;
}
