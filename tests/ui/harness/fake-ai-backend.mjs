// A local AI back end on 127.0.0.1 for the page's AI tests: it answers its health check, and each
// chat-completions request with the next queued reply, recording every request body.
//
//   const ai = await FakeAiBackend.start();
//   ui = await UiSession.start({ aiUrl: ai.url });
//   ai.queue(streamedReply(['Hel', 'lo']), wholeReply('Done'));
//   const arrived = ai.hold();  // the next completion waits until ai.release()
import http from 'node:http';

// A whole chat-completions answer whose message says `content`.
export function wholeReply(content, { modelId } = {}) {
  return { body: { choices: [{ index: 0, message: { role: 'assistant', content } }] }, modelId };
}

// An agent reply that asks for tool calls, each [name, arguments object].
export function toolCallsReply(calls, { modelId } = {}) {
  const toolCalls = calls.map(([name, args], index) => ({
    id: `call-${index + 1}`,
    type: 'function',
    function: { name, arguments: JSON.stringify(args) },
  }));
  return { body: { choices: [{ index: 0, message: { role: 'assistant', content: null, tool_calls: toolCalls } }] }, modelId };
}

// A streamed answer: one event per piece, then "[DONE]".
export function streamedReply(pieces, { modelId } = {}) {
  return { stream: pieces, modelId };
}

// A 200 answer whose body is `text` as it stands, JSON or not.
export function rawReply(text) {
  return { raw: text };
}

// A refusal with this status.
export function failedReply(status, text = 'refused') {
  return { status, text };
}

export class FakeAiBackend {
  static async start() {
    const backend = new FakeAiBackend();
    await new Promise((resolve) => backend.server.listen(0, '127.0.0.1', resolve));
    return backend;
  }

  #held = null;
  #release = () => {};

  constructor() {
    this.replies = [];
    this.requests = [];
    this.server = http.createServer((request, response) => this.#answer(request, response));
  }

  get url() {
    return `http://127.0.0.1:${this.server.address().port}`;
  }

  // Replies for the next completion requests, in order; without one a request gets a 500.
  queue(...replies) {
    this.replies.push(...replies);
  }

  // Keeps the next completion request waiting until release(); resolves once that request has arrived.
  hold() {
    const held = {};
    const arrival = new Promise((resolve) => (held.arrived = resolve));
    held.released = new Promise((resolve) => (this.#release = resolve));
    this.#held = held;
    return arrival;
  }

  release() {
    this.#release();
  }

  #answer(request, response) {
    if (request.method === 'GET' && request.url === '/health') {
      response.writeHead(200, { 'Content-Type': 'application/json' }).end('{"status":"ok"}');
      return;
    }
    if (request.method !== 'POST' || request.url !== '/v1/chat/completions') {
      response.writeHead(404).end();
      return;
    }
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (body += chunk));
    request.on('end', async () => {
      this.requests.push(JSON.parse(body));
      const held = this.#held;
      this.#held = null;
      if (held) {
        held.arrived();
        await held.released;
      }
      this.#reply(response, this.replies.shift() ?? failedReply(500, 'no reply queued'));
    });
  }

  #reply(response, reply) {
    const headers = reply.modelId ? { 'x-litellm-model-id': reply.modelId } : {};
    if (reply.stream) {
      response.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream' });
      for (const piece of reply.stream) {
        response.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\r\n\r\n`);
      }
      response.end('data: [DONE]\r\n\r\n');
      return;
    }
    if (reply.raw !== undefined) {
      response.writeHead(200, { ...headers, 'Content-Type': 'application/json' }).end(reply.raw);
      return;
    }
    if (reply.body) {
      response.writeHead(200, { ...headers, 'Content-Type': 'application/json' }).end(JSON.stringify(reply.body));
      return;
    }
    response.writeHead(reply.status, { ...headers, 'Content-Type': 'text/plain' }).end(reply.text);
  }

  close() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}
