// Front-end errors go to the activity log; nothing is shown to the user.
import { invoke } from '../bridge.js'
import { commandNames } from './commands.js'

export const ERROR_TEXT_LIMIT = 500

// Cuts to `limit` UTF-16 units without leaving half of a surrogate pair, which
// would make the entry invalid JSON for the back end.
export function cutText(text, limit = ERROR_TEXT_LIMIT) {
  let out = String(text).slice(0, limit)
  const last = out.charCodeAt(out.length - 1)
  if (out.length > 0 && last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1)
  return out
}

// The stack with the message in front: WebKit's stack holds only the frames
// ("@\n@…"), while V8's begins with "Name: message" already.
export function describeError(err) {
  if (err === undefined) return 'undefined'
  if (err && typeof err === 'object') {
    const message = err.message ? String(err.message) : ''
    const stack = err.stack ? String(err.stack) : ''
    const head = message && err.name ? `${err.name}: ${message}` : message
    if (stack && message && !stack.includes(message)) return `${head}\n${stack}`
    if (stack) return stack
    if (message) return message
  }
  return String(err)
}

function record(text) {
  invoke(commandNames.writeEvent, { action: cutText(text), size: 0 }).catch(() => {})
}

export function recordComponentError(err, info) {
  record(`前端错误(${info}): ${describeError(err)}`)
}

export function recordUnhandledRejection(reason) {
  record(`未处理Promise拒绝: ${describeError(reason)}`)
}

export function installErrorRecording(app, target = window) {
  app.config.errorHandler = (err, _instance, info) => recordComponentError(err, info)
  target.addEventListener('unhandledrejection', (ev) => recordUnhandledRejection(ev.reason))
}
