// A loopback fake of the AI back end's completion service, served by the session's own AI server
// (the one the command host is pointed at): the health check answers 200, and each chat completion
// is answered by the next queued reply. Every completion request body is recorded.
//
//   const ai = serveFakeAi(ui.aiServer);
//   ai.reply({ content: '{"summary": "fix: x"}', model: 'model-a' });   // or { raw: 'not json' }
//   ai.hold();  // the next completion waits until ai.release() is called
export function serveFakeAi(server) {
  const fake = {
    requests: [],
    replies: [],
    held: null,
    reply(answer) {
      fake.replies.push(answer);
    },
    // Keeps the next completion waiting; resolves once that request has arrived.
    hold() {
      let arrived;
      const arrival = new Promise((resolve) => (arrived = resolve));
      let release;
      const released = new Promise((resolve) => (release = resolve));
      fake.held = { arrived, released };
      fake.release = release;
      return arrival;
    },
  };
  server.removeAllListeners('request');
  server.on('request', (request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', async () => {
      if (request.method === 'GET' && request.url === '/health') {
        response.writeHead(200, { 'Content-Type': 'application/json' }).end('{"status":"ok"}');
        return;
      }
      if (request.method !== 'POST' || request.url !== '/v1/chat/completions') {
        response.writeHead(404).end();
        return;
      }
      fake.requests.push(JSON.parse(body));
      if (fake.held) {
        const { arrived, released } = fake.held;
        fake.held = null;
        arrived();
        await released;
      }
      const answer = fake.replies.shift() ?? { content: '' };
      const headers = { 'Content-Type': 'application/json' };
      if (answer.model) headers['x-litellm-model-id'] = answer.model;
      const text = answer.raw ?? JSON.stringify({ choices: [{ message: { role: 'assistant', content: answer.content } }] });
      response.writeHead(200, headers).end(text);
    });
  });
  return fake;
}
