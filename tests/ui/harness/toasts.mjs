// Records every status-bar message a page shows, so that a test reads the last one even when the
// status bar has already gone back to "Ready".
export async function recordToasts(page) {
  await page.evaluate(() => {
    if (window.shownToasts) return;
    window.shownToasts = [];
    const show = window.toast;
    window.toast = (message, isError) => {
      window.shownToasts.push(String(message));
      return show(message, isError);
    };
  });
}

export const lastToast = (page) => page.evaluate(() => window.shownToasts.at(-1) ?? null);

export const toastCount = (page) => page.evaluate(() => window.shownToasts.length);
