// The whole clean by keyboard alone: Tab, Shift+Tab, Space, Enter and Escape,
// never a click and never a focus() from the test. After every key the
// focused element must show a focus indicator, and no screen change may drop
// focus on the body.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe, test } from 'node:test'
import { inTrash, listFiles, makeFixture, texts, trashEntries } from './harness.mjs'
import { addRuleFiles, anyCount, cleanedCount, failingUpdateServer, timeout, withApp } from './flow.mjs'

const en = texts('en')

// Runs in the page. The focused element, described: its role and name as the
// tests look for them, and whether it shows a focus indicator a sighted user
// can see (an outline, or a box-shadow ring with a spread, in a colour that is
// not transparent, and not cut off at the sides by a box that clips it).
// With a `wanted` ({role, name}, {role, pattern} or {inDialog}), also whether
// the focused element matches it and whether one that does lies after it in
// the document (null: none is on the page).
async function inspect(wanted) {
  const nameOf = (el) => {
    const ids = (el.getAttribute('aria-labelledby') ?? '').split(' ').filter(Boolean)
    const labelled = ids.map((id) => document.getElementById(id)?.textContent ?? '').join(' ')
    const label = el.id ? document.querySelector(`label[for="${CSS.escape(el.id)}"]`)?.textContent : null
    return (el.getAttribute('aria-label') ?? (labelled || label || el.textContent) ?? '').trim().replace(/\s+/g, ' ')
  }
  const roleOf = (el) => el.getAttribute('role') ?? el.tagName.toLowerCase()
  const matches = (el) =>
    !!wanted &&
    (wanted.role === undefined || roleOf(el) === wanted.role) &&
    (wanted.pattern !== undefined ? new RegExp(wanted.pattern).test(nameOf(el)) : wanted.name === undefined || nameOf(el) === wanted.name) &&
    (wanted.inDialog === undefined || (el.closest('[role="dialog"]') !== null) === wanted.inDialog)
  const el = document.activeElement
  const body = !el || el === document.body || el === document.documentElement
  let after = null
  if (wanted) {
    const candidates = document.querySelectorAll('button, [role], h1, h2, input, select, textarea, a[href], [tabindex]')
    const target = [...candidates].find(matches)
    if (target) after = body || !!(el.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_FOLLOWING)
  }
  if (body) return { body: true, after, match: false }
  // The ring fades in: judge it once its transition has run.
  await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => {})))
  const cs = getComputedStyle(el)
  const transparent = (c) => !c || c === 'transparent' || /rgba\([^)]*,\s*0\)$/.test(c) || /\/\s*0\)$/.test(c)
  const split = (list) => {
    const out = []
    let depth = 0
    let cur = ''
    for (const ch of list) {
      if (ch === '(') depth++
      if (ch === ')') depth--
      if (ch === ',' && depth === 0) {
        out.push(cur)
        cur = ''
      } else cur += ch
    }
    out.push(cur)
    return out
  }
  let reach = 0 // how far the indicator reaches past the element's box
  let inset = false
  const outline = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 && !transparent(cs.outlineColor)
  if (outline) reach = Math.max(reach, parseFloat(cs.outlineWidth) + Math.max(0, parseFloat(cs.outlineOffset) || 0))
  let ring = false
  if (cs.boxShadow && cs.boxShadow !== 'none') {
    for (const s of split(cs.boxShadow)) {
      const color = (s.match(/(?:rgba?|oklch|oklab|lab|lch|color|hsla?)\([^)]*\)|#[0-9a-f]+|transparent/i) ?? [''])[0]
      const lengths = s.replace(color, '').match(/-?[\d.]+px/g)?.map(parseFloat) ?? []
      const spread = lengths[3] ?? 0
      if (spread > 0 && !transparent(color)) {
        ring = true
        if (/\binset\b/.test(s)) inset = true
        else reach = Math.max(reach, spread)
      }
    }
  }
  // An outer ring cut off at the sides by a box that clips it is not seen.
  let clipped = false
  if ((outline || ring) && !inset && reach > 0) {
    const r = el.getBoundingClientRect()
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflowX === 'visible') continue
      const b = a.getBoundingClientRect()
      if (r.left - reach < b.left - 0.5 || r.right + reach > b.right + 0.5) {
        clipped = true
        break
      }
    }
  }
  return {
    body: false,
    after,
    match: matches(el),
    role: roleOf(el),
    name: nameOf(el),
    checked: el.getAttribute('aria-checked'),
    expanded: el.getAttribute('aria-expanded'),
    controls: el.getAttribute('aria-controls'),
    inDialog: el.closest('[role="dialog"]') !== null,
    visible: (outline || ring) && !clipped,
    style: `outline ${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}; box-shadow ${cs.boxShadow}`,
  }
}

