// Status-bar messages and progress, relative times, panel toggles, the modal layer and the
// New Tab page.
"use strict";

// ---- Status bar (the page's toasts) ----
// A message for the status bar, or a failure (`isError`) for the lasting notice. Either is the
// next report of the user's work, so it takes the place of the notice shown before.

const TOAST_DURATION_MS = 3500;
let toastResetTimer = null;

function toast(msg, isError = false) {
  if (isError) {
    showFailureNotice(msg);
    return;
  }
  dismissFailureNotice();
  const message = document.getElementById("sb-message");
  if (!message) return;
  message.textContent = typeof msg === "string" ? msg : String(msg);
  if (toastResetTimer !== null) clearTimeout(toastResetTimer);
  toastResetTimer = setTimeout(() => {
    toastResetTimer = null;
    message.textContent = "Ready";
  }, TOAST_DURATION_MS);
}

// An action under way: the status bar shows it, and the failure of the one before is let go.
function progress(msg) {
  dismissFailureNotice();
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
  if (typeof closeAllMenus === "function") closeAllMenus();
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
  if (stash && stash.classList.contains("open")) {
    settleStashPrompt(null);
  }
  settlePageQuestion(false);
  const overlay = document.getElementById("modal-overlay");
  if (overlay) overlay.classList.remove("show");
  for (const modal of document.querySelectorAll(".modal")) modal.classList.remove("open");
}

// ---- Questions asked in the page's own dialog ----

let pendingPageQuestion = null;

// Answers the open question at most once.
function settlePageQuestion(answer) {
  const resolve = pendingPageQuestion;
  pendingPageQuestion = null;
  if (resolve) resolve(answer);
}

