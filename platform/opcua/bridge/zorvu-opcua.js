"use strict";
// The program's OPC UA library process: talks to the program over the socket on fd 3
// and ends when the program closes it.
const net = require("net");
const { ToBridge, FromBridge, Writer, FrameSplitter } = require("./protocol");

const channel = new net.Socket({ fd: 3, readable: true, writable: true });

const bridge = {
  send(frame) { channel.write(frame); },
  log(source, text) {
    const w = new Writer();
    w.str(source).str(text);
    channel.write(w.frame(FromBridge.Log, 0));
  },
  reply(requestId, status, text) {
    const w = new Writer();
    w.u32(status).str(text || "");
    channel.write(w.frame(FromBridge.Reply, requestId));
  },
};

// node-opcua warns at load that PKCS#1 v1.5 decryption is off in this Node.js; it stays off
// (the old Basic128Rsa15 policy is then unusable), so the advice to turn it back on is dropped.
for (const name of ["log", "warn"]) {
  const original = console[name];
  console[name] = (...args) => {
    if (!/NODE-OPCUA-W27|security-revert/.test(args.join(" "))) original(...args);
  };
}

let server;
let client;
try {
  const { ServerHalf, ZorvuCertificateManager } = require("./server");
  const { ClientHalf } = require("./client");
  server = new ServerHalf(bridge);
  client = new ClientHalf(bridge, ZorvuCertificateManager);
} catch (e) {
  process.stderr.write(`cannot load node-opcua: ${e.message}\n`);
  process.exit(3);
}

// Messages take effect one after another, in the order they came (a start in progress
// holds the updates behind it); a request is answered when its work is done.
let queue = Promise.resolve();
function serial(type, requestId, work) {
  queue = queue.then(work).then(
    () => { if (requestId) bridge.reply(requestId, 0, ""); },
    (e) => {
      const text = e && e.message ? e.message : String(e);
      if (requestId) bridge.reply(requestId, 1, text); else bridge.log("SRVEVENTS", `Bad message ${type}: ${text}`);
    });
}

// The client half keeps its own order; a browse runs beside it and answers by itself.
let clientQueue = Promise.resolve();
function clientSerial(type, requestId, work) {
  clientQueue = clientQueue.then(work).then(
    () => { if (requestId) bridge.reply(requestId, 0, ""); },
    (e) => {
      const text = e && e.message ? e.message : String(e);
      if (requestId) bridge.reply(requestId, 1, text); else bridge.log("CLEVENTS", `Bad message ${type}: ${text}`);
    });
}

function onFrame(type, requestId, r) {
  switch (type) {
    case ToBridge.Init: serial(type, requestId, () => server.init(r)); break;
    case ToBridge.AddTags: serial(type, requestId, () => server.addTags(r)); break;
    case ToBridge.Start: serial(type, requestId, () => server.start()); break;
    case ToBridge.Updates: serial(type, requestId, () => server.updates(r)); break;
    case ToBridge.Stop: serial(type, requestId, () => server.stop()); break;
    case ToBridge.WriteResult: server.onWriteResult(requestId, r); break;
    case ToBridge.AddClient: clientSerial(type, requestId, () => client.addClient(r)); break;
    case ToBridge.AddClientItem: clientSerial(type, requestId, () => client.addItem(r)); break;
    case ToBridge.StartClients: clientSerial(type, requestId, () => { client.setup(r); client.startClients(); }); break;
    case ToBridge.StopClients: clientSerial(type, requestId, () => client.stopClients()); break;
    case ToBridge.WriteValuesToServer: client.write(requestId, r); break;
    case ToBridge.Browse: client.setup(r); client.browse(requestId, r); break;
    case ToBridge.CancelBrowse: client.cancelBrowse(r); break;
    case ToBridge.UntrustedCertificateAnswer: clientSerial(type, requestId, () => client.trustCertificate(r)); break;
    default: if (requestId) bridge.reply(requestId, 2, `unsupported message ${type}`);
  }
}

const splitter = new FrameSplitter((type, requestId, r) => {
  try {
    onFrame(type, requestId, r);
  } catch (e) {
    bridge.log("SRVEVENTS", `Bad message ${type}: ${e.message}`);
    if (requestId) bridge.reply(requestId, 1, e.message);
  }
});

channel.on("data", (chunk) => {
  try {
    splitter.push(chunk);
  } catch (e) {
    process.stderr.write(`broken frame from the program: ${e.message}\n`);
    process.exit(4);
  }
});
channel.on("end", () => process.exit(0));
channel.on("error", () => process.exit(0));

channel.write(new Writer().frame(FromBridge.Ready, 0));
