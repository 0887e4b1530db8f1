"use strict";
// The client half: connections to outside OPC UA servers (one subscription each, with the
// monitored items of their tags), writes, status checks, reconnects, and the browse of a
// server's address space into the XML the program reads.
const fs = require("fs");
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, UserTokenType, AttributeIds, TimestampsToReturn,
  DataChangeFilter, NodeClass, BrowseDirection, DataType, Variant, VariantArrayType, makeNodeId, resolveNodeId,
  NodeIdType, ClientMonitoredItemGroup,
} = require("node-opcua");
const {
  readCertificate, readPrivateKey, keyOperationsFromPrivateKey, makeSHA1Thumbprint, exploreCertificate,
} = require("node-opcua-crypto");
const { FromBridge, Writer } = require("./protocol");
const { dataTypeOf, readValue, writeValue } = require("./values");

const LOG = "CLEVENTS";
const BAD_NOT_CONNECTED = 0x808a0000;
const BAD_NODE_ID_UNKNOWN = 0x80340000;
const MIN_PERIOD_MS = 100;

const Policies = [
  [0x01, SecurityPolicy.None],
  [0x02, SecurityPolicy.Basic128Rsa15],
  [0x04, SecurityPolicy.Basic256],
  [0x08, SecurityPolicy.Basic256Sha256],
  [0x10, SecurityPolicy.Aes128_Sha256_RsaOaep],
  [0x20, SecurityPolicy.Aes256_Sha256_RsaPss],
];
// Strongest first, for a mask of several policies.
const Preference = [0x20, 0x10, 0x08, 0x04, 0x02, 0x01];
const Modes = [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt];

// OPC UA built-in data types (ns=0 numeric ids) -> library type codes.
const TypeCodeOfDataTypeId = new Map([
  [1, 0], [2, 1], [3, 2], [4, 3], [5, 4], [6, 5], [7, 6], [8, 7], [9, 8], [10, 9], [11, 10], [12, 11],
  [13, 12], [294, 12], [21, 20],
]);
const TypeCodeOfVariant = new Map([
  [DataType.Boolean, 0], [DataType.SByte, 1], [DataType.Byte, 2], [DataType.Int16, 3], [DataType.UInt16, 4],
  [DataType.Int32, 5], [DataType.UInt32, 6], [DataType.Int64, 7], [DataType.UInt64, 8], [DataType.Float, 9],
  [DataType.Double, 10], [DataType.String, 11], [DataType.DateTime, 12], [DataType.LocalizedText, 20],
]);

class Refused extends Error {}
class Untrusted extends Error {
  constructor(message, certificate) { super(message); this.certificate = certificate; }
}

function messageOf(e) { return (e && e.message ? e.message : String(e)).replace(/\s+/g, " ").trim(); }

function readParams(r) {
  const p = {};
  p.url = r.str();
  p.session = r.str();
  p.user = r.str();
  p.password = r.str();
  p.certificate = r.str();
  p.privateKey = r.str();
  p.name = r.str();
  p.reinit = Math.max(MIN_PERIOD_MS, r.u32());
  p.timeout = Math.max(MIN_PERIOD_MS, r.u32());
  p.sessionTimeout = r.u32();
  p.check = r.u32();
  p.policyMask = r.u32();
  p.maxMonItems = Math.max(1, r.u32());
  p.maxReadItems = Math.max(1, r.u32());
  p.token = r.u8();
  p.mode = r.u8();
  return p;
}

function escapeXml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" }[c]))
    // Characters XML 1.0 cannot hold at all.
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, "");
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// The first values can come in the same read as the CreateMonitoredItems answer, before an
// awaited monitorItems() resumes; so the change handler goes on before the items are created.
function monitorGroup(subscription, toMonitor, parameters, onChanged) {
  return new Promise((resolve, reject) => {
    const group = ClientMonitoredItemGroup.create(subscription, toMonitor, parameters, TimestampsToReturn.Both);
    group.on("changed", (_monitored, dataValue, index) => onChanged(index, dataValue));
    group.once("initialized", () => resolve(group));
    group.once("err", (message) => reject(new Error(message)));
  });
}

function certificateName(der) {
  try {
    const info = exploreCertificate(der);
    const subject = info.tbsCertificate.subject;
    return subject.commonName || subject.organizationName || makeSHA1Thumbprint(der).toString("hex");
  } catch (_e) {
    return makeSHA1Thumbprint(der).toString("hex");
  }
}

