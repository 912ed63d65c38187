// Small real Git repositories with fixed content and dates, made with `git` itself.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const fixedDate = '2026-01-15T10:00:00Z';

export function git(cwd, ...args) {
  return execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: {
      ...process.env,
      GIT_AUTHOR_NAME: 'Ada Tester',
      GIT_AUTHOR_EMAIL: 'ada@example.invalid',
      GIT_COMMITTER_NAME: 'Ada Tester',
      GIT_COMMITTER_EMAIL: 'ada@example.invalid',
      GIT_AUTHOR_DATE: fixedDate,
      GIT_COMMITTER_DATE: fixedDate,
      GIT_CONFIG_NOSYSTEM: '1',
    },
  }).trim();
}

// A repository on branch `branch` with one commit per entry of `commits` ({message, files}).
export function makeRepo(folder, { branch = 'main', commits = [{ message: 'Initial commit', files: { 'README.md': '# Demo\n' } }] } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q', '-b', branch);
  for (const commit of commits) {
    for (const [name, text] of Object.entries(commit.files)) {
      fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      fs.writeFileSync(path.join(folder, name), text);
    }
    git(folder, 'add', '-A');
    git(folder, 'commit', '-q', '-m', commit.message);
  }
  return folder;
}
