// The layout checks of every page in this language (see layout.mjs).
import { layoutRun } from './layout.mjs'

layoutRun('zh-CN')
