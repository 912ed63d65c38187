// Terminal panel: one command at a time, run to completion in the panel's folder.
"use strict";

const TERM = { cwd: null, history: [], histIdx: -1, busy: false };
const TERM_SCROLLBACK_LIMIT = 5000;
const NO_FOLDER_MESSAGE = "No repository loaded — open a repository first.";

// ---- Folder changes ----

const DRIVE_ROOT = /^[A-Za-z]:[\\/]/;

function isWindowsFolder(folder) {
  return DRIVE_ROOT.test(folder) || folder.startsWith("\\\\") || folder.startsWith("//");
}

function unquote(text) {
  if (text.length >= 2) {
    const first = text[0];
    if ((first === '"' || first === "'") && text[text.length - 1] === first) return text.slice(1, -1);
  }
  return text;
}

// The folder a `cd` argument leads to from `folder`; `repo` is the active repository, or null.
function resolveCd(folder, argument, repo = S.repo) {
  const windows = isWindowsFolder(folder);
  let arg = String(argument == null ? "" : argument).trim();
  if (windows) arg = arg.replace(/^\/d(\s+|$)/i, "").trim();
  arg = unquote(arg);
  if (arg === "" || arg === "~") return repo || folder;

  const absolute = DRIVE_ROOT.test(arg) || arg.startsWith("\\\\") || (windows && arg.startsWith("//")) || arg.startsWith("/");
  let path = arg;
  if (!absolute) {
    const base = folder.replace(/[\\/]+$/, "");
    const separator = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
    path = base + separator + arg;
  }

  const network = path.startsWith("\\\\") || (windows && path.startsWith("//"));
  const rootDepth = network ? 2 : /^[A-Za-z]:[\\/]/.test(path) ? 1 : 0;
  const kept = [];
  path.split(/[\\/]+/).forEach((part, index) => {
    if (part === "" && index === 0) {
      kept.push(part);
    } else if (part === "" || part === ".") {
      // dropped
    } else if (part === "..") {
      const named = kept.filter((p) => p !== "").length;
      if (named > rootDepth) kept.pop();
    } else {
      kept.push(part);
    }
  });

  if (network) return "\\\\" + kept.filter((p) => p !== "").join("\\");
  const joined = kept.join("/");
  if (joined === "") return "/";
  if (/^[A-Za-z]:$/.test(joined)) return joined + "/";
  return joined;
}

// ---- Scrollback ----

function termCwd() {
  return TERM.cwd || S.repo || null;
}

function termScroll() {
  return document.getElementById("terminal-scroll");
}

function trimTerminalScrollback(scroll) {
  while (scroll.children.length > TERM_SCROLLBACK_LIMIT) scroll.firstElementChild.remove();
  scroll.scrollTop = scroll.scrollHeight;
}

// The lines of an output text as shown: no trailing line breaks, at most 5,000 with the notice.
function terminalOutputLines(text) {
  if (!text) return { notice: null, lines: [] };
  let lines = String(text).replace(/\r\n/g, "\n").replace(/\n+$/, "").split("\n");
  let notice = null;
  if (lines.length >= TERM_SCROLLBACK_LIMIT) {
    lines = lines.slice(lines.length - (TERM_SCROLLBACK_LIMIT - 1));
    notice = "[earlier output omitted; showing the last " + lines.length + " lines]";
  }
  return { notice, lines };
}

function termLine(text, className) {
  const line = document.createElement("div");
  line.className = className ? "term-line " + className : "term-line";
  line.textContent = text === "" ? " " : text;
  return line;
}

function termOut(text, className) {
  const scroll = termScroll();
  if (!scroll || !text) return;
  const { notice, lines } = terminalOutputLines(text);
  const fragment = document.createDocumentFragment();
  if (notice) fragment.appendChild(termLine(notice, "term-truncated"));
  for (const line of lines) fragment.appendChild(termLine(line, className));
  scroll.appendChild(fragment);
  trimTerminalScrollback(scroll);
}

function termAppend(html) {
  const scroll = termScroll();
  if (!scroll) return;
  scroll.insertAdjacentHTML("beforeend", html);
  trimTerminalScrollback(scroll);
}

