// Lint rules for the extension and the program's page scripts. Run from the repository root
// (`npm run lint` does) so that the page scripts under src/ are inside the linted tree.
'use strict';

const js = require('@eslint/js');
const globals = require('globals');

// The content scripts share one scope in the order the manifest lists them; each defines one name.
const sharedScriptNames = {
  QUILLET_PAGE_LAYOUT: 'writable',
  QUILLET_GEMINI_PARSE: 'writable',
  QUILLET_WIDGET: 'writable',
  QUILLET_RECEIVER: 'writable',
};

const strictRules = {
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
  eqeqeq: ['error', 'smart'],
  'no-implicit-globals': 'off',
  'no-var': 'off',
  'no-shadow-restricted-names': 'error',
  // Each shared script defines its own name with `var`; the others read it.
  'no-redeclare': ['error', { builtinGlobals: false }],
  'no-throw-literal': 'error',
  'prefer-const': 'off',
  // "x = null; try { x = parse() } catch { x = null }" states the fallback where it is used.
  'no-useless-assignment': 'off',
};

module.exports = [
  { ignores: ['**/node_modules/**', 'build*/**', '**/build*/**'] },
  js.configs.recommended,
  {
    // Scripts that run in the browser: the extension's and the program's own pages.
    files: ['extension/*.js', 'extension/src/**/*.js', 'src/**/*.js'],
    ignores: ['extension/eslint.config.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        ...globals.webextensions,
        ...sharedScriptNames,
        // The converter and the layout rules also load in node for the unit tests.
        module: 'readonly',
        require: 'readonly',
      },
    },
    rules: strictRules,
  },
  {
    // Node: the tests, their support and the benchmarks.
    files: ['extension/test/**/*.js', 'extension/bench/**/*.js', 'extension/eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: { ...globals.node } },
    rules: strictRules,
  },
  {
    // Functions the tests send into the page run there, not in node.
    files: ['extension/test/**/*.js', 'extension/bench/**/*.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.webextensions, ...sharedScriptNames } },
  },
  {
    files: ['extension/src/service_worker.js'],
    languageOptions: { globals: { ...globals.serviceworker } },
  },
];
