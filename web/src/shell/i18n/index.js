// The area tables, merged in this order into one lookup map.
import ai from './ai.js'
import shell from './shell.js'
import home from './home.js'
import common from './common.js'
import organize from './organize.js'
import rename from './rename.js'
import duplicates from './duplicates.js'
import lowquality from './lowquality.js'
import photos from './photos.js'
import logs from './logs.js'
import privacy from './privacy.js'
import license from './license.js'
import about from './about.js'

export const areaTables = [ai, shell, home, common, organize, rename, duplicates, lowquality, photos, logs, privacy, license, about]

export const messages = Object.assign({}, ...areaTables)
