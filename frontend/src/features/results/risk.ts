import { Code, Folder, Gamepad2, Globe, MessageSquare, Server, type LucideIcon } from 'lucide-react'

export function riskTint(risk: string): string {
  switch (risk) {
    case 'safe':
      return 'bg-success/8 dark:bg-success/10'
    case 'moderate':
      return 'bg-notice/8 dark:bg-notice/10'
    case 'advanced':
      return 'bg-danger/8 dark:bg-danger/10'
    default:
      return ''
  }
}

export function categoryIcon(name: string): LucideIcon {
  switch (name) {
    case 'system':
      return Server
    case 'browsers':
      return Globe
    case 'development':
      return Code
    case 'communication':
      return MessageSquare
    case 'games':
      return Gamepad2
    default:
      return Folder
  }
}

/**
 * The colour of a category in the size bar, its legend and its group: one
 * per category, from the page's palette (index.css), each with at least 3:1
 * contrast against the card in both themes.
 */
export function categoryColor(name: string): string {
  switch (name) {
    case 'system':
    case 'browsers':
    case 'development':
    case 'communication':
    case 'games':
      return `var(--category-${name})`
    default:
      return 'var(--category-other)'
  }
}
