// What every end-to-end file shares: one Chromium per file, a case's server
// and page, and the steps most cases take (scan, find a rule's box, read the
// clean's count).
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'
import { catalogueRisks, screensDir, startApp, startUpdateServer, stopAll, webBinary, writeFile } from './harness.mjs'

export const risks = catalogueRisks()
// Nothing here may reach the maker's update server: every run names one that
// refuses at once, unless a case brings its own.
export const unreachable = ['--update-server', 'https://127.0.0.1:1']
export const timeout = 240000

let browser
const pages = []
export const browserOf = () => browser

before(async () => {
  assert.ok(fs.existsSync(webBinary), `${webBinary} is missing: build the tidyhawk-web target first`)
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  })
})

after(async () => {
  for (const p of pages) await p.context().close().catch(() => {})
  await browser?.close()
  await stopAll()
})

// A new browser context on the app's one-time address. Page errors fail the case.
export async function open(app, { scheme = 'light', locale = 'en-US' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 750 }, colorScheme: scheme, locale })
  const page = await context.newPage()
  page.setDefaultTimeout(20000)
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(e.message))
  pages.push(page)
  await page.goto(app.address)
  return page
}

// Each case's server goes when the case ends, whatever happened.
export async function withApp(fixture, options, body) {
  const app = await startApp(fixture, options)
  let page
  try {
    page = await open(app, options)
    await body(page, app)
    assert.deepEqual(page.errors, [], 'the page threw')
  } catch (e) {
    if (page) await page.screenshot({ path: path.join(path.dirname(screensDir), `failed-${path.basename(fixture)}.png`) }).catch(() => {})
    e.message += `\n-- tidyhawk-web stderr:\n${app.stderr()}`
    throw e
  } finally {
    await page?.context().close().catch(() => {})
    await app.stop()
  }
}

// Files for a rule the synthetic home lacks: JetBrains local history, a
// moderate rule. The pip cache goes: whether pip is detected depends on the
// host, and without it the system cache rule would take those files.
// (Nothing goes to the sandbox's /tmp or /var/log: those are mounts of their
// own there, and GIO does not trash from system mounts.)
export function addRuleFiles(fixture) {
  const lh = path.join(fixture, 'home/.config/JetBrains/IntelliJIdea2024.1/LocalHistory/changes')
  for (let i = 0; i < 4; i++) writeFile(path.join(lh, `c${i}.bin`), `history ${i}\n`.repeat(50))
  fs.rmSync(path.join(fixture, 'home/.cache/pip'), { recursive: true, force: true })
}

// The start-up update check against `unreachable` finds the server offline,
// which is no failed update: waits until the check is over and asserts that
// the page opened without the failure banner.
export async function pageOpened(page, t) {
  await page.waitForFunction((checking) => {
    const root = document.getElementById('root')
    return root !== null && root.childElementCount > 0 && !root.textContent.includes(checking)
  }, t('update.checking'))
  const banner = page.getByRole('alert').filter({ hasText: t('update.failed') })
  assert.equal(await banner.count(), 0, 'an unreachable update server is no failed update')
}
// The name the cases used while an unreachable server still raised the banner.
export const dismissBanner = pageOpened

// An update server that publishes a newer version whose files are missing:
// an update found that cannot be installed, the case for the failure banner.
// `args` points the program at it.
export async function failingUpdateServer(fixture) {
  const server = await startUpdateServer(path.join(fixture, 'update-server'), {
    '/desktop/tidyhawk/version.json': {
      body: JSON.stringify({
        version: '99.0.0',
        linux: { filename: 'missing.bin', checksum: '0'.repeat(64), web: { filename: 'missing-web.bin', checksum: '0'.repeat(64) } },
      }),
    },
  })
  return { ...server, args: ['--update-server', server.base, '--update-ca', server.ca] }
}

// Waits for the failure banner and closes it with its Dismiss button.
export async function dismissFailureBanner(page, t) {
  const banner = page.getByRole('alert').filter({ hasText: t('update.failed') })
  await banner.waitFor()
  await banner.getByRole('button', { name: t('update.dismiss') }).click()
  await banner.waitFor({ state: 'detached' })
}

export async function scan(page, t) {
  await page.getByRole('button', { name: t('scan.button') }).click()
  await page.getByRole('heading', { name: t('results.title') }).waitFor({ timeout: 60000 })
}

export const ruleBox = (page, t, id) => page.getByRole('checkbox', { name: t(`rule.${id}.name`), exact: true })
export const categoryBox = (page, t, name) => page.getByRole('checkbox', { name: t(`category.${name}`), exact: true })
export const checkedState = (box) => box.getAttribute('aria-checked')

// Every rule row on the results screen, as id -> aria-checked, or "nothing"
// for a rule shown apart because it found nothing (its box never ticked).
export async function ruleStates(page, t) {
  const out = {}
  for (const id of Object.keys(risks)) {
    const box = ruleBox(page, t, id)
    if ((await box.count()) !== 1) continue
    const state = await checkedState(box)
    const apart = (await box.locator('xpath=ancestor::section').count()) > 0
    if (apart) assert.equal(state, 'false', `${id} found nothing and is not ticked`)
    out[id] = apart ? 'nothing' : state
  }
  return out
}

export function assertDefaultSelection(states) {
  assert.ok(Object.keys(states).length > 0, 'no rule rows on the results screen')
  for (const [id, state] of Object.entries(states)) {
    if (state === 'nothing') continue
    assert.equal(state, risks[id] === 'safe' ? 'true' : 'false', `default tick of ${id} (${risks[id]})`)
  }
}

// Notes which of `marks` the page has shown at any moment, however briefly
// (a small scan's progress card may come and go between two polls).
export async function watchFor(page, marks) {
  await page.evaluate((marks) => {
    window.__seen = {}
    const look = () => {
      const text = document.body.textContent
      for (const m of marks) if (text.includes(m)) window.__seen[m] = true
    }
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true })
    look()
  }, marks)
  return async () => Object.keys(await page.evaluate(() => window.__seen)).sort()
}

// A counted text in whichever plural form its count takes.
export const anyCount = (t, key) => new RegExp(['one', 'few', 'other'].map((f) => t.pattern(`${key}.${f}`).source).join('|'))

export const cleanButton = (page, t) => page.getByRole('button', { name: anyCount(t, 'clean.button') })

// The count of files the clean summary names, in whichever plural form it
// takes ({size} comes first and {count} second in every form).
export async function cleanedCount(page, t) {
  const forms = anyCount(t, 'clean.complete.summary')
  const summary = await page.getByText(forms).textContent()
  for (const f of ['one', 'few', 'other']) {
    const m = t.pattern(`clean.complete.summary.${f}`).exec(summary)
    if (m) return Number(m[2].replace(/[^\d]/g, ''))
  }
  throw new Error(`not a clean summary: ${summary}`)
}

