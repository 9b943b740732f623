// End-to-end tests of what a clean leaves in the trash: freed from its
// summary for good (the free space it gives back shows at once), and undone
// a second time from a summary drawn before the first undo.
//
//   TIDYHAWK_E2E_ONLY='freeing' tools/test.d/30-e2e.sh build
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe, test } from 'node:test'
import { inTrash, listFiles, makeFixture, texts, trashEntries } from './harness.mjs'
import { anyCount, cleanButton, pageOpened, scan, timeout, unreachable, watchFor, withApp } from './flow.mjs'

const en = texts('en')
const MB = 1024 * 1024

// A size as the page writes it ("76.2 GB"), in bytes.
function bytesOf(text) {
  const m = /^([\d.]+) (B|KB|MB|GB|TB)$/.exec(text.trim())
  assert.ok(m, `not a size: ${text}`)
  return Number(m[1]) * 1024 ** ['B', 'KB', 'MB', 'GB', 'TB'].indexOf(m[2])
}

// The summary's free space, drive -> the "After" figure in bytes.
async function freeAfter(page, t) {
  const table = page.getByRole('table', { name: t('space.title') })
  const out = new Map()
  for (const row of await table.getByRole('row').all()) {
    const drive = row.getByRole('rowheader')
    if ((await drive.count()) === 0) continue
    const cells = await row.getByRole('cell').allTextContents()
    out.set(await drive.textContent(), bytesOf(cells.at(-1)))
  }
  assert.ok(out.size > 0, 'the summary shows the free space of a drive')
  return out
}

// "In the Trash until Today 10:20" -> the moment it stands for, which the
// line carries exactly.
async function untilOf(line, t) {
  const text = await line.textContent()
  assert.ok(t.pattern('free.until').exec(text), `not a time in the trash: ${text}`)
  const at = await line.getAttribute('data-at')
  assert.ok(at, `no moment on the line: ${text}`)
  return new Date(at).getTime()
}

async function cleanTheDefaults(page, t) {
  await pageOpened(page, t)
  await scan(page, t)
  await cleanButton(page, t).click()
  await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
  await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
}

