// @vitest-environment jsdom
import { render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ConfigService } from '@/lib/bridge'
import { LocaleProvider } from '@/lib/locale'
import type { RuleSummary, UserConfig } from '@/lib/types'
import { summary } from '@/test/fixtures'
import { folderOf, isInFolder, parseAgeDays } from './rule-keep'
import { RuleRow } from './rule-row'

vi.mock('@/lib/bridge', () => ({
  ConfigService: { KeepPath: vi.fn(), GetConfig: vi.fn(), SaveConfig: vi.fn() },
}))

const onToggle = vi.fn()

const withSamples: RuleSummary = {
  ...summary('npm_cache', 'safe', 4, 4096),
  sampleFiles: [
    { path: '/h/cache/a b [1].bin', size: 1024 },
    { path: '/h/cache/foo/x.bin', size: 1024 },
    { path: '/h/cache/foo/deep/y.bin', size: 1024 },
    { path: '/h/cache/foo2/z.bin', size: 1024 },
  ],
}

// The settings file as the service gives it, with a key this page does not know.
const stored = {
  disabled_rules: ['trash'],
  skip_confirm: true,
  log_retention_days: 30,
  max_scan_parallel: 0,
  exclusions: ['/keep/**'],
  min_age_days: { npm_cache: 7, system_temp: 3 },
  future_key: 'as it was',
} as UserConfig

beforeEach(() => {
  vi.clearAllMocks()
  // The settings as saved after the keep: the exclusion it added at the end.
  vi.mocked(ConfigService.KeepPath).mockImplementation(async (path, wholeFolder) => ({
    ...stored,
    exclusions: [...(stored.exclusions ?? []), wholeFolder ? `${path}/..{,/**}` : path],
  }))
  vi.mocked(ConfigService.GetConfig).mockResolvedValue(stored)
  vi.mocked(ConfigService.SaveConfig).mockResolvedValue(null)
})

const item = (path: string) => screen.getByText(path).closest('li') as HTMLElement

describe('RuleRow sample files', () => {
  it('opens from the keyboard, keeps a file or its folder at once, and never toggles the rule', async () => {
    const user = userEvent.setup()
    render(<RuleRow summary={withSamples} isSelected={false} onToggle={onToggle} />)
    const toggle = screen.getByRole('button', { name: 'Details of npm Cache' })
    expect(toggle).toHaveAttribute('aria-expanded', 'false')
    expect(screen.queryByRole('list')).toBeNull()

    toggle.focus()
    await user.keyboard('{Enter}')
    expect(toggle).toHaveAttribute('aria-expanded', 'true')
    const list = screen.getByRole('list', { name: 'Sample files of npm Cache' })
    expect(within(list).getAllByRole('listitem')).toHaveLength(4)
    expect(item('/h/cache/a b [1].bin')).toHaveTextContent('1.0 KB')

    // Each action names its file for assistive technology.
    const keepFile = within(item('/h/cache/a b [1].bin')).getByRole('button', { name: 'Keep this file' })
    expect(keepFile).toHaveAccessibleDescription('/h/cache/a b [1].bin')
    await user.click(keepFile)
    expect(ConfigService.KeepPath).toHaveBeenCalledWith('/h/cache/a b [1].bin', false)
    const kept = within(item('/h/cache/a b [1].bin')).getByText('Kept')
    await waitFor(() => expect(kept).toHaveFocus())
    // Kept, not struck through as if gone: its keep can be undone in place.
    expect(within(item('/h/cache/a b [1].bin')).getByRole('button', { name: 'Undo keep' })).toBeEnabled()
    expect(screen.getByText('Kept files are out of the clean and out of the counts.')).toBeVisible()

    // The folder: every sample in it or below it, not the sibling that starts alike.
    await user.click(within(item('/h/cache/foo/x.bin')).getByRole('button', { name: 'Keep its folder' }))
    expect(ConfigService.KeepPath).toHaveBeenLastCalledWith('/h/cache/foo/x.bin', true)
    expect(within(item('/h/cache/foo/x.bin')).getByText('Kept with its folder')).toHaveFocus()
    expect(within(item('/h/cache/foo/deep/y.bin')).getByText('Kept with its folder')).toBeInTheDocument()
    expect(within(item('/h/cache/foo2/z.bin')).getByRole('button', { name: 'Keep this file' })).toBeEnabled()

    // Closed and opened again, what was kept stays kept.
    await user.click(toggle)
    expect(screen.queryByRole('list')).toBeNull()
    await user.click(toggle)
    expect(within(item('/h/cache/a b [1].bin')).getByText('Kept')).toBeVisible()

    // Undo keep takes out only the exclusion that keep added, and the file's actions come back.
    vi.mocked(ConfigService.GetConfig).mockResolvedValue({ ...stored, exclusions: ['/keep/**', '/h/cache/a b [1].bin'] })
    await user.click(within(item('/h/cache/a b [1].bin')).getByRole('button', { name: 'Undo keep' }))
    expect(ConfigService.SaveConfig).toHaveBeenLastCalledWith({ ...stored, exclusions: ['/keep/**'] })
    expect(within(item('/h/cache/a b [1].bin')).getByRole('button', { name: 'Keep this file' })).toHaveFocus()
    expect(within(item('/h/cache/a b [1].bin')).queryByText('Kept')).toBeNull()
    expect(onToggle).not.toHaveBeenCalled()
  })

  it('shows why a file could not be kept and leaves its actions', async () => {
    vi.mocked(ConfigService.KeepPath).mockRejectedValue(
      new Error('cannot keep "/h/cache/foo2/z.bin": the settings file cannot be used: bad JSON'),
    )
    const user = userEvent.setup()
    render(<RuleRow summary={withSamples} isSelected={false} onToggle={onToggle} />)
    await user.click(screen.getByRole('button', { name: 'Details of npm Cache' }))
    await user.click(within(item('/h/cache/foo2/z.bin')).getByRole('button', { name: 'Keep this file' }))
    // The user's words first; the system's text only under Details.
    const alert = within(item('/h/cache/foo2/z.bin')).getByRole('alert')
    expect(within(alert).getByText('Not kept: Something went wrong. The details say what the system reported.')).toBeVisible()
    expect(within(alert).getByText('Details')).toBeVisible()
    expect(within(alert).getByText('cannot keep "/h/cache/foo2/z.bin": the settings file cannot be used: bad JSON')).not.toBeVisible()
    expect(within(item('/h/cache/foo2/z.bin')).getByRole('button', { name: 'Keep this file' })).toBeEnabled()
    expect(screen.queryByText('Kept')).toBeNull()
  })

  it('says what the exclusions kept, in both languages, and nothing when they kept nothing', () => {
    const excluded = { ...summary('npm_cache', 'safe', 1, 10), excluded: { fileCount: 3, totalSize: 2048 } }
    const { rerender } = render(<RuleRow summary={excluded} isSelected={false} onToggle={onToggle} />)
    expect(screen.getByText('Kept by exclusions: 3 files, 2.0 KB')).toBeVisible()
    rerender(
      <LocaleProvider locale="ro">
        <RuleRow summary={{ ...excluded, excluded: { fileCount: 1, totalSize: 5 } }} isSelected={false} onToggle={onToggle} />
      </LocaleProvider>,
    )
    expect(screen.getByText('Pastrate prin excluderi: 1 fisier, 5 B')).toBeVisible()
    rerender(<RuleRow summary={{ ...excluded, excluded: { fileCount: 0, totalSize: 0 } }} isSelected={false} onToggle={onToggle} />)
    expect(screen.queryByText(/Kept by exclusions/)).toBeNull()
    expect(screen.queryByRole('list', { name: /Sample files/, hidden: true })).toBeNull()
  })
})

