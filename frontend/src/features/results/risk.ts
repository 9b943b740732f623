import { Code, Folder, Gamepad2, Globe, MessageSquare, Server, ShieldCheck, TriangleAlert, type LucideIcon } from 'lucide-react'
import type { BadgeVariant } from '@/components/ui/badge'

export function riskVariant(risk: string): BadgeVariant {
  switch (risk) {
    case 'moderate':
      return 'outline'
    case 'advanced':
      return 'destructive'
    default:
      return 'secondary'
  }
}

export function riskIcon(risk: string): LucideIcon | null {
  switch (risk) {
    case 'safe':
      return ShieldCheck
    case 'moderate':
    case 'advanced':
      return TriangleAlert
    default:
      return null
  }
}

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
