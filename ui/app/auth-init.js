// Page start-up: the page-wide error listeners, the wait for the sign-in state and the one-time
// application set-up.
"use strict";

// ==== Hosting sign-in ====

const AUTH_POLL_INTERVAL_MS = 2000;
const AUTH_MAX_POLL_ATTEMPTS = 60;
const AUTH_SUCCESS_CLOSE_DELAY_MS = 1500;
const AUTH_PANELS = {
  login: { id: "auth-login-panel" },
  loading: { id: "auth-loading-panel" },
  success: { id: "auth-success-panel", message: "auth-success-message" },
  error: { id: "auth-error-panel", message: "auth-error-message" },
};

function authErrorText(error, fallback) {
  if (error && typeof error === "object" && error.message) return error.message;
  if (error) return String(error);
  return fallback;
}

function authWelcomeText(user) {
  return "Welcome, " + ((user && (user.name || user.username)) || "User") + "!";
}

// Places the avatar only for an https address; anything else leaves the container as it is.
function placeAuthAvatar(containerId, url, alt) {
  const container = document.getElementById(containerId);
  if (!container) return;
  let parsed;
  try {
    parsed = new URL(String(url));
  } catch {
    return;
  }
  if (parsed.protocol !== "https:") return;
  const image = document.createElement("img");
  image.src = parsed.href;
  image.alt = alt || "";
  container.replaceChildren(image);
}

