'use strict';
// The real program, started headless with its own data folder, save folder and a free port.
const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');

const buildDir = process.env.QUILLET_BUILD_DIR || path.resolve(__dirname, '../../../build-test');
const PROGRAM = path.join(buildDir, 'bin', 'gemini_quillet');
const NATIVE_HOST = path.join(buildDir, 'bin', 'gemini_quillet_nmh');

/** Why the end-to-end tests with the program cannot run here, or '' when they can. */
function programMissing() {
  if (fs.existsSync(PROGRAM) && fs.existsSync(NATIVE_HOST)) return '';
  const why = `${PROGRAM} or ${NATIVE_HOST} is not built`;
  // Under the project's test runner the build must be there; alone, `npm test` skips these.
  if (process.env.QUILLET_BUILD_DIR) throw new Error(why);
  return why;
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * A temporary home for one program: data folder, save folder, port and the environment naming
 * them. `extraEnv` adds to it (LANGUAGE, for one).
 */
async function programHome(extraEnv = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-e2e-'));
  const port = await freePort();
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (/^(DISPLAY|WAYLAND_DISPLAY|QT_QPA_PLATFORM|LOCALAPPDATA|APPDATA|LANGUAGE|SAVE_DIRECTORY|OUTPUT_FORMATS?)$/.test(k)) continue;
    if (k.startsWith('QUILLET_') && k !== 'QUILLET_BUILD_DIR') continue;
    env[k] = v;
  }
  Object.assign(env, {
    LOCALAPPDATA: path.join(root, 'local'),
    APPDATA: path.join(root, 'roaming'),
    SAVE_DIRECTORY: path.join(root, 'saves'),
    QUILLET_TEST_MODE: '1',
    // The chat site of the tests stands for the web: the program may fetch its pictures from loopback.
    QUILLET_TEST_LOCAL_FETCH: '1',
    QUILLET_TEST_INSTANCE_SUFFIX: `e2e_${process.pid}_${port}`,
    QUILLET_LOCAL_RECEIVER_PORT: String(port),
    QUILLET_SKIP_EXTENSION_SETUP_PROMPT: '1',
    QT_QPA_PLATFORM: 'offscreen',
    OUTPUT_FORMATS: 'html,md,txt',
    ASAN_OPTIONS: 'detect_leaks=0'
  }, extraEnv);
  return {
    root, port, env,
    saveDir: env.SAVE_DIRECTORY,
    /** Where saves land: the program makes its log folder inside the save folder unless settings say otherwise. */
    saveRoot: path.join(env.SAVE_DIRECTORY, 'Gemini_Quillet_Log'),
    stateDir: path.join(env.LOCALAPPDATA, 'Gemini_Quillet'),
    /** Every saved file below the save folder. */
    savedFiles() {
      const out = [];
      const walk = (d) => {
        if (!fs.existsSync(d)) return;
        for (const e of fs.readdirSync(d, { withFileTypes: true })) {
          const p = path.join(d, e.name);
          if (e.isDirectory()) walk(p); else out.push(p);
        }
      };
      walk(env.SAVE_DIRECTORY);
      return out.sort();
    },
    remove() { fs.rmSync(root, { recursive: true, force: true }); }
  };
}

function health(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/health', timeout: 1000 }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on('error', () => resolve(false));
    req.on('timeout', () => { req.destroy(); resolve(false); });
  });
}

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Starts the program in `home`; resolves once it serves. Its output goes to program.log. */
async function startProgram(home) {
  const log = fs.openSync(path.join(home.root, 'program.log'), 'a');
  const child = spawn(PROGRAM, [], { env: home.env, stdio: ['ignore', log, log] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? 128 : code)));
  // Sanitizer builds start slowly on a busy machine.
  await waitFor(() => health(home.port), 90000, 'the program to serve');
  return {
    child, exited,
    output: () => fs.readFileSync(path.join(home.root, 'program.log'), 'utf8'),
    kill: () => { if (child.exitCode === null) child.kill('SIGKILL'); }
  };
}

/** The pid in the program's bridge-info file (present while it runs). */
function bridgeInfoPid(home) {
  try { return JSON.parse(fs.readFileSync(path.join(home.stateDir, 'extension_bridge.json'), 'utf8')).pid; } catch (e) { return 0; }
}

function alive(pid) {
  try { process.kill(pid, 0); } catch (e) { return false; }
  try { return !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch (e) { return false; }
}

module.exports = { PROGRAM, NATIVE_HOST, programMissing, programHome, startProgram, health, waitFor, bridgeInfoPid, alive, freePort };
