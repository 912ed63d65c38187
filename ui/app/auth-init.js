// Page start-up: the page-wide error listeners, the wait for the sign-in state and the one-time
// application set-up.
"use strict";

window.addEventListener("error", (event) => {
  console.error("Global error:", event.error || event.message);
});

window.addEventListener("unhandledrejection", (event) => {
  console.error("Unhandled rejection:", event.reason);
});

// The web fonts are optional: without them the font stacks fall back to system fonts.
for (const link of document.querySelectorAll('link[rel="stylesheet"][href*="fonts.googleapis.com"]')) {
  link.addEventListener("error", () => console.warn("Failed to load Google Fonts, using system fonts"));
}

document.addEventListener("DOMContentLoaded", async () => {
  try {
    await initSignIn();
  } catch (error) {
    console.error("Error during init:", error);
  }
  await setupApp();
});

async function initSignIn() {
  if (typeof Auth !== "undefined" && Auth && typeof Auth.init === "function") {
    await Auth.init();
    return;
  }
  // No sign-in page in this build: there is nothing to sign in to, so the overlay must not block the page.
  const overlay = document.getElementById("auth-overlay");
  if (overlay) overlay.classList.add("hidden");
}

function initView() {
  if (!S.repo) openNewRepoTab();
  else setMainView("graph");
  if (typeof renderGraph === "function") renderGraph();
  if (typeof loadStatus === "function") loadStatus();
}

const AI_STATUS_INTERVAL_MS = 30000;

async function setupApp() {
  if (window.appInitialized) return;
  window.appInitialized = true;
  await initInlineIcons();
  if (typeof setupCanvas === "function") setupCanvas();
  setupEventListeners();
  setupChangesPanel();
  initView();
  loadSavedRepos();
  if (typeof loadStashList === "function") loadStashList();
  if (typeof checkAIStatus === "function") {
    checkAIStatus();
    setInterval(checkAIStatus, AI_STATUS_INTERVAL_MS);
  }
}
