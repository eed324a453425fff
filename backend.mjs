// The ES module entry of tamberlin/backend; the same object as require gives.
import { createRequire } from 'node:module';

const backend = createRequire(import.meta.url)('./backend.js');

export const { name, file, simd, reason } = backend;
export default backend;
