'use strict';
// The browser bundle in headless Chromium: a page served from 127.0.0.1 imports
// wasm/browser.mjs, seals a message and opens one the native addon sealed; the test reads the
// page's findings back from its DOM (--dump-dom) and opens the page's message natively.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFile } = require('child_process');

const { REPO, native } = require('./builds');
const { clampedScalar, ed25519PublicKey, hex, montgomeryU, seededBytes } = require('../js/helpers');

const CHROMIUM = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((f) => fs.existsSync(f));
const BUNDLE = path.join(REPO, 'wasm', 'browser.mjs');
const addon = native();
const skip = (!CHROMIUM && 'no chromium (scripts/install-deps.sh wasm installs it)') ||
  (!fs.existsSync(BUNDLE) && 'wasm/browser.mjs is not built (scripts/build.sh wasm)') ||
  (!addon && 'no native build to check the page against');

// The page: every input in its URL's fragment, every finding in <pre id="result"> as JSON.
const PAGE = `<!doctype html>
<meta charset="utf-8">
<pre id="result">pending</pre>
<script type="module">
import * as t from '/wasm/browser.mjs';
const out = document.getElementById('result');
const unhex = (h) => Uint8Array.from(h.match(/../g) || [], (b) => parseInt(b, 16));
const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
const error = (run) => { try { run(); return null; } catch (e) { return [e.constructor.name, e.message]; } };
try {
  const input = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  const [seedA, seedB, publicA, publicB, message, sealedByNative] = ['seedA', 'seedB', 'publicA', 'publicB', 'message', 'sealed'].map((k) => unhex(input[k]));
  out.textContent = JSON.stringify({
    names: Object.keys(t).filter((n) => n !== 'default').sort(),
    priv: hex(t.to_x25519_priv(seedA)),
    pub: hex(t.to_x25519_pub(publicB)),
    sealed: hex(t.encrypt(seedA, publicB, message)),
    opened: hex(t.decrypt(seedB, publicA, sealedByNative)),
    errors: [
      error(() => t.encrypt(seedA)),
      error(() => t.encrypt(seedA, publicB, 'text')),
      error(() => t.to_x25519_pub(new Uint8Array(31))),
      error(() => t.decrypt(seedB, publicA, new Uint8Array(5))),
      error(() => t.decrypt(seedB, publicA, sealedByNative.subarray(1))),
    ],
  });
} catch (e) {
  out.textContent = JSON.stringify({ failed: String(e && e.stack || e) });
}
</script>
`;

