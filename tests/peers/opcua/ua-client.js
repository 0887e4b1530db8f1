"use strict";
// A scripted OPC UA client for tests and benchmarks: reads one command per line on stdin and
// answers one line on stdout, "@@ok ..." or "@@error ..." (other lines are the library's own
// chatter); "@@ready" when it has loaded. Commands:
//   connect {"url":..,"policy":"None|Basic256Sha256|..","mode":"None|Sign|SignAndEncrypt",
//            "user":"anonymous|username|certificate","name":..,"password":..,
//            "userCert":..,"userKey":..,"appCert":..,"appKey":..,"appUri":..,"pki":..}
//   browse <path of browse names separated by "/">     -> ok name,name,...
//   read <nodeId>                                       -> ok <DataType> <StatusName> <JSON value>
//   write <nodeId> <DataType> <JSON value>              -> ok <StatusName>
//         (<DataType>[] writes an array, <DataType>[RxC] a matrix)
//   writes [[<nodeId>,<DataType>,<value>],...]          -> ok <StatusName>,<StatusName>,...
//         (one Write call for them all)
//   hoard <count> <timeoutMs>  another connection opening up to count sessions that ask for
//                              that timeout and are never closed -> ok <opened> <longest revised
//                              timeout> <status of the refusal, or "none">
//   subscribe <nodeId>                                  -> ok (changes are collected from now)
//   changes <nodeId> <count> <timeoutMs>                -> ok <JSON values> once count arrived
//   last <nodeId> <JSON value> <timeoutMs>              -> ok <JSON values> once the last is that
//   history <nodeId> <startSec> <endSec>               -> ok <StatusName> <number of values>
//   endpoints <url>   GetEndpoints on a channel without security, as a client discovers before it
//                     connects -> ok <policy>/<mode>,... (policy by its short name)
//   servers <url>     FindServers on such a channel -> ok <application URI>,...
//   disconnect | quit
const readline = require("readline");
const fs = require("fs");
const path = require("path");
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, UserTokenType, AttributeIds, DataType, Variant,
  TimestampsToReturn, OPCUACertificateManager, StatusCodes, resolveNodeId, BrowseDirection, VariantArrayType,
  ClientMonitoredItem,
} = require("node-opcua");
const { readCertificate } = require("node-opcua-crypto");

let client = null;
let lastUrl = null;
let hoarder = null;
let session = null;
let subscription = null;
const changes = new Map();  // nodeId -> values seen
const waiters = [];

function out(line) { process.stdout.write("@@" + line.replace(/\n/g, " ") + "\n"); }

function toJson(value, dataType) {
  if (value instanceof Date) return JSON.stringify(Math.floor(value.getTime() / 1000));
  if (Array.isArray(value) && value.length === 2 && typeof value[0] === "number") {
    const big = (BigInt(value[0] >>> 0) << 32n) | BigInt(value[1] >>> 0);
    return (dataType === DataType.Int64 ? BigInt.asIntN(64, big) : big).toString();
  }
  if (value && typeof value === "object" && "text" in value) return JSON.stringify(value.text);
  return JSON.stringify(value === undefined ? null : value);
}

async function connect(o) {
  await disconnect();
  const pki = o.pki || fs.mkdtempSync(path.join(require("os").tmpdir(), "ua-client-"));
  const clientCertificateManager = new OPCUACertificateManager({
    rootFolder: pki, automaticallyAcceptUnknownCertificate: true,
  });
  const options = {
    securityMode: MessageSecurityMode[o.mode || "None"],
    securityPolicy: SecurityPolicy[o.policy || "None"],
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    clientCertificateManager,
    requestedSessionTimeout: 60000,
    // A live client keeps its session: an idle one would time out on a slow machine.
    keepSessionAlive: true,
  };
  if (o.appCert) {
    options.certificateFile = o.appCert;
    options.privateKeyFile = o.appKey;
  }
  if (o.appUri) options.applicationUri = o.appUri;
  const c = OPCUAClient.create(options);
  lastUrl = o.url;
  try {
    await c.connect(o.url);
    let identity = { type: UserTokenType.Anonymous };
    if (o.user === "username") identity = { type: UserTokenType.UserName, userName: o.name, password: o.password };
    if (o.user === "certificate") {
      identity = {
        type: UserTokenType.Certificate,
        certificateData: readCertificate(o.userCert),
        privateKey: fs.readFileSync(o.userKey, "utf8"),
      };
    }
    session = await c.createSession(identity);
    client = c;
  } catch (e) {
    try { await c.disconnect(); } catch (_e) { /* gone */ }
    throw e;
  }
}

