// The native file and folder dialog: null when cancelled, a path, or a list of
// paths when `multiple` is set.
import { invoke, windowCommands } from '../bridge.js'

export function openDialog(options = {}) {
  return invoke(windowCommands.dialogOpen, { options: Object.freeze({ ...options }) })
}
