// The title bar's menus and the toolbar's dropdown menus.
"use strict";

const ABOUT_TEXT = "Tolv Studio v1.0.4 — AI-powered Git client";
const DOCUMENTATION_URL = "https://tolv.studio/docs/studio/";
const UPDATE_NOTIFICATION_INTERVAL_MS = 3600000;

function closeMenubarMenus() {
  for (const menu of document.querySelectorAll("#menubar .menu")) menu.classList.remove("open");
}

// Every open menu of the page: the menu bar's, the toolbar's (Pull, Push and Fetch open under the
// pointer, which a dialog or a key may never move away), the diff options and a context menu.
// Escape runs it, and so does every dialog as it opens, so that no menu stays drawn under one.
function closeAllMenus() {
  closeMenubarMenus();
  for (const dropdown of document.querySelectorAll(".tb-dropdown.open")) dropdown.classList.remove("open");
  const options = document.getElementById("diff-options-dropdown");
  if (options) options.classList.remove("show");
  hideContextMenu();
}

function quitApp() {
  try {
    Promise.resolve(tolvShell.window.close()).catch((error) => console.error("Could not close the window:", error));
  } catch (error) {
    window.close();
  }
}

function setupMenubar() {
  const menubar = document.getElementById("menubar");
  if (!menubar) return;
  const menus = Array.from(menubar.querySelectorAll(".menu"));
  for (const menu of menus) {
    const title = menu.querySelector(".menu-btn");
    if (title) {
      title.addEventListener("click", (event) => {
        event.stopPropagation();
        const wasOpen = menu.classList.contains("open");
        closeMenubarMenus();
        if (!wasOpen) menu.classList.add("open");
      });
    }
    menu.addEventListener("mouseenter", () => {
      if (!menus.some((other) => other.classList.contains("open"))) return;
      closeMenubarMenus();
      menu.classList.add("open");
    });
  }
  for (const item of menubar.querySelectorAll(".menu-item")) item.addEventListener("click", closeMenubarMenus);
  document.addEventListener("click", (event) => {
    if (!(event.target instanceof Node) || !menubar.contains(event.target)) closeMenubarMenus();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") closeAllMenus();
  });

  on("menu-new-tab", () => openNewRepoTab());
  on("menu-open-repo", () => openRepoViaPicker());
  on("menu-clone-repo", () => showModal("modal-clone"));
  on("menu-init-repo", () => showModal("modal-init"));
  on("menu-settings", () => showModal("modal-settings"));
  on("menu-quit", quitApp);
  on("menu-new-branch", () => showBranchModal());
  on("menu-new-tag", () => { handleTag(); });
  on("menu-stash", () => { handleStash(); });
  on("menu-pop", () => { stashPop(); });
  on("menu-toggle-sidebar", () => toggleSidebar());
  on("menu-toggle-terminal", () => { toggleTerminal(); });
  on("menu-toggle-ai", () => toggleAI());
  on("menu-refresh", () => { loadCommits(); });
  on("menu-docs", () => openExternalUrl(DOCUMENTATION_URL));
  on("menu-about", () => toast(ABOUT_TEXT));

  startUpdateNotifications();
  setupToolbarActions();
}

// ---- Updates: the Help menu's update entries and the optional daily background check ----

const UPDATE_CHECK_SPACING_MS = 86400000;
const UPDATE_NOTIFICATIONS_KEY = "tolv-update-notifications";
const UPDATE_CHECKED_KEY = "tolv-update-checked";

function readUpdateStorage(key) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}

function writeUpdateStorage(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    console.error("Could not store the update preference:", error);
  }
}

function updateNotificationsOn() {
  return readUpdateStorage(UPDATE_NOTIFICATIONS_KEY) === "yes";
}

function updatePreferenceLabel() {
  if (!document.getElementById("menu-auto-updates")) return;
  set("menu-auto-updates", updateNotificationsOn() ? "Disable update notifications" : "Enable update notifications");
}

// At most one background check a day, and only while notifications are on; failures stay silent.
async function notifyUpdates() {
  if (!updateNotificationsOn()) return;
  const stored = readUpdateStorage(UPDATE_CHECKED_KEY);
  const last = stored ? Number(stored) : 0;
  if (Date.now() - last < UPDATE_CHECK_SPACING_MS) return;
  writeUpdateStorage(UPDATE_CHECKED_KEY, String(Date.now()));
  try {
    const answer = await invoke("check_release_update");
    if (answer && answer.update_available) {
      toast("Verified update " + answer.latest_version + " available. Help \u2192 Download verified update.");
    }
  } catch (error) {
    // A background check never shows an error.
  }
}

