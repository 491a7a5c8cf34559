'use strict';
// What the gallery's browser tests share: the tools of the build under test, sample levels made
// by our own tools, Debian's Chromium driven by puppeteer-core, a small HTTP server on 127.0.0.1,
// the Nu Html Checker, and a reporter that names every failed check and goes on.
//
// The tools come from the environment CTest sets: KAVROCONV, KAVROINSPECT, KAVROPACK,
// KAVRO_SOURCE_DIR, and KAVRO_WORK_DIR, a folder of the build where each test keeps its levels,
// its gallery and its screenshots (the artefacts).

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.KAVRO_CHROMIUM || '/usr/bin/chromium';
const VNU_JAR = path.join(__dirname, 'node_modules', 'vnu-jar', 'build', 'dist', 'vnu.jar');

function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test runs under CTest)`);
  return value;
}

const tools = {
  get kavroconv() { return env('KAVROCONV'); },
  get kavroinspect() { return env('KAVROINSPECT'); },
  get kavropack() { return env('KAVROPACK'); },
  get source() { return env('KAVRO_SOURCE_DIR'); },
};

// ---- reporting -------------------------------------------------------------------------------

let failures = 0;  // failed checks
let checks = 0;
let errors = 0;    // errors that ended the test body
// One check: says what failed (with `detail` when given) and lets the test go on.
function check(ok, what, detail) {
  checks++;
  if (ok) return true;
  failures++;
  console.log(`FAIL: ${what}` + (detail === undefined ? '' : `\n      ${detail}`));
  return false;
}
function checkEqual(have, want, what) {
  const h = JSON.stringify(have);
  const w = JSON.stringify(want);
  return check(h === w, what, `have ${h}\n      want ${w}`);
}

// Runs the test body, ends the browser and the server it was given, and exits 1 on any failed
// check or error (0 otherwise). A whole test has a time limit of its own, below CTest's.
function main(body, limitSeconds = 120) {
  const started = Date.now();
  const timer = setTimeout(() => {
    console.log(`FAIL: not done after ${limitSeconds} s`);
    process.exit(1);
  }, limitSeconds * 1000);
  const cleanups = [];
  const atEnd = (f) => cleanups.push(f);
  body(atEnd)
    .catch((e) => {
      errors++;
      console.log(`FAIL: ${e && e.stack ? e.stack : e}`);
    })
    .then(async () => {
      for (const f of cleanups.reverse()) {
        try { await f(); } catch (e) { console.log(`(cleanup: ${e})`); }
      }
      clearTimeout(timer);
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      console.log(`${checks - failures} of ${checks} checks passed in ${seconds} s`);
      process.exit(failures === 0 && errors === 0 && checks > 0 ? 0 : 1);
    });
}

// ---- the tools -------------------------------------------------------------------------------

// Runs a program to its end: { status, stdout, stderr } (texts). Fails on a signal or a spawn
// error: a tool that crashed is never a result to compare.
function run(program, args, options = {}) {
  const r = childProcess.spawnSync(program, args, { encoding: 'utf8', ...options });
  if (r.error) throw r.error;
  if (r.signal) throw new Error(`${program} ${args.join(' ')}: killed by ${r.signal}\n${r.stderr}`);
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}
// The same, and the status must be 0.
function runOk(program, args, options = {}) {
  const r = run(program, args, options);
  if (r.status !== 0) {
    throw new Error(`${program} ${args.join(' ')}: status ${r.status}\n${r.stdout}${r.stderr}`);
  }
  return r;
}

// A fresh, empty folder at `dir` (what an earlier run left there is removed).
function freshFolder(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function workDir(name) {
  return freshFolder(path.join(env('KAVRO_WORK_DIR'), name));
}

// The example levels in every kind kavroinspect reads, and one cut short, in `dir`; returns the
// file names (relative to `dir`) in the order the gallery gets them:
// the three examples as compact levels (the TOU one with a KCMAP), the TOU example as a plain
// level, the V-Wing example's collision map alone, the binary settings that --extract writes, and
// the first 2000 bytes of the compact TOU level.
function makeExampleLevels(dir) {
  for (const f of ['cave.tou', 'canyon.vw', 'lagoon.wings']) {
    fs.copyFileSync(path.join(tools.source, 'examples', f), path.join(dir, f));
  }
  const opts = { cwd: dir };
  runOk(tools.kavroconv, ['--compact', '--kcmap', 'cave.tou'], opts);
  runOk(tools.kavroconv, ['--compact', 'canyon.vw', 'lagoon.wings'], opts);
  runOk(tools.kavroinspect, ['--check', '--unpack', 'plain', 'cave.compact.lev'], opts);
  fs.mkdirSync(path.join(dir, 'map'));
  fs.copyFileSync(path.join(dir, 'canyon.vw'), path.join(dir, 'map', 'canyon.vw'));
  runOk(tools.kavroconv, ['map/canyon.vw'], opts);
  runOk(tools.kavroinspect, ['--extract', 'parts', 'lagoon.compact.lev'], opts);
  const whole = fs.readFileSync(path.join(dir, 'cave.compact.lev'));
  fs.writeFileSync(path.join(dir, 'cut.compact.lev'), whole.subarray(0, 2000));
  return ['cave.compact.lev', 'canyon.compact.lev', 'lagoon.compact.lev', 'plain/cave.kavro.lev',
    'map/canyon.kavro.pcx', 'parts/lagoon.SETTINGS.settings', 'cut.compact.lev'];
}

// A compact level made from the TOU example (kavroconv, then kavroinspect --unpack), its
// configuration text changed by `edit`, packed again by kavropack (with --force when `force`:
// a level the check finds problems in), and stored in `dir` under the name `fileName` (a Buffer
// for a name that is not UTF-8). Returns the level's path (a Buffer when the name is one).
function makeEditedLevel(dir, scratchName, edit, fileName, { force = false } = {}) {
  const scratch = freshFolder(path.join(dir, scratchName));
  fs.copyFileSync(path.join(tools.source, 'examples', 'cave.tou'), path.join(scratch, 'cave.tou'));
  runOk(tools.kavroconv, ['--compact', '--kcmap', 'cave.tou'], { cwd: scratch });
  runOk(tools.kavroinspect, ['--unpack', 'plain', 'cave.compact.lev'], { cwd: scratch });
  const config = path.join(scratch, 'plain', 'cave.kavro.lev');
  const before = fs.readFileSync(config);
  const after = edit(before);
  if (after.equals(before)) throw new Error(`${scratchName}: the edit changed nothing`);
  fs.writeFileSync(config, after);
  runOk(tools.kavropack, [...(force ? ['--force'] : []), 'plain/cave.kavro.lev'], { cwd: scratch });
  const target = typeof fileName === 'string' ? path.join(dir, fileName)
    : Buffer.concat([Buffer.from(dir + '/'), fileName]);
  fs.renameSync(path.join(scratch, 'plain', 'cave.compact.lev'), target);
  fs.rmSync(scratch, { recursive: true, force: true });
  return target;
}

// Replaces the first line `line` of a configuration text (a Buffer) by `lines` (Buffers or
// strings, each ended by LF).
function replaceLine(text, line, ...lines) {
  const marker = Buffer.from(`\n${line}\n`);
  const at = text.indexOf(marker);
  if (at < 0) throw new Error(`the configuration has no line "${line}"`);
  return Buffer.concat([text.subarray(0, at + 1),
    ...lines.map((l) => Buffer.concat([Buffer.from(l), Buffer.from('\n')])),
    text.subarray(at + marker.length)]);
}

// kavroinspect --html DIR FILE... run in `cwd`; a FILE may be a Buffer (a name that is not
// UTF-8: it reaches the tool through the shell's printf, byte for byte).
function makeGallery(cwd, galleryDir, files) {
  if (files.every((f) => typeof f === 'string')) {
    return run(tools.kavroinspect, ['--html', galleryDir, ...files], { cwd });
  }
  // Each argument as printf octal escapes, so that every byte arrives as it is.
  const quoted = files.map((f) => {
    const bytes = typeof f === 'string' ? Buffer.from(f) : f;
    return '"$(printf \'' + [...bytes].map((b) => '\\' + b.toString(8).padStart(3, '0')).join('')
      + '\')"';
  });
  return run('/bin/sh', ['-c', `exec "$0" --html "$1" ${quoted.join(' ')}`, tools.kavroinspect,
    galleryDir], { cwd });
}

// kavroinspect --check of the same files: { status, lines } with the problem lines of standard
// error.
function checkLines(cwd, files) {
  const r = run(tools.kavroinspect, ['--check', ...files], { cwd });
  return { status: r.status, lines: r.stderr.split('\n').filter((l) => l !== '') };
}

// ---- a small web server ----------------------------------------------------------------------

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

// Serves the files of `root` on 127.0.0.1 at a free port, GET only, nothing outside `root`.
// Resolves to { origin, requests, close() }; `requests` lists every path asked for.
// Chromium asks each web server for /favicon.ico on its own (the page names none): it gets an
// empty answer, so that no "404" console message stands for something the page did.
function serve(root) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.url === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    let file;
    try {
      const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
      file = path.resolve(root, '.' + urlPath);
      if (urlPath.endsWith('/')) file = path.join(file, 'index.html');
    } catch (e) {
      file = null;
    }
    if (req.method !== 'GET' || !file || !(file === root || file.startsWith(root + path.sep))) {
      res.writeHead(400).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      const type = CONTENT_TYPES[path.extname(file)] || 'application/octet-stream';
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': data.length }).end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const origin = `http://127.0.0.1:${server.address().port}`;
      resolve({ origin, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// ---- Chromium --------------------------------------------------------------------------------

// Debian's Chromium, headless, with a user data folder of its own that is removed at the end.
// `stderr()` is what Chromium wrote to standard error: with --enable-logging=stderr --v=0 every
// console message of a page is one line there ("...:INFO:CONSOLE:N] "text", source: URL (N)"),
// whatever the page does to the console object. No network beyond 127.0.0.1: every host name
// but that one resolves to nothing, and the background services that call home are off.
async function launchChromium(atEnd) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavro-chromium-'));
  atEnd(() => fs.rmSync(userDataDir, { recursive: true, force: true }));
  const args = [
    '--headless=new',
    '--enable-logging=stderr', '--v=0',
    '--disable-gpu',
    '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--disable-default-apps',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  ];
  // Chromium refuses to start its sandbox as root (CI runs as root): only then it runs without.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args,
    userDataDir,
    pipe: true,  // DevTools over a pipe: the browser opens no port
    timeout: 30000,
  });
  atEnd(() => browser.close());
  let stderr = '';
  browser.process().stderr.on('data', (d) => { stderr += d; });
  return {
    browser,
    stderr: () => stderr,
    // The console lines Chromium logged since `from` (a length of stderr()).
    consoleLines: (from = 0) => stderr.slice(from).split('\n').filter((l) => /:CONSOLE[:(]/.test(l)),
  };
}

