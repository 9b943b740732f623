// Screenshots of every screen against a scripted stand-in for the desktop
// shell (a fake window.webkit.messageHandlers.tidyhawk). Looks only; the real
// end-to-end runs go against the C++ browser shell.
//
//   npm run build && node e2e/screens.mjs [outdir]
import { spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
const dist = resolve(here, '../dist')
const out = resolve(process.argv[2] ?? resolve(here, '../screens'))
mkdirSync(out, { recursive: true })

const freePort = () =>
  new Promise((ok, fail) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => ok(port))
    })
    s.on('error', fail)
  })

// Runs inside the page before its script: answers calls like the shell would.
function fakeShell(opts) {
  const rule = (ruleId, risk, fileCount, totalSize, category) => ({
    ruleId, ruleName: ruleId, description: '', risk, category, fileCount, totalSize, sampleFiles: [],
  })
  const scanResult = opts.allClean
    ? { categories: { system: [rule('system_caches', 'safe', 0, 0, 'system')] }, totalSize: 0, totalFiles: 0, duration: 1.2, cancelled: false }
    : {
        categories: {
          browsers: [
            rule('chrome_cache', 'safe', 3421, 812_345_678, 'browsers'),
            rule('chrome_history', 'moderate', 12, 45_000_000, 'browsers'),
            rule('edge_cache', 'safe', 1200, 120_000_000, 'browsers'),
          ],
          communication: [rule('discord_cache', 'safe', 845, 230_000_000, 'communication'), rule('slack_logs', 'safe', 40, 3_400_000, 'communication')],
          development: [
            rule('npm_cache', 'safe', 25_890, 2_400_000_000, 'development'),
            rule('docker_cache', 'moderate', 310, 1_100_000_000, 'development'),
            rule('jetbrains_local_history', 'advanced', 2200, 350_000_000, 'development'),
            rule('gradle_cache', 'safe', 0, 0, 'development'),
          ],
          system: [
            {
              ...rule('system_temp', 'safe', 5120, 1_300_000_000, 'system'),
              noTrash: [{ reason: 'systemMount', where: '/tmp', fileCount: 312, totalSize: 240_000_000 }],
              kept: [
                { reason: 'sticky', where: '/tmp', fileCount: 1, totalSize: 4096, paths: ['/tmp/.X0-lock'] },
                { reason: 'notWritable', where: '/var/tmp/systemd-private', fileCount: 12, totalSize: 3_400_000, paths: [] },
              ],
              drives: [
                { drive: '/', totalSize: 1_060_000_000, forGoodSize: 0, noTrashSize: 0 },
                { drive: '/tmp', totalSize: 240_000_000, forGoodSize: 0, noTrashSize: 240_000_000 },
              ],
            },
            rule('system_caches', 'safe', 890, 410_000_000, 'system'),
            rule('thumbnails', 'safe', 120, 64_000_000, 'system'),
            rule('trash', 'moderate', 33, 700_000_000, 'system'),
          ],
        },
        totalSize: 0, totalFiles: 0, duration: 3.4, cancelled: false,
        drives: [
          { drive: '/', freeBytes: 21_000_000_000, totalBytes: 250_000_000_000 },
          { drive: '/home', freeBytes: 80_000_000_000, totalBytes: 500_000_000_000 },
          { drive: '/tmp', freeBytes: 1_500_000_000, totalBytes: 4_000_000_000 },
        ],
      }
  // Rules without drive figures keep their bytes on /home.
  for (const list of Object.values(scanResult.categories)) for (const r of list) {
    r.drives ??= [{ drive: '/home', totalSize: r.totalSize, forGoodSize: r.ruleId === 'trash' ? r.totalSize : 0, noTrashSize: 0 }]
  }
  for (const list of Object.values(scanResult.categories)) for (const r of list) {
    scanResult.totalSize += r.totalSize
    scanResult.totalFiles += r.fileCount
  }
  const categories = Object.entries(scanResult.categories).map(([name, rules]) => ({
    name, rules: rules.map((r) => ({ id: r.ruleId, name: r.ruleId, description: '', risk: r.risk })),
  }))
  const held = {}
  const send = (m) => setTimeout(() => window.__tidyhawkReceive(m), 5)
  const event = (name, data) => send({ event: name, data })
  const handlers = {
    'updater.Service.CheckForUpdates': (id) => {
      if (opts.update === 'hang') return
      if (opts.update === 'fail') send({ id, error: opts.updateError ?? 'could not reach the update server: connection refused' })
      else send({ id, result: opts.update === 'available' })
    },
    'updater.Service.GetUpdateInfo': (id) => send({ id, result: { available: true, currentVersion: '1.4.0', latestVersion: '1.5.0' } }),
    'updater.Service.ApplyUpdate': () => {},
    'updater.Service.GetCurrentVersion': (id) => send({ id, result: '1.4.0' }),
    'updater.Service.OpenDownloadPage': (id) => send({ id, result: null }),
    'services.RulesService.GetCategories': (id) => send({ id, result: categories }),
    'services.RulesService.EnabledRules': (id) =>
      send({ id, result: categories.flatMap((c) => c.rules.map((r) => ({ ...r, targets: {}, permanent: r.id === 'trash' }))) }),
    'services.ConfigService.GetConfig': (id) => send({ id, result: { disabled_rules: [], skip_confirm: false, log_retention_days: 30, max_scan_parallel: 0 } }),
    'services.ScannerService.StartScan': (id) => {
      event('scan:progress', { currentRule: 'Application Cache Files With A Rather Long Name', rulesTotal: 14, rulesDone: 5, filesFound: 12345, bytesFound: 1_234_567_890, percent: 35.7 })
      held.scan = () => { event('scan:complete', scanResult); send({ id, result: scanResult }) }
      if (!opts.holdScan) held.scan()
    },
    'services.CleanerService.StartClean': (id, [ids, options]) => {
      window.__cleanedIds = ids
      window.__cleanOptions = options
      event('clean:progress', { currentPath: 'C:\\Users\\ana\\AppData\\Local\\npm-cache\\_cacache\\content-v2\\sha512\\ab\\cd', currentRule: 'npm_cache', filesTotal: 30000, filesDone: 12000, bytesCleaned: 900_000_000, percent: 40 })
      const result = {
        filesRemoved: 31_506, bytesFreed: 4_921_000_000, bytesReclaimed: 0, errors: 3, skipped: 0, duration: 12.34, cancelled: false, sessionId: '20260114-101500-ab12', errorSamples: null,
        drives: [
          { drive: '/', freeBefore: 21_000_000_000, freeAfter: 21_000_000_000 },
          { drive: '/home', freeBefore: 80_000_000_000, freeAfter: 80_700_000_000 },
          { drive: '/tmp', freeBefore: 1_500_000_000, freeAfter: 1_740_000_000 },
        ],
        failures: [
          { reason: 'permission denied', files: 2, paths: ['C:\\Users\\ana\\AppData\\Local\\Temp\\setup.lock', 'C:\\Users\\ana\\AppData\\Local\\Temp\\msi4f2a.tmp'] },
          { reason: 'operation not permitted', files: 1, paths: ['C:\\Users\\ana\\AppData\\Local\\npm-cache\\_locks\\staging.lock'] },
        ],
      }
      held.clean = () => {
        if (opts.cleanError) { event('clean:error', opts.cleanError); send({ id, error: opts.cleanError }) }
        else { event('clean:complete', result); send({ id, result }) }
      }
      if (!opts.holdClean) held.clean()
    },
    'services.CleanerService.CancelClean': (id) => send({ id, result: null }),
    'services.CleanerService.OpenTrash': (id) => send({ id, result: null }),
    // How the disk stands on the home: two drives, one clean in the trash.
    'services.DriveService.Drives': (id) =>
      send({
        id,
        result: [
          { path: 'C:\\', home: true, freeBytes: 61_000_000_000, totalBytes: 255_000_000_000, usedBytes: 194_000_000_000 },
          { path: 'D:\\', home: false, freeBytes: 35_000_000_000, totalBytes: 1_000_000_000_000, usedBytes: 965_000_000_000 },
        ],
      }),
    'services.CleanerService.History': (id) =>
      send({
        id,
        result: [
          {
            sessionId: '20261214-153500', startedAt: '2026-12-14T15:35:00+02:00', rules: ['npm_cache'], files: 4677, bytes: 1_480_000_000,
            trashed: 4677, deleted: 0, errors: 0, cancelled: false, undone: false, undoable: true, kind: 'clean', undoOf: null,
            ended: true, damaged: 0, trashUntil: '2026-12-21T15:35:00+02:00', freeable: true,
          },
        ],
      }),
    'services.CleanerService.InTrash': (id) =>
      send({ id, result: { cleans: 1, items: 12, files: 4677, bytes: 1_480_000_000, nextFreeAt: '2026-12-21T15:35:00+02:00' } }),
    'services.ScheduleService.Status': (id) =>
      send({
        id,
        result: {
          enabled: true, every: 'week', freeBelowPercent: 10, rules: [], defaultRules: ['npm_cache'], entries: ['Tidyhawk scheduled clean'],
          active: true, lastRun: null, nextRun: '2026-12-20T12:00:00+02:00', nextCheck: '2026-12-18T16:00:00+02:00',
        },
      }),
  }
  window.__release = (what) => held[what]?.()
  window.webkit = {
    messageHandlers: {
      tidyhawk: {
        postMessage(text) {
          const m = JSON.parse(text)
          if (m.ready) return
          const h = handlers[m.name]
          if (h) h(m.id, m.args)
          else send({ id: m.id, error: `unknown method ${m.name}` })
        },
      },
    },
  }
}

