import { beforeEach } from 'vitest'
import { installFakeBridge } from './fakeBridge.js'

beforeEach(() => {
  window.localStorage.clear()
  installFakeBridge()
})
