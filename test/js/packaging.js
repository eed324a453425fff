'use strict';
// The package as npm publishes and installs it: `npm pack` of the repository, then `npm install
// --offline` of that tarball into an empty folder, where PATH holds node and npm alone, so that no
// compiler could take part. package.test.js checks the result. node.exe under wine cannot run npm, so the
// Windows leg installs on the Linux side:
//
//   node test/js/packaging.js install DIR      packs the repository and installs it into DIR
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const REPO = path.resolve(__dirname, '..', '..');

// npm's own program, run with this node: the `npm` on PATH may be a shell script.
function npmCli() {
  const onPath = (process.env.PATH || '').split(path.delimiter).filter(Boolean)
    .map((dir) => path.join(dir, 'npm')).filter((f) => fs.existsSync(f)).map((f) => fs.realpathSync(f));
  const candidates = [process.env.npm_execpath, ...onPath,
    path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js')];
  const found = candidates.find((f) => f && /\.c?js$/.test(f) && fs.existsSync(f));
  if (!found) throw new Error(`npm-cli.js found neither on PATH nor beside ${process.execPath}`);
  return found;
}

// The environment of an npm run, cut off from the one that may have started these tests: `npm
// test` exports npm_config_prefix and the like, which would point an install at the repository.
function npmEnvironment(scratch, extra = {}) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!/^npm_/i.test(name) && name !== 'NODE_OPTIONS') env[name] = value;
  }
  const userconfig = path.join(scratch, 'npmrc');
  fs.writeFileSync(userconfig, '');
  return {
    ...env,
    npm_config_cache: path.join(scratch, 'npm-cache'),
    npm_config_userconfig: userconfig,
    npm_config_update_notifier: 'false',
    ...extra,
  };
}

function runNpm(args, cwd, env) {
  const r = spawnSync(process.execPath, [npmCli(), ...args], { cwd, env, encoding: 'utf8', timeout: 300_000 });
  if (r.error || r.status !== 0) {
    throw new Error(`npm ${args.join(' ')} (in ${cwd}) failed: ${r.error || `status ${r.status}, signal ${r.signal}`}\n${r.stdout}${r.stderr}`);
  }
  return r;
}

// Packs the repository (or another folder) into `scratch`; the tarball's path. Without its
// scripts, prepack neither builds nor refuses: for checks of the package's text files alone.
function packRepository(scratch, { from = REPO, ignoreScripts = false } = {}) {
  const out = fs.mkdtempSync(path.join(scratch, 'pack-'));
  runNpm(['pack', '--pack-destination', out, '--loglevel=error', ...(ignoreScripts ? ['--ignore-scripts'] : [])], from, npmEnvironment(scratch));
  const tarballs = fs.readdirSync(out).filter((f) => f.endsWith('.tgz'));
  if (tarballs.length !== 1) throw new Error(`npm pack left ${tarballs.length} tarballs in ${out}`);
  return path.join(out, tarballs[0]);
}

// The files in a tarball, relative to its package/ folder.
function tarballFiles(tarball) {
  const r = spawnSync('tar', ['-tzf', tarball], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.error || r.status !== 0) throw new Error(`tar -tzf ${tarball}: ${r.error || r.stderr}`);
  return r.stdout.split('\n').filter((f) => f && !f.endsWith('/')).map((f) => f.replace(/^package\//, ''));
}

// Installs the tarball into `dir`, a consumer project of its own, from the tarball alone (no
// registry) and with a PATH that has node and npm and nothing else: no cc, c++, make, python, not
// even sh, so a package that has anything to build or run at install fails here.
function installOffline(tarball, dir, scratch) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'tamberlin-consumer', version: '1.0.0', private: true }));
  const nodeOnly = fs.mkdtempSync(path.join(scratch, 'path-'));
  fs.symlinkSync(process.execPath, path.join(nodeOnly, 'node'));
  fs.symlinkSync(npmCli(), path.join(nodeOnly, 'npm'));
  const r = runNpm(['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', tarball], dir,
    npmEnvironment(scratch, { PATH: nodeOnly }));
  return `${r.stdout}${r.stderr}`;
}

// Installs the tarball as installOffline does, with npm seeing process.platform and process.arch
// as given, so that its platform check runs as on that platform. The spawnSync result, whatever
// the outcome.
function installAs(tarball, dir, scratch, platform, arch) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'tamberlin-consumer', version: '1.0.0', private: true }));
  const preload = path.join(scratch, `as-${platform}-${arch}.js`);
  fs.writeFileSync(preload, `Object.defineProperty(process, 'platform', { value: ${JSON.stringify(platform)} });\n` +
    `Object.defineProperty(process, 'arch', { value: ${JSON.stringify(arch)} });\n`);
  return spawnSync(process.execPath, ['-r', preload, npmCli(), 'install', '--offline', '--no-audit', '--no-fund', tarball],
    { cwd: dir, env: npmEnvironment(scratch), encoding: 'utf8', timeout: 300_000 });
}

// Every file under dir, relative to it, with / between folders.
function filesUnder(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    return entry.isDirectory() ? filesUnder(path.join(dir, entry.name), relative) : [relative];
  });
}

// A clone of the repository's committed HEAD in `dir`, as anyone who clones it has: no builds, and
// the dev dependencies linked from the repository (so no registry is asked).
function freshClone(dir) {
  const git = (args, cwd) => {
    const r = spawnSync('git', args, { cwd, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
    return r.stdout.trim();
  };
  const head = git(['rev-parse', 'HEAD'], REPO);
  git(['clone', '--quiet', '--no-checkout', REPO, dir]);
  git(['checkout', '--quiet', '--detach', head], dir);
  fs.symlinkSync(path.join(REPO, 'node_modules'), path.join(dir, 'node_modules'), 'dir');
  return head;
}

module.exports = { REPO, npmCli, npmEnvironment, packRepository, tarballFiles, installOffline, installAs, filesUnder, freshClone };

if (require.main === module) {
  const [command, dir] = process.argv.slice(2);
  if (command !== 'install' || !dir) {
    console.error('usage: node test/js/packaging.js install DIR');
    process.exit(2);
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-package-'));
  try {
    // The leg built its own platform's prebuild (and its manifest entry); the others are not
    // needed here, so prepack, which would build them, is skipped.
    const tarball = packRepository(scratch, { ignoreScripts: true });
    console.log(`packed ${tarballFiles(tarball).length} files; installing into ${dir}`);
    installOffline(tarball, path.resolve(dir), scratch);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}
