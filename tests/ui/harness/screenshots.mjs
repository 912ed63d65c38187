// Compares screenshots with reference images kept in the repository. Set TOLV_UPDATE_REFERENCES=1
// to write the references anew (they are made on the project's Debian image).
import fs from 'node:fs';
import path from 'node:path';

import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';

import { referencesRoot, repoRoot } from './paths.mjs';

const outputRoot = path.join(repoRoot, 'build/ui-test-output');

export const updatingReferences = process.env.TOLV_UPDATE_REFERENCES === '1';

// Differing pixels (each beyond pixelmatch's colour threshold) as a share of all pixels.
export function compareImages(expectedPng, actualPng, threshold = 0.1) {
  const expected = PNG.sync.read(expectedPng);
  const actual = PNG.sync.read(actualPng);
  if (expected.width !== actual.width || expected.height !== actual.height) {
    return { sizeMismatch: true, ratio: 1, diff: null };
  }
  const diff = new PNG({ width: expected.width, height: expected.height });
  const count = pixelmatch(expected.data, actual.data, diff.data, expected.width, expected.height, { threshold });
  return { sizeMismatch: false, ratio: count / (expected.width * expected.height), diff: PNG.sync.write(diff) };
}

// Throws when the page's screenshot differs from references/<name>.png beyond `maxRatio`.
export async function expectScreenshot(page, name, { maxRatio = 0.002, fullPage = false } = {}) {
  const actual = await page.screenshot({ animations: 'disabled', caret: 'hide', fullPage });
  const reference = path.join(referencesRoot, name + '.png');
  if (updatingReferences) {
    fs.mkdirSync(referencesRoot, { recursive: true });
    fs.writeFileSync(reference, actual);
    return;
  }
  if (!fs.existsSync(reference)) {
    throw new Error(`No reference image ${reference}; run the test with TOLV_UPDATE_REFERENCES=1 to make it`);
  }
  const result = compareImages(fs.readFileSync(reference), actual);
  if (result.ratio <= maxRatio) return;
  fs.mkdirSync(outputRoot, { recursive: true });
  fs.writeFileSync(path.join(outputRoot, name + '-actual.png'), actual);
  if (result.diff) fs.writeFileSync(path.join(outputRoot, name + '-diff.png'), result.diff);
  throw new Error(
    result.sizeMismatch
      ? `Screenshot ${name} has another size than its reference`
      : `Screenshot ${name} differs from its reference in ${(result.ratio * 100).toFixed(3)} % of its pixels ` +
          `(allowed ${(maxRatio * 100).toFixed(3)} %); see ${outputRoot}`,
  );
}
