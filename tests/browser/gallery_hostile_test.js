'use strict';
// A gallery of levels from strangers in Debian's Chromium, from disk and from a web server on
// 127.0.0.1: a file named like an HTML element, a level name that closes an attribute and opens a
// script, a configuration value that closes the style block (a terrain name of the palette map,
// which the check quotes in its problem line), a file name and a level name with a Latin-1 byte
// (not UTF-8), and more file names that mean something in HTML or in a URL. No element comes of them, the texts show as written (the
// Latin-1 byte as U+FFFD), no script runs (no console message in Chromium's log, no dialog), the
// pictures keep tool-made names that work, and the page is valid HTML.

const fs = require('fs');
const path = require('path');
const c = require('./common');

const HOSTILE_FILE = '<img src=x onerror=alert(1)>.compact.lev';
const HOSTILE_NAME = '"><script>alert(2)</script>';
const HOSTILE_VALUE = '</style><img src=x onerror=alert(3)>';
const LATIN1_FILE = Buffer.from('caf\xe9.compact.lev', 'latin1');
const LATIN1_NAME = Buffer.from('Caf\xe9 au lait', 'latin1');
const PICTURE_NAME = /^[0-9]{4}-[A-Za-z0-9._-]{1,40}\.(thumb\.png|artwork\.jpg|terrain\.png|icon\.png)$/;
// More names, each a copy of a sound level: characters that mean something in HTML, in a URL or
// to a shell, an entity that must stay as written, a name with nothing left of its stem once
// cleaned, and one much longer than a picture's name may be.
const MORE_NAMES = [
  'quote"apos\'amp&amp;lt.compact.lev',
  '100% #top?x=1&y=\\ `$(id)`.compact.lev',
  '<>.compact.lev',
  'x'.repeat(200) + '.compact.lev',
];
// The attributes a page of the gallery's shape has; an attribute that a text made would be none
// of them (a broken-off quote gives one named after the rest of the text).
const ATTRIBUTES = new Set(['alt', 'charset', 'class', 'content', 'height', 'href', 'http-equiv',
  'id', 'lang', 'name', 'src', 'style', 'title', 'width']);

