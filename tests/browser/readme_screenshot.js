'use strict';
// Makes the README's picture of the example gallery: the gallery of the example levels and the
// cut one (as the browser test builds it), in Debian's Chromium at 1280 CSS pixels wide, light
// colour scheme, the whole page. scripts/gallery_screenshot.sh runs it.
// Usage (the tools in the environment, as CTest sets them): node readme_screenshot.js OUT.png

const fs = require('fs');
const path = require('path');
const c = require('./common');

const out = path.resolve(process.argv[2] || '');
if (!process.argv[2]) {
  console.error('usage: node readme_screenshot.js OUT.png');
  process.exit(2);
}
c.main(async (atEnd) => {
  const work = c.workDir('readme_screenshot');
  const levels = c.freshFolder(path.join(work, 'levels'));
  const files = c.makeExampleLevels(levels);
  const gallery = path.join(work, 'gallery');
  const made = c.makeGallery(levels, gallery, files);
  c.checkEqual(made.status, 1, 'the gallery is made (status 1: the cut level has problems)');
  const chromium = await c.launchChromium(atEnd);
  const { page, seen } = await c.newPage(chromium.browser, { width: 1280, height: 800 });
  await c.load(page, 'file://' + gallery + '/index.html');
  const shot = await page.screenshot({ fullPage: true });
  c.check(await c.distinctColours(chromium.browser, shot) > 1000, 'the screenshot is not blank');
  c.checkEqual(seen.console, [], 'no console message');
  fs.writeFileSync(out, shot);
  console.log(`Saved ${out}`);
});