const port = await freePort()
const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', dist], { stdio: 'ignore' })
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
})

async function open(name, { scheme = 'light', locale = 'en-US', ...opts } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 750 }, colorScheme: scheme, locale })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error(`${name}: page error:`, e.message))
  page.on('console', (m) => m.type() === 'error' && console.error(`${name}: console:`, m.text()))
  await page.addInitScript(fakeShell, opts)
  await page.goto(`http://127.0.0.1:${port}/index.html`)
  return { page, context }
}

const shot = (page, name) => page.screenshot({ path: `${out}/${name}.png` })

async function flow(suffix, options) {
  const { page, context } = await open(suffix, options)
  const ro = options.locale?.startsWith('ro')
  await page.getByRole('button', { name: ro ? 'Scaneaza Sistemul' : 'Scan My System' }).waitFor()
  await page.getByText(/^v1\.4\.0$/).waitFor()
  await shot(page, `home-${suffix}`)
  await page.getByRole('button', { name: ro ? 'Scaneaza Sistemul' : 'Scan My System' }).click()
  await page.getByRole('progressbar').waitFor()
  await shot(page, `scanning-${suffix}`)
  await page.evaluate(() => window.__release('scan'))
  await page.getByRole('heading', { name: ro ? 'Rezultate Scanare' : 'Scan Results' }).waitFor()
  await page.waitForTimeout(400)
  await shot(page, `results-${suffix}`)
  // The root box scrolls, not the document: grow the window to see every block.
  await page.setViewportSize({ width: 1100, height: 1900 })
  await shot(page, `results-full-${suffix}`)
  await page.setViewportSize({ width: 1100, height: 750 })
  // Delete for good what cannot go to the trash, so the dialog lists it.
  await page.getByRole('checkbox', { name: ro ? /^Sterge-le definitiv$/ : /^Delete them for good$/ }).click()
  await shot(page, `results-forgood-${suffix}`)
  // Tick the advanced rule so the dialog shows its warning.
  await page.getByRole('checkbox', { name: ro ? 'Istoric Local JetBrains' : 'JetBrains Local History' }).click()
  await page.getByRole('button', { name: ro ? /^Curata \d+ Elemente$/ : /^Clean \d+ Items$/ }).click()
  await page.getByRole('dialog').waitFor()
  await page.waitForTimeout(300)
  await shot(page, `dialog-${suffix}`)
  await page.getByRole('checkbox', { name: ro ? /^Inteleg ca/ : /^I understand/ }).click()
  await page.getByRole('button', { name: ro ? 'Curata Acum' : 'Clean Now' }).click()
  await page.getByText(ro ? 'Se curata...' : 'Cleaning up...').waitFor()
  await page.waitForTimeout(300)
  await shot(page, `cleaning-${suffix}`)
  await page.evaluate(() => window.__release('clean'))
  await page.getByRole('button', { name: ro ? 'Inapoi Acasa' : 'Back to Home' }).waitFor()
  await shot(page, `cleaned-${suffix}`)
  await context.close()
}

