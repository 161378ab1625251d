'use strict';
// Loaded by the quibex command into every Node program it starts (NODE_OPTIONS=--require …).
// Node's own http, https and fetch ignore HTTP_PROXY and HTTPS_PROXY; this sends their requests
// through the proxy those variables name. Quibex's certificate comes through NODE_EXTRA_CA_CERTS.
//
// It steps aside wherever the program has chosen for itself: a request with its own agent, a fetch
// with its own dispatcher, a global dispatcher the program sets, a host in NO_PROXY, and any request
// addressed to the proxy itself. It needs nothing outside Node.

const http = require('http');
const https = require('https');
const net = require('net');
const tls = require('tls');

function proxyFromEnvironment(names) {
    for (const name of names) {
        const value = process.env[name];
        if (!value) continue;
        try {
            const url = new URL(value.includes('://') ? value : 'http://' + value);
            if (url.protocol !== 'http:') continue;
            return {
                host: url.hostname.replace(/^\[|\]$/g, ''),
                port: Number(url.port) || 80,
                authorization: url.username
                    ? 'Basic ' + Buffer.from(decodeURIComponent(url.username) + ':' +
                                             decodeURIComponent(url.password)).toString('base64')
                    : undefined,
            };
        } catch {
            // An address that is not a URL routes nothing.
        }
    }
    return undefined;
}

const httpProxy = proxyFromEnvironment(['HTTP_PROXY', 'http_proxy']);
const httpsProxy = proxyFromEnvironment(['HTTPS_PROXY', 'https_proxy']) || httpProxy;
const noProxy = (process.env.NO_PROXY || process.env.no_proxy || '')
    .split(/[\s,]+/).filter(Boolean).map((entry) => entry.toLowerCase());

function bypassed(proxy, host, port) {
    if (!proxy || !host) return true;
    host = String(host).toLowerCase().replace(/^\[|\]$/g, '');
    if (host === proxy.host.toLowerCase() && Number(port) === proxy.port) return true;
    return noProxy.some((entry) => {
        if (entry === '*') return true;
        const [name, entryPort] = entry.split(/:(?=\d+$)/);
        if (entryPort && Number(entryPort) !== Number(port)) return false;
        const bare = name.replace(/^\*?\./, '');
        return host === bare || host.endsWith('.' + bare);
    });
}

// A socket to host:port through the proxy's CONNECT method; callback(error, socket).
function tunnel(proxy, host, port, callback) {
    let done = false;
    const finish = (error, socket) => {
        if (done) return;
        done = true;
        callback(error, socket);
    };
    const socket = net.connect(proxy.port, proxy.host);
    const authority = net.isIPv6(host) ? `[${host}]:${port}` : `${host}:${port}`;
    socket.once('connect', () => {
        socket.write(`CONNECT ${authority} HTTP/1.1\r\nHost: ${authority}\r\n` +
                     (proxy.authorization ? `Proxy-Authorization: ${proxy.authorization}\r\n` : '') + '\r\n');
    });
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) {
            if (head.length > 65536) fail(new Error('The proxy sent an oversized answer to CONNECT'));
            return;
        }
        socket.removeListener('data', onData);
        socket.removeListener('error', fail);
        const status = /^HTTP\/1\.[01] (\d{3})/.exec(head.subarray(0, end).toString('latin1'));
        if (!status || status[1] !== '200') {
            socket.destroy();
            finish(new Error(`The proxy at ${proxy.host}:${proxy.port} refused CONNECT ${authority}` +
                             (status ? ` (${status[1]})` : '')));
            return;
        }
        const rest = head.subarray(end + 4);
        if (rest.length > 0) socket.unshift(rest);
        finish(null, socket);
    };
    const fail = (error) => {
        socket.destroy();
        finish(error);
    };
    socket.on('data', onData);
    socket.once('error', fail);
}

// Plain http: the request goes to the proxy in absolute form, as curl sends it.
class ProxyHttpAgent extends http.Agent {
    addRequest(request, options) {
        const port = Number(options.port) || 80;
        const host = options.host || options.hostname || 'localhost';
        if (bypassed(httpProxy, host, port) || request.path.includes('://')) {
            return super.addRequest(request, options);
        }
        const authority = net.isIPv6(host) ? `[${host}]:${port}` : `${host}:${port}`;
        request.path = `http://${authority}${request.path}`;
        if (httpProxy.authorization && !request.getHeader('proxy-authorization')) {
            request.setHeader('Proxy-Authorization', httpProxy.authorization);
        }
        return super.addRequest(request, {...options, host: httpProxy.host, hostname: httpProxy.host,
                                          port: httpProxy.port});
    }
}

// https: a CONNECT tunnel, then TLS to the origin inside it.
class ProxyHttpsAgent extends https.Agent {
    createConnection(options, callback) {
        const port = Number(options.port) || 443;
        const host = options.host || options.hostname || 'localhost';
        if (bypassed(httpsProxy, host, port)) {
            return super.createConnection(options, callback);
        }
        tunnel(httpsProxy, host, port, (error, socket) => {
            if (error) return callback(error);
            const servername = options.servername || (net.isIP(host) ? undefined : host);
            callback(null, tls.connect({...options, host, port, socket, servername}));
        });
        return undefined;
    }
}

if (httpProxy) {
    http.globalAgent = new ProxyHttpAgent({keepAlive: http.globalAgent.keepAlive});
}
if (httpsProxy) {
    https.globalAgent = new ProxyHttpsAgent({keepAlive: https.globalAgent.keepAlive});
}

// fetch: Node's bundled undici takes its dispatcher from this global symbol. The first fetch loads
// undici (reading Headers does that without a request), whose default Agent then gets a sibling that
// connects through the proxy; a dispatcher the program installed itself is left alone.
const dispatcherKey = Symbol.for('undici.globalDispatcher.1');
const originalFetch = globalThis.fetch;
if (typeof originalFetch === 'function' && (httpProxy || httpsProxy)) {
    let installed = false;
    const install = () => {
        installed = true;
        void globalThis.Headers;
        const current = globalThis[dispatcherKey];
        if (!current || current.constructor.name !== 'Agent' || typeof current.constructor !== 'function') return;
        const Agent = current.constructor;
        globalThis[dispatcherKey] = new Agent({
            connect(options, callback) {
                const secure = options.protocol === 'https:';
                const port = Number(options.port) || (secure ? 443 : 80);
                const host = options.hostname || options.host;
                const proxy = secure ? httpsProxy : httpProxy;
                if (bypassed(proxy, host, port)) {
                    const socket = secure
                        ? tls.connect({host, port, servername: options.servername || (net.isIP(host) ? undefined : host),
                                       ALPNProtocols: ['http/1.1']})
                        : net.connect(port, host);
                    let settled = false;
                    socket.once(secure ? 'secureConnect' : 'connect', () => {
                        settled = true;
                        callback(null, socket);
                    });
                    socket.once('error', (error) => {
                        if (!settled) callback(error);
                    });
                    return;
                }
                tunnel(proxy, host, port, (error, raw) => {
                    if (error) return callback(error);
                    if (!secure) return callback(null, raw);
                    const socket = tls.connect({socket: raw, servername: options.servername || (net.isIP(host) ? undefined : host),
                                                ALPNProtocols: ['http/1.1']});
                    let settled = false;
                    socket.once('secureConnect', () => {
                        settled = true;
                        callback(null, socket);
                    });
                    socket.once('error', (failure) => {
                        if (!settled) callback(failure);
                    });
                });
            },
        });
    };
    globalThis.fetch = function fetch(input, init) {
        if (!installed) install();
        return originalFetch.call(this, input, init);
    };
}
