// The duplicate-clean page's rules over a scan result: what is preselected, what a group's
// removal takes, the size its confirmation names, and the result once files have left.

// Written into the activity log as they stand, in every language.
export const detectModeNames = Object.freeze({
  md5: 'MD5精确匹配', size: '文件大小', both: 'MD5+大小双重匹配', similar: '相似图片(dHash)',
})
export const handleModeNames = Object.freeze({ trash: '移至回收站', move: '移动到目录', delete: '直接删除' })

export const detectModes = Object.freeze(['md5', 'size', 'both', 'similar'])
export const handleModes = Object.freeze(['trash', 'move', 'delete'])

export function labelOf(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key
}

const filesOf = (group) => (Array.isArray(group?.files) ? group.files : [])

export function nonOriginalPaths(group) {
  return filesOf(group).filter((f) => !f.is_original).map((f) => f.path)
}

export function groupPaths(group) {
  return filesOf(group).map((f) => f.path)
}

// The selection with every non-original of every group not found by size alone added (in
// result order, after what was picked already). Originals are never preselected.
export function preselected(result, selection) {
  const out = [...selection]
  const have = new Set(out)
  for (const g of result?.duplicate_groups ?? []) {
    if (g.kind === 'size') continue
    for (const p of nonOriginalPaths(g)) {
      if (!have.has(p)) { have.add(p); out.push(p) }
    }
  }
  return out
}

// "All of them selected" turns them off; otherwise the missing ones are added.
export function toggledAll(selection, paths) {
  const have = new Set(selection)
  if (paths.length > 0 && paths.every((p) => have.has(p))) {
    const drop = new Set(paths)
    return selection.filter((p) => !drop.has(p))
  }
  const out = [...selection]
  for (const p of paths) if (!have.has(p)) { have.add(p); out.push(p) }
  return out
}

export function allSelected(selectedSet, paths) {
  return paths.length > 0 && paths.every((p) => selectedSet.has(p))
}

// What the group's own removal button takes: its selected files, else its non-originals; a
// group found by size alone gives nothing when none of it is selected (equal sizes alone do not
// make copies).
export function groupTargets(group, selectedSet) {
  const files = filesOf(group)
  const picked = files.filter((f) => selectedSet.has(f.path))
  if (picked.length > 0) return picked
  if (group.kind === 'size') return []
  return files.filter((f) => !f.is_original)
}

// The size the confirmation names: the targets' sizes, or the group's size for each of them
// when those are all missing.
export function shownSize(group, targets) {
  const sum = targets.reduce((s, f) => s + (Number(f.size) || 0), 0)
  return sum > 0 ? sum : (Number(group.size) || 0) * targets.length
}

// The group confirmation asks about the whole group when its kept file is among the targets,
// and also when nothing would be left of the group (a group whose kept file has gone): the box
// must not call the last copies "duplicates".
export function takesWholeGroup(group, targets) {
  return targets.some((f) => f.is_original) || (targets.length > 0 && targets.length === filesOf(group).length)
}

// The result once `removed` (paths) have left: groups left with fewer than two files go, the
// totals are counted again over what stays (the wasted space as the non-originals' sizes), and
// the scanned count stays. A group whose kept file went keeps its others, none of them kept.
export function withoutRemoved(result, removed) {
  const gone = new Set(removed)
  const groups = []
  let duplicates = 0
  let wasted = 0
  for (const g of result.duplicate_groups ?? []) {
    const files = filesOf(g).filter((f) => !gone.has(f.path))
    if (files.length < 2) continue
    const group = files.length === filesOf(g).length ? g : { ...g, files }
    groups.push(group)
    duplicates += files.length - 1
    for (const f of files) if (!f.is_original) wasted += Number(f.size) || 0
  }
  return { ...result, duplicate_groups: groups, total_duplicates: duplicates, wasted_space: wasted }
}

// One log row per answer row, matched to the sent list by position.
export function logRows(sent, answer, targetDir) {
  return (answer?.results ?? []).map((r, i) => ({
    source_path: i < sent.length ? sent[i] : '',
    target_path: r.success && targetDir ? targetDir : null,
    success: r.success === true,
    error: r.error ?? null,
  }))
}

// Fixed heights of a group card, so that the list can place cards without measuring them. In a
// narrow list the header's buttons go onto a second line.
export const CARD_GAP = 12
export const CARD_CHROME = 2 + 24 + 8 // borders, padding, space under the header
export const HEADER_HEIGHT = Object.freeze({ wide: 32, narrow: 64 })
export const NARROW_LIST = 720
export const ROW_HEIGHT = Object.freeze({ similar: 48, other: 36 })

export function cardHeight(group, narrow = false) {
  const rows = filesOf(group).length * (group.kind === 'similar' ? ROW_HEIGHT.similar : ROW_HEIGHT.other)
  return CARD_CHROME + (narrow ? HEADER_HEIGHT.narrow : HEADER_HEIGHT.wide) + rows
}
