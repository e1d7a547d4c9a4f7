// Local https servers that stand in for hosts on the network: a self-signed certificate made
// for the test by openssl, every request and every connection kept in a log, and the
// Chromium switches that send the program's requests for those hosts here. Beside them, UDP
// listeners that stand in for a STUN server and count what reaches them.
import https from 'node:https';
import dgram from 'node:dgram';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** A key and a certificate for `names`, made in `dir`; the program is told to accept it. */
export async function makeCertificate(dir, names) {
  const key = join(dir, 'tls-key.pem');
  const cert = join(dir, 'tls-cert.pem');
  await run('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=${names[0]}`,
    '-addext', `subjectAltName=${names.map((n) => `DNS:${n}`).join(',')}`,
  ], { timeout: 20000 });
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

/**
 * An https server on 127.0.0.1 answering with `handler(req, res)` (or 404). `requests` holds
 * {method, host, path, origin} of each request, `connections` counts the TCP connections it
 * accepted, `plainAttempts` the connections that did not speak TLS.
 */
export async function startTlsServer(credentials, handler = null) {
  const server = https.createServer(credentials, (req, res) => {
    server.log.requests.push({ method: req.method, host: req.headers.host, path: req.url, origin: req.headers.origin ?? null });
    if (handler && handler(req, res) !== false) return;
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not here');
  });
  server.log = { requests: [], connections: 0, plainAttempts: 0, upgrades: 0 };
  server.on('connection', () => server.log.connections++);
  server.on('tlsClientError', () => server.log.plainAttempts++);
  server.on('upgrade', (req, socket) => {
    server.log.upgrades++;
    server.log.requests.push({ method: 'UPGRADE', host: req.headers.host, path: req.url, origin: req.headers.origin ?? null });
    socket.destroy();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  server.port = server.address().port;
  server.stop = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return server;
}

/** QTWEBENGINE_CHROMIUM_FLAGS that send each host of `map` ({host: port}) to 127.0.0.1. */
export function hostMappingFlags(map) {
  const rules = Object.entries(map)
    .map(([host, port]) => (port === null ? `MAP ${host} ~NOTFOUND` : `MAP ${host} 127.0.0.1:${port}`))
    .join(', ');
  return `--host-resolver-rules="${rules}" --ignore-certificate-errors`;
}

/** A UDP socket on `address` that counts the datagrams it gets in `log.datagrams`. */
export async function startUdpListener(address) {
  const socket = dgram.createSocket(address.includes(':') ? 'udp6' : 'udp4');
  socket.log = { datagrams: 0, from: [] };
  socket.on('message', (message, peer) => {
    socket.log.datagrams++;
    if (socket.log.from.length < 10) socket.log.from.push(`${peer.address}:${peer.port}`);
  });
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, address, resolve);
  });
  socket.port = socket.address().port;
  socket.stop = () => new Promise((resolve) => socket.close(() => resolve()));
  return socket;
}
