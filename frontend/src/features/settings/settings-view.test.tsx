// @vitest-environment jsdom
import { render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { PageRoot } from '@/app/page-root'
import { ConfigService, RulesService } from '@/lib/bridge'
import type { CatalogueRule, UserConfig } from '@/lib/types'
import { SettingsView } from './settings-view'

vi.mock('@/lib/bridge', () => ({
  EventsOn: () => () => {},
  OnConnectionLoss: () => () => {},
  ConfigService: { GetConfig: vi.fn(), SaveConfig: vi.fn() },
  RulesService: { CatalogueRules: vi.fn(), GetCategories: vi.fn(async () => []), EnabledRules: vi.fn(async () => []) },
  ScannerService: { StartScan: vi.fn(), LastScan: vi.fn(async () => null) },
  CleanerService: { History: vi.fn(async () => []), LastClean: vi.fn(async () => null) },
  UpdateService: { CheckForUpdates: vi.fn(async () => false), GetCurrentVersion: vi.fn(async () => '1.4.0') },
  ScheduleService: {
    Status: vi.fn(async () => ({
      enabled: false, every: null, freeBelowPercent: null, rules: [], defaultRules: [], entries: [], active: null, lastRun: null,
    })),
    Enable: vi.fn(),
    Disable: vi.fn(),
  },
}))

// jsdom has no ResizeObserver; the tick boxes measure themselves inside a form.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const rule = (id: string, name: string, category: string, risk = 'safe'): CatalogueRule => ({
  id, name, category, risk, description: '',
})
const catalogue: CatalogueRule[] = [
  rule('chrome_cache', 'Chrome Cache', 'browsers'),
  rule('thumbnails', 'Thumbnails', 'system'),
  rule('trash', 'Trash', 'system', 'moderate'),
  rule('uninstalled_app', 'Some App Cache', 'system'),
]

// The file as read: one rule off, an age, an exclusion, a key the page does not know.
const fileConfig = (): UserConfig & { theme: string } => ({
  disabled_rules: ['thumbnails', 'gone_rule'],
  skip_confirm: false,
  log_retention_days: 30,
  max_scan_parallel: 0,
  exclusions: ['~/keep/**'],
  min_age_days: { trash: 30 },
  theme: 'dark',
})

beforeEach(() => {
  vi.mocked(ConfigService.GetConfig).mockReset().mockResolvedValue(fileConfig())
  vi.mocked(ConfigService.SaveConfig).mockReset().mockResolvedValue(null)
  vi.mocked(RulesService.CatalogueRules).mockReset().mockResolvedValue(catalogue)
})

const group = (name: string) => screen.getByRole('group', { name })

