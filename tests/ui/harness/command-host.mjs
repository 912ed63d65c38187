// A real `tolv-host` behind the page's command call: one JSON request per line in, answers and
// events out. Every request is recorded so tests can see exactly what the page sent.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

import { hostBin } from './paths.mjs';

// Runs the host in a D-Bus session of its own with a fresh unlocked keyring, so that what it signs
// in to never reaches the shared test keyring (the host ends the session when it exits).
const ownKeyringScript =
  'eval "$(printf tolv-test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null; exec "$0"';

export class CommandHost {
  // `env` is added on top of the test's environment (HOME, XDG folders and so on). With
  // `ownKeyring`, `env` must name a fresh XDG_RUNTIME_DIR for the keyring's sockets.
  constructor(env, { ownKeyring = false } = {}) {
    this.sent = [];
    this.pending = new Map();
    this.holds = [];
    this.eventHandlers = new Set();
    this.nextId = 1;
    this.stderr = '';
    const [program, args] = ownKeyring ? ['dbus-run-session', ['--', 'sh', '-c', ownKeyringScript, hostBin]] : [hostBin, []];
    this.child = spawn(program, args, {
      env: { ...process.env, TOLV_CONFIG_FILE: '', TOLV_AI_URL: 'http://127.0.0.1:9', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.#receive(line));
  }

  #receive(line) {
    const message = JSON.parse(line);
    if (Object.hasOwn(message, 'event')) {
      for (const handler of this.eventHandlers) handler(message.event, message.payload);
      return;
    }
    const waiting = this.pending.get(message.id);
    if (!waiting) return;
    this.pending.delete(message.id);
    waiting(message);
  }

  // The answer line's object: {id, ok} or {id, error}.
  request(cmd, args = {}) {
    const id = this.nextId++;
    this.sent.push({ cmd, args });
    const answered = new Promise((resolve) => this.pending.set(id, resolve));
    this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    const at = this.holds.findIndex((hold) => hold.cmd === cmd && hold.match(args));
    if (at < 0) return answered;
    const [hold] = this.holds.splice(at, 1);
    return hold.take(answered);
  }

  // Holds back the answer to the next request of `cmd` whose arguments pass `match`: the host
  // works on it at once, but its answer reaches the caller only after `release()`, so a later
  // request can be answered first. `answered` resolves once the host has answered it.
  holdAnswer(cmd, match = () => true) {
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let reached;
    const answered = new Promise((resolve) => { reached = resolve; });
    this.holds.push({
      cmd,
      match,
      take: async (answer) => {
        const value = await answer;
        reached(value);
        await released;
        return value;
      },
    });
    return { release, answered };
  }

  // The command's value, or a rejection with the back end's message.
  async invoke(cmd, args = {}) {
    const answer = await this.request(cmd, args);
    if (Object.hasOwn(answer, 'error')) throw new Error(answer.error);
    return answer.ok;
  }

  onEvent(handler) {
    this.eventHandlers.add(handler);
    return () => this.eventHandlers.delete(handler);
  }

  // What the page sent for `cmd`, oldest first.
  sentArgs(cmd) {
    return this.sent.filter((request) => request.cmd === cmd).map((request) => request.args);
  }

  async stop() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }
}
