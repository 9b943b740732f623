// @vitest-environment jsdom
import { render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ScheduleService } from '@/lib/bridge'
import { LocaleProvider } from '@/lib/locale'
import type { CatalogueRule, ScheduleRequest, ScheduleStatus } from '@/lib/types'
import { ScheduleCard, toggledRules } from './schedule-card'
import { checkSchedule, scheduleFieldOfReason, scheduleRequestOf } from './schedule-draft'

vi.mock('@/lib/bridge', () => ({
  ScheduleService: { Status: vi.fn(), Enable: vi.fn(), Disable: vi.fn() },
}))

// jsdom has no ResizeObserver; the tick box measures itself.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const status = (over: Partial<ScheduleStatus>): ScheduleStatus => ({
  enabled: false, every: null, freeBelowPercent: null, rules: [], defaultRules: ['system_temp'], entries: [],
  active: null, lastRun: null, ...over,
})

const weekly = status({
  enabled: true, every: 'week', freeBelowPercent: 10, rules: ['system_temp', 'trash'], active: true,
  entries: ['/home/u/.config/systemd/user/tidyhawk-clean.timer'],
  lastRun: { sessionId: '20250314-093015', startedAt: '2025-03-14T09:30:15+02:00', files: 1234, bytes: 3 * 1024 * 1024, errors: 0, cancelled: false },
})

const section = () => screen.getByRole('group', { name: 'Schedule' })

beforeEach(() => {
  vi.mocked(ScheduleService.Status).mockReset().mockResolvedValue(weekly)
  vi.mocked(ScheduleService.Enable).mockReset()
  vi.mocked(ScheduleService.Disable).mockReset()
})

