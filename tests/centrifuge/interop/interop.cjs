// The official real-time JavaScript client against quillfen-relay: connect with a real HTTP
// Authorization header, receive the server-side subscription's publications and connection
// messages, answer pings, and see the disconnect codes (reconnect and terminal).
// Usage: node interop.cjs <path to quillfen-relay>   (NODE_PATH points at the installed packages)
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { isDeepStrictEqual } = require('node:util');
const { Centrifuge } = require('centrifuge/build/protobuf');
const WebSocket = require('ws');

const relayPath = process.argv[2];
const deadline = setTimeout(() => fail('timed out'), 60000);
let relay;

function fail(message) {
    console.error('FAIL: ' + message);
    if (relay) relay.kill();
    process.exit(1);
}

function check(condition, message) {
    if (!condition) fail(message);
    console.log('ok - ' + message);
}

// Resolves with the first event of `name` that `accept` takes, or fails after `ms`.
function next(emitter, name, accept = () => true, ms = 15000) {
    return new Promise((resolve) => {
        const timer = setTimeout(() => fail('no ' + name + ' event in time'), ms);
        const listener = (ctx) => {
            if (!accept(ctx)) return;
            clearTimeout(timer);
            emitter.off(name, listener);
            resolve(ctx);
        };
        emitter.on(name, listener);
    });
}

let controlToken;

async function control(base, path, body) {
    const headers = { 'X-Control-Token': controlToken };
    const response = await fetch(base + path, body === undefined ? { headers } : {
        method: 'POST',
        headers: { ...headers, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
    });
    return response.json();
}

function startRelay() {
    return new Promise((resolve) => {
        relay = spawn(relayPath, ['--trial', '--test-control', '--ping-interval', '1'], { stdio: ['ignore', 'pipe', 'inherit'] });
        relay.on('exit', (code) => { if (code !== null && code !== 0) fail('relay exited with ' + code); });
        const urls = {};
        readline.createInterface({ input: relay.stdout }).on('line', (line) => {
            const [key, value] = line.split(' ');
            urls[key] = value;
            if (key === 'ready') resolve(urls);
        });
    });
}

// ws's WebSocket with the bearer token as a real header of the upgrade request; the client calls it
// with the URL and the subprotocol only.
function authorizedWebSocket(token) {
    return class extends WebSocket {
        constructor(url, protocols) {
            super(url, protocols, { headers: { Authorization: 'Bearer ' + token } });
        }
    };
}

function client(url, token) {
    return new Centrifuge(url, {
        websocket: authorizedWebSocket(token),
        name: 'interop',
        minReconnectDelay: 50,
        maxReconnectDelay: 200,
        maxServerPingDelay: 3000,
    });
}

async function main() {
    const urls = await startRelay();
    const base = urls['relay-url'];
    controlToken = urls['control-token'];
    const withoutToken = await fetch(base + '/control/connections');
    check(withoutToken.status === 403, 'the control interface refuses a request without its token');
    const { token } = await control(base, '/control/sessions', {});
    const linkage = await control(base, '/control/linkages', {
        token, team_id: 'T1', team_name: 'Team', slack_user_id: 'U1',
        channels: { C1: 'general' }, memberships: ['C1'],
    });
    const channel = linkage.channels[0];

    const centrifuge = client(urls['websocket-url'], token);
    const connected = next(centrifuge, 'connected');
    const subscribed = next(centrifuge, 'subscribed', (ctx) => ctx.channel === channel);
    centrifuge.connect();
    const connectedCtx = await connected;
    check(connectedCtx.client.length > 0, 'connected with a client id');
    await subscribed;
    check(true, 'server-side subscription to ' + channel);

    const payload = { type: 'message', provider: 'slack', text: 'hello from the relay',
        slack: { ts: '1.2', channel_id: 'C1', team_id: 'T1', user: 'U1' } };
    const publication = next(centrifuge, 'publication', (ctx) => ctx.channel === channel);
    await control(base, '/control/publish', { token, linkage_id: linkage.id, channel_id: 'C1', payload });
    const pub = await publication;
    check(isDeepStrictEqual(JSON.parse(Buffer.from(pub.data).toString('utf8')), payload),
        'publication carries the payload');

    const message = next(centrifuge, 'message');
    await control(base, '/control/publish', { token, payload: { type: 'event', event: 'session_removed' } });
    const messageCtx = await message;
    check(JSON.parse(Buffer.from(messageCtx.data).toString('utf8')).event === 'session_removed',
        'connection message arrives');

    // The relay pings every second and closes with 3012 when no pong comes.
    for (let i = 0; i < 50; i++) {
        const connections = await control(base, '/control/connections');
        if (connections.length === 1 && connections[0].pongs >= 2) break;
        await new Promise((r) => setTimeout(r, 200));
    }
    const connections = await control(base, '/control/connections');
    check(connections.length === 1 && connections[0].pongs >= 2, 'pings answered with pongs');
    check(connections[0].name === 'interop', 'connect carries the client name');

    const connecting = next(centrifuge, 'connecting', (ctx) => ctx.code === 3000);
    const reconnected = next(centrifuge, 'connected');
    await control(base, '/control/close', { token, code: 3000, reason: 'restarting' });
    const connectingCtx = await connecting;
    check(connectingCtx.reason === 'restarting', 'code 3000 reconnects');
    await reconnected;
    check(true, 'connected again after 3000');

    const disconnected = next(centrifuge, 'disconnected');
    await control(base, '/control/close', { token, code: 3507, reason: 'permission denied' });
    const disconnectedCtx = await disconnected;
    check(disconnectedCtx.code === 3507 && centrifuge.state === 'disconnected', 'code 3507 is terminal');

    const stranger = client(urls['websocket-url'], 'not-a-session');
    const refused = next(stranger, 'disconnected');
    stranger.connect();
    const refusedCtx = await refused;
    check(refusedCtx.code === 3500, 'an unknown session is refused with 3500');

    clearTimeout(deadline);
    relay.kill();
    console.log('all interop checks passed');
    process.exit(0);
}

main().catch((error) => fail(error.stack || String(error)));
