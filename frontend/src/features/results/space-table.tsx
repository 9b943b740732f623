import { cn } from '@/lib/cn'
import { formatBytes } from '@/lib/format'
import { useLocale } from '@/lib/locale'

/** One column of free space: its heading and how its figures stand out. */
export interface SpaceColumn {
  label: string
  className?: string
}

/** Free space per drive: one row a drive, one figure (bytes) a column. */
export function SpaceTable({
  columns,
  rows,
  captionClassName,
}: {
  columns: SpaceColumn[]
  rows: { drive: string; bytes: number[] }[]
  captionClassName?: string
}) {
  const { t, locale } = useLocale()
  return (
    <table className="text-sm">
      <caption className={cn('pb-1 font-semibold', captionClassName)}>{t('space.title')}</caption>
      <thead className="text-muted-foreground">
        <tr>
          <th scope="col" className="px-3 py-1 text-left font-medium">
            {t('space.drive')}
          </th>
          {columns.map((c) => (
            <th key={c.label} scope="col" className="px-3 py-1 text-right font-medium">
              {c.label}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={r.drive}>
            <th scope="row" className="px-3 py-1 text-left font-mono font-medium break-all">
              {r.drive}
            </th>
            {r.bytes.map((b, i) => (
              <td key={i} className={cn('px-3 py-1 text-right', columns[i]?.className)}>
                {formatBytes(b, locale)}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  )
}
