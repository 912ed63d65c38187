// A stand-in on 127.0.0.1 for the maker's account issuer (and managed gateway): scripted replies
// per path, the last one repeating, and the decoded form of every request. The command host is
// pointed at it with TOLV_HOST_ACCOUNT_SERVICE (and TOLV_HOST_MANAGED_GATEWAY).
//
//   const issuer = await FakeAccountIssuer.start();
//   ui = await UiSession.start({ env: { TOLV_HOST_ACCOUNT_SERVICE: issuer.url }, ownKeyring: true });
//   issuer.reply('/oauth/token', { status: 400, body: { error: 'authorization_pending' } }, { body: tokenBody });
import http from 'node:http';

// The issuer's answer to a device-code request.
export function devicePrompt({ userCode = 'WDJB-MJHT', interval = 5, expiresIn = 600 } = {}) {
  return {
    body: {
      device_code: 'device-1',
      user_code: userCode,
      verification_uri: 'https://signin.tolv.studio/activate',
      interval,
      expires_in: expiresIn,
    },
  };
}

// A successful token answer.
export const signedInToken = {
  body: { access_token: 'access-1', token_type: 'Bearer', expires_in: 3600, refresh_token: 'refresh-1' },
};

// An OAuth error answer.
export const oauthError = (error, status = 400) => ({ status, body: { error } });

export class FakeAccountIssuer {
  static async start() {
    const issuer = new FakeAccountIssuer();
    await new Promise((resolve) => issuer.server.listen(0, '127.0.0.1', resolve));
    return issuer;
  }

  constructor() {
    this.replies = new Map();
    this.received = new Map();
    this.server = http.createServer((request, response) => this.#answer(request, response));
  }

  get url() {
    return `http://127.0.0.1:${this.server.address().port}/`;
  }

  // Replies ({status = 200, body}) for `path`, in order; the last one keeps answering.
  reply(path, ...replies) {
    this.replies.set(path, replies);
  }

  // The decoded forms received on `path`, oldest first.
  requests(path) {
    return this.received.get(path) ?? [];
  }

  #answer(request, response) {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const path = new URL(request.url, 'http://issuer').pathname;
      if (!this.received.has(path)) this.received.set(path, []);
      this.received.get(path).push(Object.fromEntries(new URLSearchParams(body)));
      const queued = this.replies.get(path) ?? [];
      const reply = (queued.length > 1 ? queued.shift() : queued[0]) ?? oauthError('not_found', 404);
      response.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply.body ?? {}));
    });
  }

  close() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}