function toggleUpdateNotifications() {
  const wasOn = updateNotificationsOn();
  writeUpdateStorage(UPDATE_NOTIFICATIONS_KEY, wasOn ? "no" : "yes");
  updatePreferenceLabel();
  toast(wasOn ? "Update notifications disabled" : "Daily update checks enabled. No installation or telemetry is automatic.");
  notifyUpdates();
}

async function checkUpdatesNow() {
  try {
    const answer = await invoke("check_release_update");
    toast(answer && answer.update_available ? "Verified release " + answer.latest_version + " available" : "No update available");
  } catch (error) {
    toast(errorText(error), true);
  }
}

async function downloadVerifiedUpdate() {
  try {
    toast(await invoke("download_release_update"));
  } catch (error) {
    toast(errorText(error), true);
  }
}

async function sendUpdateHeartbeat() {
  try {
    await invoke("send_update_heartbeat");
    toast("Anonymous heartbeat sent");
  } catch (error) {
    toast(errorText(error), true);
  }
}

function startUpdateNotifications() {
  on("menu-auto-updates", toggleUpdateNotifications);
  on("menu-updates", checkUpdatesNow);
  on("menu-download-update", downloadVerifiedUpdate);
  on("menu-update-heartbeat", sendUpdateHeartbeat);
  updatePreferenceLabel();
  notifyUpdates();
  setInterval(notifyUpdates, UPDATE_NOTIFICATION_INTERVAL_MS);
}

// ---- End of the update entries ----

function setupToolbarActions() {
  const dropdown = document.getElementById("actions-dropdown");
  const button = document.getElementById("btn-actions");
  if (dropdown && button) {
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      dropdown.classList.toggle("open");
    });
    for (const item of dropdown.querySelectorAll(".tb-dropdown-item")) {
      item.addEventListener("click", () => dropdown.classList.remove("open"));
    }
    document.addEventListener("click", (event) => {
      if (!(event.target instanceof Node) || !dropdown.contains(event.target)) dropdown.classList.remove("open");
    });
  }
  on("act-new-branch", () => showBranchModal());
  on("act-new-tag", () => { handleTag(); });
  on("act-stash", () => { handleStash(); });
  on("act-pop", () => { stashPop(); });
  on("act-refresh", () => { loadCommits(); });
  on("btn-search", () => {
    setMainView("graph");
    const search = document.getElementById("history-search");
    if (search) search.focus();
  });
}

// Pull, Push and Fetch open while the pointer is over them.
function setupToolbarDropdowns() {
  const dropdowns = ["pull-dropdown", "push-dropdown", "fetch-dropdown"]
    .map((id) => document.getElementById(id))
    .filter(Boolean);
  for (const dropdown of dropdowns) {
    dropdown.addEventListener("mouseenter", () => {
      for (const other of dropdowns) other.classList.toggle("open", other === dropdown);
    });
    dropdown.addEventListener("mouseleave", () => dropdown.classList.remove("open"));
    dropdown.addEventListener("click", (event) => {
      const item = event.target instanceof Element ? event.target.closest(".tb-dropdown-item") : null;
      if (item) dropdown.classList.remove("open");
    });
  }
}

// ==== Account menu ====

const TOLV_SUPPORT_ADDRESS = "support@tolv.studio";
let customerLoginActive = false;

function makeAccountDialog(label, children) {
  const dialog = document.createElement("dialog");
  dialog.className = "account-dialog";
  dialog.setAttribute("aria-label", label);
  dialog.append(...children);
  document.body.appendChild(dialog);
  closeAllMenus();
  dialog.showModal();
  return dialog;
}

function makeAccountElement(tag, text, className) {
  const element = document.createElement(tag);
  element.textContent = text;
  if (className) element.className = className;
  if (tag === "button") element.type = "button";
  return element;
}

