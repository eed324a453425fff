'use strict';
// The package's settings in the environment. Unset or empty leaves the choice to the package;
// any value but the listed ones is refused by name, so a mistyped one never passes for another.
const SETTINGS = {
  TAMBERLIN_BACKEND: ['native', 'wasm'],
  TAMBERLIN_WASM_BUILD: ['scalar'],
};

// The value of the setting, or undefined when unset or empty.
function setting(name) {
  const env = typeof process === 'object' && process && process.env ? process.env : {};
  const value = env[name];
  if (value === undefined || value === '') return undefined;
  if (!SETTINGS[name].includes(value)) {
    throw new Error(`tamberlin: ${name} is ${JSON.stringify(value)}; it may be ${SETTINGS[name].join(' or ')}`);
  }
  return value;
}

module.exports = { setting };
