// The page's checks in a real Chromium: behaviour of the main view, the
// dialogs and the styles against the page files with a stand-in bridge, and,
// given the app (--app <zevrun>), the page in browser mode with the real back
// end. Last line: "page tests: N passed, N failed, N skipped".
//   node run.mjs [--app build/linux-asan/zevrun]
import { launchBrowser, startServer, runChecks } from './harness.mjs';
import { checks as mainView } from './main_view.mjs';
import { checks as dialogs } from './dialogs.mjs';
import { checks as styles } from './styles.mjs';
import { checks as endToEnd } from './end_to_end.mjs';

const appIndex = process.argv.indexOf('--app');
const app = appIndex > 0 ? process.argv[appIndex + 1] : '';

const { server, url } = await startServer();
const browser = await launchBrowser();
let failed = 1;
try {
  failed = await runChecks('page', [
    ['main view', mainView],
    ['dialogs', dialogs],
    ['styles', styles],
    ['browser mode', endToEnd],
  ], { browser, url, app });
} finally {
  await browser.close().catch(() => {});
  server.close();
}
process.exit(failed > 0 ? 1 : 0);