// A new page of `width` x `height` CSS pixels in the colour scheme `scheme` ('light' or 'dark')
// that records what happens in it: console messages, page errors, dialogs (dismissed), every
// request, and requests that failed.
async function newPage(browser, { width = 1280, height = 900, scheme = 'light' } = {}) {
  const page = await browser.newPage();
  const seen = { console: [], errors: [], dialogs: [], requests: [], failed: [] };
  page.on('console', (m) => seen.console.push(m.text()));
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('dialog', (d) => { seen.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.on('request', (r) => seen.requests.push(r.url()));
  page.on('requestfailed', (r) => seen.failed.push(`${r.url()}: ${r.failure() && r.failure().errorText}`));
  await page.setViewport({ width, height });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
  return { page, seen };
}

// Opens `url` and waits until the page and all its pictures are loaded.
async function load(page, url) {
  const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  await page.evaluate(() => Promise.all([...document.images].map((i) => (i.complete ? null
    : new Promise((r) => { i.onload = r; i.onerror = r; })))));
  return response;
}

// The number of distinct colours of a PNG (a Buffer), counted by Chromium in a canvas on a blank
// page of its own.
async function distinctColours(browser, png) {
  const page = await browser.newPage();
  try {
    await page.goto('about:blank');
    return await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const colours = new Set();
      for (let i = 0; i < data.length; i += 4) {
        colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      }
      return colours.size;
    }, png.toString('base64'));
  } finally {
    await page.close();
  }
}

