import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'

// Non-text contrast of the controls (WCAG 2.2 AA, 1.4.11): the border of an
// empty tick box or text field and the focus ring need 3:1 against every
// surface they sit on, in both themes. The colours come from the theme CSS
// itself.

const src = path.resolve(__dirname, '../..')
const css = fs.readFileSync(path.join(src, 'index.css'), 'utf8')

function block(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`)
  if (start < 0) throw new Error(`index.css: no ${selector} block`)
  const body = css.slice(start, css.indexOf('}', start))
  const vars: Record<string, string> = {}
  for (const m of body.matchAll(/--([\w-]+):\s*([^;]+);/g)) vars[m[1]!] = m[2]!.trim()
  return vars
}

// oklch(L% C H) to relative luminance, through OKLab and linear sRGB (clipped).
function luminance(color: string): number {
  const m = /^oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)$/.exec(color)
  if (!m) throw new Error(`not an oklch colour: ${color}`)
  const L = Number(m[1]) / 100
  const C = Number(m[2])
  const h = (Number(m[3]) * Math.PI) / 180
  const a = C * Math.cos(h)
  const b = C * Math.sin(h)
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3
  const mm = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3
  const clip = (x: number) => Math.min(1, Math.max(0, x))
  const r = clip(4.0767416621 * l - 3.3077115913 * mm + 0.2309699292 * s)
  const g = clip(-1.2684380046 * l + 2.6097574011 * mm - 0.3413193965 * s)
  const bl = clip(-0.0041960863 * l - 0.7034186147 * mm + 1.707614701 * s)
  return 0.2126 * r + 0.7152 * g + 0.0722 * bl
}

function contrast(x: string, y: string): number {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p)
  return (hi! + 0.05) / (lo! + 0.05)
}

describe('control contrast', () => {
  it('works out known ratios', () => {
    expect(contrast('oklch(100% 0 0)', 'oklch(0% 0 0)')).toBeCloseTo(21, 1)
    expect(contrast('oklch(50% 0 0)', 'oklch(50% 0 0)')).toBe(1)
  })

  const light = block(':root')
  const dark = { ...light, ...block('.dark') }
  it.each([
    ['light', light],
    ['dark', dark],
  ])('the %s theme: borders and focus rings at 3:1 on background, card and hover', (_, theme) => {
    for (const part of ['input', 'ring']) {
      for (const surface of ['background', 'card', 'accent', 'muted']) {
        const ratio = contrast(theme[part]!, theme[surface]!)
        expect(ratio, `--${part} on --${surface}`).toBeGreaterThanOrEqual(3)
      }
    }
  })

  it('keeps focus rings and tick box borders opaque, so the theme ratios hold', () => {
    const files = fs.readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => /\.(tsx?|css)$/.test(f) && !/\.test\./.test(f))
    const faint: string[] = []
    for (const f of files) {
      const text = fs.readFileSync(path.join(src, f), 'utf8')
      for (const m of text.matchAll(/\b(?:ring-ring|outline-ring|border-input)\/\d+/g)) faint.push(`${f}: ${m[0]}`)
    }
    expect(faint).toEqual([])
  })
})