describe('freeing the trash', { concurrency: false }, () => {
  test('freeing: Free It Now on the summary removes the clean from the trash and the free space rises', { timeout }, async () => {
    const fixture = makeFixture('free-now', { files: 200 })
    // Enough bytes for the free space to rise in the figure the page shows
    // (a tenth of a GB), written out rather than sparse.
    const blob = path.join(fixture, 'home/.cache/free-e2e/blob.bin')
    fs.mkdirSync(path.dirname(blob), { recursive: true })
    const fd = fs.openSync(blob, 'w')
    const chunk = Buffer.alloc(8 * MB, 0x5a)
    for (let i = 0; i < 20; i++) fs.writeSync(fd, chunk)
    fs.closeSync(fd)
    const t = en
    await withApp(fixture, { args: unreachable }, async (page) => {
      const cleanedAt = Date.now()
      await cleanTheDefaults(page, t)

      // No setting in the file: a week in the trash.
      const until = page.getByText(t.pattern('free.until'))
      const week = (await untilOf(until, t)) - cleanedAt
      assert.ok(Math.abs(week - 7 * 24 * 3600 * 1000) < 10 * 60 * 1000, `freed a week after the clean, not ${week} ms`)
      assert.ok(inTrash(trashEntries(fixture), blob), 'the file is in the trash after the clean')
      const before = await freeAfter(page, t)

      // Asked first: how much, and that it cannot be undone.
      await page.getByRole('button', { name: t('free.button') }).click()
      const dialog = page.getByRole('dialog', { name: t('free.confirm.title') })
      await dialog.getByText(anyCount(t, 'free.confirm.amount')).waitFor()
      await dialog.getByText(t('free.confirm.warning')).waitFor()
      await dialog.getByRole('button', { name: t('free.confirm.confirm') }).click()

      const outcome = page.getByRole('region', { name: t('free.title') })
      await outcome.getByText(anyCount(t, 'free.result.freed')).waitFor({ timeout: 60000 })
      await page.getByText(t.pattern('free.freedOn')).waitFor()
      assert.equal(await until.count(), 0, 'no longer waiting in the trash')
      assert.equal(await page.getByRole('button', { name: t('undo.button'), exact: true }).count(), 0, 'no undo once freed')
      assert.equal(await page.getByRole('button', { name: t('free.button') }).count(), 0)

      // The "After" figure of the drive it was on went up.
      const after = await freeAfter(page, t)
      const rise = Math.max(...[...after].map(([drive, bytes]) => bytes - (before.get(drive) ?? bytes)))
      assert.ok(rise > 0, `free space after: ${JSON.stringify([...before])} -> ${JSON.stringify([...after])}`)

      // A reload shows the summary as freed.
      await page.reload()
      await page.getByText(t.pattern('free.freedOn')).waitFor()
      assert.equal(await page.getByRole('button', { name: t('undo.button'), exact: true }).count(), 0)
    })
    // Gone for good: neither in its place nor in the trash.
    assert.equal(fs.existsSync(blob), false)
    assert.equal(inTrash(trashEntries(fixture), blob), null, 'nothing of the clean is left in the trash')
  })

  test('freeing: a clean undone twice from the page is said to be undone, never emptied', { timeout }, async () => {
    const fixture = makeFixture('undo-twice', { files: 300 })
    const cache = path.join(fixture, 'home/.cache')
    const before = listFiles(cache)
    const t = en
    await withApp(fixture, { args: unreachable }, async (page) => {
      // However briefly, no text may say the clean's items were emptied.
      const emptied = ['one', 'few', 'other'].map((f) => t(`undo.gone.${f}`, { count: '' }).trim())
      const seen = await watchFor(page, emptied)
      await cleanTheDefaults(page, t)
      await page.getByText(t.pattern('free.until')).waitFor()

      // The first undo, from the history.
      await page.getByRole('button', { name: t('history.button') }).click()
      const cards = page.getByRole('list', { name: t('history.title') }).getByRole('listitem')
      await cards.first().waitFor()
      await cards.first().getByRole('button', { name: t('undo.button'), exact: true }).click()
      await page.getByRole('region', { name: t('undo.button') }).getByText(anyCount(t, 'undo.restored')).waitFor({ timeout: 60000 })
      await page.getByRole('button', { name: t('history.back') }).click()

      // The summary was drawn before that undo: its Undo, pressed, is the second.
      await page.getByRole('button', { name: t('undo.button'), exact: true }).click()
      await page.getByText(t('undo.undone'), { exact: true }).waitFor({ timeout: 60000 })
      await page.getByRole('button', { name: t('undo.button'), exact: true }).waitFor({ state: 'detached' })
      assert.equal(await page.getByRole('button', { name: t('free.button') }).count(), 0, 'an undone clean is not freed')
      assert.equal(await page.getByRole('alert').count(), 0)

      // The history lists it undone, once, with nothing left to do.
      await page.getByRole('button', { name: t('history.button') }).click()
      await cards.nth(1).waitFor()
      assert.equal(await cards.count(), 2, 'the clean and one undo')
      const clean = cards.filter({ hasText: t('history.undone') })
      assert.equal(await clean.count(), 1)
      assert.equal(await clean.getByRole('button', { name: t('undo.button'), exact: true }).count(), 0)
      assert.equal(await clean.getByRole('button', { name: t('free.button') }).count(), 0)

      assert.deepEqual(await seen(), [], 'never said to be emptied from the trash')

      // Reloaded, the summary still says undone.
      await page.getByRole('button', { name: t('history.back') }).click()
      await page.reload()
      await page.getByText(t('undo.undone'), { exact: true }).waitFor()
      assert.equal(await page.getByRole('button', { name: t('undo.button'), exact: true }).count(), 0)
      for (const text of emptied) assert.equal(await page.getByText(text).count(), 0)
    })
    // Every file is back as it was.
    const after = listFiles(cache)
    const differ = [...before].filter(([f, st]) => after.get(f)?.size !== st.size || after.get(f)?.mtimeMs !== st.mtimeMs)
    assert.deepEqual(differ.slice(0, 10).map(([f]) => f), [], 'the undo put every file back as it was')
  })
})