const Auth = {
  authenticated: false,
  localMode: false,
  provider: null,
  user: null,
  pollInterval: null,

  async init() {
    try {
      this.localMode = localStorage.getItem("tolv-local-mode") === "yes";
    } catch {
      this.localMode = false;
    }
    // Local mode is in effect from here: the overlay goes at once, not once the back end has
    // answered, so that the window is usable (and a click lands where it was aimed) meanwhile.
    if (this.localMode) this.updateUI();
    await this.checkAuth();
    try {
      const session = await invoke("customer_session_status");
      if (session && (session.state === "signed_in" || session.state === "renewing")) {
        this.localMode = true;
        this.updateUI();
      }
    } catch {
      // Without the account service the hosting sign-in decides alone.
    }
    setupAuthEventListeners();
    try {
      const providers = await invoke("get_auth_providers");
      for (const entry of providers || []) {
        const button = document.querySelector(`.auth-provider-btn[data-provider="${CSS.escape(String(entry.id))}"]`);
        if (!button) continue;
        button.disabled = entry.configured === false;
        button.title = entry.configured === false
          ? "Git-provider sign-in is not configured. Continue with local Git or sign in to TOLV AI."
          : "";
      }
    } catch (error) {
      console.error("Provider configuration check failed:", error);
    }
  },

  async checkAuth() {
    try {
      const status = await invoke("get_auth_status");
      this.authenticated = Boolean(status && status.authenticated);
      this.provider = status ? status.provider || null : null;
      this.user = status ? status.user || null : null;
      this.updateUI();
      return this.authenticated;
    } catch (error) {
      console.error("Auth check failed:", error);
      this.authenticated = false;
      this.updateUI();
      return false;
    }
  },

  updateUI() {
    const overlay = document.getElementById("auth-overlay");
    if (!overlay) return;
    if (this.authenticated || this.localMode) {
      overlay.classList.add("hidden");
      this.updateUserDisplay();
    } else {
      overlay.classList.remove("hidden");
      this.switchPanel("login");
    }
  },

  switchPanel(panel, message) {
    for (const [name, info] of Object.entries(AUTH_PANELS)) {
      const element = document.getElementById(info.id);
      if (element) element.classList.toggle("hidden", name !== panel);
    }
    const info = AUTH_PANELS[panel];
    if (message !== undefined && info && info.message) set(info.message, message);
  },

  updateUserDisplay() {
    const user = this.user;
    if (!user) return;
    const fullName = user.name || user.username;
    const providerName = this.provider || "unknown";
    placeAuthAvatar("tb-user-avatar", user.avatar_url, user.username);
    set("tb-user-name", user.username || "");
    placeAuthAvatar("oauth-avatar", user.avatar_url, user.username);
    set("oauth-display-fullname", fullName || "");
    set("oauth-display-username", "@" + (user.username || ""));
    set("oauth-display-email", user.email || "");
    set("oauth-provider", "Connected via " + providerName);
    const provider = document.getElementById("oauth-provider");
    if (provider) provider.dataset.provider = providerName.toLowerCase();
    const nameInput = document.getElementById("profile-name-input");
    const emailInput = document.getElementById("profile-email-input");
    if (nameInput) nameInput.value = fullName || "";
    if (emailInput) emailInput.value = user.email || "";
  },

  async startLogin(provider) {
    this.switchPanel("loading");
    try {
      const answer = await invoke("start_oauth_login", { provider });
      await openExternalUrl(answer.url);
      this.pollForAuthCompletion();
    } catch (error) {
      console.error("OAuth start failed:", error);
      this.switchPanel("error", authErrorText(error, "Failed to start authentication"));
    }
  },

  stopPolling() {
    if (this.pollInterval !== null) clearInterval(this.pollInterval);
    this.pollInterval = null;
  },

  pollForAuthCompletion() {
    this.stopPolling();
    let attempts = 0;
    const timer = setInterval(async () => {
      attempts++;
      try {
        const status = await invoke("get_auth_status");
        if (status && status.authenticated) {
          clearInterval(timer);
          if (this.pollInterval === timer) this.pollInterval = null;
          this.authenticated = true;
          this.provider = status.provider || null;
          this.user = status.user || null;
          this.switchPanel("success", authWelcomeText(this.user));
          setTimeout(() => this.updateUI(), AUTH_SUCCESS_CLOSE_DELAY_MS);
        } else if (attempts >= AUTH_MAX_POLL_ATTEMPTS) {
          clearInterval(timer);
          if (this.pollInterval === timer) this.pollInterval = null;
          this.switchPanel("error", "Authentication timed out. Please try again.");
        }
      } catch (error) {
        console.error("Poll error:", error);
      }
    }, AUTH_POLL_INTERVAL_MS);
    this.pollInterval = timer;
  },

  async completeLogin(code, state) {
    this.switchPanel("loading");
    try {
      const status = await invoke("complete_oauth_login", { code, stateToken: state });
      this.authenticated = Boolean(status && status.authenticated);
      this.provider = status ? status.provider || null : null;
      this.user = status ? status.user || null : null;
      if (this.authenticated) {
        this.switchPanel("success", authWelcomeText(this.user));
        setTimeout(() => this.updateUI(), AUTH_SUCCESS_CLOSE_DELAY_MS);
      } else {
        this.switchPanel("error", "Authentication was not completed");
      }
    } catch (error) {
      console.error("OAuth completion failed:", error);
      this.switchPanel("error", authErrorText(error, "Failed to complete authentication"));
    }
  },

  async logout() {
    try {
      await invoke("logout");
    } catch (error) {
      console.error("Logout failed:", error);
      window.alert("Failed to log out: " + errorText(error));
      return;
    }
    this.authenticated = false;
    this.provider = null;
    this.user = null;
    this.clearUserDisplay();
    this.updateUI();
  },

  clearUserDisplay() {
    for (const id of ["tb-user-avatar", "oauth-avatar"]) {
      const container = document.getElementById(id);
      if (!container) continue;
      const image = document.createElement("img");
      image.src = "./icons/status/avatar.svg";
      image.alt = "Avatar";
      image.dataset.inline = "";
      container.replaceChildren(image);
      initInlineIcons(container);
    }
    for (const id of ["tb-user-name", "oauth-display-fullname", "oauth-display-username", "oauth-display-email", "oauth-provider"]) {
      set(id, "...");
    }
    const provider = document.getElementById("oauth-provider");
    if (provider) provider.removeAttribute("data-provider");
    AvatarCache.clear();
    renderGraph();
  },

  cancelLogin() {
    this.stopPolling();
    this.switchPanel("login");
  },

  async runDiagnostics() {
    try {
      const answer = await invoke("get_auth_diagnostics");
      window.alert(authDiagnosticsText(answer));
      return answer;
    } catch (error) {
      console.error("Diagnostics failed:", error);
      window.alert("Failed to run diagnostics: " + errorText(error));
      return undefined;
    }
  },
};

