import type { CategoryDTO } from '@/lib/types'

/** Every rule of risk "safe" starts ticked; the others start unticked. */
export function defaultSelection(categories: readonly CategoryDTO[]): Set<string> {
  const ids = new Set<string>()
  for (const category of categories) {
    for (const rule of category.rules ?? []) {
      if (rule.risk === 'safe') ids.add(rule.id)
    }
  }
  return ids
}

export function toggled(selected: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selected)
  if (next.has(id)) next.delete(id)
  else next.add(id)
  return next
}

export function toggledAll(selected: ReadonlySet<string>, ids: readonly string[], on: boolean): Set<string> {
  const next = new Set(selected)
  for (const id of ids) {
    if (on) next.add(id)
    else next.delete(id)
  }
  return next
}

/**
 * The rules whose files that cannot go to the trash are chosen to be deleted
 * for good. Nothing is chosen at first: every rule starts out keeping them.
 */
export function noneForGood(): Set<string> {
  return new Set()
}

export function withForGood(chosen: ReadonlySet<string>, id: string, on: boolean): Set<string> {
  return toggledAll(chosen, [id], on)
}

/** The selection without the rules a running program holds back: they are never ticked. */
export function withoutGuarded(
  selected: ReadonlySet<string>,
  rules: readonly { ruleId: string; guard?: unknown }[],
): Set<string> {
  const next = new Set(selected)
  for (const r of rules) if (r.guard) next.delete(r.ruleId)
  return next
}
