import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

test("a dragged panel follows the pointer within its limits", () => {
  const page = loadPage(["core.js", "panels-resize.js"]);
  const cases = [
    // start size, start position, position, invert, min, max -> size
    [200, 300, 350, false, 160, 480, 250],
    [200, 300, 900, false, 160, 480, 480],
    [200, 300, 100, false, 160, 480, 160],
    [300, 800, 700, true, 260, 600, 400],
    [300, 800, 900, true, 260, 600, 260],
    [200, 600, 100, true, 120, 630, 630],
    [200.4, 300, 300, false, 160, 480, 200.4],
  ];
  for (const [size, start, position, invert, min, max, expected] of cases) {
    assert.equal(page.call("draggedPanelSize", size, start, position, invert, min, max), expected);
  }
});

test("a stored size is used only within the limits", () => {
  const page = loadPage(["core.js", "panels-resize.js"]);
  const cases = [
    ["240", 240],
    ["160", 160],
    ["480", 480],
    ["100", null],
    ["500", null],
    ["159", null],
    ["481", null],
    ["", null],
    ["abc", null],
    ["250.5", 250],
    [null, null],
  ];
  for (const [stored, expected] of cases) {
    assert.equal(page.call("storedPanelSize", stored, 160, 480), expected, String(stored));
  }
});

test("a boundary's drag starts on the primary button alone and ends on its release or a move without it", () => {
  const page = loadPage(["core.js", "panels-resize.js"]);
  const cases = [
    // event, dragging -> step
    [{ type: "mousedown", button: 0, buttons: 1 }, false, "start"],
    [{ type: "mousedown", button: 1, buttons: 4 }, false, null],
    [{ type: "mousedown", button: 2, buttons: 2 }, false, null],
    [{ type: "mousemove", button: 0, buttons: 0 }, false, null],
    [{ type: "mouseup", button: 0, buttons: 0 }, false, null],
    [{ type: "mousemove", button: 0, buttons: 1 }, true, "move"],
    [{ type: "mousemove", button: 0, buttons: 3 }, true, "move"],
    [{ type: "mousemove", button: 0, buttons: 0 }, true, "end"],
    [{ type: "mousemove", button: 0, buttons: 2 }, true, "end"],
    [{ type: "mouseup", button: 0, buttons: 0 }, true, "end"],
    [{ type: "mouseup", button: 2, buttons: 1 }, true, null],
    [{ type: "mousedown", button: 2, buttons: 3 }, true, null],
  ];
  for (const [event, dragging, expected] of cases) {
    assert.equal(page.call("boundaryDragStep", event, dragging), expected, JSON.stringify([event, dragging]));
  }
});