const pageDelay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function customerSignIn() {
  if (customerLoginActive) return;
  customerLoginActive = true;
  const flow = { cancelled: false, dialog: null };
  const cancel = () => {
    flow.cancelled = true;
    invoke("cancel_customer_sign_in").catch(() => {});
  };
  try {
    const prompt = await invoke("start_customer_sign_in");
    const text = makeAccountElement("p", "");
    text.append("Sign in or create your account in the browser, then enter code ",
      makeAccountElement("code", prompt.user_code, "account-user-code"), ". Only approve if this code matches.");
    const open = makeAccountElement("button", "Open sign-in page", "btn-secondary");
    open.addEventListener("click", () => openExternalUrl(prompt.verification_uri));
    const cancelButton = makeAccountElement("button", "Cancel", "btn-secondary");
    cancelButton.addEventListener("click", () => {
      cancel();
      flow.dialog.close();
    });
    flow.dialog = makeAccountDialog("Sign in or create a TOLV account", [makeAccountElement("h3", "Connect to TOLV"), text, open, cancelButton]);
    flow.dialog.addEventListener("cancel", cancel);
    openExternalUrl(prompt.verification_uri);
    const deadline = Date.now() + Number(prompt.expires_in) * 1000;
    let signedIn = false;
    while (!flow.cancelled && Date.now() < deadline) {
      await pageDelay(Number(prompt.interval) * 1000);
      if (flow.cancelled) break;
      const done = await invoke("poll_customer_sign_in");
      if (flow.cancelled) break;
      if (done === true) {
        toast("Signed in to TOLV AI");
        await checkAIStatus();
        signedIn = true;
        break;
      }
    }
    if (!signedIn && !flow.cancelled) toast("Sign-in expired. Try again.", true);
  } catch (error) {
    if (!flow.cancelled) toast(errorText(error), true);
  } finally {
    await invoke("cancel_customer_sign_in").catch(() => {});
    if (flow.dialog) flow.dialog.remove();
    customerLoginActive = false;
  }
}

function accountPlanText(status) {
  if (status.unlimited) {
    return "Public beta: free unlimited access, including cloud fallback and local agent tools. No subscription or manual activation is required.";
  }
  return status.plan + " \u00b7 " + status.status + " \u00b7 " + status.requests_used + " / " + status.monthly_requests +
    " admitted requests in " + status.period + ". Access expires " + new Date(status.expires_at * 1000).toLocaleDateString() +
    ". Failed or cancelled inference counts toward the quota.";
}

async function showAccountPlan() {
  let status;
  try {
    status = await invoke("customer_account_status");
  } catch (error) {
    toast(errorText(error), true);
    return;
  }
  const manage = makeAccountElement("button", "Manage plan with support", "btn-secondary");
  manage.addEventListener("click", () => {
    shellOpen("mailto:" + TOLV_SUPPORT_ADDRESS).catch((error) => toast(errorText(error), true));
  });
  const close = makeAccountElement("button", "Close", "btn-secondary");
  const dialog = makeAccountDialog("TOLV plan and usage", [
    makeAccountElement("h3", "Your TOLV plan"), makeAccountElement("p", accountPlanText(status)), manage, close,
  ]);
  close.addEventListener("click", () => dialog.close());
  dialog.addEventListener("close", () => dialog.remove());
}

async function customerSignOut() {
  S.aiAvailable = false;
  aiStatusGeneration++;
  try {
    await invoke("sign_out_customer");
  } catch (error) {
    toast(errorText(error), true);
    return;
  }
  AIConversations.clear();
  await checkAIStatus();
  toast("Signed out of TOLV on this device");
}

async function onAISessionButton() {
  if (aiSignedIn(S.customerSession)) {
    await checkAIStatus();
    if (S.aiAvailable) document.getElementById("menu-tolv-account")?.click();
    else toast("TOLV is temporarily unavailable. Try again shortly.", true);
    return;
  }
  document.getElementById("menu-tolv-sign-in")?.click();
}

document.addEventListener("DOMContentLoaded", () => {
  const bind = (id, handler) => {
    const element = document.getElementById(id);
    if (element) element.addEventListener("click", handler);
  };
  bind("menu-tolv-sign-in", () => customerSignIn());
  bind("menu-tolv-sign-out", () => customerSignOut());
  bind("menu-tolv-account", () => showAccountPlan());
  bind("ai-tolv-session", () => onAISessionButton());
});

// ==== End of account menu ====
