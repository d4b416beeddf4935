// Feedback through the widget library. Texts are always plain text: names of
// files, shares and models and back-end error texts must never become markup.
import { ElMessage, ElMessageBox, ElNotification } from 'element-plus'

export function notify({ type = 'info', title = '', message = '', duration } = {}) {
  const opts = { type, title: String(title), message: String(message), dangerouslyUseHTMLString: false }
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
