// The structure of the three information pages: which keys form which
// section, and in which form each paragraph is shown.
//   plain: the text as it is; bold: the whole paragraph bold;
//   lead: a bold lead (key + "a") followed by its text (key + "b").

function section(title, body) {
  return { title, body }
}

// Body items from short codes: "p1" plain, "p2!" bold, "l1+" lead.
function items(prefix, codes) {
  return codes.map((code) => {
    if (code.endsWith('!')) return { form: 'bold', key: prefix + code.slice(0, -1) }
    if (code.endsWith('+')) {
      const key = prefix + code.slice(0, -1)
      return { form: 'lead', key, lead: `${key}a`, text: `${key}b` }
    }
    return { form: 'plain', key: prefix + code }
  })
}

function range(kind, from, to, suffix = '') {
  const out = []
  for (let i = from; i <= to; i++) out.push(`${kind}${i}${suffix}`)
  return out
}

const leads = (from, to) => range('l', from, to, '+')
const lines = (from, to) => range('l', from, to)

const aboutBodies = [
  ['p1'],
  leads(1, 6),
  lines(1, 3),
]

export const aboutDocument = Object.freeze({
  title: 'about.title',
  meta: 'about.meta',
  sections: aboutBodies.map((body, i) => section(`about.s${i + 1}.title`, items(`about.s${i + 1}`, body))),
})

const privacyBodies = [
  ['p1', 'p2'],
  ['p1', ...lines(1, 8), 'p2'],
  leads(1, 4),
  ['p1', ...leads(1, 6), 'p2'],
  ['p1', ...leads(1, 4)],
  ['p1', 'l1+', 'p2'],
  ['p1', 'l1', 'l2'],
  leads(1, 3),
  ['p1', ...lines(1, 4), 'p2'],
  ['p1'],
  ['p1', ...leads(1, 3), 'p2'],
  ['p1'],
  ['p1', ...lines(1, 3), 'p2'],
  ['p1', 'p2'],
  ['p1'],
  ['p1', ...lines(1, 3), 'p2'],
  ['p1', 'p2'],
]

export const privacyDocument = Object.freeze({
  title: 'legal.privacy.title',
  meta: 'legal.privacy.meta',
  sections: privacyBodies.map((body, i) => section(`legal.privacy.s${i + 1}`, items(`legal.privacy.s${i + 1}`, body))),
})

const licenseBodies = [
  ['p1', 'p2!', 'p3', 'p4'],
  leads(1, 3),
  ['p1', ...lines(1, 3), 'p2'],
  ['p1', 'p2', 'p3', 'p4'],
  ['p1', ...lines(1, 3)],
  ['p1', 'p2', 'p3', 'p4'],
  ['p1', ...lines(1, 6), 'p2a', 'p2b!'],
  ['p1', 'p2!'],
  ['p1!', ...lines(1, 3), 'p2+', ...lines(4, 7)],
  ['p1!', 'p2'],
  ['p1', 'p2!'],
  ['p1', 'p2', 'l1', 'l2', 'p3!'],
  ['p1'],
  leads(1, 4),
  ['p1', ...lines(1, 3)],
  ['p1', 'p2', 'p3', 'p4'],
]

export const licenseDocument = Object.freeze({
  title: 'legal.license.title',
  meta: 'legal.license.meta',
  sections: licenseBodies.map((body, i) => section(`legal.license.s${i + 1}.title`, items(`legal.license.s${i + 1}`, body))),
})

// Every key a document shows, in reading order.
export function documentKeys(doc) {
  const keys = [doc.title, doc.meta]
  for (const s of doc.sections) {
    keys.push(s.title)
    for (const item of s.body) {
      if (item.form === 'lead') keys.push(item.lead, item.text)
      else keys.push(item.key)
    }
  }
  return keys
}
