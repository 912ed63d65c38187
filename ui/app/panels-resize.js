// Dragging the sidebar, the changes panel and the terminal to new sizes, kept across restarts.
"use strict";

const SIDEBAR_SIZE = { min: 160, max: 480 };
const CHANGES_SIZE = { min: 260, max: 600 };
const TERMINAL_MIN = 120;
const TERMINAL_MAX_SHARE = 0.7;

function clampPanelSize(size, min, max) {
  return Math.min(max, Math.max(min, size));
}

// Panel size for the pointer at `position`; `invert` for panels that grow away from their handle.
function draggedPanelSize(startSize, startPosition, position, invert, min, max) {
  const delta = invert ? startPosition - position : position - startPosition;
  return clampPanelSize(startSize + delta, min, max);
}

// A stored size read as a decimal integer, or null when it is missing or outside the limits.
function storedPanelSize(text, min, max) {
  const size = parseInt(text, 10);
  return Number.isInteger(size) && size >= min && size <= max ? size : null;
}

function terminalMaxHeight() {
  return Math.floor(window.innerHeight * TERMINAL_MAX_SHARE);
}

function applyPanelSize(panel, size, vertical, cssVar) {
  if (vertical) {
    panel.style.height = size + "px";
  } else {
    panel.style.width = size + "px";
    panel.style.flex = "0 0 " + size + "px";
  }
  if (cssVar) document.documentElement.style.setProperty(cssVar, size + "px");
}

// What a pointer event does to a boundary's drag: "start" (a press of the primary button on the
// handle), "end" (its release, or a move that no longer holds the button: a release the page
// never heard of) or "move". Other buttons start no drag: a right press opens a menu, after which
// WebKit may hand the page no release at all, and a drag left running keeps every element from
// the pointer (wheel steps included).
function boundaryDragStep(event, dragging) {
  if (!dragging) return event.type === "mousedown" && event.button === 0 ? "start" : null;
  if (event.type === "mouseup") return event.button === 0 ? "end" : null;
  if (event.type === "mousemove") return (event.buttons & 1) === 0 ? "end" : "move";
  return null;
}

// Follows a drag of `handle` begun by `down`: `onMove` for each move, `onEnd` once, with the
// event that ended it.
function followBoundaryDrag(handle, down, cursor, onMove, onEnd) {
  down.preventDefault();
  handle.classList.add("resizing");
  document.body.classList.add("resizing");
  document.body.style.cursor = cursor;
  const follow = (event) => {
    const step = boundaryDragStep(event, true);
    if (step === "move") onMove(event);
    if (step !== "end") return;
    document.removeEventListener("mousemove", follow);
    document.removeEventListener("mouseup", follow);
    handle.classList.remove("resizing");
    document.body.classList.remove("resizing");
    document.body.style.cursor = "";
    onEnd(event);
  };
  document.addEventListener("mousemove", follow);
  document.addEventListener("mouseup", follow);
}

function attachResizer(handleId, opts) {
  const handle = document.getElementById(handleId);
  const panel = document.getElementById(opts.targetId);
  if (!handle || !panel) return;
  handle.addEventListener("mousedown", (down) => {
    if (boundaryDragStep(down, false) !== "start") return;
    const startPosition = opts.vertical ? down.clientY : down.clientX;
    const box = panel.getBoundingClientRect();
    const startSize = opts.vertical ? box.height : box.width;
    const sizeAt = (event) =>
      draggedPanelSize(startSize, startPosition, opts.vertical ? event.clientY : event.clientX,
        opts.invert, opts.min, opts.max);
    followBoundaryDrag(handle, down, opts.vertical ? "row-resize" : "col-resize",
      (move) => applyPanelSize(panel, sizeAt(move), opts.vertical, opts.cssVar),
      (up) => {
        const size = sizeAt(up);
        applyPanelSize(panel, size, opts.vertical, opts.cssVar);
        try {
          localStorage.setItem(opts.key, String(Math.round(size)));
        } catch (error) {
          console.error("Failed to persist panel size:", error);
        }
      });
  });
}

// The boundary between the graph's lanes and its messages: dragged, the lanes' column takes the
// new width (drawn at once), kept across restarts.
function attachGraphLanesResizer() {
  const handle = document.getElementById("graph-lanes-resizer");
  if (!handle) return;
  handle.addEventListener("mousedown", (down) => {
    if (boundaryDragStep(down, false) !== "start") return;
    const startWidth = Number.isFinite(graphPlacement.columnX) ? graphPlacement.columnX - GRAPH.OX : GRAPH_LANES_DEFAULT;
    const widthAt = (event) =>
      draggedPanelSize(startWidth, down.clientX, event.clientX, false, GRAPH_LANES_SIZE.min, GRAPH_LANES_SIZE.max);
    followBoundaryDrag(handle, down, "col-resize",
      (move) => {
        S.graphLanesWidth = widthAt(move);
        renderGraph();
      },
      (up) => {
        S.graphLanesWidth = widthAt(up);
        renderGraph();
        try {
          localStorage.setItem("tolv-graph-lanes-width", String(S.graphLanesWidth));
        } catch (error) {
          console.error("Failed to persist panel size:", error);
        }
      });
  });
}

function restorePanelSizes() {
  const read = (key) => {
    try {
      return localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  };
  const sidebar = document.getElementById("left-sidebar");
  const sidebarWidth = storedPanelSize(read("tolv-sidebar-width"), SIDEBAR_SIZE.min, SIDEBAR_SIZE.max);
  if (sidebar && sidebarWidth !== null) {
    sidebar.style.width = sidebarWidth + "px";
    document.documentElement.style.setProperty("--sidebar-w", sidebarWidth + "px");
  }
  const changes = document.getElementById("unified-changes-panel");
  const changesWidth = storedPanelSize(read("tolv-changes-width"), CHANGES_SIZE.min, CHANGES_SIZE.max);
  if (changes && changesWidth !== null) applyPanelSize(changes, changesWidth, false);
  const terminal = document.getElementById("terminal-panel");
  const terminalHeight = storedPanelSize(read("tolv-terminal-height"), TERMINAL_MIN, terminalMaxHeight());
  if (terminal && terminalHeight !== null) applyPanelSize(terminal, terminalHeight, true);
  const lanesWidth = storedPanelSize(read("tolv-graph-lanes-width"), GRAPH_LANES_SIZE.min, GRAPH_LANES_SIZE.max);
  if (lanesWidth !== null) {
    S.graphLanesWidth = lanesWidth;
    renderGraph();
  }
}

function setupPanelResizers() {
  attachResizer("sidebar-resizer", {
    targetId: "left-sidebar", key: "tolv-sidebar-width", vertical: false, invert: false,
    min: SIDEBAR_SIZE.min, max: SIDEBAR_SIZE.max, cssVar: "--sidebar-w",
  });
  attachResizer("changes-resizer", {
    targetId: "unified-changes-panel", key: "tolv-changes-width", vertical: false, invert: true,
    min: CHANGES_SIZE.min, max: CHANGES_SIZE.max,
  });
  attachResizer("terminal-resizer", {
    targetId: "terminal-panel", key: "tolv-terminal-height", vertical: true, invert: true,
    min: TERMINAL_MIN, max: terminalMaxHeight(),
  });
  attachGraphLanesResizer();
  restorePanelSizes();
}

document.addEventListener("DOMContentLoaded", setupPanelResizers);
