// The Space screen against the real tidyhawk-web over a fixture home: the map
// of the home, drilled into by mouse and by keyboard, a file moved to the
// trash from the largest files and brought back by Undo in the history, the
// home itself refused, and axe-core's WCAG checks in both colour schemes.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { describe, test } from 'node:test'
import { makeFixture, screensDir, sha256File, startApp, texts, writeFile } from './harness.mjs'
import { browserOf, pageOpened, timeout, unreachable } from './flow.mjs'

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js')
const tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']

// axe's serious and critical violations over the whole document.
async function seriousViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axePath })
  const found = await page.evaluate(
    (values) =>
      window.axe.run(document, { runOnly: { type: 'tag', values } }).then((r) =>
        r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) })),
      ),
    tags,
  )
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical')
}

// The case's server and a page that lets axe in (the page's own policy
// refuses inline scripts); both go when the case ends.
async function withSpaceApp(fixture, body) {
  const app = await startApp(fixture, { args: unreachable })
  const context = await browserOf().newContext({
    viewport: { width: 1100, height: 750 },
    colorScheme: 'light',
    locale: 'en-US',
    bypassCSP: true,
  })
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(20000)
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    await page.goto(app.address)
    await body(page)
    assert.deepEqual(errors, [], 'the page threw')
  } catch (e) {
    e.message += `\n-- tidyhawk-web stderr:\n${app.stderr()}`
    throw e
  } finally {
    await context.close().catch(() => {})
    await app.stop()
  }
}

// A cell of the map, by the name its label starts with.
const cell = (page, name) => page.getByRole('group', { name: /^Map of the space in / }).getByRole('button', { name: new RegExp(`^${name}: `) })

describe('space', { concurrency: false }, () => {
  test('space map: drill by mouse and keyboard, back, trash from the largest files, undo from history, home refused, axe light and dark', { timeout }, async () => {
    const t = texts('en')
    const fixture = makeFixture('space', { files: 300 })
    const home = path.join(fixture, 'home')
    const movie = path.join(home, 'Media/Films/Old/movie.mp4')
    // Random bytes, so that the disk stores them all: the largest file by far.
    writeFile(movie, crypto.randomBytes(6 * 1024 * 1024))
    writeFile(path.join(home, 'Media/Films/clip.mp4'), crypto.randomBytes(2 * 1024 * 1024))
    writeFile(path.join(home, 'Media/Music/song.mp3'), crypto.randomBytes(1024 * 1024))
    const sum = sha256File(movie)

    // The page follows the browser's colour scheme: light first, then
    // switched with emulateMedia for the dark check.
    await withSpaceApp(fixture, async (page) => {
      await pageOpened(page, t)
      // From the app bar.
      await page.getByRole('navigation', { name: t('nav.label') }).getByRole('link', { name: t('nav.space') }).click()
      await page.getByRole('heading', { name: t('spacemap.title') }).waitFor()
      assert.match(page.url(), /#space$/)
      const crumbs = page.getByRole('navigation', { name: t('spacemap.crumbs') })
      await crumbs.getByText(path.basename(home), { exact: true }).waitFor({ timeout: 60000 })

      // The list form of the map names every child with its size.
      const contents = page.getByRole('table', { name: t('spacemap.children', { name: path.basename(home) }) })
      await contents.getByRole('button', { name: t('spacemap.openNamed', { name: 'Media' }) }).waitFor()

      // Into Media by mouse.
      await cell(page, 'Media').click()
      await crumbs.locator('[aria-current="page"]', { hasText: 'Media' }).waitFor({ timeout: 60000 })
      // Into Films by keyboard: focus its cell, Enter.
      await cell(page, 'Films').focus()
      await page.keyboard.press('Enter')
      await crumbs.locator('[aria-current="page"]', { hasText: 'Films' }).waitFor({ timeout: 60000 })
      // Back up one: Media again, at once from what was fetched.
      await page.getByRole('button', { name: t('spacemap.up', { name: 'Media' }) }).click()
      await crumbs.locator('[aria-current="page"]', { hasText: 'Media' }).waitFor()
      await cell(page, 'Films').waitFor()

      // Light scheme: no serious or critical violation.
      fs.mkdirSync(screensDir, { recursive: true })
      await page.screenshot({ path: path.join(screensDir, 'space-light.png'), fullPage: true })
      assert.deepEqual(await seriousViolations(page), [], 'axe, light')
      await page.emulateMedia({ colorScheme: 'dark' })
      await page.waitForFunction(() => document.documentElement.classList.contains('dark'))
      await page.screenshot({ path: path.join(screensDir, 'space-dark.png'), fullPage: true })
      assert.deepEqual(await seriousViolations(page), [], 'axe, dark')
      await page.emulateMedia({ colorScheme: 'light' })

      // Move the largest file to the trash from its list.
      const largest = page.getByRole('region', { name: t('spacemap.largest') })
      await largest.getByRole('button', { name: t('spacemap.action.trashNamed', { name: 'movie.mp4' }) }).click()
      await page.getByRole('status').filter({ hasText: t('spacemap.trashed', { name: 'movie.mp4' }) }).waitFor({ timeout: 60000 })
      assert.equal(fs.existsSync(movie), false, 'the file left its place')

      // The home itself is refused, with its reason.
      await crumbs.getByRole('button', { name: path.basename(home), exact: true }).click()
      await crumbs.locator('[aria-current="page"]', { hasText: path.basename(home) }).waitFor()
      const bar = page.getByRole('group', { name: t('spacemap.selected', { name: path.basename(home) }) })
      await bar.getByRole('button', { name: t('spacemap.action.trashNamed', { name: path.basename(home) }) }).click()
      await page.getByRole('alert').filter({ hasText: t('spacemap.refused.home') }).waitFor()
      assert.equal(fs.existsSync(home), true)

      // Undo from the history brings it back, byte for byte.
      await page.getByRole('navigation', { name: t('nav.label') }).getByRole('link', { name: t('nav.history') }).click()
      const cards = page.getByRole('list', { name: t('history.title') }).getByRole('listitem')
      const moved = cards.filter({ hasText: t('rule.space.name') })
      await moved.first().waitFor()
      assert.equal(await moved.count(), 1, 'one session for the move')
      await moved.getByRole('button', { name: t('undo.button'), exact: true }).click()
      await page.getByRole('region', { name: t('undo.button') }).waitFor({ timeout: 60000 })
    })
    assert.equal(fs.existsSync(movie), true, 'the undo put the file back')
    assert.equal(sha256File(movie), sum, 'byte for byte')
  })
})
