// Switching between the main area's views.
"use strict";

function setMainView(view) {
  const main = document.getElementById("main-content");
  if (!main) return;
  main.dataset.view = view;
  if (view !== "newtab") onLeaveNewTab();
  if (view === "graph" && typeof renderGraph === "function") renderGraph();
}

function backToGraphView() {
  setMainView("graph");
  S.selectedCommit = null;
  S.selectedConflictFile = null;
}