// What every connection and browse shares: the program's application certificate and the
// PKI stores.
class ClientHalf {
  constructor(bridge, certificateManagerClass) {
    this.bridge = bridge;
    this.CertificateManager = certificateManagerClass;
    this.settings = null;
    this.clients = new Map();   // handle (BigInt text) -> Connection
    this.started = false;
    this.browses = new Map();   // browse handle -> { cancelled, client }
    this.pendingCerts = new Map();  // thumbprint -> certificate met by a browse
    this.manager = null;
  }

  log(text) { this.bridge.log(LOG, text); }

  // PKI folder, application URI, certificate and key files of the program.
  setup(r) {
    this.settings = { pki: r.str(), applicationUri: r.str(), certificateFile: r.str(), privateKeyFile: r.str() };
  }

  async certificateManager() {
    if (!this.manager) {
      const manager = new this.CertificateManager({ rootFolder: this.settings.pki, automaticallyAcceptUnknownCertificate: false });
      await manager.initialize();
      fs.mkdirSync(manager.rejectedFolder, { recursive: true });
      manager.lastSignature = manager.storesSignature();
      this.manager = manager;
    }
    return this.manager;
  }

  addClient(r) {
    const handle = r.u64().toString();
    const p = readParams(r);
    const old = this.clients.get(handle);
    if (old) old.stop();
    this.clients.set(handle, new Connection(this, handle, p));
  }

  addItem(r) {
    const client = this.clients.get(r.u64().toString());
    const item = {};
    item.handle = r.u64();
    item.deadband = r.f64();
    item.identType = r.u8();
    item.identText = r.str();
    item.identNumber = r.i32();
    item.sampling = r.u32();
    item.namespace = r.u16();
    item.queueSize = r.u16();
    item.deadbandType = r.u8();
    item.trigger = r.u8();
    item.discardOldest = r.u8() !== 0;
    item.filter = r.u8() !== 0;
    if (!client) return;
    client.items.set(item.handle.toString(), item);
  }

  startClients() {
    this.started = true;
    for (const c of this.clients.values()) c.start();
  }

  async stopClients() {
    this.started = false;
    const all = [...this.clients.values()];
    this.clients.clear();
    await Promise.all(all.map((c) => c.stop()));
  }

  write(requestId, r) {
    const handle = r.u64().toString();
    const operation = r.u64();
    const n = r.u32();
    const values = [];
    for (let i = 0; i < n; i++) {
      const item = r.u64().toString();
      const code = r.u32();
      values.push({ item, code, value: readValue(r, code) });
    }
    const client = this.clients.get(handle);
    if (!client) {
      this.writeComplete(handle, operation, values.map(() => BAD_NOT_CONNECTED));
      return;
    }
    client.write(operation, values);
  }

  writeComplete(handle, operation, statuses) {
    const w = new Writer();
    w.u64(BigInt(handle)).u64(operation).u32(statuses.length);
    for (const s of statuses) w.u32(s);
    this.bridge.send(w.frame(FromBridge.ClientWriteComplete, 0));
  }

  connectedState(handle, connected) {
    const w = new Writer();
    w.u64(BigInt(handle)).u8(connected ? 1 : 0);
    this.bridge.send(w.frame(FromBridge.ClientConnectedState, 0));
  }

  sendUpdates(entries) {
    const w = new Writer();
    w.u32(entries.length);
    for (const e of entries) {
      w.u64(e.handle).u32(e.code).u32(e.status).i64(e.time);
      // A value that does not fit goes as none, never as a half-written entry.
      const vw = new Writer();
      if (e.value !== undefined && writeValue(vw, e.code, e.value)) w.push(Buffer.concat(vw.parts)); else w.u8(0);
    }
    this.bridge.send(w.frame(FromBridge.ClientTagUpdate, 0));
  }

