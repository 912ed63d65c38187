// Serves the front-end folder on 127.0.0.1 the way the window answers its page: exact keys, then
// the key + ".html", the key + "/index.html" and "/index.html"; page documents carry the window's
// Content-Security-Policy header.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { pagePolicyBin } from './paths.mjs';

const mediaTypes = [
  ['.html', 'text/html'],
  ['.css', 'text/css'],
  ['.js', 'text/javascript'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.ico', 'image/vnd.microsoft.icon'],
];

export function mediaTypeFor(key) {
  const found = mediaTypes.find(([extension]) => key.endsWith(extension));
  return found ? found[1] : 'application/octet-stream';
}

// Every file under `root` by its key: "/" and the relative path with "/" separators.
export function assetKeys(root) {
  const keys = new Map();
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) keys.set('/' + path.relative(root, full).split(path.sep).join('/'), full);
    }
  };
  walk(root);
  return keys;
}

// The policy header of each page document, from the build's own generator.
export function pagePolicies(root) {
  return JSON.parse(execFileSync(pagePolicyBin, [root], { encoding: 'utf8' }));
}

export function resolveKey(keys, requestPath) {
  for (const key of [requestPath, requestPath + '.html', requestPath + '/index.html', '/index.html']) {
    if (keys.has(key)) return key;
  }
  return null;
}

export async function startUiServer(root) {
  const keys = assetKeys(root);
  const policies = pagePolicies(root);
  const server = http.createServer((request, response) => {
    let requestPath;
    try {
      requestPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      requestPath = '/';
    }
    const key = resolveKey(keys, requestPath);
    if (!key) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': mediaTypeFor(key), 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policies[key];
    response.writeHead(200, headers);
    response.end(fs.readFileSync(keys.get(key)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    policies,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