// ---- the Nu Html Checker ---------------------------------------------------------------------

// Checks the HTML files with vnu.jar (offline, errors only); a small page with a known error is
// checked in the same run, so a checker that checks nothing is noticed. Returns the error
// messages per file ("LINE:COLUMN: message").
function validateHtml(files, scratchDir) {
  const control = path.join(scratchDir, 'vnu-control.html');
  fs.writeFileSync(control, '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">'
    + '<title>control</title></head><body><p id="x">a</p><p id="x">b</p></body></html>\n');
  const r = run('java', ['-jar', VNU_JAR, '--errors-only', '--format', 'json', control, ...files]);
  const messages = JSON.parse(r.stderr).messages;
  const byFile = new Map([control, ...files].map((f) => [f, []]));
  for (const m of messages) {
    const file = m.url ? decodeURIComponent(new URL(m.url).pathname) : '(none)';
    if (!byFile.has(file)) byFile.set(file, []);
    byFile.get(file).push(`${m.lastLine || 0}:${m.firstColumn || 0}: ${m.type}: ${m.message}`);
  }
  check(byFile.get(control).length > 0, 'the HTML checker finds the duplicate id of its control page',
    r.stderr.slice(0, 500));
  byFile.delete(control);
  return byFile;
}

module.exports = {
  tools, check, checkEqual, main, run, runOk, freshFolder, workDir, makeExampleLevels,
  makeEditedLevel, replaceLine, makeGallery, checkLines, serve, launchChromium, newPage, load,
  distinctColours, validateHtml,
};
