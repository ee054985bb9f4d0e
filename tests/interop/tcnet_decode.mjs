// Decodes TCNet packets with the independent implementation's own parser and
// prints one JSON object per packet: {"ok":true,"packet":{...}} or
// {"ok":false,"message":"why it was refused"}. It judges nothing itself.
//
//   node tcnet_decode.mjs HEX [HEX ...]
//   node tcnet_decode.mjs --from FILE    (one HEX a line: more packets than a command line holds)
//
// The parser is not among the package's exported entry points, so it is
// imported by its file.
import { readFileSync } from 'node:fs';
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

const args = process.argv.slice(2);
const packets =
  args[0] === '--from' ? readFileSync(args[1], 'latin1').split('\n').filter((line) => line !== '') : args;
for (const hex of packets) {
  try {
    process.stdout.write(`${JSON.stringify({ ok: true, packet: plain(parsePacket(Buffer.from(hex, 'hex'))) })}\n`);
  } catch (error) {
    process.stdout.write(`${JSON.stringify({ ok: false, message: describe(error) })}\n`);
  }
}