describe('RuleRow details', () => {
  it('show the whole description, the folders as the rule writes them and the largest files with sizes', async () => {
    const user = userEvent.setup()
    const detailed: RuleSummary = { ...withSamples, targets: ['~/.npm/_cacache', '~/.cache/npm'] }
    render(<RuleRow summary={detailed} isSelected={false} onToggle={onToggle} />)
    // Wrapped whole, never cut with an ellipsis, open or closed.
    const description = screen.getByText(/^Cached packages npm downloads/)
    expect(description).not.toHaveClass('truncate')
    expect(screen.queryByRole('list', { name: 'Looks in' })).toBeNull()

    await user.click(screen.getByRole('button', { name: 'Details of npm Cache' }))
    expect(description).not.toHaveClass('truncate')
    const targets = screen.getByRole('list', { name: 'Looks in' })
    expect(within(targets).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      '~/.npm/_cacache',
      '~/.cache/npm',
    ])
    expect(screen.getByText('Largest files')).toBeVisible()
    expect(item('/h/cache/foo/x.bin')).toHaveTextContent('1.0 KB')
    expect(screen.queryByText('Nothing found in these folders.')).toBeNull()
    expect(onToggle).not.toHaveBeenCalled()
  })

  it('leave a rule that found nothing unticked and say so, without targets from an older service', async () => {
    const user = userEvent.setup()
    render(<RuleRow summary={summary('npm_cache', 'safe', 0, 0)} isSelected onToggle={onToggle} />)
    const box = screen.getByRole('checkbox', { name: 'npm Cache' })
    expect(box).not.toBeChecked()
    expect(box).toBeDisabled()
    await user.click(screen.getByText('npm Cache'))
    expect(onToggle).not.toHaveBeenCalled()
    await user.click(screen.getByRole('button', { name: 'Details of npm Cache' }))
    expect(screen.getByText('Nothing found in these folders.')).toBeVisible()
    expect(screen.queryByRole('list', { name: 'Looks in' })).toBeNull()
  })
})