  // A synchronous browse of the program: the XML text, or an error (status 1), a cancel
  // (status 3) or an untrusted server certificate (status 4, "name\nthumbprint").
  async browse(requestId, r) {
    const p = readParams(r);
    let start = null;
    if (r.u8()) {
      const ns = r.u16();
      const idType = r.u32();
      const numeric = r.u32();
      const text = r.str();
      start = idType === 0 ? makeNodeId(numeric, ns) : makeNodeId(text, ns);
    }
    const handle = r.u64().toString();
    const oneLevel = r.u8() !== 0;
    const state = { cancelled: false, client: null };
    this.browses.set(handle, state);
    try {
      const xml = await new Browse(this, p, state).run(start, oneLevel);
      if (state.cancelled) return this.bridge.reply(requestId, 3, "cancelled");
      this.bridge.reply(requestId, 0, xml);
    } catch (e) {
      if (state.cancelled) return this.bridge.reply(requestId, 3, "cancelled");
      if (e instanceof Untrusted) {
        const thumbprint = makeSHA1Thumbprint(e.certificate).toString("hex");
        this.pendingCerts.set(thumbprint, e.certificate);
        return this.bridge.reply(requestId, 4, `${certificateName(e.certificate)}\n${thumbprint}`);
      }
      this.bridge.reply(requestId, 1, messageOf(e));
    } finally {
      this.browses.delete(handle);
    }
  }

  cancelBrowse(r) {
    const state = this.browses.get(r.u64().toString());
    if (!state) return;
    state.cancelled = true;
    if (state.client) state.client.disconnect().catch(() => {});
  }

  // The program's user trusted a certificate a browse met.
  async trustCertificate(r) {
    const thumbprint = r.str();
    const der = this.pendingCerts.get(thumbprint);
    this.pendingCerts.delete(thumbprint);
    if (!der) throw new Error("no such certificate");
    const manager = await this.certificateManager();
    await manager.trustCertificate(der);
    manager.lastSignature = manager.storesSignature();
  }

  // A session to the server of p: discovery first (the endpoint, its certificate and its
  // token policies), then the secure channel and the session.
  async open(p, onClient) {
    if (p.policyMask === 0x02) {
      throw new Refused("Basic128Rsa15 is not available: PKCS#1 v1.5 decryption is off in this Node.js");
    }
    const mode = Modes[p.mode];
    if (mode === undefined) throw new Refused(`unknown security mode ${p.mode}`);
    const manager = await this.certificateManager();
    const s = this.settings;
    const common = {
      applicationName: "Zorvu",
      clientName: p.session || p.name,
      applicationUri: s.applicationUri,
      endpointMustExist: false,
      connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
      clientCertificateManager: manager,
      certificateFile: s.certificateFile,
      privateKeyFile: s.privateKeyFile,
      requestedSessionTimeout: p.sessionTimeout || 60000,
      transportTimeout: p.timeout,
      keepSessionAlive: true,
    };
    const discovery = OPCUAClient.create(common);
    onClient(discovery);
    let endpoints;
    try {
      await withTimeout(discovery.connect(p.url), p.timeout, "connect");
      endpoints = await withTimeout(discovery.getEndpoints(), p.timeout, "GetEndpoints");
    } finally {
      await discovery.disconnect().catch(() => {});
    }
    const endpoint = this.chooseEndpoint(endpoints, p.policyMask & 0x3f, mode);
    if (!endpoint) {
      throw new Refused(`the server offers no endpoint of the policy mask ${p.policyMask} in mode ${MessageSecurityMode[mode]}`);
    }
    if (endpoint.securityPolicyUri === SecurityPolicy.Basic128Rsa15) {
      throw new Refused("Basic128Rsa15 is not available: PKCS#1 v1.5 decryption is off in this Node.js");
    }
    const identity = this.identityFor(p, endpoint);
    if (mode !== MessageSecurityMode.None && endpoint.serverCertificate) {
      const status = await manager.checkCertificate(endpoint.serverCertificate);
      if (!status.isGood()) {
        throw new Untrusted(`the server certificate "${certificateName(endpoint.serverCertificate)}" is not trusted ` +
          `(${status.name}); it is kept in untrusted/certs`, endpoint.serverCertificate);
      }
    }
    const client = OPCUAClient.create({ ...common, securityMode: mode, securityPolicy: endpoint.securityPolicyUri });
    onClient(client);
    try {
      await withTimeout(client.connect(p.url), p.timeout, "connect");
      const session = await withTimeout(client.createSession(identity), p.timeout, "CreateSession");
      return { client, session };
    } catch (e) {
      await client.disconnect().catch(() => {});
      throw e;
    }
  }

  chooseEndpoint(endpoints, mask, mode) {
    for (const bit of Preference) {
      if (!(mask & bit)) continue;
      const policy = Policies.find(([b]) => b === bit)[1];
      const found = endpoints.find((e) => e.securityPolicyUri === policy && e.securityMode === mode);
      if (found) return found;
    }
    return null;
  }