// A channel without security and no session: what a client asks before it knows the server.
async function discover(url, ask) {
  const c = OPCUAClient.create({
    securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None, endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
  });
  await c.connect(url);
  try {
    return await ask(c);
  } finally {
    try { await c.disconnect(); } catch (_e) { /* gone */ }
  }
}

async function endpoints(url) {
  const list = await discover(url, (c) => c.getEndpoints());
  return list.map((e) => `${e.securityPolicyUri.split("#").pop()}/${MessageSecurityMode[e.securityMode]}`).join(",");
}

async function servers(url) {
  const list = await discover(url, (c) => c.findServers());
  return list.map((s) => s.applicationUri).join(",");
}

async function disconnect() {
  if (subscription) { try { await subscription.terminate(); } catch (_e) { /* gone */ } subscription = null; }
  if (session) { try { await session.close(); } catch (_e) { /* gone */ } session = null; }
  if (client) { try { await client.disconnect(); } catch (_e) { /* gone */ } client = null; }
  changes.clear();
}

async function browse(pathText) {
  let nodeId = resolveNodeId("ObjectsFolder");
  const names = pathText ? pathText.split("/") : [];
  for (const name of names) {
    const r = await session.browse({ nodeId, browseDirection: BrowseDirection.Forward, resultMask: 63 });
    const ref = r.references.find((x) => x.browseName.name === name);
    if (!ref) throw new Error(`no "${name}"`);
    nodeId = ref.nodeId;
  }
  const r = await session.browse({ nodeId, browseDirection: BrowseDirection.Forward, resultMask: 63 });
  return r.references.filter((x) => x.browseName.namespaceIndex !== 0)
    .map((x) => `${x.browseName.name}=${x.nodeId.toString()}`).join(",");
}

async function read(nodeId) {
  const [value, type, access] = await session.read([
    { nodeId, attributeId: AttributeIds.Value },
    { nodeId, attributeId: AttributeIds.DataType },
    { nodeId, attributeId: AttributeIds.AccessLevel },
  ]);
  const dataType = type.value.value ? DataType[type.value.value.value] : "?";
  return `${dataType} ${value.statusCode.name} ${toJson(value.value.value, value.value.dataType)} access=${access.value.value}`;
}

async function history(nodeId, start, end) {
  const result = await session.readHistoryValue(nodeId, new Date(start * 1000), new Date(end * 1000));
  const data = result.historyData && result.historyData.dataValues;
  return `${result.statusCode.name} ${data ? data.length : 0}`;
}

// The variant a client writes: <DataType> with a JSON value (<DataType>[] an array,
// <DataType>[RxC] a matrix).
function variantToWrite(typeText, value) {
  const [, dataTypeName, shape] = /^(\w+)(\[[\dx]*\])?$/.exec(typeText) || [];
  const dataType = DataType[dataTypeName];
  if (shape) {
    const dimensions = shape.slice(1, -1).split("x").filter((d) => d).map(Number);
    const matrix = dimensions.length > 1;
    return new Variant({
      dataType, value, dimensions: matrix ? dimensions : undefined,
      arrayType: matrix ? VariantArrayType.Matrix : VariantArrayType.Array,
    });
  }
  if (dataType === DataType.DateTime) value = new Date(value * 1000);
  if (dataType === DataType.Int64 || dataType === DataType.UInt64) {
    const big = BigInt.asUintN(64, BigInt(value));
    value = [Number(big >> 32n), Number(big & 0xffffffffn)];
  }
  if (dataType === DataType.LocalizedText) value = { text: value };
  return new Variant({ dataType, value });
}

async function write(nodeId, typeText, json) {
  const value = { value: variantToWrite(typeText, JSON.parse(json)) };
  return (await session.write({ nodeId, attributeId: AttributeIds.Value, value })).name;
}

// Several nodes in one Write call: [[nodeId, DataType, value], ...] -> each item's status.
async function writeMany(json) {
  const nodesToWrite = JSON.parse(json).map(([nodeId, typeText, value]) => ({
    nodeId, attributeId: AttributeIds.Value, value: { value: variantToWrite(typeText, value) },
  }));
  return (await session.write(nodesToWrite)).map((status) => status.name).join(",");
}

