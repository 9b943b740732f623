import { ShieldCheck, TriangleAlert, type LucideIcon } from 'lucide-react'
import { Badge, type BadgeVariant } from '@/components/ui/badge'
import { useLocale } from '@/lib/locale'

/** The badge look of a risk level: the riskier, the louder. */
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

function riskIcon(risk: string): LucideIcon | null {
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

/** A rule's risk level, named in the page's language with its icon. */
export function RiskBadge({ risk }: { risk: string }) {
  const { tLoose } = useLocale()
  const Icon = riskIcon(risk)
  return (
    <Badge variant={riskVariant(risk)} className="gap-1">
      {Icon && <Icon aria-hidden="true" />}
      {tLoose(`risk.${risk}`)}
    </Badge>
  )
}