  identityFor(p, endpoint) {
    const tokens = endpoint.userIdentityTokens || [];
    switch (p.token) {
      case 0: return { type: UserTokenType.Anonymous };
      case 1: {
        const token = tokens.find((t) => t.tokenType === UserTokenType.UserName);
        if (!token) throw new Refused("the endpoint takes no user-name login");
        const policy = token.securityPolicyUri || endpoint.securityPolicyUri;
        if (!policy || policy === SecurityPolicy.None) {
          throw new Refused("user-name login refused: the server's token policy would carry the password unencrypted");
        }
        return { type: UserTokenType.UserName, userName: p.user, password: p.password };
      }
      case 2: {
        if (!p.certificate || !p.privateKey) throw new Refused("certificate login without a certificate or key file");
        return {
          type: UserTokenType.Certificate,
          certificateData: readCertificate(p.certificate),
          keyOperations: keyOperationsFromPrivateKey(readPrivateKey(p.privateKey)),
        };
      }
      case 3: throw new Refused("issued-token login is not supported");
      default: throw new Refused(`unknown user token kind ${p.token}`);
    }
  }
}

// One connection of the program: its items, its session and subscription while connected.
class Connection {
  constructor(half, handle, p) {
    this.half = half;
    this.handle = handle;
    this.p = p;
    this.items = new Map();  // item handle text -> item
    this.stopped = true;
    this.connected = false;
    this.busy = false;
    this.client = null;
    this.session = null;
    this.subscription = null;
    this.retryTimer = null;
    this.checkTimer = null;
    this.updates = [];
    this.generation = 0;
  }

  log(text) { this.half.log(`${this.p.name}: ${text}`); }

  start() {
    if (!this.stopped) return;
    this.stopped = false;
    this.attempt();
  }

  async stop() {
    this.stopped = true;
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
    await this.teardown();
  }

  schedule() {
    if (this.stopped || this.retryTimer) return;
    this.retryTimer = setTimeout(() => { this.retryTimer = null; this.attempt(); }, this.p.reinit);
  }

  async attempt() {
    if (this.stopped || this.busy || this.connected) return;
    this.busy = true;
    const generation = ++this.generation;
    try {
      const { client, session } = await this.half.open(this.p, (c) => { this.client = c; });
      if (this.stopped || generation !== this.generation) {
        await client.disconnect().catch(() => {});
        return;
      }
      this.client = client;
      this.session = session;
      client.on("connection_lost", () => this.lost("the connection was lost"));
      session.on("session_closed", () => this.lost("the session was closed"));
      session.on("keepalive_failure", () => this.lost("the server stopped answering"));
      await this.subscribe(session);
      if (this.stopped || generation !== this.generation) return;
      this.setConnected(true);
      this.log(`connected to ${this.p.url}`);
      if (this.p.check > 0) {
        this.checkTimer = setInterval(() => this.check(), Math.max(MIN_PERIOD_MS, this.p.check));
      }
    } catch (e) {
      this.log(`cannot connect to ${this.p.url}: ${messageOf(e)}`);
      await this.teardown();
      this.schedule();
    } finally {
      this.busy = false;
    }
  }

  setConnected(value) {
    if (this.connected === value) return;
    this.connected = value;
    this.half.connectedState(this.handle, value);
  }

  async lost(reason) {
    if (!this.connected || this.stopped) return;
    this.log(`${reason}; reconnecting every ${this.p.reinit} ms`);
    this.generation++;
    await this.teardown();
    this.schedule();
  }

  async teardown() {
    clearInterval(this.checkTimer);
    this.checkTimer = null;
    this.setConnected(false);
    const client = this.client;
    const session = this.session;
    this.client = null;
    this.session = null;
    this.subscription = null;
    if (session) await withTimeout(session.close(true), this.p.timeout, "CloseSession").catch(() => {});
    if (client) await withTimeout(client.disconnect(), this.p.timeout, "disconnect").catch(() => {});
  }

  async check() {
    const session = this.session;
    if (!session || !this.connected) return;
    try {
      const dv = await withTimeout(session.read({ nodeId: resolveNodeId("i=2259"), attributeId: AttributeIds.Value }),
        this.p.timeout, "status read");
      if (dv.statusCode.isNotGood()) throw new Error(`server status ${dv.statusCode.name}`);
    } catch (e) {
      this.lost(`status check failed: ${messageOf(e)}`);
    }
  }

  nodeIdOf(item) {
    return item.identType === 0 ? makeNodeId(item.identNumber >>> 0, item.namespace) : makeNodeId(item.identText, item.namespace);
  }

