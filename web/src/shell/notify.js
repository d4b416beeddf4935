// Feedback through the widget library. Texts are always plain text: names of
// files, shares and models and back-end error texts must never become markup.
import { ElMessage, ElMessageBox, ElNotification } from 'element-plus'

// Bottom right: the library's top-right corner is where this undecorated window
// draws its own minimise, maximise and close buttons, and some notices stay until closed.
export const NOTIFY_POSITION = 'bottom-right'

export function notify({ type = 'info', title = '', message = '', duration } = {}) {
  const opts = { type, title: String(title), message: String(message), position: NOTIFY_POSITION, dangerouslyUseHTMLString: false }
  if (duration !== undefined) opts.duration = duration
  return ElNotification(opts)
}

export function showMessage({ type = 'info', message = '', duration } = {}) {
  const opts = { type, message: String(message), dangerouslyUseHTMLString: false }
  if (duration !== undefined) opts.duration = duration
  return ElMessage(opts)
}

// Resolves when confirmed; rejects when cancelled or dismissed.
export function confirmBox({ message, title, confirmButtonText, cancelButtonText, type = 'warning' }) {
  return ElMessageBox.confirm(String(message), String(title), {
    confirmButtonText, cancelButtonText, type, dangerouslyUseHTMLString: false,
  })
}

// Resolves with the typed text when confirmed; rejects when cancelled or dismissed.
export async function promptBox({ message, title, inputValue = '', confirmButtonText, cancelButtonText }) {
  const { value } = await ElMessageBox.prompt(String(message), String(title), {
    inputValue: String(inputValue), confirmButtonText, cancelButtonText, dangerouslyUseHTMLString: false,
  })
  return typeof value === 'string' ? value : ''
}
