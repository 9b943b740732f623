// End-to-end tests: Debian's Chromium against the real tidyhawk-web, running
// the built-in catalogue inside tools/sandbox.sh over a fixture home. Each case
// has its own fixture and its own server process.
//
//   TIDYHAWK_BUILD=build node --test e2e/*.e2e.mjs   (tools/test.d/30-e2e.sh)
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import { once } from 'node:events'
import fs from 'node:fs'
import path from 'node:path'
import { describe, test } from 'node:test'
import {
  inTrash,
  listFiles,
  makeFixture,
  screensDir,
  sha256File,
  startUpdateServer,
  texts,
  trashEntries,
  webBinary,
  writeFile,
} from './harness.mjs'
import {
  addRuleFiles,
  anyCount,
  assertDefaultSelection,
  categoryBox,
  checkedState,
  cleanButton,
  cleanedCount,
  dismissBanner,
  pageOpened,
  risks,
  ruleBox,
  ruleStates,
  scan,
  timeout,
  unreachable,
  watchFor,
  withApp,
} from './flow.mjs'

const en = texts('en')

// Waits (up to 20 s) until check() holds: what a control saved on its own reaches the disk a moment later.
async function until(check, what) {
  const deadline = Date.now() + 20000
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`not within 20 s: ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

describe('tidyhawk in the browser', { concurrency: false }, () => {
  test('an unreachable update server opens the page with no failure banner', { timeout }, async () => {
    const fixture = makeFixture('update-unreachable', { files: 200 })
    await withApp(fixture, { args: unreachable }, async (page) => {
      // Offline is no failed update: the view opens as usual, without a banner.
      await page.getByRole('button', { name: en('scan.button') }).waitFor()
      await page.getByText(/^v\d+\.\d+\.\d+/).waitFor()
      await pageOpened(page, en)
      await scan(page, en)
      assert.equal(await page.getByRole('alert').count(), 0)
    })
  })

  test('--show history opens the page on the history, past the token exchange, once', { timeout }, async () => {
    const fixture = makeFixture('show-history', { files: 20 })
    await withApp(fixture, { args: [...unreachable, '--show', 'history'] }, async (page, app) => {
      assert.match(app.address, /#show=history$/)
      await page.getByRole('heading', { name: en('history.title') }).waitFor()
      // The token and the request are both gone from the address, which
      // names the screen shown instead: a reload keeps it, Home leaves it.
      assert.equal(new URL(page.url()).search, '')
      assert.equal(new URL(page.url()).hash, '#history')
      await page.reload()
      await page.getByRole('heading', { name: en('history.title') }).waitFor()
      await page.getByRole('navigation', { name: en('nav.label') }).getByRole('link', { name: en('nav.home') }).click()
      await page.getByRole('button', { name: en('scan.button') }).waitFor()
      assert.equal(new URL(page.url()).hash, '')
    })
  })

  test('scan, adjust the selection, confirm and clean into the trash', { timeout }, async () => {
    const fixture = makeFixture('clean', { files: 3000 })
    addRuleFiles(fixture)
    const home = path.join(fixture, 'home')
    const before = listFiles(home)
    const trashBefore = new Set(trashEntries(fixture).map((e) => e.info))

    // With Browsers and Development unticked and JetBrains local history
    // ticked, these are the files that go; everything else stays.
    const goes = (p) => {
      const rel = path.relative(fixture, p)
      if (rel.startsWith('home/.cache/')) return !/^home\/\.cache\/(google-chrome|mozilla)\//.test(rel)
      if (/^home\/\.config\/JetBrains\/[^/]+\/LocalHistory\//.test(rel)) return true
      return false
    }
    const expected = [...before.keys()].filter(goes)
    assert.ok(expected.length > 100, 'the fixture holds files for the ticked rules')

    await withApp(fixture, { args: unreachable }, async (page) => {
      const t = en
      await dismissBanner(page, t)
      const checking = t('scan.progress.checking', { rule: '' }).trim()
      const seen = await watchFor(page, [checking, t('clean.progress')])
      await scan(page, t)
      assert.deepEqual(await seen(), [checking], 'the scan progress card came before the results')
      assertDefaultSelection(await ruleStates(page, t))
      assert.equal(await checkedState(categoryBox(page, t, 'browsers')), 'mixed', 'Chrome history starts unticked')

      // Untick two categories, tick one moderate rule back in.
      await categoryBox(page, t, 'browsers').click() // partly ticked: ticks all
      assert.equal(await checkedState(categoryBox(page, t, 'browsers')), 'true')
      await categoryBox(page, t, 'browsers').click()
      assert.equal(await checkedState(categoryBox(page, t, 'browsers')), 'false')
      await categoryBox(page, t, 'development').click()
      await categoryBox(page, t, 'development').click()
      assert.equal(await checkedState(categoryBox(page, t, 'development')), 'false')
      await ruleBox(page, t, 'jetbrains_local_history').click()
      assert.equal(await checkedState(ruleBox(page, t, 'jetbrains_local_history')), 'true')
      assert.equal(await checkedState(categoryBox(page, t, 'development')), 'mixed')
      for (const id of ['chrome_cache', 'firefox_cache', 'npm_cache', 'gradle_cache']) {
        assert.equal(await checkedState(ruleBox(page, t, id)), 'false', id)
      }

      await cleanButton(page, t).click()
      const dialog = page.getByRole('dialog')
      await dialog.getByText(t('clean.confirm.title')).waitFor()
      await dialog.getByText(t.pattern('clean.confirm.description')).waitFor()
      assert.equal(await dialog.getByText(t('risk.safe'), { exact: true }).count(), 1)
      assert.equal(await dialog.getByText(t('risk.moderate'), { exact: true }).count(), 1)
      // The built-in catalogue has no advanced rule with Linux targets, so no
      // scan here can offer one and the warning must stay away.
      assert.equal(await dialog.getByText(t('risk.advanced'), { exact: true }).count(), 0)
      assert.equal(await dialog.getByText(t('clean.confirm.warning')).count(), 0)

      await dialog.getByRole('button', { name: t('clean.confirm.confirm') }).click()
      await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
      assert.deepEqual(await seen(), [checking, t('clean.progress')].sort(), 'the clean progress card came first')
      await page.getByText(t.pattern('clean.complete.trashNote')).waitFor()
      assert.equal(await page.getByText(anyCount(t, 'clean.complete.errors')).count(), 0, 'no errors reported')
      assert.equal(await cleanedCount(page, t), expected.length, 'files removed as reported')
    })

    // On disk: every file of the ticked rules is in the trash, whole; every
    // other file is where it was, unchanged.
    const entries = trashEntries(fixture).filter((e) => !trashBefore.has(e.info))
    assert.ok(entries.length > 0, 'new trash entries')
    for (const e of entries) assert.ok(fs.existsSync(e.stored), `trash entry ${e.stored} has its file`)
    const missing = []
    for (const f of expected) {
      if (fs.existsSync(f)) missing.push(`still there: ${f}`)
      const stored = inTrash(entries, f)
      if (!stored) missing.push(`not in the trash: ${f}`)
      else if (fs.lstatSync(stored).size !== before.get(f).size) missing.push(`changed in the trash: ${f}`)
    }
    assert.deepEqual(missing.slice(0, 10), [])
    const touched = []
    for (const [f, st] of before) {
      if (goes(f)) continue
      const now = fs.existsSync(f) && fs.lstatSync(f)
      if (!now || now.size !== st.size || now.mtimeMs !== st.mtimeMs) touched.push(f)
    }
    assert.deepEqual(touched.slice(0, 10), [], 'files of unticked rules stay as they were')
    // One session log (beside it, its summary file).
    const logs = fs.readdirSync(path.join(home, '.config/tidyhawk/logs')).filter((n) => n.endsWith('.jsonl'))
    assert.equal(logs.length, 1, 'one session log')
  })

  test('Cancel stops a long clean and shows the stopped card', { timeout }, async () => {
    const fixture = makeFixture('cancel', { files: 200 })
    // 30,000 files in ~/.cache, each folder also holding an empty one: a
    // folder with an entry that is not going never goes whole, so each file
    // is trashed on its own and the clean takes a while.
    const n = 30000
    const bulk = path.join(fixture, 'home/.cache/bulk')
    for (let d = 0; d < 300; d++) {
      const dir = path.join(bulk, `d${d}`)
      fs.mkdirSync(path.join(dir, 'keep'), { recursive: true })
      for (let i = 0; i < n / 300; i++) fs.writeFileSync(path.join(dir, `blob-${i}.bin`), 'x')
    }
    const blobs = () => [...listFiles(bulk).keys()].length
    const t = en
    await withApp(fixture, { args: unreachable }, async (page) => {
      await dismissBanner(page, t)
      await scan(page, t)
      assert.equal(await checkedState(ruleBox(page, t, 'system_caches')), 'true')
      await cleanButton(page, t).click()
      await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
      // Cancel once the engine is demonstrably under way in the bulk: past
      // the fixture's own ~200 files, which other rules may take first.
      const files = page.getByText(anyCount(t, 'clean.progress.files'))
      await files.waitFor()
      await page.waitForFunction(
        (re) => {
          const el = [...document.querySelectorAll('span')].find((s) => new RegExp(re).test(s.textContent))
          return el && Number(el.textContent.split('/')[0].replace(/\D/g, '')) >= 1000
        },
        anyCount(t, 'clean.progress.files').source,
      )
      await page.getByRole('button', { name: t('clean.cancel') }).click()
      await page.getByText(t('clean.complete.cancelledTitle'), { exact: true }).waitFor({ timeout: 60000 })
      const removed = await cleanedCount(page, t)
      assert.ok(removed > 0 && removed < n, `a stopped clean removed part of the files (${removed})`)
      await page.getByRole('button', { name: t('clean.complete.backHome') }).waitFor()
    })
    const left = blobs()
    assert.ok(left > 0 && left < n, `part of the files remain (${left})`)
  })

  test('skip_confirm in the configuration starts the clean without the dialog', { timeout }, async () => {
    const fixture = makeFixture('skip-confirm', { files: 500 })
    writeFile(path.join(fixture, 'home/.config/tidyhawk/config.json'), JSON.stringify({ skip_confirm: true }))
    const t = en
    await withApp(fixture, { args: unreachable }, async (page) => {
      await dismissBanner(page, t)
      await scan(page, t)
      await page.evaluate(() => {
        window.__sawDialog = false
        new MutationObserver(() => {
          if (document.querySelector('[role="dialog"]')) window.__sawDialog = true
        }).observe(document.body, { childList: true, subtree: true })
      })
      await cleanButton(page, t).click()
      await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
      assert.equal(await page.evaluate(() => window.__sawDialog), false, 'no confirmation dialog')
    })
  })

  test('Cancel during a scan goes back home with a note and leaves every file', { timeout }, async () => {
    const fixture = makeFixture('scan-cancel', { files: 200 })
    // 120,000 files in ~/.cache over 400 folders: the cache rule's walk lasts
    // long enough for the Cancel button to land while it runs.
    const n = 120000
    const bulk = path.join(fixture, 'home/.cache/bulk')
    for (let d = 0; d < 400; d++) {
      const dir = path.join(bulk, `d${d}`)
      fs.mkdirSync(dir, { recursive: true })
      for (let i = 0; i < n / 400; i++) fs.writeFileSync(path.join(dir, `blob-${i}.bin`), 'x')
    }
    const before = listFiles(path.join(fixture, 'home'))
    const t = en
    await withApp(fixture, { args: unreachable }, async (page) => {
      await dismissBanner(page, t)
      assert.equal(await page.title(), 'Tidyhawk')
      await page.getByRole('button', { name: t('scan.button') }).click()
      // Cancel once the scanner has planned its rules ("0 / 14").
      await page.getByText(/^\d+ \/ [1-9]\d*$/).waitFor()
      await page.getByRole('button', { name: t('scan.cancel') }).click()
      const note = page.getByRole('status').filter({ hasText: t('scan.stopped') })
      await note.waitFor({ timeout: 60000 })
      assert.equal(await page.getByRole('heading', { name: t('results.title') }).count(), 0, 'no results after a cancelled scan')
      await page.getByRole('button', { name: t('history.button') }).waitFor()
      // The scanner is free again: the next scan runs to its results and drops the note.
      await scan(page, t)
      assert.equal(await note.count(), 0)
      assert.equal(await checkedState(ruleBox(page, t, 'system_caches')), 'true')
    })
    const after = listFiles(path.join(fixture, 'home'))
    assert.equal(after.size, before.size, 'a cancelled scan removes nothing')
  })

  test('a reload keeps the clean summary, and before the clean the results', { timeout }, async () => {
    const fixture = makeFixture('reload', { files: 300 })
    addRuleFiles(fixture)
    const t = en
    const id = 'jetbrains_local_history'
    await withApp(fixture, { args: unreachable }, async (page) => {
      await dismissBanner(page, t)
      await scan(page, t)

      // The results come back as the services hold them, with the default ticks.
      await page.reload()
      await page.getByRole('heading', { name: t('results.title') }).waitFor()
      assertDefaultSelection(await ruleStates(page, t))

      await ruleBox(page, t, id).click()
      await cleanButton(page, t).click()
      await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
      await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
      const cleaned = await cleanedCount(page, t)
      assert.ok(cleaned > 0, 'the clean removed files')

      // A reload keeps the clean summary, with the same count; home after it.
      await page.reload()
      await page.getByText(t('clean.complete.title'), { exact: true }).waitFor()
      assert.equal(await cleanedCount(page, t), cleaned)
      await page.getByRole('button', { name: t('clean.complete.backHome') }).click()
      await page.getByRole('button', { name: t('scan.button') }).waitFor()
    })
  })

  test('Scan Again scans at once and Back to Home goes home; both reset the selection', { timeout }, async () => {
    const fixture = makeFixture('back-home', { files: 500 })
    addRuleFiles(fixture)
    const t = en
    const change = async (page) => {
      await ruleBox(page, t, 'system_caches').click()
      await ruleBox(page, t, 'jetbrains_local_history').click()
      assert.equal(await checkedState(ruleBox(page, t, 'system_caches')), 'false')
      assert.equal(await checkedState(ruleBox(page, t, 'jetbrains_local_history')), 'true')
    }
    await withApp(fixture, { args: unreachable }, async (page) => {
      await dismissBanner(page, t)
      await scan(page, t)
      await change(page)
      // Scan Again shows the scan's progress straight away, never the home screen's button.
      const checking = t('scan.progress.checking', { rule: '' })
      const seen = await watchFor(page, [checking, t('scan.button')])
      await page.getByRole('button', { name: t('results.scanAgain') }).click()
      await page.waitForFunction((m) => window.__seen[m] === true, checking)
      await page.getByRole('heading', { name: t('results.title') }).waitFor({ timeout: 60000 })
      assert.deepEqual(await seen(), [checking])
      assertDefaultSelection(await ruleStates(page, t))

      await change(page)
      await cleanButton(page, t).click()
      await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
      await page.getByRole('button', { name: t('clean.complete.backHome') }).click()
      await page.getByRole('button', { name: t('scan.button') }).waitFor()
      await scan(page, t)
      const states = await ruleStates(page, t)
      assertDefaultSelection(states)
      assert.equal(states.system_caches, 'true')
    })
  })

  test('a newer version whose download fails its checksum ends in the banner', { timeout }, async () => {
    const fixture = makeFixture('update-checksum', { files: 100 })
    // The update would replace the running executable: run a copy inside the fixture.
    const binary = path.join(fixture, 'bin/tidyhawk-web')
    fs.mkdirSync(path.dirname(binary))
    fs.copyFileSync(webBinary, binary)
    fs.chmodSync(binary, 0o755)
    const digest = sha256File(binary)
    const server = await startUpdateServer(path.join(fixture, 'update-server'), {
      '/desktop/tidyhawk/version.json': {
        body: JSON.stringify({
          version: '99.0.0',
          // The browser shell's own file: only it replaces tidyhawk-web.
          linux: {
            filename: 'tidyhawk-desktop-99.0.0.bin',
            checksum: '0'.repeat(64),
            web: { filename: 'tidyhawk-99.0.0.bin', checksum: '0'.repeat(64) },
          },
          windows: { filename: 'tidyhawk-99.0.0.exe', checksum: '0'.repeat(64) },
        }),
      },
      // Held back a little so the installing notice can be seen.
      '/desktop/tidyhawk/tidyhawk-99.0.0.bin': { body: '#!/bin/sh\necho not the new version\n', stall: 2 },
    })
    try {
      const t = en
      await withApp(fixture, { args: ['--update-server', server.base, '--update-ca', server.ca], binary }, async (page) => {
        await page.getByRole('status').getByText(t('update.installing', { version: '99.0.0' }), { exact: true }).waitFor()
        await page.getByRole('status').getByText(t('update.willRestart')).waitFor()
        const banner = page.getByRole('alert').filter({ hasText: t('update.failed') })
        await banner.waitFor()
        assert.equal(
          await banner.locator('p').nth(1).textContent(),
          'the download does not match the published checksum',
        )
        await page.getByRole('button', { name: t('scan.button') }).waitFor()
      })
    } finally {
      await server.stop()
    }
    assert.equal(sha256File(binary), digest, 'the executable is unchanged')
    assert.deepEqual(fs.readdirSync(path.dirname(binary)), ['tidyhawk-web'], 'no side files beside the executable')
    assert.deepEqual(fs.readdirSync(path.join(fixture, 'tmp')), [], 'the download was removed')
  })

  test('a manifest without a file of its own leaves the browser shell as it is and says so', { timeout }, async () => {
    const fixture = makeFixture('update-no-own-file', { files: 100 })
    // Run a copy: should the desktop program's file be taken, the build's stays whole.
    const binary = path.join(fixture, 'bin/tidyhawk-web')
    fs.mkdirSync(path.dirname(binary))
    fs.copyFileSync(webBinary, binary)
    fs.chmodSync(binary, 0o755)
    const digest = sha256File(binary)
    const desktop = '#!/bin/sh\necho the desktop program\n'
    const server = await startUpdateServer(path.join(fixture, 'update-server'), {
      // An older manifest: the desktop program's file only.
      '/desktop/tidyhawk/version.json': {
        body: JSON.stringify({
          version: '99.0.0',
          linux: { filename: 'tidyhawk-99.0.0.bin', checksum: crypto.createHash('sha256').update(desktop).digest('hex') },
        }),
      },
      '/desktop/tidyhawk/tidyhawk-99.0.0.bin': { body: desktop },
    })
    try {
      await withApp(fixture, { args: ['--update-server', server.base, '--update-ca', server.ca], binary }, async (page) => {
        await page.getByText(en('update.available.manual', { version: '99.0.0' })).waitFor()
        await page.getByRole('button', { name: en('scan.button') }).waitFor()
        assert.equal(await page.getByRole('alert').count(), 0)
      })
    } finally {
      await server.stop()
    }
    assert.equal(sha256File(binary), digest, 'the executable is unchanged')
    assert.deepEqual(fs.readdirSync(path.dirname(binary)), ['tidyhawk-web'])
  })

  // The trash rule deletes for good, a file that vanished between scan and
  // clean is reported with its cause, and the whole clean comes back with
  // one Undo; the history then shows it undone. In English and Romanian.
  for (const lang of ['en', 'ro']) {
    test(`deleted for good named before confirming, failures listed, undo from the summary, history (${lang})`, { timeout }, async () => {
      const t = texts(lang)
      const fixture = makeFixture(`undo-${lang}`, { files: 400 })
      addRuleFiles(fixture)
      const home = path.join(fixture, 'home')
      // One item already in the trash: the trash rule deletes it for good.
      const trash = path.join(home, '.local/share/Trash')
      writeFile(path.join(trash, 'files/old-notes.txt'), 'old notes\n')
      writeFile(
        path.join(trash, 'info/old-notes.txt.trashinfo'),
        '[Trash Info]\nPath=/home/someone/old-notes.txt\nDeletionDate=2026-01-02T03:04:05\n',
      )
      const vanishing = path.join(home, '.cache/vanishing/gone-soon.bin')
      writeFile(vanishing, 'v'.repeat(4096))
      const cache = path.join(home, '.cache')
      const before = listFiles(cache)
      before.delete(vanishing)

      await withApp(fixture, { args: unreachable, locale: lang === 'ro' ? 'ro-RO' : 'en-US' }, async (page) => {
        await dismissBanner(page, t)
        await scan(page, t)
        await ruleBox(page, t, 'trash').click()
        assert.equal(await checkedState(ruleBox(page, t, 'trash')), 'true')
        fs.rmSync(path.dirname(vanishing), { recursive: true })

        await cleanButton(page, t).click()
        const dialog = page.getByRole('dialog')
        await dialog.getByText(t('clean.confirm.rules')).waitFor()
        // Before confirming: the trash rule's files are named as deleted for good.
        const trashRow = dialog.getByRole('row').filter({ hasText: t('rule.trash.name') })
        await trashRow.scrollIntoViewIfNeeded()
        await trashRow.getByText(t('clean.confirm.forGood'), { exact: true }).waitFor()
        await dialog.getByText(anyCount(t, 'clean.confirm.permanentNote')).waitFor()
        const confirm = dialog.getByRole('button', { name: t('clean.confirm.confirm') })
        assert.equal(await confirm.isDisabled(), true, 'deleting for good waits for the acknowledgement')
        await dialog.getByRole('checkbox', { name: t('clean.confirm.acknowledge') }).click()
        await confirm.click()

        // The summary: problems, not success; the vanished file with its cause.
        await page.getByText(t('clean.complete.problemsTitle'), { exact: true }).waitFor({ timeout: 60000 })
        const failures = page.getByRole('region', { name: t('clean.complete.failuresTitle') })
        await failures.getByText(vanishing).waitFor()
        await page.getByText(anyCount(t, 'clean.complete.deleted')).waitFor()

        // Undo from the summary.
        await page.getByRole('button', { name: t('undo.button'), exact: true }).click()
        const outcome = page.getByRole('region', { name: t('undo.button') })
        await outcome.getByText(anyCount(t, 'undo.restored')).waitFor({ timeout: 60000 })

        // The history lists the clean as undone, with its deletions for good.
        await page.getByRole('button', { name: t('history.button') }).click()
        await page.getByRole('heading', { name: t('history.title') }).waitFor()
        const cards = page.getByRole('list', { name: t('history.title') }).getByRole('listitem')
        await cards.first().waitFor()
        assert.equal(await cards.count(), 2, 'the clean and its undo')
        const clean = cards.filter({ hasText: t('history.undone') })
        assert.equal(await clean.count(), 1, 'one clean marked undone')
        await clean.getByText(anyCount(t, 'history.deletedForGood')).waitFor()
        await clean.getByRole('button', { name: t('history.showLog') }).click()
        await clean.getByText(t('log.action.trashed')).first().waitFor()
        await clean.getByText(t('log.action.deleted')).first().waitFor()
        assert.equal(await clean.getByRole('button', { name: t('undo.button'), exact: true }).count(), 0)
      })

      // On disk: every file of ~/.cache is back with its contents and time;
      // the old trash item is gone for good.
      const after = listFiles(cache)
      const differ = []
      for (const [f, st] of before) {
        const now = after.get(f)
        if (!now || now.size !== st.size || now.mtimeMs !== st.mtimeMs) differ.push(f)
      }
      assert.deepEqual(differ.slice(0, 10), [], 'the undo put every file back as it was')
      assert.equal(fs.existsSync(path.join(trash, 'files/old-notes.txt')), false)
    })
  }

  test('keep a file from the results: it is in the exclusions, the next scan leaves it out, and the clean leaves it on disk', { timeout }, async () => {
    const fixture = makeFixture('keep', { files: 300 })
    addRuleFiles(fixture)
    const home = path.join(fixture, 'home')
    const changes = path.join(home, '.config/JetBrains/IntelliJIdea2024.1/LocalHistory/changes')
    // A name that reads as glob syntax: the exclusion must take it as written.
    const kept = path.join(changes, 'c [0]*.bin')
    writeFile(kept, 'keep me\n'.repeat(40))
    const others = [0, 1, 2, 3].map((i) => path.join(changes, `c${i}.bin`))
    const id = 'jetbrains_local_history'
    const t = en
    const samples = (page) => page.getByRole('list', { name: t('results.keep.filesOf', { name: t(`rule.${id}.name`) }) })
    const openSamples = (page) =>
      page.getByRole('button', { name: t('results.details.of', { name: t(`rule.${id}.name`) }) }).click()

    await withApp(fixture, { args: unreachable }, async (page) => {
      await dismissBanner(page, t)
      await scan(page, t)
      await openSamples(page)
      const item = samples(page).getByRole('listitem').filter({ hasText: kept })
      await item.getByRole('button', { name: t('results.keep.file'), exact: true }).click()
      await item.getByText(t('results.keep.kept'), { exact: true }).waitFor()
      await page.getByText(t('results.keep.noteNow')).waitFor()
      const config = JSON.parse(fs.readFileSync(path.join(home, '.config/tidyhawk/config.json'), 'utf8'))
      assert.deepEqual(config.exclusions, [kept.replace(/[[*]/g, (c) => `[${c}]`)])

      // The clean of the scan made before the file was kept.
      await ruleBox(page, t, id).click()
      await cleanButton(page, t).click()
      await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
      await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
      assert.ok(fs.existsSync(kept), 'the kept file is still on disk')
      for (const f of others) assert.equal(fs.existsSync(f), false, `${f} was cleaned`)

      // The next scan leaves it out and counts it as kept.
      writeFile(path.join(changes, 'c9.bin'), 'new\n'.repeat(10))
      await page.getByRole('button', { name: t('clean.complete.backHome') }).click()
      await scan(page, t)
      await page.getByText(t('results.keep.excluded.one', { count: 1, size: '320 B' }), { exact: true }).waitFor()
      await openSamples(page)
      await samples(page).getByText(path.join(changes, 'c9.bin'), { exact: true }).waitFor()
      assert.equal(await samples(page).getByText(kept).count(), 0, 'the kept file is not offered')
    })
    assert.ok(fs.existsSync(kept), 'the kept file is still on disk')
  })

  // The settings screen's fields, by their labels.
  const settingsField = (page, t, key, values) => page.getByLabel(t(key, values), { exact: true })
  // The texts that describe a field (its hint, its error), as one string.
  const description = (field) =>
    field.evaluate((el) =>
      (el.getAttribute('aria-describedby') ?? '')
        .split(' ')
        .map((id) => document.getElementById(id)?.textContent ?? '')
        .join(' '),
    )

  async function openSettings(page, t) {
    // By the app bar, from any screen (after a reload the address may name the settings already).
    await page.getByRole('navigation', { name: t('nav.label') }).getByRole('link', { name: t('nav.settings') }).click()
    await page.getByRole('heading', { name: t('settings.title') }).waitFor()
    // The rule list arrives on its own.
    await ruleBox(page, t, 'trash').waitFor()
  }

  describe('settings', () => {
    test('settings persist across reload', { timeout }, async () => {
      const fixture = makeFixture('settings-persist', { files: 200 })
      const configFile = path.join(fixture, 'home/.config/tidyhawk/config.json')
      writeFile(configFile, JSON.stringify({ disabled_rules: ['system_temp'] }))
      const ro = texts('ro')
      await withApp(fixture, { args: unreachable }, async (page) => {
        const t = en
        await dismissBanner(page, t)
        await openSettings(page, t)
        assert.equal(await checkedState(ruleBox(page, t, 'system_temp')), 'false', 'the file\'s disabled rule')
        assert.equal(await checkedState(ruleBox(page, t, 'thumbnails')), 'true')
        // Each control saves itself: a tick at once, a typed value on Enter
        // (or when the field is left), and says so in its place.
        await ruleBox(page, t, 'thumbnails').click()
        await page.getByRole('checkbox', { name: t('settings.confirm') }).click()
        await settingsField(page, t, 'settings.retention').fill('7')
        await settingsField(page, t, 'settings.retention').press('Enter')
        await settingsField(page, t, 'settings.parallel').fill('2')
        await settingsField(page, t, 'settings.parallel').press('Enter')
        await settingsField(page, t, 'settings.exclusions.new').fill('~/keep-me/**')
        await page.getByRole('button', { name: t('settings.exclusions.add') }).click()
        await settingsField(page, t, 'settings.rules.ageFor', { rule: t('rule.trash.name') }).fill('30')
        await settingsField(page, t, 'settings.rules.ageFor', { rule: t('rule.trash.name') }).press('Enter')
        assert.equal(await page.getByRole('button', { name: t('settings.save') }).count(), 0, 'no Save button')
        await settingsField(page, t, 'settings.language').selectOption('ro')
        // The language applies at once.
        await page.getByRole('heading', { name: ro('settings.title') }).waitFor()
        await page.getByText(ro('settings.row.saved'), { exact: true }).first().waitFor()

        const want = {
          disabled_rules: ['system_temp', 'thumbnails'],
          skip_confirm: true,
          log_retention_days: 7,
          max_scan_parallel: 2,
          exclusions: ['~/keep-me/**'],
          min_age_days: { trash: 30 },
          language: 'ro',
        }
        await until(() => JSON.stringify(JSON.parse(fs.readFileSync(configFile, 'utf8'))) === JSON.stringify(want), 'the file on disk')
        assert.deepEqual(JSON.parse(fs.readFileSync(configFile, 'utf8')), want, 'the file on disk')

        // A new page load starts in Romanian and shows what was saved (on
        // the settings still: the address names the screen).
        await page.reload()
        await dismissBanner(page, ro)
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'ro')
        await openSettings(page, ro)
        assert.equal(await checkedState(ruleBox(page, ro, 'thumbnails')), 'false')
        assert.equal(await checkedState(ruleBox(page, ro, 'system_temp')), 'false')
        assert.equal(await checkedState(ruleBox(page, ro, 'trash')), 'true')
        assert.equal(await page.getByRole('checkbox', { name: ro('settings.confirm') }).getAttribute('aria-checked'), 'false')
        assert.equal(await settingsField(page, ro, 'settings.retention').inputValue(), '7')
        assert.equal(await settingsField(page, ro, 'settings.parallel').inputValue(), '2')
        assert.equal(await settingsField(page, ro, 'settings.rules.ageFor', { rule: ro('rule.trash.name') }).inputValue(), '30')
        assert.equal(await settingsField(page, ro, 'settings.language').inputValue(), 'ro')
        const exclusions = page.getByRole('list', { name: ro('settings.exclusions') }).getByRole('listitem')
        assert.deepEqual(await exclusions.allTextContents(), ['~/keep-me/**'])
        assert.deepEqual(JSON.parse(fs.readFileSync(configFile, 'utf8')), want, 'reading changed nothing')
      })
    })

    test('a bad value is refused with the reason in place', { timeout }, async () => {
      const fixture = makeFixture('settings-refused', { files: 200 })
      const configFile = path.join(fixture, 'home/.config/tidyhawk/config.json')
      const text = JSON.stringify({ skip_confirm: true, exclusions: ['~/keep/**'] }, null, 1)
      writeFile(configFile, text)
      await withApp(fixture, { args: unreachable }, async (page) => {
        const t = en
        await dismissBanner(page, t)
        await openSettings(page, t)
        // The page's own check: a retention that is not a whole number, left
        // unsaved with the reason beside it.
        const retention = settingsField(page, t, 'settings.retention')
        await retention.fill('a week')
        await retention.press('Enter')
        await page.getByText(t('settings.error.whole', { min: 1 })).waitFor()
        assert.equal(await retention.getAttribute('aria-invalid'), 'true')
        const why = await description(retention)
        assert.ok(why.includes(t('settings.error.whole', { min: 1 })), why)
        // The value the file already holds: nothing to save.
        await retention.fill('30')
        await retention.press('Enter')

        // The C++ side's check: a pattern that is not a full path, refused with
        // its reason in the exclusions' own section, the pattern marked.
        await settingsField(page, t, 'settings.exclusions.new').fill('relative/path')
        await page.getByRole('button', { name: t('settings.exclusions.add') }).click()
        const section = page.getByRole('group', { name: t('settings.exclusions'), exact: true })
        const reason = section.getByRole('alert')
        await reason.waitFor()
        assert.match(await reason.textContent(), /^Not saved: .*exclusion "relative\/path": not a full path/)
        const marked = section.getByRole('listitem').filter({ hasText: 'relative/path' })
        assert.equal(await marked.getAttribute('aria-invalid'), 'true')
        assert.equal(await page.getByText(t('settings.row.saved'), { exact: true }).count(), 0)
        assert.equal(fs.readFileSync(configFile, 'utf8'), text, 'the file is unchanged')
      })
    })
  })

  // The schedule applies at once: the page writes the user's systemd timers
  // (no service manager runs in the sandbox, so their links too) and takes
  // them all away again.
  test('the schedule is turned on and off from the settings', { timeout }, async () => {
    const fixture = makeFixture('schedule', { files: 200 })
    const units = path.join(fixture, 'home/.config/systemd/user')
    const configFile = path.join(fixture, 'home/.config/tidyhawk/config.json')
    await withApp(fixture, { args: unreachable }, async (page) => {
      const t = en
      await dismissBanner(page, t)
      await openSettings(page, t)
      await page.getByText(t('settings.schedule.never')).waitFor()
      // Off: its fields wait.
      const every = settingsField(page, t, 'settings.schedule.every')
      const percent = settingsField(page, t, 'settings.schedule.percent')
      assert.ok(await every.isDisabled(), 'how often, while off')
      assert.ok(await percent.isDisabled(), 'the threshold, while off')
      // Ticked, it is on at once (weekly); each field then saves itself.
      await page.getByRole('checkbox', { name: t('settings.schedule.on') }).click()
      await until(() => fs.existsSync(path.join(units, 'tidyhawk-clean.timer')), 'the clean timer')
      await every.selectOption('month')
      await until(() => /^OnCalendar=monthly$/m.test(fs.readFileSync(path.join(units, 'tidyhawk-clean.timer'), 'utf8')), 'a monthly timer')
      await every.selectOption('week')
      await percent.fill('10')
      await percent.press('Enter')
      await until(() => fs.existsSync(path.join(units, 'timers.target.wants', 'tidyhawk-low-space.timer')), 'the low-space check')
      await page.getByText(t('settings.row.saved'), { exact: true }).waitFor()
      await page.getByText(t.pattern('settings.schedule.nextRun')).waitFor()
      assert.match(fs.readFileSync(path.join(units, 'tidyhawk-clean.timer'), 'utf8'), /^OnCalendar=weekly$/m)
      assert.match(fs.readFileSync(path.join(units, 'tidyhawk-low-space.service'), 'utf8'), /clean --scheduled --if-low-space/)
      for (const timer of ['tidyhawk-clean.timer', 'tidyhawk-low-space.timer'])
        assert.ok(fs.existsSync(path.join(units, 'timers.target.wants', timer)), timer)
      const saved = JSON.parse(fs.readFileSync(configFile, 'utf8')).schedule
      assert.equal(saved.every, 'week')
      assert.equal(saved.free_below_percent, 10)

      // A reload shows what is scheduled; turning it off removes every entry
      // and its fields wait again.
      await page.reload()
      await pageOpened(page, t)
      await openSettings(page, t)
      const on = page.getByRole('checkbox', { name: t('settings.schedule.on') })
      await page.getByText(t('settings.schedule.never')).waitFor()
      assert.equal(await on.getAttribute('aria-checked'), 'true')
      assert.equal(await percent.inputValue(), '10')
      assert.ok(await every.isEnabled())
      await on.click()
      await page.getByText(t('settings.row.saved'), { exact: true }).waitFor()
      await until(() => !fs.existsSync(units) || fs.readdirSync(units).length === 0, 'the entries removed')
      assert.deepEqual(fs.existsSync(units) ? fs.readdirSync(units) : [], [])
      assert.equal(JSON.parse(fs.readFileSync(configFile, 'utf8')).schedule, undefined)
      assert.ok(await every.isDisabled(), 'how often, off again')
      assert.ok(await percent.isDisabled(), 'the threshold, off again')
    })
  })

  // Nothing cut off at the window's smallest useful size: no sideways
  // scroll, no box past the window's edges, no text cut by its own box
  // (an ellipsis aside).
  async function assertNothingClipped(page, screen) {
    const problems = await page.evaluate(() => {
      const out = []
      const vw = document.documentElement.clientWidth
      if (document.documentElement.scrollWidth > vw) out.push(`the page scrolls sideways (${document.documentElement.scrollWidth} > ${vw})`)
      for (const el of document.querySelectorAll('#root *')) {
        const cs = getComputedStyle(el)
        const r = el.getBoundingClientRect()
        if (r.width === 0 || r.height === 0 || cs.visibility === 'hidden') continue
        const name = `${el.tagName.toLowerCase()} "${(el.textContent ?? '').trim().slice(0, 40)}"`
        if (r.right > vw + 1 || r.left < -1) out.push(`${name} reaches ${Math.round(r.left)}..${Math.round(r.right)}`)
        const leaf = el.children.length === 0 && (el.textContent ?? '').trim() !== ''
        const clips = cs.overflowX === 'hidden' || cs.overflowX === 'clip'
        if (leaf && clips && el.scrollWidth > el.clientWidth + 1 && cs.textOverflow !== 'ellipsis') out.push(`${name} is cut`)
      }
      return out.slice(0, 10)
    })
    assert.deepEqual(problems, [], `clipped on ${screen}`)
  }

  test('the home tells how the disk stands: the drives, then the last clean once there is one', { timeout }, async () => {
    const fixture = makeFixture('home-status', { files: 300 })
    addRuleFiles(fixture)
    await withApp(fixture, { args: unreachable }, async (page) => {
      const t = en
      await page.setViewportSize({ width: 900, height: 600 })
      await pageOpened(page, t)
      // Before any scan: the home's drive, its bar and its free space in words.
      const meter = page.getByRole('meter', { name: t.pattern('home.drive.label') }).first()
      await meter.waitFor()
      assert.match(await meter.getAttribute('aria-valuetext'), t.pattern('home.drive.used'))
      const used = Number(await meter.getAttribute('aria-valuenow'))
      assert.ok(used >= 0 && used <= 100, `used ${used}%`)
      await page.getByText(t('home.drive.homeMark')).first().waitFor()
      await page.getByText(t.pattern('home.drive.free')).first().waitFor()
      await page.getByText(t('home.lastClean.none')).waitFor()
      await page.getByText(t('home.trash.none')).waitFor()
      // Then the Scan button, as before.
      await page.getByRole('button', { name: t('scan.button') }).waitFor()
      await assertNothingClipped(page, 'home')

      await scan(page, t)
      await cleanButton(page, t).click()
      const dialog = page.getByRole('dialog')
      await dialog.getByRole('button', { name: t('clean.confirm.confirm') }).click()
      await page.getByRole('button', { name: t('clean.complete.backHome') }).click({ timeout: 60000 })

      // Back home: the clean just made, its files in the trash until a day, and what waits there.
      const last = page.getByRole('group', { name: t('home.lastClean.title') })
      await last.getByText(anyCount(t, 'home.lastClean.what')).waitFor()
      await last.getByText(t.pattern('home.lastClean.inTrashUntil')).waitFor()
      const trash = page.getByRole('group', { name: t('home.trash.title') })
      await trash.getByText(anyCount(t, 'home.trash.held')).waitFor()
      await assertNothingClipped(page, 'home after a clean')

      await openSettings(page, t)
      await assertNothingClipped(page, 'settings')
    })
  })

  // A copy of sleep named as Debian names Firefox's program stands in for a
  // running Firefox. Nothing else in the suite starts a program of that name.
  test('a running program holds its rule back until it ends', { timeout }, async () => {
    const fixture = makeFixture('guard', { files: 300 })
    const home = path.join(fixture, 'home')
    fs.mkdirSync(path.join(home, '.mozilla/firefox'), { recursive: true })
    const held = [
      path.join(home, '.cache/mozilla/firefox/prof/cache2/entries/a1'),
      path.join(home, '.cache/mozilla/firefox/prof/cache2/entries/b2'),
    ]
    for (const f of held) writeFile(f, 'x'.repeat(700))
    const program = path.join(fixture, 'bin/firefox-esr')
    fs.mkdirSync(path.dirname(program), { recursive: true })
    fs.copyFileSync('/bin/sleep', program)
    fs.chmodSync(program, 0o700)
    const firefox = spawn(program, ['600'], { stdio: 'ignore' })
    const message = en('results.guard.running', { name: 'Firefox' })
    try {
      await withApp(fixture, { args: unreachable }, async (page) => {
        const t = en
        await dismissBanner(page, t)
        await scan(page, t)
        const box = ruleBox(page, t, 'firefox_cache')
        await page.getByText(message, { exact: true }).first().waitFor()
        assert.equal(await checkedState(box), 'false')
        assert.ok(await box.isDisabled(), 'its box cannot be ticked')
        // Ticking the whole category leaves the held rule out.
        const browsers = categoryBox(page, t, 'browsers')
        for (let i = 0; i < 2 && (await checkedState(browsers)) !== 'true'; i++) await browsers.click()
        assert.equal(await checkedState(box), 'false')

        await cleanButton(page, t).click()
        await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
        await page.getByText(t('clean.complete.title'), { exact: true }).waitFor({ timeout: 60000 })
        for (const f of held) assert.ok(fs.existsSync(f), `${f} stays while Firefox runs`)

        // Closed: the next scan offers the rule again.
        firefox.kill('SIGKILL')
        await once(firefox, 'exit')
        await page.getByRole('button', { name: t('clean.complete.backHome') }).click()
        await scan(page, t)
        await box.waitFor()
        assert.equal(await box.isDisabled(), false)
        assert.equal(await page.getByText(message, { exact: true }).count(), 0)
        assert.equal(await checkedState(box), risks.firefox_cache === 'safe' ? 'true' : 'false', 'ticked as its risk says')
      })
    } finally {
      if (firefox.exitCode === null && firefox.signalCode === null) firefox.kill('SIGKILL')
    }
  })

  test('a rule the administrator switched off cannot be ticked and says why', { timeout }, async () => {
    const fixture = makeFixture('policy', { files: 300 })
    const policy = path.join(fixture, 'policy-root/etc/tidyhawk/policy.json')
    writeFile(policy, JSON.stringify({ disabled_rules: ['thumbnails'] }))
    await withApp(fixture, { args: unreachable }, async (page) => {
      const t = en
      await dismissBanner(page, t)
      await scan(page, t)
      const box = ruleBox(page, t, 'thumbnails')
      await page.getByText(t('policy.lockedRule', { source: policy }), { exact: true }).waitFor()
      assert.equal(await checkedState(box), 'false')
      assert.ok(await box.isDisabled(), 'its box cannot be ticked')
      // Ticking its whole category leaves it out.
      const system = categoryBox(page, t, 'system')
      for (let i = 0; i < 2 && (await checkedState(system)) !== 'true'; i++) await system.click()
      assert.equal(await checkedState(box), 'false')
    })
  })

  test('a second tab takes over and the first says so', { timeout }, async () => {
    const fixture = makeFixture('second-tab', { files: 200 })
    const t = en
    await withApp(fixture, { args: unreachable }, async (first, app) => {
      await dismissBanner(first, t)
      // The same browser, a new tab on the page's own address (the session
      // cookie lets it in; the one-time token is spent).
      const second = await first.context().newPage()
      second.setDefaultTimeout(20000)
      second.errors = []
      second.on('pageerror', (e) => second.errors.push(e.message))
      await second.goto(new URL('/', app.address).href)
      await second.getByRole('button', { name: t('scan.button') }).waitFor()

      const takenOver = (page) => page.getByRole('alertdialog', { name: t('connection.takenOver.title') })
      await takenOver(first).waitFor()
      assert.ok((await takenOver(first).textContent()).includes(t('connection.takenOver.body')))
      // It covers the page: Escape leaves it up, and nothing behind it is reachable.
      await first.keyboard.press('Escape')
      await takenOver(first).waitFor()
      assert.equal(await first.getByRole('button', { name: t('scan.button') }).count(), 0)
      // The new tab works.
      await scan(second, t)

      // Reload takes the connection back; now the second tab says so.
      await takenOver(first).getByRole('button', { name: t('connection.reload') }).click()
      await takenOver(second).waitFor()
      // The services still hold the second tab's scan: the reloaded page shows it.
      await first.getByRole('heading', { name: t('results.title') }).waitFor()
      assert.equal(await first.getByRole('alertdialog').count(), 0)
      await dismissBanner(first, t)
      await first.getByRole('button', { name: t('results.scanAgain') }).click()
      await first.getByRole('heading', { name: t('results.title') }).waitFor({ timeout: 60000 })
      await ruleBox(first, t, 'system_caches').waitFor()
      assert.deepEqual(second.errors, [], 'the second tab threw')

      // The program ends: the page says that instead.
      await app.stop()
      const ended = first.getByRole('alertdialog', { name: t('connection.ended.title') })
      await ended.waitFor()
      await ended.getByRole('button', { name: t('connection.reload') }).waitFor()
    })
  })

  // Every screen in light, dark and Romanian, one app run each: home, settings,
  // the scan's progress, the results, a rule's details, the confirmation, the
  // clean's progress, its summary, the history with a log open, and the page
  // a second tab took over. Fixtures large enough that both progress cards
  // stay up for their shots: 100,000 files in JetBrains local history (a
  // moderate rule, left unticked) make the scan take a while, and 8,000 files
  // in ~/.cache, each folder also holding an empty one, are trashed one by
  // one.
  for (const [suffix, scheme, locale] of [
    ['light', 'light', 'en-US'],
    ['dark', 'dark', 'en-US'],
    ['ro', 'light', 'ro-RO'],
  ]) {
    test(`screenshots of every screen (${suffix})`, { timeout }, async () => {
      fs.mkdirSync(screensDir, { recursive: true })
      const fixture = makeFixture(`screens-${suffix}`, { files: 1500 })
      addRuleFiles(fixture)
      const history = path.join(fixture, 'home/.config/JetBrains/IntelliJIdea2024.1/LocalHistory/bulk')
      for (let d = 0; d < 250; d++) {
        const dir = path.join(history, `d${d}`)
        fs.mkdirSync(dir, { recursive: true })
        for (let i = 0; i < 400; i++) fs.writeFileSync(path.join(dir, `h${i}`), '')
      }
      const bulk = path.join(fixture, 'home/.cache/bulk')
      for (let d = 0; d < 80; d++) {
        const dir = path.join(bulk, `d${d}`)
        fs.mkdirSync(path.join(dir, 'keep'), { recursive: true })
        for (let i = 0; i < 100; i++) fs.writeFileSync(path.join(dir, `blob-${i}.bin`), 'x')
      }
      const t = texts(locale.startsWith('ro') ? 'ro' : 'en')
      const shot = (page, name) => page.screenshot({ path: path.join(screensDir, `${name}-${suffix}.png`) })
      // A progress card's shot, taken while it is up: it shows before the shot and after it.
      const progressShot = async (page, name, card) => {
        await card.waitFor({ timeout: 60000 })
        await shot(page, name)
        assert.equal(await card.count(), 1, `${name}: the progress card was still up after its shot`)
      }
      // The banner needs an update that was found and failed (offline shows
      // none): a newer version whose file is missing from the server.
      const server = await startUpdateServer(path.join(fixture, 'update-server'), {
        '/desktop/tidyhawk/version.json': {
          body: JSON.stringify({
            version: '99.0.0',
            linux: { filename: 'missing.bin', checksum: '0'.repeat(64), web: { filename: 'missing-web.bin', checksum: '0'.repeat(64) } },
          }),
        },
      })
      const args = ['--update-server', server.base, '--update-ca', server.ca]
      await withApp(fixture, { args, scheme, locale }, async (page) => {
        const banner = page.getByRole('alert').filter({ hasText: t('update.failed') })
        await banner.waitFor()
        await page.getByText(/^v\d/).waitFor()
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), scheme === 'dark')
        await shot(page, 'banner')
        await banner.getByRole('button', { name: t('update.dismiss') }).click()
        await banner.waitFor({ state: 'detached' })
        await shot(page, 'home')
        await openSettings(page, t)
        await shot(page, 'settings')
        await page.getByRole('button', { name: t('settings.back') }).click()

        // The scan's progress, then its results.
        await page.getByRole('button', { name: t('scan.button') }).click()
        await progressShot(page, 'scanning', page.getByRole('button', { name: t('scan.cancel') }))
        await page.getByRole('heading', { name: t('results.title') }).waitFor({ timeout: 120000 })
        await page.waitForTimeout(400) // the summary bar's widths animate in
        await shot(page, 'results')
        assert.equal(await checkedState(ruleBox(page, t, 'jetbrains_local_history')), 'false')

        // A rule's details, opened and scrolled into view.
        const name = t('rule.system_caches.name')
        const detailsButton = page.getByRole('button', { name: t('results.details.of', { name }) })
        await detailsButton.click()
        assert.equal(await detailsButton.getAttribute('aria-expanded'), 'true')
        const details = page.locator(`[id="${await detailsButton.getAttribute('aria-controls')}"]`)
        await details.getByText(t('results.details.targets'), { exact: true }).waitFor()
        await detailsButton.scrollIntoViewIfNeeded()
        await shot(page, 'details')

        await cleanButton(page, t).click()
        await page.getByRole('dialog').getByText(t('clean.confirm.title')).waitFor()
        await page.waitForTimeout(300) // the dialog's zoom
        await shot(page, 'dialog')
        // The dialog lives outside the page's root box: its text must still
        // take the theme's foreground colour.
        const color = (l) => l.evaluate((el) => getComputedStyle(el).color)
        assert.equal(
          await color(page.getByRole('dialog').getByRole('heading', { name: t('clean.confirm.title') })),
          await color(page.getByRole('heading', { name: t('results.title'), includeHidden: true })),
          'dialog title in the foreground colour',
        )

        // The clean's progress, then its summary.
        await page.getByRole('dialog').getByRole('button', { name: t('clean.confirm.confirm') }).click()
        await progressShot(page, 'cleaning', page.getByRole('button', { name: t('clean.cancel') }))
        await page.getByRole('button', { name: t('clean.complete.backHome') }).waitFor({ timeout: 120000 })
        await page.getByText(t('clean.complete.title'), { exact: true }).waitFor()
        await shot(page, 'cleaned')

        // The history, from the summary, with the clean's log open.
        await page.getByRole('button', { name: t('history.button') }).click()
        await page.getByRole('heading', { name: t('history.title') }).waitFor()
        const card = page.getByRole('list', { name: t('history.title') }).getByRole('listitem').first()
        await card.getByRole('button', { name: t('history.showLog') }).click()
        await card.getByText(t('log.action.trashed')).first().waitFor()
        await shot(page, 'history')
        await page.getByRole('button', { name: t('history.back') }).click()

        // A second tab takes over: the first says so over the whole page.
        const second = await page.context().newPage()
        await second.goto(new URL('/', page.url()).href)
        await page.getByRole('alertdialog', { name: t('connection.takenOver.title') }).waitFor()
        await page.waitForTimeout(300)
        await shot(page, 'taken-over')
        await second.close()
      }).finally(() => server.stop())
    })
  }
})
