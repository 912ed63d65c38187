// Where the harness finds the project's files and the built programs.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const uiRoot = path.join(repoRoot, 'ui');
export const referencesRoot = path.join(repoRoot, 'tests/ui/references');
export const pageInterfaceScript = path.join(repoRoot, 'src/platform/page_interface.js');

// ctest passes the built programs; a direct `node --test` run takes them from ./build.
export const hostBin = process.env.TOLV_HOST_BIN || path.join(repoRoot, 'build/tolv-host');
export const pagePolicyBin = process.env.TOLV_PAGE_POLICY_BIN || path.join(repoRoot, 'build/tests/tolv_page_policy');
export const chromiumBin = process.env.TOLV_CHROMIUM || '/usr/bin/chromium';
