// @vitest-environment jsdom
import { render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { idleJob } from '@/app/jobs'
import { noneForGood, toggled, toggledAll, withForGood } from '@/app/selection'
import type { CleanState, RuleSelection } from '@/app/state'
import { CleanerService, ConfigService, RulesService, ScannerService } from '@/lib/bridge'
import type { FreeAfter } from '@/lib/free-after'
import type { ScanResult } from '@/lib/types'
import { placed, scanResult, summary } from '@/test/fixtures'
import { cleanList, cleanOptions } from './derive'
import { ResultsView } from './results-view'

vi.mock('@/lib/bridge', () => ({
  RulesService: { EnabledRules: vi.fn() },
  ConfigService: { GetConfig: vi.fn(), KeepPath: vi.fn(), SaveConfig: vi.fn() },
  ScannerService: { Recount: vi.fn(), OpenFolder: vi.fn(), HomeFolder: vi.fn(async () => '') },
  CleanerService: {
    PreviewClean: vi.fn(),
    StartClean: vi.fn(() => new Promise(() => {})),
    CancelClean: vi.fn(() => Promise.resolve(null)),
    OpenTrash: vi.fn(() => Promise.resolve(null)),
  },
}))

const result = scanResult({
  development: [
    summary('npm_cache', 'safe', 1200, 3 * 1024 * 1024),
    summary('jetbrains_local_history', 'advanced', 0, 0),
    summary('docker_cache', 'moderate', 4, 1024),
  ],
  system: [summary('system_temp', 'safe', 3, 10 * 1024 * 1024), summary('trash', 'moderate', 0, 0)],
})

const ops = { start: vi.fn(), fail: vi.fn(), reset: vi.fn() }

// The same findings with files in the trash, whose rule deletes for good.
const withTrash = scanResult({
  system: [summary('system_temp', 'safe', 3, 10 * 1024 * 1024), summary('trash', 'moderate', 2, 5 * 1024 * 1024)],
})

function Harness({
  initial,
  skipConfirm = false,
  scan = result,
  freeAfter = null,
}: {
  initial: string[]
  skipConfirm?: boolean
  scan?: ScanResult
  freeAfter?: FreeAfter | null
}) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set(initial))
  const [deleteForGood, setForGood] = useState<ReadonlySet<string>>(noneForGood)
  const clean: CleanState = { ...idleJob(), ...ops }
  const rules: RuleSelection = {
    categories: [],
    selected,
    toggle: (id) => setSelected((s) => toggled(s, id)),
    toggleAll: (ids, on) => setSelected((s) => toggledAll(s, ids, on)),
    deleteForGood,
    setDeleteForGood: (id, on) => setForGood((s) => withForGood(s, id, on)),
    resetSelection: () => {},
  }
  shown = scan
  return (
    <ResultsView result={scan} clean={clean} rules={rules} skipConfirm={skipConfirm} freeAfter={freeAfter} onScanAgain={() => {}} />
  )
}

// The scan on screen, for the services' stand-in below.
let shown: ScanResult = result

beforeEach(() => {
  vi.clearAllMocks()
  // The services' decision, as the command line gets it too (the C++ tests
  // hold the two to the same answer): the ticked rules with files that no
  // running program holds, and the for-good choice of those whose files the
  // trash cannot take.
  vi.mocked(CleanerService.PreviewClean).mockImplementation(async (ids, options) => {
    const forGood = new Set(options?.deleteForGood ?? [])
    return {
      offered: cleanList(shown, new Set(ids)),
      options: cleanOptions(shown, new Set(ids), forGood) ?? { deleteForGood: [] },
    }
  })
  vi.mocked(RulesService.EnabledRules).mockResolvedValue([
    { id: 'trash', name: '', description: '', risk: 'moderate', targets: {}, permanent: true },
    { id: 'system_temp', name: '', description: '', risk: 'safe', targets: {} },
  ])
})

const rows = (dialog: HTMLElement) => within(dialog).getAllByRole('row').map((tr) => tr.textContent)

