// The ES module entry of tamberlin/backend; the same object as require gives.
import { info } from './loader.mjs';

export const { name, file, simd, reason } = info;
export default info;
