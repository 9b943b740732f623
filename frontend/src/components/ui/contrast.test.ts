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

// oklch(L% C H) to linear sRGB (clipped), through OKLab.
function linearRgb(color: string): [number, number, number] {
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
  return [
    clip(4.0767416621 * l - 3.3077115913 * mm + 0.2309699292 * s),
    clip(-1.2684380046 * l + 2.6097574011 * mm - 0.3413193965 * s),
    clip(-0.0041960863 * l - 0.7034186147 * mm + 1.707614701 * s),
  ]
}

type Colour = string | [number, number, number]

function luminance(color: Colour): number {
  const [r, g, b] = typeof color === 'string' ? linearRgb(color) : color
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

// A tint ("bg-success/8": the colour at 8% opacity) laid over a surface. The
// browser composites in gamma-encoded sRGB; the result is linear again.
function over(tint: string, alpha: number, surface: string): [number, number, number] {
  const encode = (x: number) => (x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055)
  const decode = (x: number) => (x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4)
  const t = linearRgb(tint)
  const s = linearRgb(surface)
  return [0, 1, 2].map((i) => decode(alpha * encode(t[i]!) + (1 - alpha) * encode(s[i]!))) as [number, number, number]
}

function contrast(x: Colour, y: Colour): number {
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

  // The theme's fixed colours (icons and tints) live in the @theme block.
  const fixed = block('@theme inline')
  it.each([
    ['light', light, 0.08],
    ['dark', dark, 0.1],
  ])('the %s theme: text colours at 4.5:1 on every surface they sit on', (_, theme, tintAlpha) => {
    const texts = ['foreground', 'muted-foreground', 'success-text', 'notice-text', 'danger-text']
    for (const text of texts) {
      for (const surface of ['background', 'card', 'muted']) {
        expect(contrast(theme[text]!, theme[surface]!), `--${text} on --${surface}`).toBeGreaterThanOrEqual(4.5)
      }
    }
    // A rule's row takes its risk's tint over the card; its description is muted.
    for (const risk of ['success', 'notice', 'danger']) {
      const row = over(fixed[`color-${risk}`]!, tintAlpha, theme.card!)
      expect(contrast(theme['muted-foreground']!, row), `--muted-foreground on the ${risk} row`).toBeGreaterThanOrEqual(4.5)
    }
    // The confirmation's warnings: danger text on bg-destructive/10.
    const warning = over(theme.destructive!, 0.1, theme.background!)
    expect(contrast(theme['danger-text']!, warning), '--danger-text on the warning').toBeGreaterThanOrEqual(4.5)
  })

  // The Space screen's map: a cell's border is its kind's colour (3:1 on the
  // card), its name sits on that colour at 30% over the card.
  it.each([
    ['light', light],
    ['dark', dark],
  ])('the %s theme: kind colours on the card, and names on their cells', (_, theme) => {
    const kinds = Object.keys(theme).filter((k) => k.startsWith('kind-'))
    expect(kinds.length).toBeGreaterThan(0)
    for (const kind of kinds) {
      expect(contrast(theme[kind]!, theme.card!), `--${kind} on --card`).toBeGreaterThanOrEqual(3)
      const cell = over(theme[kind]!, 0.3, theme.card!)
      expect(contrast(theme.foreground!, cell), `--foreground on a --${kind} cell`).toBeGreaterThanOrEqual(4.5)
    }
  })

  it('never fades text with an opacity, which would undo the ratios above', () => {
    const files = fs.readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => /\.tsx?$/.test(f) && !/\.test\./.test(f))
    const faded: string[] = []
    for (const f of files) {
      const text = fs.readFileSync(path.join(src, f), 'utf8')
      for (const m of text.matchAll(/\btext-(?:foreground|muted-foreground|(?:success|notice|danger)-text)\/\d+/g)) faded.push(`${f}: ${m[0]}`)
    }
    expect(faded).toEqual([])
  })
})
