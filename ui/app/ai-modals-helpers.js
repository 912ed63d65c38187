// Status-bar messages and progress, relative times, panel toggles, the modal layer and the
// New Tab page.
"use strict";

// ---- Status bar (the page's toasts) ----

const TOAST_DURATION_MS = 3500;
let toastResetTimer = null;

function toast(msg, isError = false) {
  const message = document.getElementById("sb-message");
  if (!message) return;
  message.textContent = typeof msg === "string" ? msg : String(msg);
  message.classList.toggle("sb-err", Boolean(isError));
  if (toastResetTimer !== null) clearTimeout(toastResetTimer);
  toastResetTimer = setTimeout(() => {
    toastResetTimer = null;
    message.textContent = "Ready";
    message.classList.remove("sb-err");
  }, TOAST_DURATION_MS);
}

function progress(msg) {
  const message = document.getElementById("sb-message");
  const bar = document.getElementById("sb-progress");
  if (message) message.classList.add("hidden");
  if (!bar) return;
  bar.classList.remove("hidden", "determinate");
  const fill = document.getElementById("sb-progress-fill");
  if (fill) fill.style.width = "";
  set("sb-progress-text", msg);
}

function hideProgress() {
  const message = document.getElementById("sb-message");
  const bar = document.getElementById("sb-progress");
  if (message) message.classList.remove("hidden");
  if (!bar) return;
  bar.classList.add("hidden");
  bar.classList.remove("determinate");
}

// ---- Relative times ----

const MINUTE_S = 60;
const HOUR_S = 3600;
const DAY_S = 86400;
const WEEK_S = 604800;
const MONTH_S = 2592000;
const YEAR_S = 31536000;

// Relative time of a Unix time in seconds.
function relTime(ts) {
  const d = Date.now() / 1000 - ts;
  const count = (size, one, unit) => {
    const n = Math.floor(d / size);
    return n === 1 ? one : n + " " + unit + " ago";
  };
  if (d < MINUTE_S) return "just now";
  if (d < HOUR_S) return count(MINUTE_S, "a minute ago", "minutes");
  if (d < DAY_S) return count(HOUR_S, "an hour ago", "hours");
  if (d < WEEK_S) return count(DAY_S, "yesterday", "days");
  if (d < MONTH_S) return count(WEEK_S, "a week ago", "weeks");
  if (d < YEAR_S) return count(MONTH_S, "a month ago", "months");
  return new Date(ts * 1000).toLocaleDateString();
}

// ---- Panel toggles ----

function storeFlag(key, value) {
  try {
    localStorage.setItem(key, value ? "true" : "false");
  } catch (error) {
    console.error("Could not store " + key + ":", error);
  }
}

function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}

function sidebarIconsFor(panelId) {
  return Array.from(document.querySelectorAll(".sidebar-icon[data-panel]")).filter(
    (icon) => icon.dataset.panel === panelId,
  );
}

function toggleSidebar() {
  const sidebar = document.getElementById("left-sidebar");
  if (!sidebar) return;
  const collapsed = sidebar.classList.toggle("collapsed");
  storeFlag("sidebar-collapsed", collapsed);
}

// Applies a restored state at once, without the transitions meant for the user's own toggling.
function withoutTransitions(elements, apply) {
  const present = elements.filter(Boolean);
  for (const element of present) element.style.transition = "none";
  apply();
  for (const element of present) {
    void element.offsetWidth;
    element.style.transition = "";
  }
}

function initSidebarState() {
  const sidebar = document.getElementById("left-sidebar");
  if (sidebar && readStored("sidebar-collapsed") === "true") {
    withoutTransitions([sidebar, document.getElementById("btn-toggle-sidebar")], () => sidebar.classList.add("collapsed"));
  }
  for (const icon of document.querySelectorAll(".sidebar-icon[data-panel]")) {
    const section = document.getElementById(icon.dataset.panel);
    icon.classList.toggle("active", Boolean(section) && !section.classList.contains("collapsed"));
  }
}

function toggleAI() {
  const panel = document.getElementById("ai-panel");
  if (!panel) return;
  const collapsed = panel.classList.toggle("collapsed");
  const button = document.getElementById("btn-toggle-ai");
  if (button) button.classList.toggle("active", !collapsed);
  storeFlag("ai-panel-collapsed", collapsed);
}

function initAIPanelState() {
  const panel = document.getElementById("ai-panel");
  const button = document.getElementById("btn-toggle-ai");
  const collapsed = readStored("ai-panel-collapsed") === "true";
  if (panel) withoutTransitions([panel], () => panel.classList.toggle("collapsed", collapsed));
  if (button) button.classList.toggle("active", !collapsed);
}