function authDiagnosticsText(answer) {
  const yesNo = (flag) => (flag ? "\u2705 Yes" : "\u274c No");
  const setMark = (flag) => (flag ? "\u2705 Set" : "\u274c Not set");
  const lines = ["=== OAuth Configuration Diagnostics ===", "", "Environment file: " + (answer.env_file_found ? "Found" : "NOT FOUND")];
  if (answer.env_file_path) lines.push("Path: " + answer.env_file_path);
  lines.push("");
  const section = (title, info, detailed) => {
    const entry = info || {};
    lines.push(title, "  Configured: " + yesNo(entry.configured), "  Client ID: " + setMark(entry.client_id_set));
    if (detailed && entry.client_id_preview) lines.push("  ID Preview: " + entry.client_id_preview);
    lines.push("  Client Secret: " + setMark(entry.client_secret_set));
    if (detailed && entry.error) lines.push("  Error: " + entry.error);
  };
  section("GitHub:", answer.github, true);
  lines.push("");
  section("GitLab:", answer.gitlab, false);
  lines.push("");
  section("Bitbucket:", answer.bitbucket, false);
  return lines.map((line) => line + "\n").join("");
}

function setupAuthEventListeners() {
  for (const button of document.querySelectorAll(".auth-provider-btn")) {
    button.addEventListener("click", () => {
      if (button.dataset.provider) Auth.startLogin(button.dataset.provider);
    });
  }
  const bind = (id, handler) => {
    const element = document.getElementById(id);
    if (element) element.addEventListener("click", handler);
  };
  bind("auth-local-btn", () => {
    Auth.cancelLogin();
    Auth.localMode = true;
    try {
      localStorage.setItem("tolv-local-mode", "yes");
    } catch {
      // Local mode still holds for this page run.
    }
    Auth.updateUI();
  });
  bind("auth-tolv-btn", () => {
    Auth.localMode = true;
    Auth.updateUI();
    const signIn = document.getElementById("menu-tolv-sign-in");
    if (signIn) signIn.click();
  });
  // "Try Again" goes back to the provider choice.
  bind("auth-retry-btn", () => Auth.switchPanel("login"));
  bind("auth-diagnostics-btn", () => Auth.runDiagnostics());
  bind("auth-cancel-btn", () => Auth.cancelLogin());
  bind("auth-continue-btn", () => Auth.updateUI());
  checkOAuthCallback();
}

function checkOAuthCallback() {
  const params = new URLSearchParams(window.location.search);
  const code = params.get("code");
  const state = params.get("state");
  if (!code || !state) return;
  Auth.completeLogin(code, state);
  window.history.replaceState(null, document.title, window.location.pathname);
}

// ==== End of hosting sign-in ====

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
    await Auth.init();
  } catch (error) {
    console.error("Error during init:", error);
  }
  await setupApp();
});

// Whether the user has pressed a key or a mouse button since the page started.
let userActedWhileStarting = false;
for (const type of ["keydown", "pointerdown"]) {
  window.addEventListener(type, (event) => {
    if (event.isTrusted) userActedWhileStarting = true;
  }, true);
}

// The tabs take clicks before this runs: a repository opened, or being opened, from one meanwhile
// keeps the view it has. Once the user has clicked or typed, the focus stays where that put it:
// keys typed while the page started go on into the field clicked, or nowhere, never into the
// New Tab's search.
function initView() {
  if (S.repoInitializationSequence > 0) return;
  openNewRepoTab({ takeFocus: !userActedWhileStarting });
  renderGraph();
}

const AI_STATUS_INTERVAL_MS = 30000;

async function setupApp() {
  if (window.appInitialized) return;
  window.appInitialized = true;
  await initInlineIcons();
  setupCanvas();
  setupEventListeners();
  setupChangesPanel();
  initView();
  loadSavedRepos();
  loadStashList();
  checkAIStatus();
  setInterval(checkAIStatus, AI_STATUS_INTERVAL_MS);
}
