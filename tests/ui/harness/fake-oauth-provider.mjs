// A hosting provider's token and user endpoints on 127.0.0.1 ("/token", "/user"), recording what
// they receive. The command host is pointed at it with TOLV_HOST_OAUTH_PROVIDER.
//
//   const provider = await FakeOAuthProvider.start({ user: { id: 42, login: 'octo', name: 'Octo Cat' } });
//   ui = await UiSession.start({ env: { TOLV_HOST_OAUTH_PROVIDER: provider.url, GITHUB_CLIENT_ID: 'client-1' }, ownKeyring: true });
import http from 'node:http';

export class FakeOAuthProvider {
  static async start({ user }) {
    const provider = new FakeOAuthProvider(user);
    await new Promise((resolve) => provider.server.listen(0, '127.0.0.1', resolve));
    return provider;
  }

  constructor(user) {
    this.user = user;
    this.tokenRequests = [];
    this.userRequests = [];
    this.server = http.createServer((request, response) => this.#answer(request, response));
  }

  get url() {
    return `http://127.0.0.1:${this.server.address().port}`;
  }

  #answer(request, response) {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const reply = (status, value) => response.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
      if (request.method === 'POST' && request.url === '/token') {
        this.tokenRequests.push(Object.fromEntries(new URLSearchParams(body)));
        reply(200, { access_token: 'access-1', token_type: 'bearer' });
      } else if (request.method === 'GET' && request.url === '/user') {
        this.userRequests.push({ authorization: request.headers.authorization });
        reply(200, this.user);
      } else {
        reply(404, { message: 'Not Found' });
      }
    });
  }

  close() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}