describe('ResultsView', () => {
  it('counts ticked rules with files on the clean button', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['trash']} />)
    expect(screen.getByRole('button', { name: 'Clean Selected' })).toBeDisabled()

    await user.click(screen.getByRole('checkbox', { name: 'System' }))
    expect(screen.getByRole('checkbox', { name: 'System' })).toHaveAttribute('aria-checked', 'true')
    expect(screen.getByRole('button', { name: 'Clean 1 Item' })).toBeEnabled()
    // Beside it, the files and the size that go.
    expect(screen.getByRole('button', { name: 'Clean 1 Item' })).toHaveAccessibleDescription(/^[\d,]+ files? \([\d.]+ (B|KB|MB|GB)\)$/)

    // A click anywhere on the row toggles it, once.
    await user.click(screen.getByText('npm Cache'))
    const part = screen.getByRole('checkbox', { name: 'Development' })
    expect(part).toHaveAttribute('aria-checked', 'mixed')
    // A part-ticked category shows a dash, never the tick of a whole one.
    expect(part.querySelector('svg.lucide-minus')).not.toBeNull()
    expect(part.querySelector('svg.lucide-check')).toBeNull()
    const whole = screen.getByRole('checkbox', { name: 'System' })
    expect(whole.querySelector('svg.lucide-check')).not.toBeNull()
    expect(whole.querySelector('svg.lucide-minus')).toBeNull()
    await user.click(screen.getByRole('checkbox', { name: 'Docker Build Cache' }))
    expect(screen.getByRole('button', { name: 'Clean 3 Items' })).toBeEnabled()
    // The rule that found nothing does not count in the category's tick.
    expect(screen.getByRole('checkbox', { name: 'Development' })).toHaveAttribute('aria-checked', 'true')

    // A partly ticked category ticks all on the first click, unticks on the second.
    await user.click(screen.getByText('npm Cache'))
    expect(screen.getByRole('checkbox', { name: 'Development' })).toHaveAttribute('aria-checked', 'mixed')
    await user.click(screen.getByRole('checkbox', { name: 'Development' }))
    expect(screen.getByRole('checkbox', { name: 'npm Cache' })).toBeChecked()
    const nothing = screen.getByRole('region', { name: 'Development: Nothing found' })
    await user.click(within(nothing).getByRole('button', { name: 'Nothing found · 1 rule' }))
    expect(screen.getByRole('checkbox', { name: 'JetBrains Local History' })).not.toBeChecked()
    await user.click(screen.getByRole('checkbox', { name: 'Development' }))
    expect(screen.getByRole('button', { name: 'Clean 1 Item' })).toBeEnabled()
  })

  it('shows the rules that found nothing apart, below the others, folded, never ticked', async () => {
    const user = userEvent.setup()
    // Ticked by default (a safe rule), yet shown unticked: it has nothing to clean.
    render(<Harness initial={['jetbrains_local_history', 'trash']} />)
    const nothing = screen.getByRole('region', { name: 'Development: Nothing found' })
    // One line until asked.
    const fold = within(nothing).getByRole('button', { name: 'Nothing found · 1 rule' })
    expect(fold).toHaveAttribute('aria-expanded', 'false')
    expect(within(nothing).queryByRole('checkbox')).toBeNull()
    await user.click(fold)
    expect(fold).toHaveAttribute('aria-expanded', 'true')
    const empty = within(nothing).getByRole('checkbox', { name: 'JetBrains Local History' })
    expect(empty).not.toBeChecked()
    expect(empty).toBeDisabled()
    expect(within(nothing).queryByRole('checkbox', { name: 'npm Cache' })).toBeNull()
    // Below the rules that found files.
    const docker = screen.getByRole('checkbox', { name: 'Docker Build Cache' })
    expect(docker.compareDocumentPosition(empty) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(screen.getByRole('checkbox', { name: 'Development' })).toHaveAttribute('aria-checked', 'false')
    expect(screen.getByRole('checkbox', { name: 'System' })).toHaveAttribute('aria-checked', 'false')
    await user.click(screen.getByText('JetBrains Local History'))
    expect(empty).not.toBeChecked()
    expect(screen.getByRole('button', { name: 'Clean Selected' })).toBeDisabled()
    // Its details say where it looked.
    await user.click(within(nothing).getByRole('button', { name: 'Details of JetBrains Local History' }))
    expect(within(nothing).getByText('Nothing found in these folders.')).toBeVisible()
  })

  it('confirms with a breakdown by risk, then cleans the ticked rules that found files', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['system_temp', 'npm_cache', 'jetbrains_local_history', 'trash']} />)
    await user.click(screen.getByRole('button', { name: 'Clean 2 Items' }))

    const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
    expect(within(dialog).getByText(/about to clean up 13\.0 MB of files/)).toBeInTheDocument()
    const lines = within(dialog).getAllByRole('listitem').map((li) => li.textContent)
    expect(lines).toEqual(['Safe1,203 files13.0 MB', 'Advanced0 files0 B', 'Moderate0 files0 B'])
    expect(within(dialog).getByRole('alert')).toHaveTextContent("You've selected advanced items.")
    // The rules that run (ticked, with files), each with where its files go.
    expect(rows(dialog)).toEqual(['npm Cache1,200 files3.0 MBTo the Trash', 'Temporary Files3 files10.0 MBTo the Trash'])
    expect(within(dialog).queryByRole('checkbox')).toBeNull()

    await user.keyboard('{Escape}')
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    expect(CleanerService.StartClean).not.toHaveBeenCalled()

    await user.click(screen.getByRole('button', { name: 'Clean 2 Items' }))
    await user.click(screen.getByRole('button', { name: 'Clean Now' }))
    expect(ops.start).toHaveBeenCalledOnce()
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['npm_cache', 'system_temp'])
  })

  it('shows a rule whose program runs with the message, never ticked and not cleaned', async () => {
    const user = userEvent.setup()
    const held = scanResult({
      development: [
        {
          ...summary('npm_cache', 'safe', 1200, 3 * 1024 * 1024),
          guard: { app: 'npm', name: 'Node', message: 'Node is running: close it to clean this' },
        },
      ],
      system: [summary('system_temp', 'safe', 3, 10 * 1024 * 1024)],
    })
    render(<Harness initial={['system_temp', 'npm_cache']} scan={held} />)
    expect(screen.getByText('Node is running: close it to clean this')).toBeInTheDocument()
    const box = screen.getByRole('checkbox', { name: 'npm Cache' })
    expect(box).toBeDisabled()
    expect(box).not.toBeChecked()
    await user.click(box)
    expect(box).not.toBeChecked()
    await user.click(screen.getByRole('button', { name: 'Clean 1 Item' }))
    await user.click(screen.getByRole('button', { name: 'Clean Now' }))
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['system_temp'])
  })

  it('starts at once when confirmation is skipped', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['docker_cache']} skipConfirm />)
    await user.click(screen.getByRole('button', { name: 'Clean 1 Item' }))
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['docker_cache'])
  })

  it('holds Clean Now until deleting for good is acknowledged, again on each opening', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['system_temp', 'trash']} scan={withTrash} />)
    const confirm = () => screen.getByRole('button', { name: 'Clean Now' })
    const ack = () => screen.getByRole('checkbox', { name: 'I understand these files cannot be restored' })

    await user.click(screen.getByRole('button', { name: 'Clean 2 Items' }))
    const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
    expect(rows(dialog)).toEqual(['Temporary Files3 files10.0 MBTo the Trash', 'Empty the Trash2 files5.0 MBDeleted for good'])
    expect(
      within(dialog).getByText(
        '2 files (5.0 MB) will be deleted for good: they do not go to the Trash and cannot be restored.',
      ),
    ).toBeInTheDocument()
    expect(confirm()).toBeDisabled()

    await user.click(ack())
    expect(confirm()).toBeEnabled()
    await user.click(ack())
    expect(confirm()).toBeDisabled()
    await user.click(screen.getByText('I understand these files cannot be restored'))
    expect(confirm()).toBeEnabled()

    await user.keyboard('{Escape}')
    await user.click(screen.getByRole('button', { name: 'Clean 2 Items' }))
    expect(ack()).not.toBeChecked()
    expect(confirm()).toBeDisabled()
    expect(CleanerService.StartClean).not.toHaveBeenCalled()

    await user.click(ack())
    await user.click(confirm())
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['system_temp', 'trash'])
  })

  it('asks for the acknowledgement when it cannot tell which rules delete for good', async () => {
    vi.mocked(RulesService.EnabledRules).mockRejectedValue(new Error('lost the connection'))
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    const user = userEvent.setup()
    render(<Harness initial={['system_temp']} scan={withTrash} />)
    await user.click(screen.getByRole('button', { name: 'Clean 1 Item' }))
    const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
    expect(rows(dialog)).toEqual(['Temporary Files3 files10.0 MBNot known'])
    expect(within(dialog).getByText(/Could not check which of these rules delete files for good/)).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Clean Now' })).toBeDisabled()
    await user.click(screen.getByRole('checkbox', { name: 'I understand these files cannot be restored' }))
    expect(screen.getByRole('button', { name: 'Clean Now' })).toBeEnabled()
    quiet.mockRestore()
  })

  describe('files that cannot go to the trash or be removed', () => {
    const MB = 1024 * 1024
    // 10 files (10 MB) can be removed, 4 of them (4 MB) only for good; 13 more cannot be removed.
    const placedScan: ScanResult = {
      ...scanResult({
        system: [
          placed(summary('system_temp', 'safe', 10, 10 * MB), {
            noTrash: [{ reason: 'systemMount', where: '/tmp', fileCount: 4, totalSize: 4 * MB }],
            kept: [
              { reason: 'notWritable', where: '/var/log/x', fileCount: 12, totalSize: 3.4 * MB, paths: [] },
              { reason: 'readOnly', where: '/mnt/ro', fileCount: 1, totalSize: 1024, paths: ['/mnt/ro/a'] },
              { reason: 'otherMount', where: '/var/tmp/bound', fileCount: 2, totalSize: 2 * MB, paths: [] },
            ],
            drives: [
              { drive: '/', totalSize: 6 * MB, forGoodSize: 0, noTrashSize: 0 },
              { drive: '/tmp', totalSize: 4 * MB, forGoodSize: 0, noTrashSize: 4 * MB },
            ],
          }),
        ],
      }),
      drives: [
        { drive: '/', freeBytes: 100 * MB, totalBytes: 1000 * MB },
        { drive: '/tmp', freeBytes: MB, totalBytes: 10 * MB },
      ],
    }
    const forGood = () => screen.getByRole('checkbox', { name: 'Delete them for good' })
    const space = () =>
      within(screen.getByRole('table', { name: 'Free space' }))
        .getAllByRole('row')
        .map((tr) => tr.textContent)

    it('names each cause under the rule and counts the files for good only when chosen', async () => {
      const user = userEvent.setup()
      render(<Harness initial={['system_temp']} scan={placedScan} />)
      for (const line of [
        '4 files (4.0 MB) cannot go to the Trash: /tmp has no trash (system file system)',
        '12 files (3.4 MB) cannot be removed by you: the folder /var/log/x is not writable',
        '1 file (1.0 KB) cannot be removed by you: /mnt/ro is mounted read-only',
        "2 files (2.0 MB) cannot be removed by you: /var/tmp/bound is another mount inside the rule's folder, which the clean does not enter",
      ]) {
        expect(screen.getByText(line)).toBeInTheDocument()
      }
      expect(forGood()).not.toBeChecked()
      // The headline size sits just above its caption.
      expect(screen.getByText('selected of 10.0 MB').previousElementSibling).toHaveTextContent(/^6\.0 MB$/)
      const header = 'DriveFree nowAfter the cleanAfter emptying the Trash'
      expect(space()).toEqual([header, '/100.0 MB100.0 MB106.0 MB'])

      await user.click(forGood())
      expect(forGood()).toBeChecked()
      expect(screen.getByText('can be reclaimed').previousElementSibling).toHaveTextContent(/^10\.0 MB$/)
      expect(space()).toEqual([header, '/100.0 MB100.0 MB106.0 MB', '/tmp1.0 MB5.0 MB5.0 MB'])

      // The choice belongs to the rule's clean: unticked, the rule offers none.
      await user.click(screen.getByRole('checkbox', { name: 'Temporary Files' }))
      expect(forGood()).toBeDisabled()
      expect(screen.queryByRole('table', { name: 'Free space' })).toBeNull()
    })

    // What goes to the Trash frees its space when the settings free it: at
    // once, after some days, or only when the Trash is emptied.
    it.each<[string, FreeAfter, string[], string]>([
      ['freed right after the clean', 0, ['DriveFree nowAfter the clean', '/100.0 MB106.0 MB'],
        'Tidyhawk frees what goes to the Trash right after the clean (see Settings), so that space counts at once.'],
      ['freed after a week', 7, ['DriveFree nowAfter the cleanAfter 7 days', '/100.0 MB100.0 MB106.0 MB'],
        'What goes to the Trash stays there 7 days, so the clean can be undone; then Tidyhawk frees it (see Settings).'],
      ['freed after a day', 1, ['DriveFree nowAfter the cleanAfter 1 day', '/100.0 MB100.0 MB106.0 MB'],
        'What goes to the Trash stays there 1 day, so the clean can be undone; then Tidyhawk frees it (see Settings).'],
      ['never freed', 'never', ['DriveFree nowAfter the cleanAfter emptying the Trash', '/100.0 MB100.0 MB106.0 MB'],
        'Tidyhawk never frees the Trash on its own (see Settings): that space comes back only when you empty the Trash.'],
    ])('the free space outlook: %s', (_, freeAfter, rows, note) => {
      render(<Harness initial={['system_temp']} scan={placedScan} freeAfter={freeAfter} />)
      expect(space()).toEqual(rows)
      expect(screen.getByText(note)).toBeInTheDocument()
    })

    it('leaves them out of the clean unless chosen', async () => {
      const user = userEvent.setup()
      render(<Harness initial={['system_temp']} scan={placedScan} />)
      await user.click(screen.getByRole('button', { name: 'Clean 1 Item' }))
      const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
      // Said before the clean: what cannot go to the trash stays, and why.
      expect(rows(dialog)).toEqual([
        'Temporary Files6 files6.0 MBTo the Trash',
        'Cannot go to the Trash: /tmp has no trash (system file system)4 files4.0 MBLeft in place',
      ])
      expect(within(dialog).queryByRole('checkbox')).toBeNull()
      await user.click(screen.getByRole('button', { name: 'Clean Now' }))
      expect(CleanerService.StartClean).toHaveBeenCalledWith(['system_temp'])
    })

    it('confirms the chosen ones as deleted for good, with the acknowledgement', async () => {
      const user = userEvent.setup()
      render(<Harness initial={['system_temp']} scan={placedScan} />)
      await user.click(forGood())
      await user.click(screen.getByRole('button', { name: 'Clean 1 Item' }))
      const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
      expect(within(dialog).getByText(/about to clean up 10\.0 MB of files/)).toBeInTheDocument()
      expect(rows(dialog)).toEqual([
        'Temporary Files6 files6.0 MBTo the Trash',
        'Part that cannot go to the Trash4 files4.0 MBDeleted for good',
      ])
      expect(
        within(dialog).getByText(
          '4 files (4.0 MB) will be deleted for good: they do not go to the Trash and cannot be restored.',
        ),
      ).toBeInTheDocument()
      expect(
        within(dialog).getByText(
          'That includes 4 files (4.0 MB) that cannot go to the Trash, which you chose to delete for good.',
        ),
      ).toBeInTheDocument()
      const confirm = screen.getByRole('button', { name: 'Clean Now' })
      expect(confirm).toBeDisabled()
      await user.click(within(dialog).getByRole('checkbox', { name: 'I understand these files cannot be restored' }))
      await user.click(confirm)
      expect(CleanerService.StartClean).toHaveBeenCalledWith(['system_temp'], { deleteForGood: ['system_temp'] })
    })
  })

  it('takes a kept file out of every count at once, and Undo keep puts it back', async () => {
    const MB = 1024 * 1024
    const files = [
      { path: '/tmp/t/a.bin', size: 6 * MB },
      { path: '/tmp/t/b.bin', size: 3 * MB },
      { path: '/tmp/t/c.bin', size: 1 * MB },
    ]
    const scan = scanResult({ system: [{ ...summary('system_temp', 'safe', 3, 10 * MB), sampleFiles: files }] })
    // The services' count with the exclusions as they stand: the page never counts globs itself.
    const kept = scanResult({
      system: [
        { ...summary('system_temp', 'safe', 2, 4 * MB), sampleFiles: files.slice(1), excluded: { fileCount: 1, totalSize: 6 * MB } },
      ],
    })
    let exclusions: string[] = ['/elsewhere/**']
    const settings = () => ({ disabled_rules: [], skip_confirm: false, log_retention_days: 30, max_scan_parallel: 0, exclusions: [...exclusions] })
    vi.mocked(ConfigService.GetConfig).mockImplementation(async () => settings())
    vi.mocked(ConfigService.KeepPath).mockImplementation(async (path) => {
      exclusions = [...exclusions, path]
      return settings()
    })
    vi.mocked(ConfigService.SaveConfig).mockImplementation(async (c) => {
      exclusions = c.exclusions ?? []
      return null
    })
    vi.mocked(ScannerService.Recount).mockImplementation(async () => (exclusions.includes('/tmp/t/a.bin') ? kept : scan))

    const user = userEvent.setup()
    render(<Harness initial={['system_temp']} scan={scan} />)
    const button = screen.getByRole('button', { name: 'Clean 1 Item' })
    const row = () => screen.getByRole('checkbox', { name: 'Temporary Files' }).parentElement as HTMLElement
    const counts = () => ({
      row: row().textContent,
      category: within(screen.getByRole('button', { name: 'System' }).parentElement as HTMLElement).getByText(/files?$/).textContent,
      button: screen.getByText(/^\d+ files? \(/).textContent,
    })
    expect(counts()).toEqual({ row: expect.stringMatching(/10\.0 MB3 files$/), category: '3 files', button: '3 files (10.0 MB)' })

    await user.click(screen.getByRole('button', { name: 'Details of Temporary Files' }))
    const item = (path: string) => screen.getByText(path).closest('li') as HTMLElement
    await user.click(within(item('/tmp/t/a.bin')).getByRole('button', { name: 'Keep this file' }))
    await within(item('/tmp/t/a.bin')).findByRole('button', { name: 'Undo keep' })
    await waitFor(() =>
      expect(counts()).toEqual({ row: expect.stringMatching(/4\.0 MB2 files$/), category: '2 files', button: '2 files (4.0 MB)' }),
    )
    // The kept file stays in the list, marked kept, not struck through as gone.
    expect(within(item('/tmp/t/a.bin')).getByText('Kept')).toBeVisible()
    expect(screen.getByText('Kept by exclusions: 1 file, 6.0 MB')).toBeVisible()

    // The confirmation counts what goes now.
    await user.click(button)
    const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
    expect(within(dialog).getByText(/about to clean up 4\.0 MB of files/)).toBeInTheDocument()
    expect(rows(dialog)).toEqual(['Temporary Files2 files4.0 MBTo the Trash'])
    await user.keyboard('{Escape}')
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()

    // Undo keep takes out only that exclusion, and every count is back.
    await user.click(within(item('/tmp/t/a.bin')).getByRole('button', { name: 'Undo keep' }))
    await waitFor(() =>
      expect(counts()).toEqual({ row: expect.stringMatching(/10\.0 MB3 files$/), category: '3 files', button: '3 files (10.0 MB)' }),
    )
    expect(exclusions).toEqual(['/elsewhere/**'])
    expect(within(item('/tmp/t/a.bin')).getByRole('button', { name: 'Keep this file' })).toBeEnabled()
  })

  it('leaves Escape to dialogs: on the screen it starts, cancels and leaves nothing', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['system_temp']} />)
    screen.getByRole('button', { name: 'Clean 1 Item' }).focus()
    await user.keyboard('{Escape}')
    expect(screen.getByRole('heading', { name: 'Scan Results' })).toBeInTheDocument()
    expect(ops.start).not.toHaveBeenCalled()
    expect(CleanerService.CancelClean).not.toHaveBeenCalled()
    expect(CleanerService.StartClean).not.toHaveBeenCalled()
  })
})
