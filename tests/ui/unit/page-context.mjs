// Loads page scripts into a fresh VM context with a minimal stand-in for the browser, so that
// their pure functions can be called from Node.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const appDir = fileURLToPath(new URL("../../../ui/app/", import.meta.url));

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
}

// `scripts` are file names under ui/app, loaded in the given order.
export function loadPage(scripts, { tolv = null, storage = {}, confirm = () => true } = {}) {
  const noop = () => {};
  const document = {
    addEventListener: noop,
    getElementById: () => null,
    querySelector: () => null,
    querySelectorAll: () => [],
  };
  const window = { addEventListener: noop, confirm, innerWidth: 1400, innerHeight: 900 };
  if (tolv) window.__TOLV__ = tolv;
  const context = vm.createContext({
    window,
    document,
    localStorage: memoryStorage(storage),
    console: { log: noop, warn: noop, error: noop },
    TextEncoder,
    URL,
    setTimeout,
    clearTimeout,
  });
  for (const name of scripts) {
    vm.runInContext(readFileSync(appDir + name, "utf8"), context, { filename: name });
  }
  return {
    context,
    run: (code) => vm.runInContext(code, context),
    // Calls a page function by name with arguments copied into the page's realm.
    call: (name, ...args) => vm.runInContext(name, context)(...args),
  };
}

// Every script in the document's order, for tests that need the whole page.
export const ALL_SCRIPTS = [
  "core.js", "auth-init.js", "events-panels.js", "views-canvas.js", "repo-branch.js",
  "commits-history.js", "status-staging.js", "submodules.js", "worktrees.js", "diff-enhanced.js",
  "commit-remote.js", "team-repo-ops.js", "repo-details.js", "repository-files.js", "file-search.js",
  "ai-modals-helpers.js", "storage-settings-profile.js", "repo-tabs.js", "menubar.js", "terminal.js",
  "panels-resize.js",
];