  async subscribe(session) {
    const items = [...this.items.values()];
    let interval = 1000;
    for (const item of items) interval = Math.min(interval, Math.max(50, item.sampling));
    const subscription = await withTimeout(session.createSubscription2({
      requestedPublishingInterval: interval,
      requestedLifetimeCount: 120,
      requestedMaxKeepAliveCount: 10,
      maxNotificationsPerPublish: 0,
      publishingEnabled: true,
      priority: 1,
    }), this.p.timeout, "CreateSubscription");
    this.subscription = subscription;
    // Items of the same settings go together, in batches of at most maxMonItems.
    const sets = new Map();
    for (const item of items) {
      const key = [item.sampling, item.queueSize, item.discardOldest, item.filter, item.trigger, item.deadbandType, item.deadband].join("|");
      if (!sets.has(key)) sets.set(key, []);
      sets.get(key).push(item);
    }
    for (const list of sets.values()) {
      const first = list[0];
      const parameters = {
        samplingInterval: first.sampling,
        queueSize: first.queueSize,
        discardOldest: first.discardOldest,
      };
      if (first.filter) {
        parameters.filter = new DataChangeFilter({ trigger: first.trigger, deadbandType: first.deadbandType, deadbandValue: first.deadband });
      }
      for (let i = 0; i < list.length; i += this.p.maxMonItems) {
        const chunk = list.slice(i, i + this.p.maxMonItems);
        const toMonitor = chunk.map((item) => ({ nodeId: this.nodeIdOf(item), attributeId: AttributeIds.Value }));
        const group = await withTimeout(monitorGroup(subscription, toMonitor, parameters,
          (index, dataValue) => this.changed(chunk[index], dataValue)), this.p.timeout, "CreateMonitoredItems");
        group.monitoredItems.forEach((monitored, index) => {
          const status = monitored.statusCode;
          if (status && status.isNotGood && status.isNotGood()) {
            this.log(`item ${toMonitor[index].nodeId.toString()}: ${status.name}`);
            this.queue({ handle: chunk[index].handle, code: 0xffffffff, status: status.value || BAD_NODE_ID_UNKNOWN, time: Date.now() });
          }
        });
      }
    }
  }

  changed(item, dataValue) {
    if (!item || !this.connected && !this.session) return;
    const variant = dataValue.value;
    let code = 0xffffffff;
    let value;
    if (variant && variant.arrayType === VariantArrayType.Scalar && TypeCodeOfVariant.has(variant.dataType)) {
      code = TypeCodeOfVariant.get(variant.dataType);
      value = variant.value;
    }
    const when = dataValue.sourceTimestamp || dataValue.serverTimestamp;
    this.queue({
      handle: item.handle, code, status: dataValue.statusCode ? dataValue.statusCode.value >>> 0 : 0,
      time: when ? when.getTime() : Date.now(), value,
    });
  }

  queue(entry) {
    this.updates.push(entry);
    if (this.updates.length === 1) {
      setImmediate(() => {
        const entries = this.updates;
        this.updates = [];
        if (!this.stopped) this.half.sendUpdates(entries);
      });
    }
  }

  async write(operation, values) {
    const session = this.session;
    if (!session || !this.connected) {
      this.half.writeComplete(this.handle, operation, values.map(() => BAD_NOT_CONNECTED));
      return;
    }
    const nodesToWrite = [];
    const slots = [];
    const statuses = values.map(() => BAD_NOT_CONNECTED);
    values.forEach((v, index) => {
      const item = this.items.get(v.item);
      const dataType = dataTypeOf(v.code);
      if (!item || dataType === undefined || v.value === undefined) return;
      nodesToWrite.push({
        nodeId: this.nodeIdOf(item), attributeId: AttributeIds.Value,
        value: { value: new Variant({ dataType, arrayType: VariantArrayType.Scalar, value: v.value }) },
      });
      slots.push(index);
    });
    try {
      const results = nodesToWrite.length ? await withTimeout(session.write(nodesToWrite), this.p.timeout, "Write") : [];
      results.forEach((s, i) => { statuses[slots[i]] = s.value >>> 0; });
    } catch (e) {
      this.log(`write failed: ${messageOf(e)}`);
    }
    this.half.writeComplete(this.handle, operation, statuses);
  }
}

// One browse with a session of its own.
class Browse {
  constructor(half, p, state) {
    this.half = half;
    this.p = p;
    this.state = state;
    this.deadline = Date.now() + Math.max(10000, p.timeout * 6);
  }

