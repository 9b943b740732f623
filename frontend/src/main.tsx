import { createRoot } from 'react-dom/client'
import { PageRoot } from '@/app/page-root'
import { startBridge } from '@/lib/bridge'
import { detectLocale } from '@/lib/i18n'
import { LocaleProvider } from '@/lib/locale'
import './index.css'

const root = document.getElementById('root')
if (!root) throw new Error('the page has no #root element')

startBridge()
createRoot(root).render(
  <LocaleProvider locale={detectLocale()}>
    <PageRoot />
  </LocaleProvider>,
)