function termEcho(folder, cmd) {
  termAppend('<div class="term-line"><span class="term-prompt">' + esc(folder) + ' &gt;</span> <span class="term-cmd">' +
    esc(cmd) + "</span></div>");
}

// ---- Panel ----

function updateTerminalCwdLabel() {
  const folder = termCwd();
  set("terminal-cwd-label", folder || "no repository");
  set("terminal-prompt-label", (folder || "~") + " >");
}

function resetTerminalCwd() {
  TERM.cwd = S.repo || null;
  updateTerminalCwdLabel();
}

function toggleTerminal(force) {
  const panel = document.getElementById("terminal-panel");
  if (!panel) return;
  const show = typeof force === "boolean" ? force : panel.classList.contains("hidden");
  panel.classList.toggle("hidden", !show);
  const button = document.getElementById("btn-terminal");
  if (button) button.classList.toggle("active", show);
  try {
    localStorage.setItem("terminal-open", show ? "true" : "false");
  } catch (error) {
    console.error("Could not store the terminal state:", error);
  }
  if (show) {
    updateTerminalCwdLabel();
    const input = document.getElementById("terminal-input");
    if (input) input.focus();
  }
}

const CD_LINE = /^(?:cd|chdir)(?:\s+([\s\S]*))?$/i;

async function runTerminalCommand(line) {
  const cmd = String(line == null ? "" : line).trim();
  if (!cmd || TERM.busy) return;
  TERM.history.push(line);
  TERM.histIdx = TERM.history.length;

  const folder = termCwd();
  if (!folder) {
    termEcho("~", cmd);
    termOut(NO_FOLDER_MESSAGE, "term-stderr");
    return;
  }
  termEcho(folder, cmd);

  const cd = CD_LINE.exec(cmd);
  if (cd) {
    TERM.cwd = resolveCd(folder, cd[1] || "", S.repo || null);
    updateTerminalCwdLabel();
    return;
  }

  TERM.busy = true;
  try {
    const args = { command: cmd, cwd: folder };
    if (S.repo) args.expectedRepo = S.repo;
    const output = await invoke("run_in_terminal", args);
    termOut(output.stdout);
    termOut(output.stderr, "term-stderr");
    if (output.code !== 0) termOut("[process exited with code " + output.code + "]", "term-exit");
  } catch (error) {
    termOut(errorText(error), "term-stderr");
  } finally {
    TERM.busy = false;
  }
}

function onTerminalKeydown(event) {
  const input = event.currentTarget;
  if (event.key === "Enter") {
    const line = input.value;
    input.value = "";
    runTerminalCommand(line);
  } else if (event.key === "ArrowUp") {
    event.preventDefault();
    if (TERM.histIdx > 0) {
      TERM.histIdx -= 1;
      input.value = TERM.history[TERM.histIdx];
    }
  } else if (event.key === "ArrowDown") {
    event.preventDefault();
    if (TERM.histIdx < TERM.history.length - 1) {
      TERM.histIdx += 1;
      input.value = TERM.history[TERM.histIdx];
    } else {
      TERM.histIdx = TERM.history.length;
      input.value = "";
    }
  }
}

function setupTerminal() {
  const panel = document.getElementById("terminal-panel");
  const input = document.getElementById("terminal-input");
  if (!panel || !input) return;
  resetTerminalCwd();
  input.addEventListener("keydown", onTerminalKeydown);
  const bind = (id, action) => {
    const button = document.getElementById(id);
    if (button) button.addEventListener("click", action);
  };
  bind("btn-terminal-close", () => toggleTerminal(false));
  bind("btn-terminal-external", () => openTerminal());
  bind("btn-terminal-clear", () => {
    const scroll = termScroll();
    if (scroll) scroll.replaceChildren();
  });
  let open = null;
  try {
    open = localStorage.getItem("terminal-open");
  } catch (error) {
    open = null;
  }
  if (open === "true") toggleTerminal(true);
}

document.addEventListener("DOMContentLoaded", setupTerminal);
