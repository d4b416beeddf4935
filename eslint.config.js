// The lint rules of all JavaScript in the tree: the front end (web/) and the end-to-end
// tests (e2e/), one style for both. ESLint and its plugins are development packages of the
// front end, so they are loaded from web/node_modules; `make lint` runs this file.
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const fromWeb = createRequire(new URL('./web/package.json', import.meta.url))
const load = async (name) => (await import(pathToFileURL(fromWeb.resolve(name)).href)).default
const [js, vue, stylistic, globals] = await Promise.all(
  ['@eslint/js', 'eslint-plugin-vue', '@stylistic/eslint-plugin', 'globals'].map(load),
)

const style = stylistic.configs.customize({
  indent: 2,
  quotes: 'single',
  semi: false,
  commaDangle: 'always-multiline',
  braceStyle: '1tbs',
  arrowParens: true,
  quoteProps: 'as-needed',
  jsx: false,
})

export default [
  { ignores: ['**/node_modules/', 'web/dist/', 'build/', '.cache/'] },
  js.configs.recommended,
  ...vue.configs['flat/essential'],
  style,
  {
    rules: {
      // Short lists and blocks stay on one line, longer ones wrap where they read best.
      '@stylistic/list-style': 'off',
      '@stylistic/max-statements-per-line': 'off',
      '@stylistic/no-multi-spaces': ['error', { ignoreEOLComments: true }],
      // A text holding single quotes (a script run in the page, a policy) is written in double quotes.
      '@stylistic/quotes': ['error', 'single', { avoidEscape: true, allowTemplateLiterals: 'always' }],
    },
  },
  {
    // The translation tables write their keys and texts in double quotes.
    files: ['web/src/shell/i18n/**'],
    rules: { '@stylistic/quotes': 'off' },
  },
  {
    // The front end names a back-end command only through commandNames (web/src/shell/commands.js).
    files: ['web/src/**/*.{js,vue}'],
    rules: {
      'no-restricted-syntax': ['error',
        {
          selector: "CallExpression[callee.name='invoke'][arguments.0.type=/^(Literal|TemplateLiteral)$/]",
          message: 'Name the command through commandNames (shell/commands.js).',
        },
        {
          selector: "Property[key.name='command'][value.type=/^(Literal|TemplateLiteral)$/]",
          message: 'Name the command through commandNames (shell/commands.js).',
        },
      ],
    },
  },
  {
    // Test stand-ins are named for what they stand for.
    files: ['web/tests/**'],
    rules: { 'vue/multi-word-component-names': 'off' },
  },
  {
    files: ['web/**/*.{js,vue}'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['web/vite.config.js', 'web/scripts/**', 'e2e/**', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
]
