import { History, Home, PieChart, Settings } from 'lucide-react'
import type { MouseEvent } from 'react'
import { cn } from '@/lib/cn'
import { useLocale } from '@/lib/locale'

export type AppBarPlace = 'home' | 'history' | 'settings' | 'space'

/**
 * The way between the screens, on every screen: Home (the scan, its results
 * or the last clean), Space, History, Settings; the one shown is marked. Links, so
 * that each is also an address ("#history").
 */
export function AppBar({ current, onGo }: { current: AppBarPlace; onGo: (place: AppBarPlace) => void }) {
  const { t } = useLocale()
  const items = [
    { place: 'home', href: '#', label: t('nav.home'), Icon: Home },
    { place: 'space', href: '#space', label: t('nav.space'), Icon: PieChart },
    { place: 'history', href: '#history', label: t('nav.history'), Icon: History },
    { place: 'settings', href: '#settings', label: t('nav.settings'), Icon: Settings },
  ] as const
  return (
    <nav aria-label={t('nav.label')} className="mb-4 flex items-center gap-1 border-b pb-2">
      {items.map(({ place, href, label, Icon }) => {
        const here = place === current
        return (
          <a
            key={place}
            href={href}
            aria-current={here ? 'page' : undefined}
            className={cn(
              'inline-flex items-center gap-1.5 rounded-md px-3 py-1.5 text-sm font-medium outline-none transition-colors',
              'focus-visible:ring-[3px] focus-visible:ring-ring hover:bg-accent',
              here ? 'bg-accent text-foreground' : 'text-muted-foreground',
            )}
            onClick={(e: MouseEvent) => {
              e.preventDefault()
              onGo(place)
            }}
          >
            <Icon aria-hidden="true" className="size-4" />
            {label}
          </a>
        )
      })}
    </nav>
  )
}