try {
  await flow('light', { holdScan: true, holdClean: true, update: 'fail' })
  await flow('dark', { scheme: 'dark', holdScan: true, holdClean: true, update: 'fail' })
  await flow('ro', { locale: 'ro-RO', holdScan: true, holdClean: true, update: 'fail' })

  for (const [name, opts] of [
    ['gate-checking', { update: 'hang' }],
    ['gate-installing', { update: 'available' }],
  ]) {
    const { page, context } = await open(name, opts)
    await page.getByRole('status').waitFor()
    await page.waitForTimeout(300)
    await shot(page, name)
    await context.close()
  }

  {
    const { page, context } = await open('clean-error', { cleanError: 'could not open the clean log: permission denied', update: 'none' })
    await page.getByRole('button', { name: 'Scan My System' }).click()
    await page.getByRole('button', { name: /^Clean \d+ Items$/ }).click()
    await page.getByRole('button', { name: 'Clean Now' }).click()
    await page.getByRole('button', { name: 'Try Again' }).waitFor()
    await shot(page, 'clean-error')
    await context.close()
  }
  {
    const { page, context } = await open('all-clean', { allClean: true, update: 'none', scheme: 'dark' })
    await page.getByRole('button', { name: 'Scan My System' }).click()
    await page.getByRole('button', { name: 'Back to Home' }).waitFor()
    await shot(page, 'all-clean-dark')
    await context.close()
  }
  console.log(`screenshots in ${out}`)
} finally {
  await browser.close()
  server.kill()
}
