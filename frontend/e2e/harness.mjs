// Shared pieces of the end-to-end suite: fixtures on disk, the real browser
// shell inside tools/sandbox.sh, the loopback HTTPS update server, the page's
// own text tables and a few file-system oracles.
import { spawn, spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { once } from 'node:events'
import fs from 'node:fs'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const repo = path.resolve(here, '../..')

function required(name) {
  const v = process.env[name]
  if (!v) throw new Error(`${name} is not set (run the suite through tools/test.d/30-e2e.sh)`)
  return v
}

// The build folder: fixtures, screenshots and the browser's scratch space live
// under it, never in the machine's shared temporary folders.
export const buildDir = path.resolve(required('TIDYHAWK_BUILD'))
export const webBinary = path.resolve(process.env.TIDYHAWK_WEB ?? path.join(buildDir, 'src/app/tidyhawk-web'))
export const screensDir = path.join(buildDir, 'test-output/screens')
const sandbox = path.join(repo, 'tools/sandbox.sh')
const makeHome = process.env.TIDYHAWK_MAKE_HOME ?? path.join(repo, 'tools/fixtures/make-home.py')
const httpsServerScript = path.join(repo, 'src/updater/testdata/https_server.py')

// ---- texts ------------------------------------------------------------------

// The page's text tables, read from its source so that the tests look for the
// very strings the page shows.
function readTables() {
  const src = fs.readFileSync(path.join(repo, 'frontend/src/lib/texts.ts'), 'utf8')
  const tables = {}
  for (const lang of ['en', 'ro']) {
    // "export const en = {" or "export const ro: TextTable = {", up to the first line that starts with "}".
    const start = src.search(new RegExp(`^export const ${lang}\\b[^=\\n]*= \\{$`, 'm'))
    if (start < 0) throw new Error(`texts.ts: no table ${lang}`)
    const body = src.slice(src.indexOf('{', start), src.indexOf('\n}', start) + 2)
    tables[lang] = JSON.parse(body.replace(/,\s*}$/, '\n}'))
  }
  return tables
}
const tables = readTables()

export function texts(lang) {
  const table = tables[lang]
  const t = (key, params = {}) => {
    const text = table[key]
    if (text === undefined) throw new Error(`no text ${key}`)
    return text.replace(/\{(\w+)\}/g, (_, k) => String(params[k]))
  }
  // A template turned into an anchored pattern, its parameters matching anything.
  t.pattern = (key) => {
    const parts = table[key].split(/\{\w+\}/).map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
    return new RegExp(`^${parts.join('(.+?)')}$`)
  }
  return t
}

// ---- the catalogue ------------------------------------------------------------

// Rule id -> risk level, from the rule files built into the program.
export function catalogueRisks() {
  const risks = {}
  for (const sub of ['data/core', 'data/apps']) {
    for (const f of fs.readdirSync(path.join(repo, sub))) {
      if (!f.endsWith('.json')) continue
      const file = JSON.parse(fs.readFileSync(path.join(repo, sub, f), 'utf8'))
      for (const r of file.rules ?? []) risks[r.id] = r.risk
    }
  }
  return risks
}

// ---- fixtures ------------------------------------------------------------------

// Application folders the fixture homes leave out. The clean case expects
// every file that the default selection minus Browsers and Development takes
// to lie in ~/.cache: Discord, Slack, Spotify and Telegram keep caches the
// Communication rules take elsewhere, and the caches of yarn (npm on the host
// makes it detected), JetBrains (the cases add ~/.config/JetBrains) and
// Homebrew lie in ~/.cache but belong to Development rules once detected.
const leftOut = ['discord', 'slack', 'spotify', 'telegram', 'yarn', 'jetbrains', 'homebrew']

// A fresh fixture folder build/e2e-NAME with a synthetic home of `files` files.
export function makeFixture(name, { files = 2000, seed = 7 } = {}) {
  const dir = path.join(buildDir, `e2e-${name}`)
  fs.rmSync(dir, { recursive: true, force: true })
  fs.mkdirSync(dir, { recursive: true })
  if (!fs.existsSync(makeHome)) throw new Error(`make-home.py not found at ${makeHome} (set TIDYHAWK_MAKE_HOME)`)
  const args = [path.join(dir, 'home'), '--files', String(files), '--seed', String(seed), '--without', leftOut.join(',')]
  const r = spawnSync('python3', [makeHome, ...args], { encoding: 'utf8' })
  if (r.status !== 0) throw new Error(`make-home.py failed: ${r.stderr}`)
  for (const d of ['tmp', 'var-tmp', 'var-log', 'docker']) fs.mkdirSync(path.join(dir, d), { recursive: true })
  return dir
}

export function writeFile(file, data = 'x') {
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, data)
}

// Every regular file below `root` (symbolic links are not followed), as
// path -> {size, mtimeMs}.
export function listFiles(root) {
  const out = new Map()
  const walk = (dir) => {
    let entries
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true })
    } catch {
      return
    }
    for (const e of entries) {
      const p = path.join(dir, e.name)
      if (e.isDirectory()) walk(p)
      else if (e.isFile()) {
        const st = fs.lstatSync(p)
        out.set(p, { size: st.size, mtimeMs: st.mtimeMs })
      }
    }
  }
  walk(root)
  return out
}

