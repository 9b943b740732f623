// @vitest-environment jsdom
import { render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { UpdateService } from '@/lib/bridge'
import { BridgeError } from '@/lib/errors'
import type { Locale } from '@/lib/i18n'
import { LocaleProvider } from '@/lib/locale'
import type { UpdateInfo } from '@/lib/types'
import { UpdateFailureBanner } from './update-failure-banner'
import { UpdateGate } from './update-gate'
import { UpdateNotice, type UpdateAnnouncement } from './update-notice'

vi.mock('@/lib/bridge', () => ({
  UpdateService: {
    CheckForUpdates: vi.fn(),
    GetUpdateInfo: vi.fn(),
    ApplyUpdate: vi.fn(),
    RestartApp: vi.fn(),
    OpenDownloadPage: vi.fn(async () => null),
  },
}))

// The gate as the page uses it: a failure becomes the banner, an
// announcement the notice, and the page opens under them.
function Page() {
  const [failure, setFailure] = useState<string | null>(null)
  const [notice, setNotice] = useState<UpdateAnnouncement | null>(null)
  return (
    <UpdateGate onFailed={setFailure} onAnnounced={setNotice}>
      {failure !== null && <UpdateFailureBanner message={failure} onDismiss={() => setFailure(null)} />}
      {notice !== null && <UpdateNotice notice={notice} onDismiss={() => setNotice(null)} />}
      <button type="button">Scan My System</button>
    </UpdateGate>
  )
}

function renderPage(locale: Locale = 'en') {
  render(
    <LocaleProvider locale={locale}>
      <Page />
    </LocaleProvider>,
  )
}

const newer = (extra: Partial<UpdateInfo>): UpdateInfo => ({
  available: true,
  currentVersion: '1.4.0',
  latestVersion: '1.5.0',
  ...extra,
})

beforeEach(() => {
  vi.mocked(UpdateService.CheckForUpdates).mockResolvedValue(true)
  vi.mocked(UpdateService.ApplyUpdate).mockResolvedValue(null)
  vi.mocked(UpdateService.RestartApp).mockReturnValue(new Promise(() => {}))
})

afterEach(() => {
  vi.clearAllMocks()
  vi.restoreAllMocks()
})

describe('UpdateGate', () => {
  it('opens the page without a banner when the update server cannot be reached, and logs it', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    vi.mocked(UpdateService.CheckForUpdates).mockRejectedValue(
      new BridgeError('could not reach the update server: connection refused', 'unreachable'),
    )
    renderPage()
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    expect(screen.queryByRole('status')).not.toBeInTheDocument()
    expect(info).toHaveBeenCalledWith('update check: could not reach the update server: connection refused')
    expect(UpdateService.GetUpdateInfo).not.toHaveBeenCalled()
  })

  it('shows the banner for a found update that could not be installed', async () => {
    vi.mocked(UpdateService.GetUpdateInfo).mockResolvedValue(newer({ installable: true, packageManaged: false }))
    // Even an error of another kind from the install is a failed update.
    vi.mocked(UpdateService.ApplyUpdate).mockRejectedValue(
      new BridgeError('the download does not match the published checksum'),
    )
    renderPage()
    const banner = await screen.findByRole('alert')
    expect(banner).toHaveTextContent('The update could not be installed automatically.')
    expect(banner).toHaveTextContent('the download does not match the published checksum')
    expect(screen.getByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
  })

  it('installs and restarts when the answer predates the new fields', async () => {
    vi.mocked(UpdateService.GetUpdateInfo).mockResolvedValue(newer({}))
    renderPage()
    expect(await screen.findByText('Restarting...')).toBeInTheDocument()
    expect(UpdateService.ApplyUpdate).toHaveBeenCalledOnce()
    expect(UpdateService.RestartApp).toHaveBeenCalledOnce()
  })

  const announced = [
    {
      name: 'package-managed',
      info: newer({ packageManaged: true, installable: false, downloadUrl: 'https://u.example/tidyhawk' }),
      locale: 'en' as Locale,
      text: "A newer version 1.5.0 is available; update it with your system's package manager.",
      download: 'Download',
      dismiss: 'Dismiss',
    },
    {
      name: 'package-managed (ro)',
      info: newer({ packageManaged: true, installable: false }),
      locale: 'ro' as Locale,
      text: 'Este disponibila o versiune mai noua, 1.5.0; actualizeaz-o cu managerul de pachete al sistemului.',
      download: 'Descarca',
      dismiss: 'Inchide',
    },
    {
      name: 'no file for this program',
      info: newer({ packageManaged: false, installable: false }),
      locale: 'en' as Locale,
      text: 'A newer version 1.5.0 is available, but this program cannot install it by itself; download it to update.',
      download: 'Download',
      dismiss: 'Dismiss',
    },
  ]
  for (const c of announced) {
    it(`announces without installing: ${c.name}`, async () => {
      vi.mocked(UpdateService.GetUpdateInfo).mockResolvedValue(c.info)
      const user = userEvent.setup()
      renderPage(c.locale)
      const notice = (await screen.findByText(c.text)).closest('[role="status"]')
      expect(notice).not.toBeNull()
      expect(screen.getByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
      expect(UpdateService.ApplyUpdate).not.toHaveBeenCalled()
      expect(UpdateService.RestartApp).not.toHaveBeenCalled()

      // The button opens this system's download through the service.
      await user.click(screen.getByRole('button', { name: c.download }))
      expect(UpdateService.OpenDownloadPage).toHaveBeenCalledOnce()
      await user.click(screen.getByRole('button', { name: c.dismiss }))
      await waitFor(() => expect(screen.queryByRole('status')).not.toBeInTheDocument())
    })
  }
})