describe('ScheduleCard', () => {
  it('shows the schedule as the system holds it, with the last scheduled clean', async () => {
    render(<ScheduleCard />)
    expect(await screen.findByRole('checkbox', { name: 'Clean on a schedule' })).toBeChecked()
    expect(screen.getByLabelText('How often')).toHaveValue('week')
    expect(screen.getByLabelText('Clean when free space falls below (%)')).toHaveValue('10')
    expect(within(section()).getByText('Last scheduled clean: Mar 14, 2025, 07:30, 1,234 files (3.0 MB)')).toBeInTheDocument()
    expect(screen.queryByText('The schedule is saved, but the system does not run it.')).toBeNull()
  })

  it('says when it never ran, or the system does not run it; in Romanian too', async () => {
    vi.mocked(ScheduleService.Status).mockResolvedValue(status({ enabled: true, every: 'day', active: false }))
    const { unmount } = render(<ScheduleCard />)
    expect(await screen.findByText('The schedule has not run yet.')).toBeInTheDocument()
    expect(screen.getByText('The schedule is saved, but the system does not run it.')).toBeInTheDocument()
    unmount()

    vi.mocked(ScheduleService.Status).mockResolvedValue({ ...weekly, lastRun: { ...weekly.lastRun!, files: 25 } })
    render(
      <LocaleProvider locale="ro">
        <ScheduleCard />
      </LocaleProvider>,
    )
    expect(await screen.findByText('Ultima curatare programata: 14 mar. 2025, 07:30, 25 de fisiere (3,0 MB)')).toBeInTheDocument()
    expect(screen.getByLabelText('Cat de des')).toHaveDisplayValue('In fiecare saptamana')
  })

  it('turns the schedule on at once, then saves each field as it changes, keeping its rules', async () => {
    const user = userEvent.setup()
    vi.mocked(ScheduleService.Status).mockResolvedValue(status({}))
    vi.mocked(ScheduleService.Enable).mockImplementation(async (r: ScheduleRequest) =>
      status({ enabled: true, every: r.every, freeBelowPercent: r.freeBelowPercent, rules: r.rules, nextRun: '2025-03-17T00:00:00+00:00' }),
    )
    render(<ScheduleCard />)
    const every = await screen.findByLabelText('How often')
    // Off: nothing to choose until it is ticked.
    expect(every).toBeDisabled()
    expect(screen.getByLabelText('Clean when free space falls below (%)')).toBeDisabled()
    expect(screen.queryByRole('button', { name: 'Apply Schedule' })).toBeNull()
    await user.click(screen.getByRole('checkbox', { name: 'Clean on a schedule' }))
    expect(ScheduleService.Enable).toHaveBeenLastCalledWith({ every: 'week', freeBelowPercent: null, rules: [] })
    expect(await screen.findByText('Saved')).toBeInTheDocument()
    expect(screen.getByText(/^Next clean: /)).toBeInTheDocument()
    await waitFor(() => expect(every).toBeEnabled())
    await user.selectOptions(every, 'Every month')
    await user.type(screen.getByLabelText('Clean when free space falls below (%)'), '15')
    expect(ScheduleService.Enable).toHaveBeenCalledTimes(2)
    await user.tab()
    await waitFor(() => expect(ScheduleService.Enable).toHaveBeenLastCalledWith({ every: 'month', freeBelowPercent: 15, rules: [] }))
    expect(ScheduleService.Enable).toHaveBeenCalledTimes(3)
    expect(ScheduleService.Disable).not.toHaveBeenCalled()
  })

  it('turns it off with Disable', async () => {
    const user = userEvent.setup()
    vi.mocked(ScheduleService.Disable).mockResolvedValue({ ...weekly, enabled: false, entries: [], active: null })
    render(<ScheduleCard />)
    await user.click(await screen.findByRole('checkbox', { name: 'Clean on a schedule' }))
    expect(ScheduleService.Disable).toHaveBeenCalledTimes(1)
    expect(ScheduleService.Enable).not.toHaveBeenCalled()
    expect(await screen.findByText('Saved')).toBeInTheDocument()
    expect(screen.getByLabelText('How often')).toBeDisabled()
    // The last run stays in view.
    expect(screen.getByText(/^Last scheduled clean: Mar 14, 2025, 07:30/)).toBeInTheDocument()
  })

  it.each([
    ['a threshold that is not a whole percent', weekly, null, '5.5', 'Clean when free space falls below (%)', 'Enter a whole percent from 1 to 99, or leave it empty.'],
    ['a threshold of 100', weekly, null, '100', 'Clean when free space falls below (%)', 'Enter a whole percent from 1 to 99, or leave it empty.'],
    ['neither how often nor a threshold', status({ enabled: true, every: 'day', entries: ['x'] }), 'Only when space runs low', null, 'How often', 'Choose how often, or a free space threshold.'],
  ])('refuses %s in place, without asking', async (_, held, every, percent, label, reason) => {
    vi.mocked(ScheduleService.Status).mockResolvedValue(held)
    const user = userEvent.setup()
    render(<ScheduleCard />)
    const percentField = await screen.findByLabelText('Clean when free space falls below (%)')
    if (every) await user.selectOptions(screen.getByLabelText('How often'), every)
    if (percent) {
      await user.clear(percentField)
      await user.type(percentField, percent)
      await user.tab()
    }
    const field = screen.getByLabelText(label)
    expect(field).toHaveAttribute('aria-invalid', 'true')
    expect(field).toHaveAccessibleDescription(expect.stringContaining(reason))
    expect(ScheduleService.Enable).not.toHaveBeenCalled()
  })

  it('shows the reason Enable gives next to the field it names, else at the field changed', async () => {
    const user = userEvent.setup()
    render(<ScheduleCard />)
    const percent = await screen.findByLabelText('Clean when free space falls below (%)')
    vi.mocked(ScheduleService.Enable).mockRejectedValueOnce(new Error('freeBelowPercent: the disk of the home folder cannot be read'))
    await user.clear(percent)
    await user.type(percent, '20')
    await user.tab()
    await waitFor(() =>
      expect(percent).toHaveAccessibleDescription(
        expect.stringContaining('Not saved: freeBelowPercent: the disk of the home folder cannot be read'),
      ),
    )

    vi.mocked(ScheduleService.Enable).mockRejectedValueOnce(new Error('cannot write the timer: read-only file system'))
    await user.selectOptions(screen.getByLabelText('How often'), 'Every day')
    await waitFor(() =>
      expect(screen.getByLabelText('How often')).toHaveAccessibleDescription(
        expect.stringContaining('Not saved: cannot write the timer: read-only file system'),
      ),
    )
    expect(within(section()).getAllByRole('alert')).toHaveLength(1)
    expect(screen.queryByText('Saved')).toBeNull()
  })

  it('takes its rules from the list: the default set until one is chosen', async () => {
    const user = userEvent.setup()
    const rules: CatalogueRule[] = [
      { id: 'system_temp', name: 'Temp', category: 'system', risk: 'safe', description: '' },
      { id: 'trash', name: 'Trash', category: 'system', risk: 'moderate', description: '' },
    ]
    vi.mocked(ScheduleService.Status).mockResolvedValue({ ...weekly, rules: [] })
    vi.mocked(ScheduleService.Enable).mockImplementation(async (r: ScheduleRequest) => ({ ...weekly, rules: r.rules }))
    render(<ScheduleCard catalogue={rules} />)
    expect(await screen.findByText('Now the usual safe rules; tick others to choose your own.')).toBeInTheDocument()
    expect(screen.getByRole('checkbox', { name: 'Clean Temporary Files on schedule' })).toBeChecked()
    await user.click(screen.getByRole('checkbox', { name: 'Clean Empty the Trash on schedule' }))
    expect(ScheduleService.Enable).toHaveBeenLastCalledWith({ every: 'week', freeBelowPercent: 10, rules: ['system_temp', 'trash'] })
    expect(await screen.findByText('2 rules chosen')).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Back to the usual safe rules' }))
    expect(ScheduleService.Enable).toHaveBeenLastCalledWith({ every: 'week', freeBelowPercent: 10, rules: [] })
    // Unticking back to the default set sends the default again.
    expect(toggledRules(status({ rules: ['system_temp', 'trash'] }), 'trash', false)).toEqual([])
    expect(toggledRules(status({ defaultRules: ['a', 'b'] }), 'b', false)).toEqual(['a'])
  })

  it('shows why the schedule could not be read', async () => {
    vi.mocked(ScheduleService.Status).mockRejectedValue(new Error('no scheduler'))
    render(<ScheduleCard />)
    expect(await screen.findByRole('alert')).toHaveTextContent('The schedule could not be read: no scheduler')
  })
})