describe('RuleRow age filter', () => {
  const aged: RuleSummary = { ...summary('npm_cache', 'safe', 1, 10), minAgeDays: 7 }

  it('changes in place, saving only its own key, and is removed by 0 or empty', async () => {
    const user = userEvent.setup()
    render(<RuleRow summary={aged} isSelected={false} onToggle={onToggle} />)
    expect(screen.getByText('Only files older than 7 days')).toBeVisible()

    await user.click(screen.getByRole('button', { name: 'Change: Only files older than 7 days' }))
    const input = screen.getByRole('spinbutton', { name: 'Only files older than (days)' })
    expect(input).toHaveFocus()
    expect(input).toHaveValue(7)
    expect(input).toHaveAccessibleDescription('0 or empty removes the filter')
    await user.clear(input)
    await user.type(input, '1{Enter}')
    expect(ConfigService.SaveConfig).toHaveBeenCalledWith({ ...stored, min_age_days: { npm_cache: 1, system_temp: 3 } })
    expect(screen.getByText('Only files older than 1 day')).toBeVisible()
    expect(screen.getByText('Saved — applies from the next scan')).toBeVisible()
    expect(screen.getByRole('button', { name: 'Change: Only files older than 1 day' })).toHaveFocus()
    expect(onToggle).not.toHaveBeenCalled()

    for (const typed of ['0', '']) {
      await user.click(screen.getByRole('button', { name: /^Change: / }))
      await user.clear(screen.getByRole('spinbutton'))
      if (typed) await user.type(screen.getByRole('spinbutton'), typed)
      await user.click(screen.getByRole('button', { name: 'Save' }))
      expect(ConfigService.SaveConfig).toHaveBeenLastCalledWith({ ...stored, min_age_days: { system_temp: 3 } })
      expect(screen.getByText('No age filter')).toBeVisible()
    }
  })

  it('refuses what is no whole number of days before sending, and shows the reason the settings give', async () => {
    const user = userEvent.setup()
    render(<RuleRow summary={aged} isSelected={false} onToggle={onToggle} />)
    await user.click(screen.getByRole('button', { name: /^Change: / }))
    const input = screen.getByRole('spinbutton')
    for (const typed of ['36501', '2.5', '-1']) {
      await user.clear(input)
      await user.type(input, `${typed}{Enter}`)
      expect(screen.getByRole('alert')).toHaveTextContent('Enter a whole number of days from 0 to 36500')
      expect(input).toHaveAttribute('aria-invalid', 'true')
    }
    expect(ConfigService.SaveConfig).not.toHaveBeenCalled()

    vi.mocked(ConfigService.SaveConfig).mockRejectedValue(new Error('min_age_days "npm_cache": not a known rule'))
    await user.clear(input)
    await user.type(input, '9{Enter}')
    expect(screen.getByRole('alert')).toHaveTextContent('Not saved: min_age_days "npm_cache": not a known rule')
    expect(input).toHaveValue(9)

    // Escape leaves the filter as it was.
    await user.keyboard('{Escape}')
    expect(screen.getByText('Only files older than 7 days')).toBeVisible()
    expect(screen.getByRole('button', { name: /^Change: / })).toHaveFocus()
  })
})

describe('keeping helpers', () => {
  it.each([
    ['/h/a/b', '/h/a'],
    ['/f', '/'],
    ['C:\\Users\\Me\\f.txt', 'C:\\Users\\Me'],
  ])('the folder of %s is %s', (path, folder) => {
    expect(folderOf(path)).toBe(folder)
  })

  it('tells what lies in a folder, case-blind for Windows paths only', () => {
    expect(isInFolder('/h/foo/x', '/h/foo')).toBe(true)
    expect(isInFolder('/h/foo2/x', '/h/foo')).toBe(false)
    expect(isInFolder('/H/foo/x', '/h/foo')).toBe(false)
    expect(isInFolder('c:\\users\\ME\\x', 'C:\\Users\\Me')).toBe(true)
    expect(isInFolder('C:\\Users\\Me2\\x', 'C:\\Users\\Me')).toBe(false)
  })

  it.each([
    ['', null],
    [' 0 ', null],
    ['30', 30],
    ['36500', 36500],
    ['36501', undefined],
    ['1e3', undefined],
    ['-2', undefined],
    ['2.5', undefined],
  ])('reads %j as %j', (text, want) => {
    expect(parseAgeDays(text)).toBe(want)
  })
})

describe('RuleRow switched off by the machine policy', () => {
  it('cannot be ticked and names the policy file', async () => {
    const user = userEvent.setup()
    const locked: RuleSummary = {
      ...summary('npm_cache', 'safe', 4, 4096),
      guard: { app: 'policy', name: '/etc/tidyhawk/policy.json', message: 'switched off by your administrator' },
    }
    render(<RuleRow summary={locked} isSelected onToggle={onToggle} />)
    expect(
      screen.getByText('Set by your administrator: this rule is switched off (/etc/tidyhawk/policy.json)'),
    ).toBeInTheDocument()
    const box = screen.getByRole('checkbox', { name: 'npm Cache' })
    expect(box).toBeDisabled()
    expect(box).toHaveAttribute('aria-checked', 'false')
    await user.click(box)
    expect(onToggle).not.toHaveBeenCalled()
  })
})