// Asks in the page's confirmation dialog; resolves true for the accepting button, false for
// Cancel, the close button, a click beside the dialog or Escape.
function askInPage({ title, message, acceptLabel }) {
  settlePageQuestion(false);
  set("confirm-title", title);
  set("confirm-message", message);
  const accept = document.getElementById("btn-confirm-accept");
  if (!accept) return Promise.resolve(false);
  accept.textContent = acceptLabel;
  accept.onclick = () => {
    settlePageQuestion(true);
    closeModals();
  };
  return new Promise((resolve) => {
    pendingPageQuestion = resolve;
    showModal("modal-confirm");
    const cancel = document.getElementById("btn-confirm-cancel");
    if (cancel) setTimeout(() => cancel.focus(), 60);
  });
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
// ---- AI panel: chat and agent turns, conversations per repository, recent chats, availability ----

const AI_HISTORY_KEY = "tolv-ai-history";
const AI_MAX_HISTORY = 20;
const AI_CONVERSATION_MAX_MESSAGES = 12;
const AI_CONVERSATION_MAX_BYTES = 40000;
const AI_GENERAL_CONVERSATION = "general";
const AI_ICON = "./icons/status/ai.svg";
const USER_ICON = "./icons/status/avatar.svg";

// Messages {role, content} per repository path ("general" without one); kept for the page's life.
const AIConversations = new Map();

const AIStream = { active: false, typingId: null, buffer: "", bubble: null };

function aiConversationKey(repo) {
  return repo ? repo : AI_GENERAL_CONVERSATION;
}

function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

// Cuts a conversation from the front to at most 12 messages and 40,000 bytes of JSON (never
// below one message), then to start at a user message.
function trimAIHistory(messages) {
  const history = messages.slice();
  while (
    history.length > AI_CONVERSATION_MAX_MESSAGES ||
    (history.length > 1 && utf8Length(JSON.stringify(history)) > AI_CONVERSATION_MAX_BYTES)
  ) {
    history.shift();
  }
  while (history.length > 1 && history[0].role !== "user") history.shift();
  return history;
}

// The assistant message shown for a failed request.
function aiFailureText(error) {
  const text = errorText(error);
  if (text.includes("Sign in") || text.includes("session expired")) return text + ". Use Help → Sign in to TOLV AI.";
  return "AI request failed: " + text;
}

// The markup of a message: escaped, then bold, italics, code blocks, inline code and line breaks.
function renderAIMarkdown(text) {
  return esc(text)
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/\*(.+?)\*/g, "<em>$1</em>")
    .replace(/```\w*\n([\s\S]*?)```/g, "<pre><code>$1</code></pre>")
    .replace(/`([^`]+)`/g, "<code>$1</code>")
    .replace(/\n/g, "<br>");
}

function aiAvatarHTML(role) {
  return '<div class="ai-msg-avatar"><img src="' + (role === "user" ? USER_ICON : AI_ICON) + '" data-inline alt=""></div>';
}

function scrollAIMessagesToEnd() {
  const list = document.getElementById("ai-msgs");
  if (list) list.scrollTop = list.scrollHeight;
}

function appendAIElement(html) {
  const list = document.getElementById("ai-msgs");
  if (!list) return null;
  const holder = document.createElement("div");
  holder.innerHTML = html;
  const element = holder.firstElementChild;
  list.appendChild(element);
  initInlineIcons(element);
  scrollAIMessagesToEnd();
  return element;
}

function appendAIMessage(role, text) {
  const kind = role === "user" ? "user" : "assistant";
  return appendAIElement(
    '<div class="ai-msg ' + kind + '">' + aiAvatarHTML(kind) +
    '<div class="ai-msg-body">' + renderAIMarkdown(text) + "</div></div>",
  );
}

function removeAIWelcome() {
  const welcome = document.querySelector("#ai-msgs .ai-welcome");
  if (welcome) welcome.remove();
}

// ---- The answer being streamed ----

function startAIStream() {
  const typingId = "typing-" + Date.now();
  const typing = appendAIElement(
    '<div class="ai-msg assistant" id="' + typingId + '">' + aiAvatarHTML("assistant") +
    '<div class="ai-bubble"><div class="typing-dots"><span></span><span></span><span></span></div></div></div>',
  );
  AIStream.active = true;
  AIStream.typingId = typing ? typingId : null;
  AIStream.buffer = "";
  AIStream.bubble = null;
}

function resetAIStream() {
  AIStream.active = false;
  AIStream.typingId = null;
  AIStream.buffer = "";
  AIStream.bubble = null;
}

function removeAITyping() {
  const typing = AIStream.typingId ? document.getElementById(AIStream.typingId) : null;
  if (typing) typing.remove();
  return Boolean(typing);
}

// The answer bubble, made in place of the typing indicator on first need.
function ensureAIBubble() {
  if (AIStream.bubble) return AIStream.bubble;
  removeAITyping();
  AIStream.typingId = null;
  const message = appendAIElement(
    '<div class="ai-msg assistant">' + aiAvatarHTML("assistant") +
    '<div class="ai-bubble"><div class="ai-answer"></div><span class="ai-cursor">▍</span>' +
    '<div class="ai-model-indicator hidden"></div></div></div>',
  );
  AIStream.bubble = message ? message.querySelector(".ai-bubble") : null;
  return AIStream.bubble;
}

function renderAIStream() {
  const bubble = ensureAIBubble();
  if (!bubble) return;
  const answer = bubble.querySelector(".ai-answer");
  if (answer) answer.innerHTML = renderAIMarkdown(AIStream.buffer);
  scrollAIMessagesToEnd();
}

function finishAIStream() {
  if (AIStream.bubble) {
    const cursor = AIStream.bubble.querySelector(".ai-cursor");
    if (cursor) cursor.remove();
  } else if (removeAITyping()) {
    appendAIMessage("assistant", "No response from the AI backend.");
  }
  resetAIStream();
}

function stopAIStream() {
  removeAITyping();
  if (AIStream.bubble) {
    const cursor = AIStream.bubble.querySelector(".ai-cursor");
    if (cursor) cursor.remove();
  }
  resetAIStream();
}

function onAIChatChunk(event) {
  if (!AIStream.active) return;
  AIStream.buffer += event.payload == null ? "" : String(event.payload);
  renderAIStream();
}

function onAIChatDone() {
  if (!AIStream.active) return;
  finishAIStream();
}

function onAIChatModel(event) {
  if (!AIStream.active) return;
  const modelId = event.payload == null ? "" : String(event.payload);
  if (!modelId) return;
  const bubble = ensureAIBubble();
  const indicator = bubble ? bubble.querySelector(".ai-model-indicator") : null;
  if (!indicator) return;
  indicator.textContent = "Answered by " + modelId;
  indicator.classList.toggle("cloud", modelId.toLowerCase().includes("claude"));
  indicator.classList.remove("hidden");
}

function onAIToolStatus(event) {
  if (!AIStream.active) return;
  const status = event.payload || {};
  set("ai-tolv-session", status.tool + " · " + status.state);
}

// ---- Sending ----

async function sendAI() {
  const input = document.getElementById("ai-input");
  if (!input || S.aiTyping) return;
  const message = input.value.trim();
  if (!message) return;
  const mode = document.getElementById("ai-mode");
  const agent = Boolean(mode) && mode.value === "agent";
  const repo = S.repo;
  if (agent && !repo) {
    toast("Open a repository to use local agent tools", true);
    return;
  }
  const key = aiConversationKey(repo);
  const history = trimAIHistory([...(AIConversations.get(key) || []), { role: "user", content: message }]);
  removeAIWelcome();
  input.value = "";
  appendAIMessage("user", message);
  S.aiTyping = true;
  startAIStream();
  try {
    const args = { message, history };
    if (repo) args.expectedRepo = repo;
    const answer = await invoke(agent ? "agent_chat" : "stream_chat", args);
    const text = answer == null ? "" : String(answer);
    AIConversations.set(key, [...history, { role: "assistant", content: text }]);
    if (AIStream.active) {
      AIStream.buffer = text;
      renderAIStream();
      finishAIStream();
    }
  } catch (error) {
    stopAIStream();
    appendAIMessage("assistant", aiFailureText(error));
  } finally {
    S.aiTyping = false;
  }
}

// ---- New chat, clear, suggestions and recent chats ----

function readAIHistory() {
  try {
    const parsed = JSON.parse(localStorage.getItem(AI_HISTORY_KEY) || "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter((item) => item && typeof item.title === "string" && typeof item.timestamp === "string" &&
        !Number.isNaN(Date.parse(item.timestamp)))
      .slice(0, AI_MAX_HISTORY);
  } catch (error) {
    console.error("Could not read recent chats:", error);
    return [];
  }
}

function saveAIHistoryItem(title) {
  const now = new Date();
  const items = [{ id: now.getTime(), title, timestamp: now.toISOString() }, ...readAIHistory()].slice(0, AI_MAX_HISTORY);
  try {
    localStorage.setItem(AI_HISTORY_KEY, JSON.stringify(items));
  } catch (error) {
    console.error("Could not save recent chats:", error);
  }
  renderAIHistory();
}

function renderAIHistory() {
  const list = document.getElementById("ai-history-list");
  if (!list) return;
  const items = readAIHistory();
  if (items.length === 0) {
    list.innerHTML = '<div class="empty-sm">No chat history</div>';
    return;
  }
  list.innerHTML = items
    .map((item) => {
      const date = new Date(item.timestamp).toLocaleDateString(undefined, { month: "short", day: "numeric" });
      return '<div class="ai-history-item"><img src="./icons/status/message.svg" data-inline alt="">' +
        '<span class="ai-history-title">' + esc(item.title) + '</span><span class="ai-history-date">' +
        esc(date) + "</span></div>";
    })
    .join("");
  initInlineIcons(list);
}

function toggleAIHistory() {
  const section = document.getElementById("ai-history");
  if (section) section.classList.toggle("collapsed");
}

// The recent-chat title of a chat: its first user message cut to 30 characters.
function aiChatTitle(firstUserText, now = new Date()) {
  if (typeof firstUserText !== "string") return "Chat " + now.toLocaleTimeString();
  return firstUserText.slice(0, 30) + "...";
}

const AI_WELCOME_HTML =
  '<div class="ai-welcome"><img class="ai-welcome-icon" src="' + AI_ICON + '" alt="">' +
  "<h3>Tolv Assistant</h3><p>How can I help you today?</p><div class=\"ai-suggestions\">" +
  [["Explain this codebase", "Explain this codebase"], ["Suggest commit message", "Suggest commit message"],
    ["Review my changes", "Review my changes"], ["Find bugs in", "Find bugs in..."]]
    .map(([prompt, label]) => '<button type="button" class="ai-suggestion" data-prompt="' + escAttr(prompt) + '">' +
      esc(label) + "</button>")
    .join("") +
  "</div></div>";

function newAIChat() {
  if (S.aiTyping) {
    toast("Wait for the current AI request before starting a new chat", true);
    return;
  }
  AIConversations.delete(aiConversationKey(S.repo));
  const list = document.getElementById("ai-msgs");
  if (list) {
    const messages = list.querySelectorAll(".ai-msg");
    if (messages.length > 1) {
      const firstUser = list.querySelector(".ai-msg.user .ai-msg-body");
      saveAIHistoryItem(aiChatTitle(firstUser ? firstUser.textContent : null));
    }
    list.innerHTML = AI_WELCOME_HTML;
    attachSuggestionHandlers();
  }
  toast("New chat started");
}

function clearAI() {
  const list = document.getElementById("ai-msgs");
  const hasMessages = Boolean(list) && list.querySelector(".ai-msg") !== null;
  if (hasMessages && !window.confirm("Clear current chat?")) return;
  newAIChat();
}

function attachSuggestionHandlers() {
  for (const button of document.querySelectorAll("#ai-msgs .ai-suggestion")) {
    button.addEventListener("click", () => {
      const input = document.getElementById("ai-input");
      if (!input) return;
      input.value = button.dataset.prompt || "";
      input.focus();
    });
  }
}

// ---- Availability ----

function aiSignedIn(session) {
  return Boolean(session) && (session.state === "signed_in" || session.state === "renewing");
}

function aiStatusText(available, session) {
  if (available) return "TOLV connected";
  if (aiSignedIn(session)) return "TOLV unavailable · Retry";
  return "Sign in or create a TOLV account";
}

function setupAIListeners() {
  const subscribe = (name, handler) =>
    listen(name, handler).catch((error) => console.error("Could not listen to " + name + ":", error));
  subscribe("ai-chat-chunk", onAIChatChunk);
  subscribe("ai-chat-done", onAIChatDone);
  subscribe("ai-chat-model", onAIChatModel);
  subscribe("ai-tool-status", onAIToolStatus);
}

document.addEventListener("DOMContentLoaded", setupAIListeners);
