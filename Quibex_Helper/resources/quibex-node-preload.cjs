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

// A host as it is compared: lower case, an IPv6 address without brackets and in its shortest form
// (so 0:0:0:0:0:0:0:1, ::1 and [::1] are one host).
function hostKey(host) {
    let key = String(host).toLowerCase();
    if (key.startsWith('[') && key.endsWith(']')) key = key.slice(1, -1);
    if (net.isIPv6(key)) {
        try {
            key = new URL(`http://[${key}]/`).hostname.slice(1, -1);
        } catch {
            // A zone or another form URL does not take is compared as written.
        }
    }
    return key;
}

// One NO_PROXY entry as curl reads it: a host, a domain (a leading "." or "*." is dropped), an IPv6
// address with or without brackets, each optionally with a port (an IPv6 address only in brackets),
// or an address block in CIDR notation (10.0.0.0/8, fd00::/8).
function noProxyEntry(entry) {
    if (entry === '*') return {any: true};
    let match = /^\[?([0-9a-f:.]+)\]?\/(\d{1,3})$/i.exec(entry);
    if (match && net.isIP(match[1]) !== 0) {
        const type = net.isIP(match[1]) === 4 ? 'ipv4' : 'ipv6';
        const prefix = Number(match[2]);
        if (prefix > (type === 'ipv4' ? 32 : 128)) return {never: true};
        const block = new net.BlockList();
        block.addSubnet(hostKey(match[1]), prefix, type);
        return {block};
    }
    match = /^\[([^\]]+)\](?::(\d+))?$/.exec(entry);
    if (match) return {host: hostKey(match[1]), port: match[2]};
    if (net.isIPv6(entry)) return {host: hostKey(entry)};
    match = /^([^:]*):(\d+)$/.exec(entry);
    const name = match ? match[1] : entry;
    return {host: hostKey(name.replace(/^\*?\./, '')), port: match ? match[2] : undefined};
}

const noProxy = (process.env.NO_PROXY || process.env.no_proxy || '')
    .split(/[\s,]+/).filter(Boolean).map(noProxyEntry);

// An address is named only by itself or a block holding it; a name also by a domain it is in, on a
// label boundary (".example.com" names api.example.com, not badexample.com).
function named(entry, host) {
    const version = net.isIP(host);
    if (entry.block) return version !== 0 && entry.block.check(host, version === 4 ? 'ipv4' : 'ipv6');
    if (version !== 0) return host === entry.host;
    return host === entry.host || host.endsWith('.' + entry.host);
}

function bypassed(proxy, host, port) {
    if (!proxy || !host) return true;
    host = hostKey(host);
    if (host === hostKey(proxy.host) && Number(port) === proxy.port) return true;
    return noProxy.some((entry) => {
        if (entry.any) return true;
        if (entry.never) return false;
        if (entry.port && Number(entry.port) !== Number(port)) return false;
        return named(entry, host);
    });
}

// host:port as a request line or a Host header writes it.
function authorityOf(host, port) {
    const bare = String(host).replace(/^\[|\]$/g, '');
    return net.isIPv6(bare) ? `[${bare}]:${port}` : `${bare}:${port}`;
}