async function hoard(count, timeoutMs) {
  if (!hoarder) {
    // Its sessions stay alive while it lives, however long the hoarding takes.
    hoarder = OPCUAClient.create({
      endpointMustExist: false, requestedSessionTimeout: timeoutMs, keepSessionAlive: true,
      connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    });
    await hoarder.connect(lastUrl);
  }
  let opened = 0;
  let longest = 0;
  let refusal = "none";
  for (; opened < count; opened++) {
    try {
      const s = await hoarder.createSession();
      longest = Math.max(longest, s.timeout);
    } catch (e) {
      refusal = (/Bad\w+/.exec(e.message) || [e.message])[0];
      break;
    }
  }
  return `${opened} ${longest} ${refusal}`;
}

async function subscribe(nodeId) {
  if (!subscription) {
    subscription = await session.createSubscription2({
      requestedPublishingInterval: 50, requestedLifetimeCount: 1000, requestedMaxKeepAliveCount: 20,
      maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
    });
  }
  changes.set(nodeId, []);
  // The handler goes on before the item is created: the first value can arrive with the answer.
  const item = ClientMonitoredItem.create(subscription, { nodeId, attributeId: AttributeIds.Value },
    { samplingInterval: 0, discardOldest: false, queueSize: 1000 }, TimestampsToReturn.Both);
  item.on("changed", (dv) => {
    changes.get(nodeId).push(dv.statusCode.isGood() ? toJson(dv.value.value, dv.value.dataType) : dv.statusCode.name);
    for (const w of waiters.splice(0)) w();
  });
  await new Promise((resolve, reject) => {
    item.once("initialized", resolve);
    item.once("err", (message) => reject(new Error(message)));
  });
}

function waitChanges(nodeId, count, timeoutMs) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + timeoutMs;
    const check = () => {
      const seen = changes.get(nodeId) || [];
      if (seen.length >= count) return resolve(`[${seen.join(",")}]`);
      if (Date.now() > deadline) return reject(new Error(`only [${seen.join(",")}]`));
      waiters.push(check);
      setTimeout(() => { const i = waiters.indexOf(check); if (i >= 0) { waiters.splice(i, 1); check(); } }, 100);
    };
    check();
  });
}

// Waits until the last value seen of the node is json; all values seen.
function waitLast(nodeId, json, timeoutMs) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + timeoutMs;
    const check = () => {
      const seen = changes.get(nodeId) || [];
      if (seen.length > 0 && seen[seen.length - 1] === json) return resolve(`[${seen.join(",")}]`);
      if (Date.now() > deadline) return reject(new Error(`only [${seen.slice(-20).join(",")}]`));
      waiters.push(check);
      setTimeout(() => { const i = waiters.indexOf(check); if (i >= 0) { waiters.splice(i, 1); check(); } }, 100);
    };
    check();
  });
}

async function run(line) {
  const space = line.indexOf(" ");
  const cmd = space < 0 ? line : line.slice(0, space);
  const rest = space < 0 ? "" : line.slice(space + 1);
  const args = rest.split(" ");
  switch (cmd) {
    case "connect": await connect(JSON.parse(rest)); return "";
    case "endpoints": return endpoints(rest);
    case "servers": return servers(rest);
    case "browse": return browse(rest);
    case "read": return read(rest);
    case "write": return write(args[0], args[1], args.slice(2).join(" "));
    case "writes": return writeMany(rest);
    case "history": return history(args[0], Number(args[1]), Number(args[2]));
    case "hoard": return hoard(Number(args[0]), Number(args[1]));
    case "subscribe": await subscribe(rest); return "";
    case "changes": return waitChanges(args[0], Number(args[1]), Number(args[2]));
    case "last": return waitLast(args[0], args[1], Number(args[2]));
    case "disconnect": await disconnect(); return "";
    case "quit": await disconnect(); process.exit(0); return "";
    default: throw new Error(`unknown command ${cmd}`);
  }
}

let chain = Promise.resolve();
readline.createInterface({ input: process.stdin }).on("line", (line) => {
  chain = chain.then(() => run(line.trim())).then(
    (r) => out(r ? `ok ${r}` : "ok"),
    (e) => out(`error ${e && e.message ? e.message : e}`));
}).on("close", () => { chain.then(disconnect).then(() => process.exit(0)); });
out("ready");
