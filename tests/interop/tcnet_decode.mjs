// Decodes TCNet packets with the independent implementation's own parser and
// prints one JSON object per packet: {"ok":true,"packet":{...}} or
// {"ok":false,"message":"why it was refused"}. It judges nothing itself.
//
//   node tcnet_decode.mjs HEX [HEX ...]
//
// The parser is not among the package's exported entry points, so it is
// imported by its file.
import { parsePacket } from './node_modules/@arcanewizards/tcnet/dist/protocol.js';

const describe = (error) => {
  if (!(error instanceof Error)) return String(error);
  return error.cause ? `${error.message}: ${describe(error.cause)}` : error.message;
};

// Byte strings (names, versions) as text, so the test can read them.
const plain = (value) => {
  if (Buffer.isBuffer(value)) return value.toString('latin1').replace(/\0+$/, '');
  if (Array.isArray(value)) return value.map(plain);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
  }
  return value;
};

for (const hex of process.argv.slice(2)) {
  try {
    process.stdout.write(`${JSON.stringify({ ok: true, packet: plain(parsePacket(Buffer.from(hex, 'hex'))) })}\n`);
  } catch (error) {
    process.stdout.write(`${JSON.stringify({ ok: false, message: describe(error) })}\n`);
  }
}