describe('SettingsView', () => {
  it('shows the file as read, the rules by category', async () => {
    render(<SettingsView onBack={() => {}} />)
    expect(await screen.findByRole('checkbox', { name: 'Ask for confirmation before cleaning' })).toBeChecked()
    expect(screen.getByLabelText('Keep clean logs for (days)')).toHaveValue('30')
    expect(screen.getByLabelText('Rules scanned at once')).toHaveValue('0')
    expect(screen.getByLabelText('Language')).toHaveValue('system')
    expect(within(screen.getByRole('list', { name: 'Exclusions' })).getByText('~/keep/**')).toBeInTheDocument()

    const system = await screen.findByRole('group', { name: /^System/ })
    expect(within(system).getByText('1 rule left out of scans')).toBeInTheDocument()
    expect(within(system).getByRole('checkbox', { name: 'Thumbnail Cache' })).not.toBeChecked()
    expect(within(system).getByRole('checkbox', { name: 'Empty the Trash' })).toBeChecked()
    expect(within(system).getByRole('checkbox', { name: 'Some App Cache' })).toBeChecked()
    expect(within(system).getByLabelText('Empty the Trash: only files older than, in days')).toHaveValue('30')
    expect(within(group('Browsers')).getByRole('checkbox', { name: 'Chrome Cache' })).toBeChecked()
  })

  it('shows beside an exclusion spelled through a link where it really leads', async () => {
    vi.mocked(ConfigService.GetConfig).mockResolvedValue({
      ...fileConfig(),
      exclusions: ['~/keep/**', '~/cachelink/app/keep.db'],
      exclusions_resolved: { '~/cachelink/app/keep.db': '/data/cache/app/keep.db', '~/removed': '/x' },
    })
    render(<SettingsView onBack={() => {}} />)
    const list = await screen.findByRole('list', { name: 'Exclusions' })
    const [plain, linked] = within(list).getAllByRole('listitem')
    expect(within(linked!).getByText('~/cachelink/app/keep.db')).toBeInTheDocument()
    expect(
      within(linked!).getByText('Really at /data/cache/app/keep.db (a link is on the way); both spellings are kept.'),
    ).toBeInTheDocument()
    expect(within(plain!).queryByText(/Really at/)).toBeNull()
    expect(within(list).queryByText(/\/x\b/)).toBeNull()
  })

  it('saves each edit by itself over the file as read, keeping what it does not show', async () => {
    const user = userEvent.setup()
    const onSaved = vi.fn()
    render(<SettingsView onBack={() => {}} onSaved={onSaved} />)
    await screen.findByRole('checkbox', { name: 'Thumbnail Cache' })
    expect(screen.queryByRole('button', { name: 'Save Settings' })).toBeNull()

    // A tick saves at once, that change alone, and says so in its place.
    await user.click(screen.getByRole('checkbox', { name: 'Thumbnail Cache' }))
    await waitFor(() => expect(ConfigService.SaveConfig).toHaveBeenCalledTimes(1))
    expect(ConfigService.SaveConfig).toHaveBeenCalledWith({ ...fileConfig(), disabled_rules: ['gone_rule'], language: 'system', min_age_days: { trash: 30 } })
    expect(await within(group('Rules')).findByText('Saved')).toBeInTheDocument()

    await user.click(screen.getByRole('checkbox', { name: 'Chrome Cache' }))
    await user.click(screen.getByRole('checkbox', { name: 'Ask for confirmation before cleaning' }))
    // A typed value is saved when the field is left, or on Enter.
    await user.clear(screen.getByLabelText('Keep clean logs for (days)'))
    await user.type(screen.getByLabelText('Keep clean logs for (days)'), '7')
    await user.tab()
    await user.clear(screen.getByLabelText('Rules scanned at once'))
    await user.type(screen.getByLabelText('Rules scanned at once'), '3{Enter}')
    await user.click(screen.getByRole('button', { name: 'Remove ~/keep/**' }))
    // Enter adds the pattern; adding it twice is refused in place.
    await user.type(screen.getByLabelText('New exclusion (path or pattern)'), '**/*.keep{Enter}')
    await user.type(screen.getByLabelText('New exclusion (path or pattern)'), '**/*.keep')
    await user.click(screen.getByRole('button', { name: 'Add' }))
    expect(screen.getByText('This one is already in the list.')).toBeInTheDocument()
    await user.clear(screen.getByLabelText('Empty the Trash: only files older than, in days'))
    await user.type(screen.getByLabelText('Thumbnail Cache: only files older than, in days'), '14')
    await user.tab()
    await user.selectOptions(screen.getByLabelText('Language'), 'Romana')

    const want = {
      disabled_rules: ['gone_rule', 'chrome_cache'],
      skip_confirm: true,
      log_retention_days: 7,
      max_scan_parallel: 3,
      exclusions: ['**/*.keep'],
      min_age_days: { thumbnails: 14 },
      language: 'ro',
      theme: 'dark',
    }
    await waitFor(() => expect(ConfigService.SaveConfig).toHaveBeenLastCalledWith(want))
    // One save per change: two ticks, the switch, two numbers, two exclusion edits, two ages, the language.
    expect(ConfigService.SaveConfig).toHaveBeenCalledTimes(10)
    await waitFor(() => expect(onSaved).toHaveBeenLastCalledWith(want))
  })

  it.each([
    ['a retention that is not a number', 'Keep clean logs for (days)', 'a week', 'Enter a whole number, 1 or more.'],
    ['a retention of none', 'Keep clean logs for (days)', '0', 'Enter a whole number, 1 or more.'],
    ['a negative parallelism', 'Rules scanned at once', '-1', 'Enter a whole number, 0 or more.'],
    ['a fractional age', 'Thumbnail Cache: only files older than, in days', '1.5', 'Enter a whole number of days from 0 to 36,500, or leave it empty.'],
    ['an age beyond a hundred years', 'Thumbnail Cache: only files older than, in days', '36501', 'Enter a whole number of days from 0 to 36,500, or leave it empty.'],
  ])('refuses %s next to the field, without saving', async (_, label, text, reason) => {
    const user = userEvent.setup()
    render(<SettingsView onBack={() => {}} />)
    await screen.findByRole('checkbox', { name: 'Thumbnail Cache' })
    const field = screen.getByLabelText(label)
    await user.clear(field)
    await user.type(field, text)
    await user.tab()
    expect(field).toHaveAttribute('aria-invalid', 'true')
    expect(field).toHaveAccessibleDescription(expect.stringContaining(reason))
    expect(ConfigService.SaveConfig).not.toHaveBeenCalled()
    expect(screen.queryByText('Saved')).toBeNull()
    // Correcting the field takes its message away, and leaving it saves.
    await user.clear(field)
    await user.type(field, '5')
    expect(field).not.toHaveAttribute('aria-invalid')
    await user.tab()
    await waitFor(() => expect(ConfigService.SaveConfig).toHaveBeenCalledTimes(1))
    expect(await screen.findByText('Saved')).toBeInTheDocument()
  })

  it("shows the reason SaveConfig gives next to the field it names", async () => {
    const user = userEvent.setup()
    const reason = '"exclusions": exclusion "relative/x": not a full path (start it with ~/, a root, a %VARIABLE% or **)'
    vi.mocked(ConfigService.SaveConfig).mockRejectedValueOnce(new Error(reason))
    render(<SettingsView onBack={() => {}} />)
    await user.type(await screen.findByLabelText('New exclusion (path or pattern)'), 'relative/x{Enter}')

    const section = screen.getByRole('group', { name: 'Exclusions' })
    expect(await within(section).findByRole('alert')).toHaveTextContent(`Not saved: ${reason}`)
    expect(within(section).getByText('relative/x').closest('li')).toHaveAttribute('aria-invalid', 'true')
    expect(screen.queryByText('Saved')).toBeNull()
    // An age the C++ side refuses lands on that rule's field.
    vi.mocked(ConfigService.SaveConfig).mockRejectedValueOnce(
      new Error('"min_age_days": 40000 days for rule "trash" is out of range (0 to 36500)'),
    )
    // Taking the pattern out again leaves the file as it is: nothing to save, the error goes.
    await user.click(within(section).getByRole('button', { name: 'Remove relative/x' }))
    expect(within(section).queryByRole('alert')).toBeNull()
    await user.click(screen.getByRole('checkbox', { name: 'Ask for confirmation before cleaning' }))
    await waitFor(() =>
      expect(screen.getByLabelText('Empty the Trash: only files older than, in days')).toHaveAccessibleDescription(
        expect.stringContaining('40000 days for rule "trash"'),
      ),
    )
  })

  // The freeing setting as the file holds it, shown, and what a save writes
  // after a choice (or, with none, after another change): a file without the
  // key keeps going by the default.
  it.each<[string, UserConfig['free_trashed_after_days'], string, string | null, UserConfig['free_trashed_after_days'] | 'absent']>([
    ['absent, left alone', undefined, '7', null, 'absent'],
    ['absent, set to never', undefined, '7', 'Never (I empty the Trash myself)', 'never'],
    ['never, set to at once', 'never', 'never', 'Right after the clean', 0],
    ['at once, set to 7 days', 0, '0', 'After 7 days', 7],
    ['a value of its own, offered and kept', 14, '14', null, 14],
    ['a day, in the singular', 0, '0', 'After 1 day', 1],
  ])('free trashed items after: %s', async (_, held, shown, choice, saved) => {
    const config: UserConfig = { ...fileConfig() }
    if (held !== undefined) config.free_trashed_after_days = held
    vi.mocked(ConfigService.GetConfig).mockResolvedValue(config)
    const user = userEvent.setup()
    render(<SettingsView onBack={() => {}} />)
    const select = await screen.findByLabelText('Free what a clean moves to the Trash')
    expect(select).toHaveValue(shown)
    if (choice !== null) await user.selectOptions(select, choice)
    else await user.click(screen.getByRole('checkbox', { name: 'Ask for confirmation before cleaning' }))
    await waitFor(() => expect(ConfigService.SaveConfig).toHaveBeenCalledTimes(1))
    expect(await screen.findByText('Saved')).toBeInTheDocument()
    const sent = vi.mocked(ConfigService.SaveConfig).mock.calls[0]![0]
    if (saved === 'absent') expect(sent).not.toHaveProperty('free_trashed_after_days')
    else expect(sent).toHaveProperty('free_trashed_after_days', saved)
    expect(sent).toHaveProperty('theme', 'dark')
  })

  it('puts the technical detail behind More', async () => {
    const user = userEvent.setup()
    render(<SettingsView onBack={() => {}} />)
    const field = await screen.findByLabelText('Rules scanned at once')
    expect(field).toHaveAccessibleDescription(expect.stringContaining('Tidyhawk picks what suits this computer'))
    const detail = screen.getByText(/^The number of rules checked side by side/)
    expect(detail).not.toBeVisible()
    await user.click(within(detail.closest('details')!).getByText('More'))
    expect(detail).toBeVisible()
  })

  it('offers the defaults, with the reason, when the file cannot be read', async () => {
    vi.mocked(ConfigService.GetConfig).mockRejectedValue(new Error('parse configuration: syntax error'))
    render(<SettingsView onBack={() => {}} />)
    expect(await screen.findByText(/^The settings file could not be read: parse configuration: syntax error\./)).toBeInTheDocument()
    expect(screen.getByLabelText('Keep clean logs for (days)')).toHaveValue('30')
  })
})

describe('the page language', () => {
  it('follows the settings at start and changes at once on saving', async () => {
    const user = userEvent.setup()
    vi.mocked(ConfigService.GetConfig).mockResolvedValue({ ...fileConfig(), language: 'ro' })
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Setari' }))
    expect(await screen.findByRole('heading', { name: 'Setari' })).toBeInTheDocument()
    expect(document.documentElement.lang).toBe('ro')

    await user.selectOptions(await screen.findByLabelText('Limba'), 'English')
    expect(await screen.findByRole('heading', { name: 'Settings' })).toBeInTheDocument()
    expect(await screen.findByText('Saved')).toBeInTheDocument()
    expect(document.documentElement.lang).toBe('en')
    expect(ConfigService.SaveConfig).toHaveBeenCalledWith(expect.objectContaining({ language: 'en' }))

    await user.click(screen.getByRole('button', { name: 'Back' }))
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
  })
})