// What TLS checks the certificate against: the request's host, also when it is an address. SNI only
// carries names, so an address goes without one.
function tlsNames(host, servername) {
    const bare = String(host).replace(/^\[|\]$/g, '');
    return {host: bare, servername: servername || (net.isIP(bare) ? undefined : bare)};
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
    const authority = authorityOf(host, port);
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

// A request line already in absolute form ("GET http://host/path") is one the program sends to a proxy
// of its own; a path, whatever its query holds, is not.
const absoluteForm = /^[a-z][a-z0-9+.-]*:\/\//i;

// Plain http: the request goes to the proxy in absolute form, as curl sends it.
class ProxyHttpAgent extends http.Agent {
    addRequest(request, options) {
        const port = Number(options.port) || 80;
        const host = options.host || options.hostname || 'localhost';
        if (bypassed(httpProxy, host, port) || absoluteForm.test(request.path)) {
            return super.addRequest(request, options);
        }
        request.path = `http://${authorityOf(host, port)}${request.path}`;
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
            callback(null, tls.connect({...options, port, socket, ...tlsNames(host, options.servername)}));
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

// Calls back once `socket` is connected (and through TLS, when secure), or with its first error.
function whenConnected(socket, secure, callback) {
    let settled = false;
    socket.once(secure ? 'secureConnect' : 'connect', () => {
        settled = true;
        callback(null, socket);
    });
    socket.once('error', (error) => {
        if (!settled) callback(error);
    });
}

// fetch's connections: https (and upgrades) through a CONNECT tunnel; a host the proxy skips, and
// the proxy itself, directly.
function connectForFetch(options, callback) {
    const secure = options.protocol === 'https:';
    const port = Number(options.port) || (secure ? 443 : 80);
    const host = options.hostname || options.host;
    const proxy = secure ? httpsProxy : httpProxy;
    const names = tlsNames(host, options.servername);
    if (bypassed(proxy, host, port)) {
        const socket = secure ? tls.connect({port, ...names, ALPNProtocols: ['http/1.1']})
                              : net.connect(port, names.host);
        whenConnected(socket, secure, callback);
        return;
    }
    tunnel(proxy, host, port, (error, raw) => {
        if (error) return callback(error);
        if (!secure) return callback(null, raw);
        whenConnected(tls.connect({socket: raw, ...names, ALPNProtocols: ['http/1.1']}), true, callback);
    });
}

// The request's headers with `extra` added where the program set no such header; undici takes them as
// an object, a flat [name, value, …] list or a list of pairs.
function withHeaders(headers, extra) {
    const additions = Object.entries(extra).filter(([, value]) => value !== undefined);
    if (Array.isArray(headers)) {
        const pairs = Array.isArray(headers[0]) ? headers.map(([name, value]) => [name, value])
                                                : headers.flatMap((item, index) => index % 2 ? [] : [[item, headers[index + 1]]]);
        const names = new Set(pairs.map(([name]) => String(name).toLowerCase()));
        const added = additions.filter(([name]) => !names.has(name));
        return Array.isArray(headers[0]) ? [...pairs, ...added] : [...headers, ...added.flat()];
    }
    const result = {...(headers || {})};
    const names = new Set(Object.keys(result).map((name) => name.toLowerCase()));
    for (const [name, value] of additions) {
        if (!names.has(name)) result[name] = value;
    }
    return result;
}

// A plain-http fetch request rewritten for the proxy: sent to it in absolute form with the origin's
// Host header; nothing when it goes directly (or is an upgrade, which tunnels).
function throughProxyInAbsoluteForm(options) {
    if (!httpProxy || options.upgrade) return undefined;
    let origin;
    try {
        origin = new URL(String(options.origin));
    } catch {
        return undefined;
    }
    if (origin.protocol !== 'http:' || bypassed(httpProxy, origin.hostname, Number(origin.port) || 80)) {
        return undefined;
    }
    return {
        ...options,
        origin: `http://${authorityOf(httpProxy.host, httpProxy.port)}`,
        path: origin.origin + (options.path || '/'),
        headers: withHeaders(options.headers, {host: origin.host, 'proxy-authorization': httpProxy.authorization}),
    };
}

// fetch: Node's bundled undici takes its dispatcher from this global symbol. Reading Headers loads
// undici, which installs its default Agent there unless a dispatcher is already set; only that
// default, found now, is replaced. A dispatcher set before (by another preload) or later (by the
// program, with its own pins, certificates and timeouts) is the program's, and stays.
const dispatcherKey = Symbol.for('undici.globalDispatcher.1');
if (typeof globalThis.fetch === 'function' && (httpProxy || httpsProxy) && globalThis[dispatcherKey] === undefined) {
    void globalThis.Headers;
    const nodeDefault = globalThis[dispatcherKey];
    const Agent = nodeDefault && nodeDefault.constructor;
    if (typeof Agent === 'function' && Agent.name === 'Agent') {
        class ProxyFetchAgent extends Agent {
            dispatch(options, handler) {
                return super.dispatch(throughProxyInAbsoluteForm(options) || options, handler);
            }
        }
        globalThis[dispatcherKey] = new ProxyFetchAgent({connect: connectForFetch});
    }
}