  checkGoing() {
    if (this.state.cancelled) throw new Error("cancelled");
    if (Date.now() > this.deadline) throw new Error("the browse took too long");
  }

  async run(start, oneLevel) {
    const { client, session } = await this.half.open(this.p, (c) => { this.state.client = c; });
    this.state.client = client;
    try {
      this.session = session;
      this.visited = new Set();
      // A one-level browse of the root also brings each top group's own level: the client
      // marks the top groups read, so a click on one lists its items without a browse.
      const body = await this.level(start || resolveNodeId("i=85"), !oneLevel, start || !oneLevel ? 0 : 1);
      return `<?xml version="1.0" encoding="UTF-8"?><root>${body}</root>`;
    } finally {
      await session.close(true).catch(() => {});
      await client.disconnect().catch(() => {});
    }
  }

  async references(nodeId) {
    this.checkGoing();
    const refs = [];
    let result = await this.session.browse({
      nodeId, referenceTypeId: resolveNodeId("HierarchicalReferences"), includeSubtypes: true,
      browseDirection: BrowseDirection.Forward, nodeClassMask: NodeClass.Object | NodeClass.Variable, resultMask: 63,
    });
    for (;;) {
      if (result.statusCode.isNotGood()) throw new Error(`browse of ${nodeId.toString()}: ${result.statusCode.name}`);
      refs.push(...(result.references || []));
      if (!result.continuationPoint || result.continuationPoint.length === 0) break;
      this.checkGoing();
      result = await this.session.browseNext(result.continuationPoint, false);
    }
    return refs;
  }

  // The children of one node as XML: "value" elements, then "group" elements (whole
  // subtrees when full, else their own levels as deep as "below" says).
  async level(nodeId, full, below = 0) {
    this.visited.add(nodeId.toString());
    const refs = await this.references(nodeId);
    const variables = refs.filter((r) => r.nodeClass === NodeClass.Variable);
    const objects = refs.filter((r) => r.nodeClass === NodeClass.Object);
    let xml = "";
    for (let i = 0; i < variables.length; i += this.p.maxReadItems) {
      this.checkGoing();
      const chunk = variables.slice(i, i + this.p.maxReadItems);
      const toRead = [];
      for (const r of chunk) {
        for (const a of [AttributeIds.DataType, AttributeIds.AccessLevel, AttributeIds.Description]) {
          toRead.push({ nodeId: r.nodeId, attributeId: a });
        }
      }
      const values = await this.session.read(toRead);
      chunk.forEach((r, k) => {
        const type = values[3 * k].value.value;
        const access = values[3 * k + 1].value.value;
        const desc = values[3 * k + 2].value.value;
        let code = -1;
        if (type && type.namespace === 0 && type.identifierType === NodeIdType.NUMERIC && TypeCodeOfDataTypeId.has(type.value)) {
          code = TypeCodeOfDataTypeId.get(type.value);
        }
        xml += `<value name="${escapeXml(r.displayName.text || r.browseName.name)}" browse="${escapeXml(r.nodeId.toString())}"` +
          ` desc="${escapeXml(desc && desc.text ? desc.text : "")}" accesslevel="${typeof access === "number" ? access : 0}"` +
          ` type="${code}"${this.idAttributes(r.nodeId)}/>`;
      });
    }
    for (const r of objects) {
      const key = r.nodeId.toString();
      const head = `<group name="${escapeXml(r.displayName.text || r.browseName.name)}"${this.idAttributes(r.nodeId)}>`;
      if (full && !this.visited.has(key)) {
        xml += head + (await this.level(r.nodeId, true)) + "</group>";
      } else if (below > 0 && !this.visited.has(key)) {
        xml += head + (await this.level(r.nodeId, false, below - 1)) + "</group>";
      } else {
        xml += head + "</group>";
      }
    }
    return xml;
  }

  idAttributes(nodeId) {
    const ns = nodeId.namespace;
    if (nodeId.identifierType === NodeIdType.NUMERIC) return ` index="${ns}" idtype="0" ident="${nodeId.value}"`;
    if (nodeId.identifierType === NodeIdType.STRING) return ` index="${ns}" idtype="3" ident="${escapeXml(nodeId.value)}"`;
    return ` index="${ns}" idtype="${nodeId.identifierType === NodeIdType.GUID ? 4 : 5}"`;
  }
}

module.exports = { ClientHalf };
