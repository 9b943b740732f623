// Accessibility of every screen: axe-core's WCAG 2.x A/AA checks against the
// real tidyhawk-web, in both colour schemes and both languages. One app and
// one fixture per scheme and language walk all the screens; a violation of
// impact "serious" or "critical" on any of them fails the case, with every
// violation of the walk listed.
//
// The scan's and the clean's progress would come and go too fast on a small
// fixture: the page's socket runs through the browser, which holds back the
// one "scan:complete" or "clean:complete" event until the progress screen has
// been checked. Everything else passes as it comes, and the work itself runs
// in full on the program's side.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { describe, test } from 'node:test'
import { makeFixture, startApp, texts, writeFile } from './harness.mjs'
import {
  addRuleFiles,
  anyCount,
  browserOf,
  cleanButton,
  dismissFailureBanner,
  failingUpdateServer,
  pageOpened,
  ruleBox,
  scan,
  timeout,
  unreachable,
} from './flow.mjs'

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js')
const tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']
const failing = new Set(['serious', 'critical'])

// Runs axe over the whole document (dialogs live outside the page's root box)
// and returns its serious and critical violations, named for the screen.
async function axeCheck(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axePath })
  const violations = await page.evaluate(
    (values) =>
      window.axe.run(document, { runOnly: { type: 'tag', values } }).then((r) =>
        r.violations.map((v) => ({
          id: v.id,
          impact: v.impact,
          help: v.help,
          targets: v.nodes.slice(0, 3).map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
          count: v.nodes.length,
        })),
      ),
    tags,
  )
  return violations.filter((v) => failing.has(v.impact)).map((v) => ({ screen, ...v }))
}

function describeViolations(found) {
  return found
    .map((v) => {
      const where = v.targets.map((t) => `      ${t.target}\n        ${(t.summary ?? '').replace(/\n/g, '\n        ')}`).join('\n')
      return `[${v.screen}] ${v.id} (${v.impact}, ${v.count} node${v.count === 1 ? '' : 's'}): ${v.help}\n${where}`
    })
    .join('\n')
}

// A page whose socket passes through the browser, able to hold back the
// completion events named in `held` until released.
async function openHeld(app, { scheme, locale }) {
  const context = await browserOf().newContext({
    viewport: { width: 1100, height: 750 },
    colorScheme: scheme,
    locale,
    // The page's own policy refuses inline scripts, which is how axe goes in.
    bypassCSP: true,
  })
  const holding = new Set()
  const queued = []
  const seen = []
  await context.routeWebSocket(/\/ws$/, (ws) => {
    const server = ws.connectToServer()
    ws.onMessage((m) => server.send(m))
    server.onMessage((m) => {
      let event = null
      try {
        event = JSON.parse(String(m)).event ?? null
      } catch {}
      if (event !== null) seen.push(event)
      // Whatever comes after a held event waits behind it, in order.
      if ((event !== null && holding.has(event)) || queued.length > 0) queued.push({ ws, m, event })
      else ws.send(m)
    })
  })
  const watch = (page) => {
    page.setDefaultTimeout(20000)
    page.errors = []
    page.on('pageerror', (e) => page.errors.push(e.message))
    return page
  }
  const page = watch(await context.newPage())
  await page.goto(app.address)
  return {
    page,
    context,
    newTab: async () => watch(await context.newPage()),
    hold: (event) => holding.add(event),
    // Resolves once the held event has come and been passed on.
    release: async (event) => {
      const deadline = Date.now() + 60000
      while (!queued.some((q) => q.event === event)) {
        if (Date.now() > deadline) throw new Error(`no ${event} within 60 s; events: ${seen.join(' ')}`)
        await new Promise((r) => setTimeout(r, 50))
      }
      holding.delete(event)
      for (const q of queued.splice(0)) q.ws.send(q.m)
    },
  }
}

const combos = [
  ['light', 'en'],
  ['dark', 'en'],
  ['light', 'ro'],
  ['dark', 'ro'],
]

