import { afterEach, describe, expect, it } from 'vitest'
import { h } from 'vue'
import { mount } from '@vue/test-utils'
import LazyThumb from '../src/shell/LazyThumb.vue'
import { resetThumbnails } from '../src/shell/thumbnails.js'
import { flush } from './fakeBridge.js'

const bridge = () => window.__ORVANTA_IPC__
const wait = (ms) => new Promise((r) => setTimeout(r, ms))

afterEach(() => {
  delete window.IntersectionObserver
  resetThumbnails()
})

function host(props) {
  return mount({ render: () => h('div', { class: 'cell' }, [h(LazyThumb, { ...props, class: 'thumb' }, () => 'a.jpg')]) })
}

describe('LazyThumb', () => {
  it('keeps its default content until the image arrives, then shows it with the given classes', async () => {
    bridge().answer('get_thumbnails_batch', ({ paths }) => Object.fromEntries(paths.map((p) => [p, 'data:image/jpeg;base64,AA'])))
    const w = host({ path: '/p/a.jpg' })
    expect(w.text()).toBe('a.jpg')
    await wait(40)
    await flush()
    const img = w.find('img')
    expect(img.attributes('src')).toBe('data:image/jpeg;base64,AA')
    expect(img.classes()).toContain('thumb')
  })

  it('asks for a face crop directly and keeps the default content on failure', async () => {
    bridge().answer('get_face_thumbnail', () => { throw '无法解码' })
    const crop = { x: 1, y: 2, width: 30, height: 40 }
    const w = host({ path: '/p/b.jpg', crop })
    await flush()
    expect(bridge().callsOf('get_face_thumbnail')).toEqual([{ path: '/p/b.jpg', crop }])
    expect(w.find('img').exists()).toBe(false)
    expect(w.text()).toBe('a.jpg')
  })

  it('waits until its parent becomes visible', async () => {
    const observers = []
    window.IntersectionObserver = class {
      constructor(cb) { this.cb = cb; this.disconnected = false; observers.push(this) }
      observe(el) { this.el = el }
      disconnect() { this.disconnected = true }
    }
    bridge().answer('get_face_thumbnail', 'data:x')
    const w = host({ path: '/p/c.jpg', crop: { x: 0 } })
    await flush()
    expect(observers[0].el.classList.contains('cell')).toBe(true)
    expect(bridge().callsOf('get_face_thumbnail')).toHaveLength(0)
    observers[0].cb([{ isIntersecting: true }])
    await flush()
    expect(observers[0].disconnected).toBe(true)
    expect(w.find('img').attributes('src')).toBe('data:x')
  })
})