async function focus(page, what, wanted) {
  const f = await page.evaluate(inspect, wanted)
  assert.equal(f.body, false, `${what}: focus fell to the body`)
  assert.ok(f.visible, `${what}: ${f.role} "${f.name}" shows no visible focus indicator (${f.style})`)
  return f
}

async function press(page, key, what) {
  await page.keyboard.press(key)
  return focus(page, `${what} (after ${key})`)
}

// Tab, or Shift+Tab when the target lies before, until the focused element
// matches `wanted`; every stop on the way must show its focus.
async function tabTo(page, wanted, what, max = 400) {
  let f = await page.evaluate(inspect, wanted)
  assert.notEqual(f.after, null, `${what}: not on the page`)
  const key = f.body || f.after ? 'Tab' : 'Shift+Tab'
  for (let i = 0; i < max && !f.match; i++) {
    await press(page, key, `on the way to ${what}`)
    f = await page.evaluate(inspect, wanted)
  }
  if (!f.match) throw new Error(`${what}: not reached in ${max} steps (last: ${f.role} "${f.name}")`)
  return focus(page, what, wanted)
}

// Waits until focus sits on an element that matches, then checks it shows.
async function focusSettles(page, wanted, what) {
  let f
  for (const end = Date.now() + 60000; Date.now() < end; ) {
    f = await page.evaluate(inspect, wanted)
    if (f.match) return focus(page, what, wanted)
    await page.waitForTimeout(50)
  }
  throw new Error(`${what}: focus is on ${f.body ? 'the body' : `${f.role} "${f.name}"`}`)
}

const is = (role, name) => ({ role, name })