// The trash of a fixture home: for each entry in info/, the original path (as
// the sandboxed program saw it, mapped back into the fixture) and the entry's
// place in files/.
export function trashEntries(fixture) {
  const trash = path.join(fixture, 'home/.local/share/Trash')
  const infoDir = path.join(trash, 'info')
  const entries = []
  if (!fs.existsSync(infoDir)) return entries
  for (const f of fs.readdirSync(infoDir)) {
    if (!f.endsWith('.trashinfo')) continue
    const text = fs.readFileSync(path.join(infoDir, f), 'utf8')
    const m = /^Path=(.*)$/m.exec(text)
    if (!m || !/^\[Trash Info\]/.test(text) || !/^DeletionDate=/m.test(text)) continue
    entries.push({
      info: path.join(infoDir, f),
      original: fromSandbox(fixture, decodeURIComponent(m[1])),
      stored: path.join(trash, 'files', f.slice(0, -'.trashinfo'.length)),
    })
  }
  return entries
}

// Inside the sandbox /tmp, /var/tmp, /var/log are the fixture's own folders.
function fromSandbox(fixture, p) {
  for (const [inside, outside] of [
    ['/tmp', 'tmp'],
    ['/var/tmp', 'var-tmp'],
    ['/var/log', 'var-log'],
    ['/var/lib/docker', 'docker'],
  ]) {
    if (p === inside || p.startsWith(inside + '/')) return path.join(fixture, outside) + p.slice(inside.length)
  }
  return p
}

// Where a removed file now lies in the trash: under the entry for itself or
// for the folder that went with it; null when no entry holds it.
export function inTrash(entries, file) {
  for (const e of entries) {
    if (file === e.original) return e.stored
    if (file.startsWith(e.original + '/')) return e.stored + file.slice(e.original.length)
  }
  return null
}

export function sha256File(file) {
  return createHash('sha256').update(fs.readFileSync(file)).digest('hex')
}

// ---- processes ---------------------------------------------------------------------

const running = new Set()
// However the run ends, no server outlives it.
process.on('exit', () => {
  for (const c of running) {
    try {
      process.kill(-c.pid, 'SIGKILL')
    } catch {}
  }
})

function stopProcess(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  const done = once(child, 'exit')
  try {
    process.kill(-child.pid, signal) // its own process group: the sandbox execs into it
  } catch {
    return Promise.resolve()
  }
  const timer = setTimeout(() => {
    try {
      process.kill(-child.pid, 'SIGKILL')
    } catch {}
  }, 5000)
  return done.finally(() => clearTimeout(timer))
}

export async function stopAll() {
  await Promise.all([...running].map((c) => stopProcess(c)))
  running.clear()
}

// Reads lines of a child's stdout until one matches; rejects on exit or timeout.
function waitForLine(child, pattern, what, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout })
    const timer = setTimeout(() => fail(new Error(`${what}: no ready line within ${timeoutMs} ms`)), timeoutMs)
    const onExit = (code, sig) => fail(new Error(`${what} ended before it was ready (${code ?? sig}): ${child.stderrText}`))
    const fail = (e) => {
      clearTimeout(timer)
      child.off('exit', onExit)
      reject(e)
    }
    child.on('exit', onExit)
    lines.on('line', (line) => {
      const m = pattern.exec(line)
      if (!m) return
      clearTimeout(timer)
      child.off('exit', onExit)
      resolve(m)
    })
  })
}

function track(child) {
  child.stderrText = ''
  child.stderr.setEncoding('utf8')
  child.stderr.on('data', (d) => (child.stderrText += d))
  running.add(child)
  child.on('exit', () => running.delete(child))
  return child
}

// tidyhawk-web over the fixture, in the sandbox. Resolves with the one-time
// address and a stop function.
export async function startApp(fixture, { args = [], binary = webBinary } = {}) {
  const child = track(
    spawn('bash', [sandbox, fixture, binary, '--no-open', ...args], {
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  )
  // With --show, the address carries the screen to open on ("#show=history").
  const [address] = await waitForLine(child, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+(#show=[a-z]+)?$/, 'tidyhawk-web')
  return { address, child, stop: () => stopProcess(child), stderr: () => child.stderrText }
}

// The updater's loopback HTTPS test server, with its own authority in `dir`.
export async function startUpdateServer(dir, routes) {
  fs.mkdirSync(dir, { recursive: true })
  fs.writeFileSync(path.join(dir, 'routes.json'), JSON.stringify(routes))
  const child = track(
    spawn('python3', [httpsServerScript, dir], { detached: true, stdio: ['pipe', 'pipe', 'pipe'] }),
  )
  const [, port] = await waitForLine(child, /^PORT (\d+)$/, 'https_server.py')
  return {
    base: `https://127.0.0.1:${port}`,
    ca: path.join(dir, 'ca.crt'),
    stop: () => {
      child.stdin.end()
      return stopProcess(child)
    },
  }
}