// What the page shows of itself, read in the browser.
function readPage() {
  const all = [...document.querySelectorAll('*')];
  return {
    scripts: document.querySelectorAll('script').length,
    styles: [...document.querySelectorAll('style')].map((s) => s.textContent),
    stylesApplied: document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0,
    attributes: [...new Set(all.flatMap((e) => [...e.attributes].map((a) => a.name)))],
    imgX: document.querySelectorAll('img[src="x"]').length,
    cards: [...document.querySelectorAll('article.card')].map((card) => ({
      name: card.querySelector('h2.name') && card.querySelector('h2.name').textContent,
      file: card.querySelector('p.file') && card.querySelector('p.file').textContent,
      problems: [...card.querySelectorAll('ul.problems > li')].map((li) => li.textContent),
      images: [...card.querySelectorAll('img')].map((i) => ({ src: i.getAttribute('src'),
        width: i.naturalWidth })),
      links: [...card.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')),
    })),
  };
}

c.main(async (atEnd) => {
  const work = c.workDir('gallery_hostile');
  const levels = c.freshFolder(path.join(work, 'levels'));
  c.makeEditedLevel(levels, 'hostile', (text) => c.replaceLine(
    c.replaceLine(text, 'name = cave', `name = ${HOSTILE_NAME}`),
    '[end]', '[end]', '[palette]', `16 = ${HOSTILE_VALUE}`, '[end]'), HOSTILE_FILE, { force: true });
  c.makeEditedLevel(levels, 'latin1', (text) => c.replaceLine(text, 'name = cave',
    Buffer.concat([Buffer.from('name = '), LATIN1_NAME])), LATIN1_FILE);
  const sound = c.makeEditedLevel(levels, 'sound', (text) => c.replaceLine(text, 'name = cave',
    'name = sound'), 'sound.compact.lev');
  for (const name of MORE_NAMES) fs.copyFileSync(sound, path.join(levels, name));
  const files = [HOSTILE_FILE, LATIN1_FILE, ...MORE_NAMES];
  const gallery = path.join(work, 'gallery');
  // The hostile level's one problem: the terrain name its configuration (SOURCE) gives.
  const problem = `${HOSTILE_FILE}: SOURCE:9: unknown terrain name "${HOSTILE_VALUE}"`;
  c.checkEqual(c.checkLines(levels, [HOSTILE_FILE]), { status: 1, lines: [problem] },
    '--check of the hostile level: its one problem');
  const made = c.makeGallery(levels, gallery, files);
  c.checkEqual([made.status, made.stderr], [1, problem + '\n'],
    '--html: status 1, the hostile level\'s problem line and nothing of the sound ones');

  const chromium = await c.launchChromium(atEnd);

  // The detectors themselves: a page that may run scripts logs a console line and opens a dialog.
  const control = path.join(work, 'control.html');
  fs.writeFileSync(control, '<!DOCTYPE html><title>control</title>'
    + '<script>console.log("control message"); alert("control dialog")</script>');
  {
    const { page, seen } = await c.newPage(chromium.browser);
    await c.load(page, 'file://' + control);
    c.check(chromium.consoleLines().some((l) => l.includes('control message')),
      'a console message of a page shows in Chromium\'s log', chromium.stderr().slice(-2000));
    c.checkEqual(seen.dialogs, ['control dialog'], 'a dialog of a page is seen');
    await page.close();
  }
  const logFrom = chromium.stderr().length;

  const server = await c.serve(gallery);
  atEnd(() => server.close());
  for (const [how, base] of [['file://', 'file://' + gallery + '/'], ['http', server.origin + '/']]) {
    const at = (what) => `${how}: ${what}`;
    const { page, seen } = await c.newPage(chromium.browser);
    await c.load(page, base + 'index.html');
    const p = await page.evaluate(readPage);

    c.checkEqual([p.scripts, p.imgX], [0, 0], at('no script element, no img src=x'));
    c.checkEqual(p.attributes.filter((a) => !ATTRIBUTES.has(a)), [],
      at('no attribute but those of the page\'s shape (no event handler)'));
    c.check(p.styles.length === 1 && !p.styles[0].includes('onerror') && p.stylesApplied,
      at('one style block, the tool\'s own, in force'), JSON.stringify(p.styles).slice(0, 300));
    c.checkEqual(p.cards.map((k) => k.file), [HOSTILE_FILE, 'caf\uFFFD.compact.lev', ...MORE_NAMES],
      at('a card per file, each file name shown as written'));
    const [hostile, latin1] = p.cards;
    if (hostile) {
      c.checkEqual([hostile.name, hostile.file], [HOSTILE_NAME, HOSTILE_FILE],
        at('the hostile level name and file name shown as written'));
      c.checkEqual(hostile.problems, [problem], at('the problem with the configuration value shown as written'));
    }
    if (latin1) {
      c.checkEqual([latin1.name, latin1.file], ['Caf\uFFFD au lait', 'caf\uFFFD.compact.lev'],
        at('the Latin-1 byte shows as U+FFFD'));
    }
    for (const card of p.cards) {
      c.check(card.images.length > 0 && card.links.length > 0, at(`${card.file}: pictures and links`));
      for (const img of card.images) {
        c.check(PICTURE_NAME.test(img.src) && img.width > 0,
          at(`${card.file}: picture ${img.src} has a tool-made name and loaded`));
      }
      for (const href of card.links) {
        c.check(PICTURE_NAME.test(href), at(`${card.file}: link ${href} is a tool-made name`));
      }
    }
    // The links lead to pictures that the browser shows.
    const viewer = await chromium.browser.newPage();
    for (const card of p.cards) {
      for (const href of new Set(card.links)) {
        await c.load(viewer, new URL(href, base).href);
        const width = await viewer.evaluate(() => (document.images[0] || {}).naturalWidth || 0);
        c.check(width > 0, at(`${card.file}: the link ${href} opens a picture`));
      }
    }
    await viewer.close();

    fs.writeFileSync(path.join(work, `hostile-${how === 'http' ? 'http' : 'file'}.png`),
      await page.screenshot({ fullPage: true }));
    c.checkEqual([seen.console, seen.errors, seen.dialogs], [[], [], []],
      at('no console message, page error or dialog'));
    c.checkEqual(seen.requests.filter((u) => !u.startsWith(base)), [],
      at('nothing is asked for outside the gallery'));
    await page.close();
  }
  // Chromium writes its log as it goes; a moment for the last lines to arrive.
  await new Promise((r) => setTimeout(r, 300));
  c.checkEqual(chromium.consoleLines(logFrom), [],
    'Chromium logged no console message for the gallery (--enable-logging=stderr --v=0)');

  const invalid = c.validateHtml([path.join(gallery, 'index.html')], work);
  for (const [file, errors] of invalid) c.checkEqual(errors, [], `${file}: valid HTML`);
});
