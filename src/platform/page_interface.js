// The window's page interface, run in the top document before any page script.
//
// It gives the page one frozen object, window.__TOLV__:
//   invoke(command, args)  -> Promise of the command's JSON value; rejects with the back end's
//                             message string ("Command X not found" for a name it does not know)
//   listen(event, handler) -> a function that removes the handler again; the handler is called
//                             with { event, payload } for every back-end event of that name
//   open(url)              -> Promise; hands an http, https, mailto or tel address to the
//                             desktop's default handler, rejects for anything else
//   window.close()         -> Promise; closes the main window, which ends the application
//
// A test browser defines an object of the same shape under the same name before the page's
// scripts run, so page code takes these from window.__TOLV__ and does not care where it runs.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolv;
  if (!channel || window.__TOLV__) return;

  const send = (message) =>
    channel.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
      return answer.ok;
    });

  const listeners = new Map();

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (value) => handler(value);
    listeners.get(name).add(entry);
    return () => {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(entry);
    };
  };

  // Called by the shell with each back-end event.
  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const api = Object.freeze({
    invoke: (command, args) => send({ kind: "invoke", cmd: String(command), args: args == null ? {} : args }),
    listen,
    open: (url) => send({ kind: "open", url: String(url) }),
    window: Object.freeze({ close: () => send({ kind: "close" }) }),
  });

  Object.defineProperty(window, "__TOLV__", { value: api, enumerable: true });
  Object.defineProperty(window, "__tolvDeliver", { value: deliver });

  // The window's marker key, sent behind the keys typed before a click (platform/input_order.h),
  // is no key for the page: its handlers never see it, and the page leaves it untaken.
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Unidentified" && event.code === "Unidentified") event.stopImmediatePropagation();
    },
    true,
  );

  // A desktop window has no browser menu (platform/navigation_guard.cpp), and the page refuses it
  // itself: WebKit keeps a right button's release from the page while it waits on the menu the
  // window refuses, and the page's next left press would come as a second button held.
  window.addEventListener("contextmenu", (event) => {
    if (event.isTrusted) event.preventDefault();
  });

  // Links meant for a new window go to the desktop's default handler instead.
  const external = /^(https?:|mailto:|tel:)/i;
  document.addEventListener(
    "click",
    (click) => {
      const link = click.target instanceof Element ? click.target.closest("a") : null;
      if (!link || link.target !== "_blank" || !external.test(link.href)) return;
      click.preventDefault();
      api.open(link.href).catch((error) => console.error(error));
    },
    true,
  );
})();
