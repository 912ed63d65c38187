// The window's page interface script, injected at document start with a binding transport in
// place of the window's message handler: `invoke` goes to the real command host, `open` and
// `window.close` are recorded, and host events are delivered to the page's listeners.
import fs from 'node:fs';

import { pageInterfaceScript } from './paths.mjs';

// The same address rule as the window's link opener.
const openableLink = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;

const transport = `
if (window.top === window) {
  Object.defineProperty(window, 'webkit', {
    value: { messageHandlers: { tolv: { postMessage: (message) => window.__tolvTransport(message) } } },
  });
}
`;

export function pageInterfaceInitScript() {
  return transport + '\n' + fs.readFileSync(pageInterfaceScript, 'utf8');
}

// Answers the page's messages as the window's page channel does, as the text of an answer object.
export function makeTransport(host, record) {
  return async (_source, message) => {
    if (message.kind === 'invoke') {
      const answer = await host.request(message.cmd, message.args);
      return JSON.stringify(Object.hasOwn(answer, 'error') ? { error: answer.error } : { ok: answer.ok });
    }
    if (message.kind === 'open') {
      if (!openableLink.test(message.url)) return JSON.stringify({ error: 'Not allowed to open url ' + message.url });
      record.opened.push(message.url);
      return JSON.stringify({ ok: null });
    }
    if (message.kind === 'close') {
      record.closed += 1;
      return JSON.stringify({ ok: null });
    }
    return JSON.stringify({ error: 'Unknown message' });
  };
}
