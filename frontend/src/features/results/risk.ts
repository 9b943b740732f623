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