describe('accessibility (axe-core, WCAG 2.2 AA)', { concurrency: false }, () => {
  for (const [scheme, lang] of combos) {
    test(`every screen, ${scheme}, ${lang}`, { timeout }, async () => {
      const t = texts(lang)
      const fixture = makeFixture(`a11y-${scheme}-${lang}`, { files: 400 })
      addRuleFiles(fixture)
      const home = path.join(fixture, 'home')
      // An item in the trash: the trash rule deletes it for good, so the
      // dialog asks for its acknowledgement.
      writeFile(path.join(home, '.local/share/Trash/files/old-notes.txt'), 'old notes\n')
      writeFile(
        path.join(home, '.local/share/Trash/info/old-notes.txt.trashinfo'),
        '[Trash Info]\nPath=/home/someone/old-notes.txt\nDeletionDate=2026-01-02T03:04:05\n',
      )
      // Firefox is present but its cache is empty: a rule that found nothing.
      fs.mkdirSync(path.join(home, '.mozilla/firefox'), { recursive: true })

      const updates = await failingUpdateServer(fixture)
      const app = await startApp(fixture, { args: updates.args })
      const found = []
      const check = async (page, screen) => found.push(...(await axeCheck(page, screen)))
      let held
      try {
        held = await openHeld(app, { scheme, locale: lang === 'ro' ? 'ro-RO' : 'en-US' })
        const { page } = held

        // Home, under the update-failure banner, then without it.
        await page.getByRole('alert').filter({ hasText: t('update.failed') }).waitFor()
        await page.getByText(/^v\d/).waitFor()
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), scheme === 'dark')
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang)
        await check(page, 'home with the update banner')
        await dismissFailureBanner(page, t)
        // The drives and the state of past cleans, loaded.
        await page.getByRole('meter').first().waitFor()
        await page.getByText(t('home.lastClean.none')).waitFor()
        await check(page, 'home')

        // The scan in progress, held before its results.
        held.hold('scan:complete')
        await page.getByRole('button', { name: t('scan.button') }).click()
        await page.getByRole('button', { name: t('scan.cancel') }).waitFor()
        await page.getByText(/^\d+ \/ [1-9]\d*$/).waitFor()
        await check(page, 'scan in progress')
        await held.release('scan:complete')
        await page.getByRole('heading', { name: t('results.title') }).waitFor({ timeout: 60000 })

        // The results: a rule's details open with its largest files and their
        // keep buttons, one file kept, the group of rules that found nothing.
        const id = 'jetbrains_local_history'
        const name = t(`rule.${id}.name`)
        await page.getByRole('button', { name: t('results.details.of', { name }) }).click()
        const samples = page.getByRole('list', { name: t('results.keep.filesOf', { name }) })
        await samples.getByRole('button', { name: t('results.keep.file'), exact: true }).first().waitFor()
        assert.ok((await page.locator('section').filter({ hasText: t('results.nothingFound') }).count()) > 0, 'a group of rules that found nothing')
        await page.waitForTimeout(400) // the summary bar's widths animate in
        await check(page, 'results, a rule opened')
        await samples.getByRole('listitem').first().getByRole('button', { name: t('results.keep.file'), exact: true }).click()
        await page.getByText(t('results.keep.noteNow')).waitFor()
        await check(page, 'results, a file kept')

        // The confirmation, with a deletion for good to acknowledge.
        await ruleBox(page, t, id).click()
        await ruleBox(page, t, 'trash').click()
        await cleanButton(page, t).click()
        const dialog = page.getByRole('dialog')
        await dialog.getByRole('checkbox', { name: t('clean.confirm.acknowledge') }).waitFor()
        await page.waitForTimeout(300) // the dialog's zoom
        await check(page, 'confirmation dialog')
        await dialog.getByRole('checkbox', { name: t('clean.confirm.acknowledge') }).click()

        // The clean in progress, held before its summary.
        held.hold('clean:complete')
        await dialog.getByRole('button', { name: t('clean.confirm.confirm') }).click()
        await dialog.waitFor({ state: 'detached' })
        await page.getByRole('button', { name: t('clean.cancel') }).waitFor()
        await check(page, 'clean in progress')
        await held.release('clean:complete')

        // The summary.
        await page.getByRole('button', { name: t('clean.complete.backHome') }).waitFor({ timeout: 60000 })
        await check(page, 'clean summary')

        // The history, one log open.
        await page.getByRole('button', { name: t('history.button') }).click()
        await page.getByRole('heading', { name: t('history.title') }).waitFor()
        const card = page.getByRole('list', { name: t('history.title') }).getByRole('listitem').first()
        await card.getByRole('button', { name: t('history.showLog') }).click()
        await card.getByText(t('log.action.trashed')).first().waitFor()
        await check(page, 'history, a log opened')
        await page.getByRole('button', { name: t('history.back') }).click()
        await page.getByRole('button', { name: t('clean.complete.backHome') }).click()

        // The settings.
        await page.getByRole('button', { name: t('settings.button') }).click()
        await page.getByRole('heading', { name: t('settings.title') }).waitFor()
        await ruleBox(page, t, 'trash').waitFor()
        await check(page, 'settings')
        await page.getByRole('button', { name: t('settings.back') }).click()
        await page.getByRole('button', { name: t('scan.button') }).waitFor()

        // A second tab takes over: the first says so.
        const second = await held.newTab()
        // (It opens on the summary of the clean the services still hold.)
        await second.goto(new URL('/', app.address).href)
        await page.getByRole('alertdialog', { name: t('connection.takenOver.title') }).waitFor()
        await page.waitForTimeout(300)
        await check(page, 'taken over by another tab')
        assert.deepEqual(second.errors, [], 'the second tab threw')
        assert.deepEqual(page.errors, [], 'the page threw')
      } catch (e) {
        await held?.page.screenshot({ path: path.join(fixture, 'failed.png') }).catch(() => {})
        e.message += `\n-- tidyhawk-web stderr:\n${app.stderr()}`
        throw e
      } finally {
        await held?.context.close().catch(() => {})
        await app.stop()
        await updates.stop()
      }
      assert.equal(found.length, 0, `serious or critical accessibility violations:\n${describeViolations(found)}`)
    })
  }
})

