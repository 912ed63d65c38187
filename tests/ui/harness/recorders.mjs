// Page-side recorders for the browser tests: toasts shown, and calls of page functions (the
// original still runs when it exists).

export async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const original = window.toast;
    window.toast = (message, isError = false) => {
      window.__toasts.push({ message: String(message), isError: Boolean(isError) });
      return original(message, isError);
    };
  });
}

export const toastsOf = (page) => page.evaluate(() => window.__toasts.slice());

// Records each call of the named page functions in `window.__calls` as [name, ...args].
export async function recordCalls(page, names) {
  await page.evaluate((list) => {
    window.__calls = [];
    for (const name of list) {
      const original = window[name];
      window[name] = (...args) => {
        window.__calls.push([name, ...args]);
        return typeof original === 'function' ? original(...args) : Promise.resolve();
      };
    }
  }, names);
}

// Records the views the file-change handler reloads (each through `runPageLoader`), not the calls
// those loaders make of each other.
export async function recordPageLoads(page) {
  await page.evaluate(() => {
    window.__calls = [];
    const original = window.runPageLoader;
    window.runPageLoader = (name, ...args) => {
      window.__calls.push([name, ...args]);
      return original(name, ...args);
    };
  });
}

export const callsOf = (page) => page.evaluate(() => window.__calls.slice());

export const clearCalls = (page) => page.evaluate(() => { window.__calls = []; });

// Delivers a back-end event to the page as the host would.
export const deliver = (page, event, payload) =>
  page.evaluate(([name, value]) => window.__tolvDeliver(name, value), [event, payload]);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
