// An independent TCNet node with its timecode monitor, joined to the network
// on one interface for a bounded time. Everything it learns is written as one
// JSON object per line (with "at", the wall-clock milliseconds of receipt) for
// the interop test to judge; it judges nothing itself.
//
//   node tcnet_receiver.mjs [--interface lo] [--seconds 5] [--out FILE]
import { appendFileSync } from 'node:fs';
import { createTCNetNode } from '@arcanewizards/tcnet';
import { createTCNetTimecodeMonitor } from '@arcanewizards/tcnet/monitor';

const options = { interface: 'lo', seconds: 5, out: null };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
  const key = args[i].replace(/^--/, '');
  if (!(key in options) || i + 1 >= args.length) {
    process.stderr.write(`usage: tcnet_receiver.mjs [--interface NAME] [--seconds N] [--out FILE]\n`);
    process.exit(2);
  }
  options[key] = key === 'seconds' ? Number(args[i + 1]) : args[i + 1];
}

const emit = (event, fields = {}) => {
  const line = `${JSON.stringify({ event, at: Date.now(), ...fields })}\n`;
  if (options.out) appendFileSync(options.out, line);
  else process.stdout.write(line);
};

// The library reports packets it cannot parse as warnings whose causes say why.
const describe = (error) => {
  if (!(error instanceof Error)) return String(error);
  return error.cause ? `${error.message}: ${describe(error.cause)}` : error.message;
};
const logger = {
  error: (e) => emit('error', { message: describe(e) }),
  warn: (e) => emit('warn', { message: describe(e) }),
  info: () => {},
  debug: () => {},
};

const node = createTCNetNode({
  logger,
  networkInterface: options.interface,
  nodeName: 'INTEROP',
  vendorName: 'Tindrel tests',
  appName: 'tcnet receiver',
  appVersion: '1.0.0',
});
const monitor = createTCNetTimecodeMonitor(node, logger);

const firstLayers = (layers, pick) => layers.slice(0, 2).map(pick);

node.on('ready', () => emit('ready'));
node.on('nodes-changed', (nodes) =>
  emit('nodes', {
    nodes: Object.values(nodes).map((n) => ({
      host: n.host,
      nodeId: n.nodeId,
      listenerPort: n.nodeListenerPort,
      name: n.nodeName,
    })),
  }),
);
node.on('node-status', ({ packet, port, node: from }) =>
  emit('status', {
    port,
    nodeId: from.nodeId,
    smpteMode: packet.smpteMode,
    layers: firstLayers(packet.layers, (l) => ({ state: l.status, trackId: l.trackId, name: l.name })),
  }),
);
node.on('time', ({ packet, node: from }) =>
  emit('time', {
    nodeId: from.nodeId,
    framerate: packet.generalSmpteFramerate,
    layers: firstLayers(packet.layers, (l) => ({
      state: l.state,
      currentMs: l.currentTimeMillis,
      totalMs: l.totalTimeMillis,
    })),
  }),
);
node.on('data', ({ packet, port, node: from }) => {
  if (packet.dataType !== 'METADATA') return;
  emit('metadata', {
    port,
    nodeId: from.nodeId,
    layer: packet.layer,
    title: packet.trackTitle,
    artist: packet.trackArtist,
    trackId: packet.trackId,
  });
});
monitor.on('timecode-changed', (t) =>
  emit('timecode', {
    layerId: t.layerId,
    layerName: t.layerName,
    state: t.playState.state,
    title: t.info?.title ?? null,
    artist: t.info?.artist ?? null,
    totalMs: t.totalTime?.timeMillis ?? null,
  }),
);

const finish = async (code) => {
  try {
    await Promise.race([node.destroy(), new Promise((resolve) => setTimeout(resolve, 500))]);
  } finally {
    emit('done');
    process.exit(code);
  }
};
process.on('SIGTERM', () => finish(0));
setTimeout(() => finish(0), Math.max(0, options.seconds) * 1000);
node.connect();