// A click on a sidebar section header folds or unfolds it, unless it lands on a header action.
function onPanelHeaderClick(event, header) {
  if (event.target instanceof Element && event.target.closest(".panel-hdr-actions")) return;
  const section = document.getElementById(header.dataset.panel);
  if (!section) return;
  const collapsed = section.classList.toggle("collapsed");
  for (const icon of sidebarIconsFor(header.dataset.panel)) icon.classList.toggle("active", !collapsed);
}

// A rail icon expands the sidebar and its section, and becomes the only active icon.
function onSidebarIconClick(icon) {
  const sidebar = document.getElementById("left-sidebar");
  if (sidebar && sidebar.classList.contains("collapsed")) {
    sidebar.classList.remove("collapsed");
    storeFlag("sidebar-collapsed", false);
  }
  const section = document.getElementById(icon.dataset.panel);
  if (section) {
    section.classList.remove("collapsed");
    section.scrollIntoView({ behavior: "smooth", block: "nearest" });
  }
  for (const other of document.querySelectorAll(".sidebar-icon[data-panel]")) {
    other.classList.toggle("active", other === icon);
  }
}

// ---- Modals ----

function showModal(id) {
  const overlay = document.getElementById("modal-overlay");
  if (overlay) overlay.classList.add("show");
  for (const modal of document.querySelectorAll(".modal")) modal.classList.remove("open");
  const modal = document.getElementById(id);
  if (!modal) return;
  modal.classList.add("open");
  setTimeout(() => {
    const input = modal.querySelector("input");
    if (input) input.focus();
  }, 50);
}

function closeModals() {
  const stash = document.getElementById("modal-stash");
  if (stash && stash.classList.contains("open") && typeof settleStashPrompt === "function") {
    settleStashPrompt(null);
  }
  const overlay = document.getElementById("modal-overlay");
  if (overlay) overlay.classList.remove("show");
  for (const modal of document.querySelectorAll(".modal")) modal.classList.remove("open");
}

// ---- New Tab page ----

// Whether a recent-list entry's text (name and path) matches the search text.
function repoEntryMatches(entryText, query) {
  return String(entryText).toLowerCase().includes(String(query).toLowerCase());
}

function setupNewTabPage() {
  const list = document.getElementById("repo-dropdown-list");
  if (list) {
    list.addEventListener("click", (event) => {
      const item = event.target instanceof Element ? event.target.closest(".tb-repo-item") : null;
      if (!item || !list.contains(item) || !item.dataset.path) return;
      const nameEl = item.querySelector(".tb-repo-name");
      openRepo(item.dataset.path, nameEl ? nameEl.textContent : undefined, false);
    });
  }
  const search = document.getElementById("nt-search");
  if (search) {
    search.addEventListener("input", () => {
      const query = search.value;
      for (const item of document.querySelectorAll("#repo-dropdown-list .tb-repo-item")) {
        item.style.display = repoEntryMatches(item.textContent, query) ? "flex" : "none";
      }
    });
  }
}

// ---- Clone progress ----

// The status-bar text and fill of one "clone-progress" payload.
function cloneProgressView(payload) {
  const data = payload || {};
  if (data.error != null) return { determinate: false, width: "", text: "Clone failed: " + data.error };
  const received = Number(data.received) || 0;
  const total = Number(data.total) || 0;
  if (total > 0) {
    const percent = Math.min(100, Math.round((received / total) * 100));
    return { determinate: true, width: percent + "%", text: "Cloning… " + percent + "% (" + received + "/" + total + ")" };
  }
  return { determinate: false, width: "", text: "Cloning… " + received + " objects" };
}

function showCloneProgress(payload) {
  const message = document.getElementById("sb-message");
  const bar = document.getElementById("sb-progress");
  const fill = document.getElementById("sb-progress-fill");
  const text = document.getElementById("sb-progress-text");
  if (!bar || !fill || !text) return;
  const view = cloneProgressView(payload);
  if (message) message.classList.add("hidden");
  bar.classList.remove("hidden");
  bar.classList.toggle("determinate", view.determinate);
  fill.style.width = view.width;
  text.textContent = view.text;
}

function setupCloneProgressListener() {
  listen("clone-progress", (event) => showCloneProgress(event ? event.payload : null)).catch((error) =>
    console.error("Could not listen for clone progress:", error),
  );
}

document.addEventListener("DOMContentLoaded", setupCloneProgressListener);
