import * as DialogPrimitive from '@radix-ui/react-dialog'
import { RotateCw, Unplug } from 'lucide-react'
import { useEffect, useState } from 'react'
import { Button } from '@/components/ui/button'
import { OnConnectionLoss, type ConnectionLoss, type Unsubscribe } from '@/lib/bridge'
import { useLocale } from '@/lib/locale'

interface ConnectionLostProps {
  /** Subscribes to the loss of the page's connection; the bridge's by default. */
  watch?: (callback: (loss: ConnectionLoss) => void) => Unsubscribe
  /** Loads the page again; a reload opens a new connection, which takes over. */
  reload?: () => void
}

/**
 * Nothing while the page is connected. Once the connection is gone, a modal
 * that cannot be dismissed covers the page, says why (another page took over,
 * or the program ended) and offers Reload, so that the page does not answer
 * every click with an error.
 */
export function ConnectionLost({ watch = OnConnectionLoss, reload = () => window.location.reload() }: ConnectionLostProps) {
  const { t } = useLocale()
  const [loss, setLoss] = useState<ConnectionLoss | null>(null)
  useEffect(() => watch(setLoss), [watch])
  if (loss === null) return null
  const takenOver = loss === 'taken-over'
  const keep = (e: Event) => e.preventDefault()
  return (
    <DialogPrimitive.Root open>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="dialog-overlay fixed inset-0 z-[60] bg-black/60" />
        <DialogPrimitive.Content
          role="alertdialog"
          data-connection-lost={loss}
          onEscapeKeyDown={keep}
          onPointerDownOutside={keep}
          onInteractOutside={keep}
          className="dialog-panel fixed inset-0 z-[60] m-auto grid h-fit w-full max-w-[calc(100%-2rem)] gap-4 rounded-lg border bg-background p-6 text-foreground shadow-lg sm:max-w-lg"
        >
          <div className="flex items-start gap-3">
            <Unplug aria-hidden="true" className="mt-1 size-5 shrink-0 text-notice" />
            <div className="min-w-0 space-y-2">
              <DialogPrimitive.Title className="text-lg font-semibold">
                {t(takenOver ? 'connection.takenOver.title' : 'connection.ended.title')}
              </DialogPrimitive.Title>
              <DialogPrimitive.Description className="text-sm text-muted-foreground">
                {t(takenOver ? 'connection.takenOver.body' : 'connection.ended.body')}
              </DialogPrimitive.Description>
            </div>
          </div>
          <div className="flex justify-end">
            <Button className="gap-2.5" onClick={reload}>
              <RotateCw aria-hidden="true" />
              {t('connection.reload')}
            </Button>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  )
}
