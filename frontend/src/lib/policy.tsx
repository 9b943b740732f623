import { createContext, useContext } from 'react'
import { Lock } from 'lucide-react'
import { useLocale } from '@/lib/locale'
import type { PolicyLocks, UserConfig } from '@/lib/types'

/** The machine policy's limits as the page uses them. */
export interface Policy {
  /** Rules the policy switches off: never switched on, never ticked. */
  rulesOff: ReadonlySet<string>
  exclusions: readonly string[]
  /** The policy's smallest age for a rule (its own or the one for every rule); 0 when none. */
  ageOf(ruleId: string): number
  /** The policy files that set a key, joined. */
  sourceOf(key: string): string
}

export const noPolicy: Policy = policyOf(undefined)

/** The limits in GetConfig's "locked" key; none when it is absent or not usable. */
export function policyOf(locked: PolicyLocks | UserConfig['locked'] | undefined): Policy {
  const l = locked && typeof locked === 'object' ? locked : {}
  const ages = l.min_age_days ?? {}
  return {
    rulesOff: new Set(Array.isArray(l.disabled_rules) ? l.disabled_rules : []),
    exclusions: Array.isArray(l.exclusions) ? l.exclusions : [],
    ageOf: (id) => Math.max(ages[id] ?? 0, ages['*'] ?? 0),
    sourceOf: (key) => (l.sources?.[key] ?? []).join(', '),
  }
}

export const PolicyContext = createContext<Policy>(noPolicy)

export function usePolicy(): Policy {
  return useContext(PolicyContext)
}

/** "Set by your administrator", beside a control the policy locks. */
export function LockedNote({ text }: { text?: string }) {
  const { t } = useLocale()
  return (
    <span className="inline-flex items-center gap-1 text-xs font-medium text-muted-foreground" role="note">
      <Lock className="size-3" aria-hidden />
      {text ?? t('policy.locked')}
    </span>
  )
}