describe('the schedule draft', () => {
  it.each([
    [{ on: false, every: 'none' as const, percent: 'x' }, {}],
    [{ on: true, every: 'day' as const, percent: '' }, {}],
    [{ on: true, every: 'none' as const, percent: ' 7 ' }, {}],
    [{ on: true, every: 'none' as const, percent: '' }, { every: { kind: 'none' } }],
    [{ on: true, every: 'day' as const, percent: '0' }, { percent: { kind: 'percent' } }],
    [{ on: true, every: 'day' as const, percent: '-3' }, { percent: { kind: 'percent' } }],
  ])('checks %j', (draft, want) => {
    expect(checkSchedule(draft)).toEqual(want)
  })

  it('builds the request and places refusals', () => {
    expect(scheduleRequestOf({ on: true, every: 'none', percent: '20' }, ['a'])).toEqual({ every: null, freeBelowPercent: 20, rules: ['a'] })
    expect(scheduleRequestOf({ on: true, every: 'day', percent: '' }, [])).toEqual({ every: 'day', freeBelowPercent: null, rules: [] })
    expect(scheduleFieldOfReason('schedule.every: must be "day", "week" or "month"')).toBe('every')
    expect(scheduleFieldOfReason('freeBelowPercent: must be 1 to 99')).toBe('percent')
    expect(scheduleFieldOfReason('rules: unknown rule "x"')).toBe('form')
  })
})
