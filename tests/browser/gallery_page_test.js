'use strict';
// The gallery of the example levels (every kind kavroinspect reads) and one cut short, in Debian's
// Chromium: opened from disk (file://) and from a small web server on 127.0.0.1, at 1280 and 400
// CSS pixels wide, in the light and the dark colour scheme; and checked by the Nu Html Checker.
// The screenshots stay in the test's folder of the build as its artefacts.

const fs = require('fs');
const path = require('path');
const c = require('./common');

// The gallery's own picture names: card number, cleaned stem, kind.
const PICTURE_NAME = /^[0-9]{4}-[A-Za-z0-9._-]{1,40}\.(thumb\.png|artwork\.jpg|terrain\.png|icon\.png)$/;

// What the page shows of itself, read in the browser.
function readPage() {
  const text = (e) => (e ? e.textContent : null);
  const cards = [...document.querySelectorAll('article.card')].map((card) => ({
    id: card.id,
    name: text(card.querySelector('h2.name')),
    file: text(card.querySelector('p.file')),
    problems: [...card.querySelectorAll('ul.problems > li')].map((li) => li.textContent),
    sound: card.querySelector('p.sound') !== null,
    thumbs: card.querySelectorAll('img.thumb').length,
    terrainLinks: card.querySelectorAll('a.terrain-link').length,
    bar: card.querySelector('div.bar') ? card.querySelector('div.bar').title : null,
    box: (() => { const r = card.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width }; })(),
  }));
  const header = document.querySelector('header');
  return {
    cards,
    header: text(header),
    headerLinks: header ? [...header.querySelectorAll('a')].map((a) => a.getAttribute('href')) : [],
    images: [...document.images].map((i) => ({ src: i.getAttribute('src'), complete: i.complete,
      width: i.naturalWidth, thumb: i.classList.contains('thumb') })),
    links: [...document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'))
      .filter((h) => !h.startsWith('#')),
    scripts: document.querySelectorAll('script').length,
    styles: document.querySelectorAll('style').length,
    csp: (document.querySelector('meta[http-equiv="Content-Security-Policy"]') || {}).content,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    doctype: document.doctype ? document.doctype.name : null,
    scrollWidth: document.documentElement.scrollWidth,
    clientWidth: document.documentElement.clientWidth,
    colours: (() => {
      const card = document.querySelector('article.card');
      const s = (e) => getComputedStyle(e);
      return { body: s(document.body).backgroundColor, text: s(document.body).color,
        card: card ? s(card).backgroundColor : null };
    })(),
  };
}

const CSP = "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'";

