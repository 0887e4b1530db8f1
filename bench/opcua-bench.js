"use strict";
// The OPC UA side of the benchmarks: a node-opcua client (or a bare node-opcua server) driven
// by one command per line on stdin, answering with lines "@@<word> ..." on stdout. Times are
// process.hrtime.bigint(), CLOCK_MONOTONIC in ns: the same clock as the benchmark program's.
//   connect <url>                      -> @@ok
//   watch <publishingMs> <nodeId>...   -> @@ok once monitored; then @@change <nodeId> <value> <ns> per change
//   write <nodeId> <Int32 value>       -> @@wrote <nodeId> <value> <ns when sent> <status>
//   fanout <publishingMs> <firstId> <count> -> @@ok once all are monitored (ns=1;i=firstId..)
//   count                              -> @@count <notifications so far> <ns>
//   serve <port> <firstId> <count> <periodMs> -> @@ok once listening: a bare server of
//                                         <count> Float variables ns=1;i=firstId.., all changed every period
//   quit
const readline = require("readline");
const {
  OPCUAClient, OPCUAServer, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, Variant,
  TimestampsToReturn, StatusCodes, OPCUACertificateManager, nodesets, ClientMonitoredItem,
} = require("node-opcua");
const fs = require("fs");
const os = require("os");
const path = require("path");

const now = () => process.hrtime.bigint().toString();
const out = (line) => process.stdout.write("@@" + line + "\n");
const pki = fs.mkdtempSync(path.join(os.tmpdir(), "opcua-bench-"));
process.on("exit", () => fs.rmSync(pki, { recursive: true, force: true }));

let client = null;
let session = null;
let notifications = 0;
let server = null;

async function connect(url) {
  const clientCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pki, "client"), automaticallyAcceptUnknownCertificate: true,
  });
  client = OPCUAClient.create({
    securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None, endpointMustExist: false,
    connectionStrategy: { maxRetry: 100, initialDelay: 200, maxDelay: 1000 }, clientCertificateManager,
    requestedSessionTimeout: 600000, defaultTransactionTimeout: 600000,
  });
  await client.connect(url);
  session = await client.createSession();
}

async function subscription(publishingMs) {
  return session.createSubscription2({
    requestedPublishingInterval: publishingMs, requestedLifetimeCount: 6000, requestedMaxKeepAliveCount: 100,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
}

async function watch(publishingMs, nodeIds) {
  const s = await subscription(publishingMs);
  for (const nodeId of nodeIds) {
    // Handler first: the first value can arrive with the create answer.
    const item = ClientMonitoredItem.create(s, { nodeId, attributeId: AttributeIds.Value },
      { samplingInterval: 0, discardOldest: false, queueSize: 100 }, TimestampsToReturn.Both);
    item.on("changed", (dv) => out(`change ${nodeId} ${JSON.stringify(dv.value.value)} ${now()}`));
    await new Promise((resolve, reject) => {
      item.once("initialized", resolve);
      item.once("err", (message) => reject(new Error(message)));
    });
  }
}

async function write(nodeId, value) {
  const sent = now();
  const status = await session.write({
    nodeId, attributeId: AttributeIds.Value,
    value: { value: new Variant({ dataType: DataType.Int32, value: Number(value) }) },
  });
  out(`wrote ${nodeId} ${value} ${sent} ${status.name}`);
}

// All items of one subscription, created in batches; notifications are counted from the raw
// publish answers so the counting costs next to nothing.
async function fanout(publishingMs, firstId, count) {
  const s = await subscription(publishingMs);
  s.on("raw_notification", (n) => {
    for (const data of n.notificationData || []) if (data.monitoredItems) notifications += data.monitoredItems.length;
  });
  const batch = 1000;
  for (let from = 0; from < count; from += batch) {
    const items = [];
    for (let i = from; i < Math.min(count, from + batch); i++) {
      items.push({
        itemToMonitor: { nodeId: `ns=1;i=${firstId + i}`, attributeId: AttributeIds.Value },
        monitoringMode: 2,
        requestedParameters: { clientHandle: i + 1, samplingInterval: 0, queueSize: 1, discardOldest: true },
      });
    }
    const r = await session.createMonitoredItems({
      subscriptionId: s.subscriptionId, timestampsToReturn: TimestampsToReturn.Both, itemsToCreate: items,
    });
    const bad = r.results.filter((x) => x.statusCode.isNotGood());
    if (bad.length) throw new Error(`${bad.length} items refused: ${bad[0].statusCode.name}`);
  }
}

async function serve(port, firstId, count, periodMs) {
  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pki, "server"), automaticallyAcceptUnknownCertificate: true,
  });
  server = new OPCUAServer({
    port, host: "127.0.0.1", nodeset_filename: [nodesets.standard], serverCertificateManager,
    securityModes: [MessageSecurityMode.None], securityPolicies: [SecurityPolicy.None], allowAnonymous: true,
    disableDiscovery: true, serverCapabilities: { minSupportedSampleRate: 0 },
  });
  await server.initialize();
  const ns = server.engine.addressSpace.getOwnNamespace();
  const folder = ns.addFolder(server.engine.addressSpace.rootFolder.objects, { browseName: "Bench", nodeId: "s=Bench" });
  const variables = [];
  for (let i = 0; i < count; i++) {
    const v = ns.addVariable({ componentOf: folder, browseName: `T${i}`, nodeId: `i=${firstId + i}`, dataType: "Float" });
    v.setValueFromSource(new Variant({ dataType: DataType.Float, value: 0 }), StatusCodes.Good);
    variables.push(v);
  }
  await server.start();
  let step = 0;
  setInterval(() => {
    step += 1;
    const when = new Date();
    for (const v of variables) v.setValueFromSource(new Variant({ dataType: DataType.Float, value: step * 0.5 }),
      StatusCodes.Good, when);
  }, periodMs);
}

const commands = {
  connect: (a) => connect(a[0]),
  watch: (a) => watch(Number(a[0]), a.slice(1)),
  write: (a) => write(a[0], a[1]),
  fanout: (a) => fanout(Number(a[0]), Number(a[1]), Number(a[2])),
  count: async () => { out(`count ${notifications} ${now()}`); return "quiet"; },
  serve: (a) => serve(Number(a[0]), Number(a[1]), Number(a[2]), Number(a[3])),
  quit: () => process.exit(0),
};

// Writes run without waiting for each other (their answers come as they are done); the
// other commands one after another.
let chain = Promise.resolve();
readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const [name, ...args] = line.trim().split(/\s+/);
  const command = commands[name];
  if (!command) { out(`error unknown command ${name}`); return; }
  const run = () => command(args).then((r) => { if (r !== "quiet" && name !== "write") out("ok"); },
    (e) => out(`error ${name}: ${String(e.message).replace(/\n/g, " ").slice(0, 300)}`));
  if (name === "write") run(); else chain = chain.then(run);
}).on("close", () => process.exit(0));
out("ready");
