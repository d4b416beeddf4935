import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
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

  it('renders a box-less anchor and puts only the class, beside its own, on the image', async () => {
    bridge().answer('get_face_thumbnail', 'data:face')
    const w = mount({
      render: () => h('div', { class: 'cell' }, [h(LazyThumb, { path: '/p/f.jpg', crop: { x: 0 }, class: 'face-thumb', title: 'no', 'data-x': '1' })]),
    })
    const anchor = w.find('.lazy-thumb-anchor')
    expect(anchor.element.tagName).toBe('SPAN')
    expect(anchor.attributes('style')).toContain('display: contents')
    expect(anchor.attributes('title')).toBeUndefined()
    await flush()
    const img = w.find('img')
    expect(img.classes()).toEqual(['lazy-thumb', 'face-thumb'])
    expect(img.attributes('alt')).toBe('')
    expect(img.attributes('title')).toBeUndefined()
    expect(img.attributes('data-x')).toBeUndefined()
  })

  it('with no parent element loads at once, without an observer', async () => {
    const made = []
    window.IntersectionObserver = class { constructor() { made.push(this) } observe() {} disconnect() {} }
    bridge().answer('get_thumbnails_batch', ({ paths }) => Object.fromEntries(paths.map((p) => [p, 'data:y'])))
    const fragment = document.createDocumentFragment()
    const app = createApp({ render: () => h(LazyThumb, { path: '/p/y.jpg' }) })
    app.mount(fragment)
    await wait(40)
    await flush()
    expect(made).toHaveLength(0)
    expect(bridge().callsOf('get_thumbnails_batch')).toEqual([{ paths: ['/p/y.jpg'] }])
    expect(fragment.querySelector('img').getAttribute('src')).toBe('data:y')
    app.unmount()
  })

  it('asks for a face every time it is shown, and loads once whatever its properties become', async () => {
    bridge().answer('get_face_thumbnail', 'data:f')
    const crop = { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }
    const path = ref('/p/f.jpg')
    const twice = mount({ render: () => h('div', [h(LazyThumb, { path: path.value, crop }), h(LazyThumb, { path: path.value, crop })]) })
    await flush()
    expect(bridge().callsOf('get_face_thumbnail')).toHaveLength(2)
    path.value = '/p/g.jpg'
    await nextTick()
    await flush()
    expect(bridge().callsOf('get_face_thumbnail')).toHaveLength(2)
    expect(twice.findAll('img')).toHaveLength(2)
  })

  it('stops watching when it goes before being seen, and asks for nothing', async () => {
    const observers = []
    window.IntersectionObserver = class {
      constructor(cb) { this.cb = cb; this.disconnected = false; observers.push(this) }
      observe(el) { this.el = el }
      disconnect() { this.disconnected = true }
    }
    const w = host({ path: '/p/d.jpg' })
    await flush()
    observers[0].cb([{ isIntersecting: false }])
    expect(observers[0].disconnected).toBe(false)
    w.unmount()
    expect(observers[0].disconnected).toBe(true)
    await wait(40)
    expect(bridge().callsOf('get_thumbnails_batch')).toEqual([])
  })
})