// Keeping a file from the results takes it out of every count at once, and
// Undo keep puts it back; a keep the settings refuse is said in the user's
// words, the system's text under Details. Checked by axe on the way.
describe('keeping from the results', { concurrency: false }, () => {
  test('keep a file: the row, the button and the dialog count without it at once; Undo keep; an error in words with Details', { timeout }, async () => {
    const t = texts('en')
    const fixture = makeFixture('keep-counts', { files: 300 })
    addRuleFiles(fixture)
    const home = path.join(fixture, 'home')
    const id = 'jetbrains_local_history'
    const name = t(`rule.${id}.name`)
    const app = await startApp(fixture, { args: unreachable })
    const found = []
    let held
    try {
      held = await openHeld(app, { scheme: 'light', locale: 'en-US' })
      const { page } = held
      const check = async (screen) => found.push(...(await axeCheck(page, screen)))
      await pageOpened(page, t)
      await scan(page, t)
      await ruleBox(page, t, id).click()

      // "1,234 files" -> 1234, from the row, the amount beside the button, the dialog's line of the rule.
      const files = (text) => Number(/([\d,.]+) files?/.exec(text ?? '')[1].replace(/[,.]/g, ''))
      const row = ruleBox(page, t, id).locator('xpath=..')
      const counts = async () => ({
        row: files(await row.getByText(anyCount(t, 'category.filesCount')).textContent()),
        button: files(await page.getByText(anyCount(t, 'clean.amount')).textContent()),
      })
      const dialogCount = async () => {
        await cleanButton(page, t).click()
        const dialog = page.getByRole('dialog')
        const line = dialog.getByRole('row').filter({ hasText: name })
        await line.waitFor()
        const n = files(await line.textContent())
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })
        return n
      }
      const before = { ...(await counts()), dialog: await dialogCount() }
      assert.ok(before.row > 1, `the rule found files: ${JSON.stringify(before)}`)

      await page.getByRole('button', { name: t('results.details.of', { name }) }).click()
      const samples = page.getByRole('list', { name: t('results.keep.filesOf', { name }) })
      const first = samples.getByRole('listitem').first()
      await first.getByRole('button', { name: t('results.keep.file'), exact: true }).click()
      await first.getByText(t('results.keep.kept'), { exact: true }).waitFor()
      await first.getByRole('button', { name: t('results.keep.undo') }).waitFor()
      // At once: no new scan.
      await page.waitForFunction(
        ([want, pattern]) => [...document.querySelectorAll('span')].some((s) => new RegExp(pattern).test(s.textContent) && s.textContent.startsWith(`${want} `)),
        [before.button - 1, anyCount(t, 'clean.amount').source],
      )
      assert.deepEqual({ ...(await counts()), dialog: await dialogCount() }, {
        row: before.row - 1,
        button: before.button - 1,
        dialog: before.dialog - 1,
      })
      // The path: written with "~", whole on hover and for assistive technology.
      const pathText = first.locator('[title]').first()
      const full = await pathText.getAttribute('title')
      assert.ok(full.startsWith(home), full)
      assert.ok((await pathText.innerText()).startsWith('~/'), await pathText.innerText())
      await page.mouse.move(0, 0) // off the Clean button, whose hover shade is no resting state
      await check('results, a file kept')

      await first.getByRole('button', { name: t('results.keep.undo') }).click()
      await first.getByRole('button', { name: t('results.keep.file'), exact: true }).waitFor()
      await page.waitForFunction(
        ([want, pattern]) => [...document.querySelectorAll('span')].some((s) => new RegExp(pattern).test(s.textContent) && s.textContent.startsWith(`${want} `)),
        [before.button, anyCount(t, 'clean.amount').source],
      )
      assert.deepEqual({ ...(await counts()), dialog: await dialogCount() }, before)
      const config = JSON.parse(fs.readFileSync(path.join(home, '.config/tidyhawk/config.json'), 'utf8'))
      assert.deepEqual(config.exclusions ?? [], [], 'Undo keep took the exclusion out')

      // A settings file that cannot be read: the keep is refused, in words.
      fs.writeFileSync(path.join(home, '.config/tidyhawk/config.json'), '{ not json')
      await first.getByRole('button', { name: t('results.keep.file'), exact: true }).click()
      const alert = first.getByRole('alert')
      await alert.getByText(t('results.keep.failed', { reason: t('error.cause.badSettings') })).waitFor()
      const raw = alert.locator('details p')
      assert.equal(await raw.isVisible(), false, 'the system text waits under Details')
      await alert.getByText(t('error.details'), { exact: true }).click()
      await raw.waitFor()
      assert.match(await raw.innerText(), /json|parse|settings/i)
      await check('results, a keep refused, its details open')
      assert.deepEqual(page.errors, [], 'the page threw')
    } catch (e) {
      await held?.page.screenshot({ path: path.join(fixture, 'failed.png') }).catch(() => {})
      e.message += `\n-- tidyhawk-web stderr:\n${app.stderr()}`
      throw e
    } finally {
      await held?.context.close().catch(() => {})
      await app.stop()
    }
    assert.equal(found.length, 0, `serious or critical accessibility violations:\n${describeViolations(found)}`)
  })
})