// A page under a Content-Security-Policy, whose scripts must come from files: one module imports
// the bundle and calls it, another imports nothing. Each writes what it saw into its own element.
const CSP_PAGE = `<!doctype html>
<meta charset="utf-8">
<pre id="result">pending</pre>
<pre id="bystander">pending</pre>
<script type="module" src="/csp-caller.mjs"></script>
<script type="module" src="/csp-bystander.mjs"></script>
`;
const CSP_CALLER = `import * as t from '/wasm/browser.mjs';
const out = document.getElementById('result');
let call;
try {
  call = { result: Array.from(t.to_x25519_priv(new Uint8Array(32).fill(1))).length };
} catch (e) {
  call = { thrown: [e.constructor.name, e.message] };
}
let again;
try {
  t.decrypt(new Uint8Array(32), new Uint8Array(32), new Uint8Array(5));
  again = 'returned';
} catch (e) {
  again = e.constructor.name + ': ' + e.message;
}
out.textContent = JSON.stringify({ imported: true, call, again });
`;
const CSP_BYSTANDER = "document.getElementById('bystander').textContent = 'ran';\n";
// The policies tried, by the path of the page served under each.
const POLICIES = {
  '/csp-self': "script-src 'self'",
  '/csp-wasm': "script-src 'self' 'wasm-unsafe-eval'",
};

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const js = { 'content-type': 'text/javascript; charset=utf-8' };
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    } else if (POLICIES[url.pathname]) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': POLICIES[url.pathname] });
      res.end(CSP_PAGE);
    } else if (url.pathname === '/csp-caller.mjs') {
      res.writeHead(200, js);
      res.end(CSP_CALLER);
    } else if (url.pathname === '/csp-bystander.mjs') {
      res.writeHead(200, js);
      res.end(CSP_BYSTANDER);
    } else if (url.pathname === '/wasm/browser.mjs') {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' });
      res.end(fs.readFileSync(BUNDLE));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function dumpDom(url, profile) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--virtual-time-budget=20000',
    '--dump-dom', url];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  return new Promise((resolve, reject) => {
    execFile(CHROMIUM, args, { encoding: 'utf8', timeout: 120_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${CHROMIUM} failed: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

const unescapeHtml = (s) => s.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

test('headless Chromium seals with the browser bundle and opens what the native addon sealed', { skip, timeout: 180_000 }, async () => {
  const random = seededBytes('wasm-browser');
  const seedA = random(32), seedB = random(32), message = random(1000);
  const publicA = ed25519PublicKey(seedA), publicB = ed25519PublicKey(seedB);
  const sealed = addon.encrypt(seedA, publicB, message);
  const input = { seedA: hex(seedA), seedB: hex(seedB), publicA: hex(publicA), publicB: hex(publicB), message: hex(message), sealed: hex(sealed) };

  const server = await serve();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-chromium-'));
  let dom;
  try {
    dom = await dumpDom(`http://127.0.0.1:${server.address().port}/#${encodeURIComponent(JSON.stringify(input))}`, profile);
  } finally {
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const match = /<pre id="result">([^<]*)<\/pre>/.exec(dom);
  assert.ok(match, `no result in the page:\n${dom}`);
  const seen = JSON.parse(unescapeHtml(match[1]));
  assert.equal(seen.failed, undefined, seen.failed);

  // What the native addon throws for the same calls.
  const nativeError = (run) => { try { run(); return null; } catch (e) { return [e.constructor.name, e.message]; } };
  assert.deepEqual(seen.names, ['decrypt', 'encrypt', 'to_x25519_priv', 'to_x25519_pub']);
  assert.equal(seen.priv, hex(clampedScalar(seedA)));
  assert.equal(seen.pub, hex(montgomeryU(publicB)));
  assert.equal(seen.opened, hex(message), 'the page opened the natively sealed message');
  const pageSealed = Buffer.from(seen.sealed, 'hex');
  assert.equal(pageSealed.length, message.length + 28);
  assert.equal(hex(addon.decrypt(seedB, publicA, pageSealed)), hex(message), 'the native addon opened the page\'s message');
  assert.deepEqual(seen.errors, [
    nativeError(() => addon.encrypt(seedA)),
    nativeError(() => addon.encrypt(seedA, publicB, 'text')),
    nativeError(() => addon.to_x25519_pub(new Uint8Array(31))),
    nativeError(() => addon.decrypt(seedB, publicA, new Uint8Array(5))),
    nativeError(() => addon.decrypt(seedB, publicA, sealed.subarray(1))),
  ]);
});

// What the two elements of the policy page held, under each policy.
async function underPolicies() {
  const server = await serve();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-chromium-'));
  const seen = {};
  try {
    for (const page of Object.keys(POLICIES)) {
      const dom = await dumpDom(`http://127.0.0.1:${server.address().port}${page}`, profile);
      const element = (id) => {
        const match = new RegExp(`<pre id="${id}">([^<]*)</pre>`).exec(dom);
        return match ? unescapeHtml(match[1]) : null;
      };
      seen[page] = { result: element('result'), bystander: element('bystander') };
    }
  } finally {
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return seen;
}

test('under a Content-Security-Policy the bundle imports; a call throws an Error naming what to allow', { skip, timeout: 180_000 }, async () => {
  const seen = await underPolicies();
  const denied = seen['/csp-self'];
  assert.equal(denied.bystander, 'ran', 'a module of the page that never calls tamberlin ran');
  assert.notEqual(denied.result, 'pending', 'the module importing the bundle never ran: the import failed');
  const result = JSON.parse(denied.result);
  assert.equal(result.imported, true);
  assert.equal(result.call.thrown[0], 'Error');
  assert.match(result.call.thrown[1], /'wasm-unsafe-eval'/);
  assert.match(result.again, /^Error: .*'wasm-unsafe-eval'/, 'a later call says the same');

  const allowed = JSON.parse(seen['/csp-wasm'].result);
  assert.deepEqual(allowed.call, { result: 32 }, 'with wasm-unsafe-eval allowed, the bundle works');
  assert.equal(allowed.again, 'Error: internal error in tamberlin module: range end index 12 out of range for slice of length 5');
});
