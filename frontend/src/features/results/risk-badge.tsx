import { Badge } from '@/components/ui/badge'
import { useLocale } from '@/lib/locale'
import { riskIcon, riskVariant } from './risk'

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