describe('tidyhawk by keyboard alone', { concurrency: false }, () => {
  test('keyboard alone: scan, choose, look at details, confirm, clean into the trash, back home', { timeout }, async () => {
    const t = en
    const fixture = makeFixture('keyboard', { files: 1500 })
    addRuleFiles(fixture)
    const home = path.join(fixture, 'home')
    const before = listFiles(home)
    const trashDir = path.join(home, '.local/share/Trash')

    // With Browsers and Development unticked, JetBrains local history and the
    // trash rule ticked: these files go to the trash, and the trash's own
    // files and records are deleted for good. Everything else stays.
    const toTrash = (p) => {
      const rel = path.relative(fixture, p)
      if (rel.startsWith('home/.cache/')) return !/^home\/\.cache\/(google-chrome|mozilla)\//.test(rel)
      return /^home\/\.config\/JetBrains\/[^/]+\/LocalHistory\//.test(rel)
    }
    const forGood = (p) => /^home\/\.local\/share\/Trash\/(files|info)\//.test(path.relative(fixture, p))
    const expected = [...before.keys()].filter(toTrash)
    const emptied = [...before.keys()].filter(forGood)
    assert.ok(expected.length > 100, 'the fixture holds files for the ticked rules')
    assert.ok(emptied.length > 0, 'the fixture has a trash to empty')
    const oldOriginals = new Set(trashEntries(fixture).map((e) => e.original))

    const updates = await failingUpdateServer(fixture)
    await withApp(fixture, { args: updates.args }, async (page) => {
      // The update banner: its Dismiss button, then the scan button takes focus.
      await page.getByRole('alert').filter({ hasText: t('update.failed') }).waitFor()
      await page.getByRole('button', { name: t('scan.button') }).waitFor()
      await tabTo(page, is('button', t('update.dismiss')), 'the banner\'s Dismiss')
      await page.keyboard.press('Enter')
      await page.getByRole('alert').filter({ hasText: t('update.failed') }).waitFor({ state: 'detached' })
      await focusSettles(page, is('button', t('scan.button')), 'home after the banner went')

      // Scan: focus follows the progress card, then lands on the results' title.
      await page.keyboard.press('Enter')
      await page.getByRole('heading', { name: t('results.title') }).waitFor({ timeout: 60000 })
      await focusSettles(page, is('h1', t('results.title')), 'the results after the scan')

      const categoryBox = (name) => is('checkbox', t(`category.${name}`))
      const ruleBox = (id) => is('checkbox', t(`rule.${id}.name`))
      const space = async (what) => (await press(page, 'Space', what)).checked

      // A category: Browsers starts partly ticked; Space ticks it all, then none.
      let f = await tabTo(page, categoryBox('browsers'), 'the Browsers box')
      assert.equal(f.checked, 'mixed', 'Chrome history starts unticked')
      assert.equal(await space('Browsers'), 'true')
      assert.equal(await space('Browsers'), 'false')
      f = await tabTo(page, categoryBox('development'), 'the Development box')
      if (f.checked !== 'false') assert.equal(await space('Development'), 'true')
      assert.equal(await space('Development'), 'false')

      // A rule in it: JetBrains local history, ticked; its details opened.
      f = await tabTo(page, ruleBox('jetbrains_local_history'), 'the JetBrains local history box')
      assert.equal(f.checked, 'false', 'a moderate rule starts unticked')
      assert.equal(await space('JetBrains local history'), 'true')
      const detailsName = t('results.details.of', { name: t('rule.jetbrains_local_history.name') })
      f = await tabTo(page, is('button', detailsName), 'its Details button')
      assert.equal(f.expanded, 'false')
      f = await press(page, 'Enter', 'Details')
      assert.equal(f.expanded, 'true')
      const details = page.locator(`[id="${f.controls}"]`)
      assert.ok(await details.isVisible(), 'the details show')
      await details.getByText(t('results.details.targets'), { exact: true }).waitFor()
      assert.ok((await details.textContent()).includes('LocalHistory'), 'the details name the rule\'s folder')
      // Back to the box with Shift+Tab: the rule stays ticked.
      f = await tabTo(page, ruleBox('jetbrains_local_history'), 'back to its box')
      assert.equal(f.checked, 'true')

      // A rule of System unticked and ticked again, and the trash rule ticked.
      f = await tabTo(page, ruleBox('system_caches'), 'the System Caches box')
      assert.equal(f.checked, 'true')
      assert.equal(await space('System Caches'), 'false')
      assert.equal(await space('System Caches'), 'true')
      f = await tabTo(page, ruleBox('trash'), 'the trash rule\'s box')
      assert.equal(f.checked, 'false', 'the trash rule starts unticked')
      assert.equal(await space('the trash rule'), 'true')

      // Clean: up to its button; the dialog takes focus; Escape hands it back.
      const clean = { role: 'button', pattern: anyCount(t, 'clean.button').source }
      await tabTo(page, clean, 'the Clean button')
      f = await press(page, 'Enter', 'the dialog')
      const dialog = page.getByRole('dialog')
      await dialog.getByText(t('clean.confirm.title')).waitFor()
      f = await focusSettles(page, { inDialog: true }, 'the dialog when it opens')
      await press(page, 'Escape', 'the dialog closing')
      await dialog.waitFor({ state: 'detached' })
      await focusSettles(page, clean, 'the Clean button after Escape')

      await page.keyboard.press('Enter')
      await dialog.getByText(t('clean.confirm.title')).waitFor()
      await focusSettles(page, { inDialog: true }, 'the dialog when it opens again')
      await dialog.getByText(anyCount(t, 'clean.confirm.permanentNote')).waitFor()
      const confirm = dialog.getByRole('button', { name: t('clean.confirm.confirm') })
      assert.equal(await confirm.isDisabled(), true, 'deleting for good waits for the acknowledgement')
      f = await tabTo(page, is('checkbox', t('clean.confirm.acknowledge')), 'the acknowledgement box')
      assert.equal(f.inDialog, true)
      assert.equal(await space('the acknowledgement'), 'true')
      await tabTo(page, is('button', t('clean.confirm.confirm')), 'Clean Now')
      await page.keyboard.press('Enter')

      // The summary: its title has focus.
      await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
      await focusSettles(page, is('h2', t('clean.complete.title')), 'the clean summary')
      assert.equal(await page.getByText(anyCount(t, 'clean.complete.errors')).count(), 0, 'no errors reported')
      assert.equal(await cleanedCount(page, t), expected.length + emptied.length, 'files removed as reported')

      // Home again: its scan button has focus.
      await tabTo(page, is('button', t('clean.complete.backHome')), 'Back to Home')
      await page.keyboard.press('Enter')
      await page.getByRole('button', { name: t('scan.button') }).waitFor()
      await focusSettles(page, is('button', t('scan.button')), 'home after the clean')
    }).finally(() => updates.stop())

    // On disk: every file of the ticked rules is in the trash, whole; the
    // old trash is gone for good; everything else is as it was.
    const entries = trashEntries(fixture)
    const problems = []
    for (const f of expected) {
      if (fs.existsSync(f)) problems.push(`still there: ${f}`)
      const stored = inTrash(entries, f)
      if (!stored) problems.push(`not in the trash: ${f}`)
      else if (fs.lstatSync(stored).size !== before.get(f).size) problems.push(`changed in the trash: ${f}`)
    }
    const wanted = new Set(expected)
    for (const e of entries) {
      if (oldOriginals.has(e.original) && !wanted.has(e.original)) problems.push(`an old trash entry stayed: ${e.info}`)
      if (!expected.some((f) => f === e.original || f.startsWith(e.original + '/'))) problems.push(`not from this clean: ${e.info}`)
    }
    for (const [f, st] of before) {
      if (toTrash(f) || forGood(f) || f.startsWith(trashDir + '/')) continue
      const now = fs.existsSync(f) && fs.lstatSync(f)
      if (!now || now.size !== st.size || now.mtimeMs !== st.mtimeMs) problems.push(`touched: ${f}`)
    }
    assert.deepEqual(problems.slice(0, 10), [])
  })
})