c.main(async (atEnd) => {
  const work = c.workDir('gallery_page');
  const levels = c.freshFolder(path.join(work, 'levels'));
  const files = c.makeExampleLevels(levels);
  const gallery = path.join(work, 'gallery');

  // The gallery says what --check says, on the same stream, with the same status.
  const checked = c.checkLines(levels, files);
  c.checkEqual(checked.status, 1, '--check of the examples and the cut level: status 1');
  const made = c.makeGallery(levels, gallery, files);
  c.checkEqual(made.status, checked.status, '--html: the same status as --check');
  c.checkEqual(made.stderr.split('\n').filter((l) => l !== ''), checked.lines,
    '--html: the same problem lines on standard error as --check');
  const cutLines = checked.lines.filter((l) => l.startsWith('cut.compact.lev: '));
  c.check(cutLines.length > 0, 'the cut level has problems', checked.lines.join('\n'));

  const listed = fs.readdirSync(gallery).sort();
  c.check(listed.includes('index.html') && listed.includes('.kavroinspect-gallery'),
    'the gallery folder holds index.html and the marker', listed.join(' '));
  for (const f of listed) {
    if (f === 'index.html' || f === '.kavroinspect-gallery') continue;
    c.check(PICTURE_NAME.test(f), `${f}: a picture under a tool-made name`);
  }

  const chromium = await c.launchChromium(atEnd);
  const server = await c.serve(gallery);
  atEnd(() => server.close());
  const bases = [
    { how: 'file://', base: 'file://' + gallery + '/' },
    { how: 'http', base: server.origin + '/' },
  ];

  for (const { how, base } of bases) {
    const { page, seen } = await c.newPage(chromium.browser, { width: 1280 });
    await c.load(page, base + 'index.html');
    const p = await page.evaluate(readPage);
    const at = (what) => `${how}: ${what}`;

    c.checkEqual([p.doctype, p.lang, p.charset, p.csp], ['html', 'en', 'UTF-8', CSP],
      at('doctype, language, character set and the Content-Security-Policy'));
    c.checkEqual([p.scripts, p.styles], [0, 1], at('no script, one style block'));
    c.checkEqual(p.cards.map((k) => k.file), files, at('one card per file, in the order given'));
    c.checkEqual(p.cards.map((k) => k.id), files.map((f, i) => `card-${i + 1}`), at('card ids'));
    for (const img of p.images) {
      c.check(img.complete && img.width > 0, at(`picture ${img.src} loaded (naturalWidth > 0)`));
      c.check(PICTURE_NAME.test(img.src), at(`picture ${img.src}: a tool-made name`));
      if (img.thumb) c.check(img.width <= 320, at(`thumbnail ${img.src}: at most 320 pixels wide (${img.width})`));
    }
    for (const href of p.links) c.check(PICTURE_NAME.test(href), at(`link ${href}: a tool-made name`));

    // Every card of a level with artwork has its thumbnail and terrain link; every card has a
    // name; the example levels are sound, the cut one shows exactly its --check lines.
    const byFile = new Map(p.cards.map((k) => [k.file, k]));
    for (const f of ['cave.compact.lev', 'canyon.compact.lev', 'lagoon.compact.lev',
      'plain/cave.kavro.lev']) {
      const k = byFile.get(f);
      if (!c.check(k, at(`${f}: has a card`))) continue;
      c.checkEqual([k.thumbs, k.terrainLinks], [1, 1], at(`${f}: a thumbnail and a terrain link`));
      c.check(k.sound && k.problems.length === 0, at(`${f}: marked sound, no problems`));
      c.check(/\bfree\b.*[0-9]/.test(k.bar || ''), at(`${f}: the terrain bar's title counts the terrain`),
        k.bar);
    }
    c.checkEqual(byFile.get('cave.compact.lev') && byFile.get('cave.compact.lev').name, 'cave',
      at('the level name heads its card'));
    const cut = byFile.get('cut.compact.lev');
    if (c.check(cut, at('the cut level has a card'))) {
      c.check(!cut.sound, at('the cut level is not marked sound'));
      c.checkEqual(cut.problems, cutLines, at('the cut level\'s card lists its --check lines'));
    }
    const problemCards = p.cards.filter((k) => k.problems.length > 0).map((k) => `#${k.id}`);
    c.checkEqual(p.headerLinks, problemCards, at('the header links to each problem card'));
    c.check(p.header && p.header.includes(`${files.length} files, ${problemCards.length} with problems`),
      at('the header\'s totals'), p.header);

    // Every link leads to a picture that the browser shows.
    const viewer = await chromium.browser.newPage();
    for (const href of p.links) {
      await c.load(viewer, new URL(href, base).href);
      const width = await viewer.evaluate(() => (document.images[0] || {}).naturalWidth || 0);
      c.check(width > 0, at(`the link ${href} opens a picture`));
    }
    await viewer.close();

    const shot = await page.screenshot({ fullPage: true });
    fs.writeFileSync(path.join(work, `gallery-${how === 'http' ? 'http' : 'file'}-1280-light.png`), shot);
    const colours = await c.distinctColours(chromium.browser, shot);
    c.check(colours > 1000, at(`the screenshot is not blank (${colours} colours)`));

    c.checkEqual([seen.console, seen.errors, seen.dialogs, seen.failed], [[], [], [], []],
      at('no console message, page error, dialog or failed request'));
    const outside = seen.requests.filter((u) => !u.startsWith(base));
    c.checkEqual(outside, [], at('nothing is asked for outside the gallery'));
    if (how === 'http') {
      c.check(server.requests.length > p.images.length, at('the pages came from the server'),
        server.requests.join(' '));
    }
    await page.close();
  }

  // Width and colour scheme, from disk.
  const url = bases[0].base + 'index.html';
  const layouts = {};
  for (const [width, scheme] of [[1280, 'light'], [400, 'light'], [1280, 'dark'], [400, 'dark']]) {
    const { page, seen } = await c.newPage(chromium.browser, { width, height: 800, scheme });
    await c.load(page, url);
    const p = await page.evaluate(readPage);
    layouts[`${width}-${scheme}`] = p;
    const shot = await page.screenshot({ fullPage: true });
    fs.writeFileSync(path.join(work, `gallery-${width}-${scheme}.png`), shot);
    const colours = await c.distinctColours(chromium.browser, shot);
    c.check(colours > 1000, `${width} px, ${scheme}: the screenshot is not blank (${colours} colours)`);
    c.check(p.scrollWidth <= p.clientWidth,
      `${width} px, ${scheme}: no horizontal scrolling (${p.scrollWidth} > ${p.clientWidth})`);
    for (const k of p.cards) {
      c.check(k.box.x >= 0 && k.box.x + k.box.w <= p.clientWidth + 0.5,
        `${width} px, ${scheme}: card ${k.id} lies within the page`, JSON.stringify(k.box));
    }
    c.checkEqual(seen.console, [], `${width} px, ${scheme}: no console message`);
    await page.close();
  }
  // The cards wrap: several in a row at 1280, one above the other at 400.
  const rowOf = (p) => p.cards.filter((k) => Math.abs(k.box.y - p.cards[0].box.y) < 1).length;
  c.check(rowOf(layouts['1280-light']) >= 2, `1280 px: cards side by side (${rowOf(layouts['1280-light'])} in the first row)`);
  c.checkEqual(rowOf(layouts['400-light']), 1, '400 px: one card a row');
  for (const width of [1280, 400]) {
    const light = layouts[`${width}-light`].colours;
    const dark = layouts[`${width}-dark`].colours;
    c.check(light.body !== dark.body && light.text !== dark.text,
      `${width} px: the dark scheme has other page and text colours`,
      `${JSON.stringify(light)} / ${JSON.stringify(dark)}`);
  }

  c.checkEqual(chromium.consoleLines(), [], 'Chromium logged no console message');

  const invalid = c.validateHtml([path.join(gallery, 'index.html')], work);
  for (const [file, errors] of invalid) c.checkEqual(errors, [], `${file}: valid HTML`);
}, 150);
