// The squarified layout of one folder's map: d3-hierarchy works out the
// rectangles, React draws them.
import { hierarchy, treemap, treemapSquarify } from 'd3-hierarchy'

/** One rectangle: the item it stands for, its place and size in pixels. */
export interface TreemapCell<T> {
  item: T
  x: number
  y: number
  width: number
  height: number
}

/**
 * Lays items out in a width × height box, each rectangle's area in
 * proportion to size(item), biggest first from the top left. Items of no size
 * get no rectangle; an empty box gives none at all. gap: pixels between
 * rectangles.
 */
export function layoutTreemap<T>(
  items: readonly T[],
  size: (item: T) => number,
  width: number,
  height: number,
  gap = 2,
): TreemapCell<T>[] {
  const sized = items.filter((i) => size(i) > 0)
  if (sized.length === 0 || width <= 0 || height <= 0) return []
  type Node = { item?: T; children?: Node[] }
  const root = hierarchy<Node>({ children: sized.map((item) => ({ item })) })
    .sum((n) => (n.item === undefined ? 0 : size(n.item)))
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0))
  const laid = treemap<Node>().tile(treemapSquarify).size([width, height]).paddingInner(gap).round(true)(root)
  return laid.leaves().map((leaf) => ({
    item: leaf.data.item as T,
    x: leaf.x0,
    y: leaf.y0,
    width: Math.max(0, leaf.x1 - leaf.x0),
    height: Math.max(0, leaf.y1 - leaf.y0),
  }))
}
