"use strict";
// The server half: one OPC UA endpoint serving the program's tags.
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const {
  OPCUAServer, OPCUACertificateManager, SecurityPolicy, MessageSecurityMode, UserTokenType,
  Variant, DataType, StatusCodes, makeAccessLevelFlag, nodesets, Subscription,
} = require("node-opcua");
const { FromBridge, Writer } = require("./protocol");
const { dataTypeOf, variantOf, initialValue, readValue, writeValue } = require("./values");
const { MAX_SESSIONS, applySessionPolicy } = require("./session-policy");
const { refusedWrite } = require("./write-shape");
const { pacePublishing } = require("./publish-pace");

pacePublishing(Subscription);

const WRITE_TIMEOUT_MS = 30000;
// Update frames are applied in slices of at most this long, so publish, read and write
// requests are served between them.
const SLICE_MS = 4;
const SLICE_CHECK_EVERY = 128;

// Rejected client certificates go to "untrusted/certs" next to "trusted/certs". A certificate
// the administrator has just moved between the two counts at once: before a refusal the
// stores are read again when their files changed (file watchers can lag behind).
class ZorvuCertificateManager extends OPCUACertificateManager {
  get rejectedFolder() { return path.join(this.rootDir, "untrusted", "certs"); }

  storesSignature() {
    const parts = [];
    for (const folder of [this.trustedFolder, this.rejectedFolder]) {
      let names = [];
      try { names = fs.readdirSync(folder).sort(); } catch (_e) { /* missing: empty */ }
      for (const name of names) {
        try { parts.push(`${folder}/${name}:${fs.statSync(path.join(folder, name)).mtimeMs}`); } catch (_e) { /* gone */ }
      }
    }
    return parts.join("|");
  }

  async verifyCertificate(certificate, options) {
    let status = await super.verifyCertificate(certificate, options);
    if (status !== "Good") {
      const signature = this.storesSignature();
      if (signature !== this.lastSignature) {
        this.lastSignature = signature;
        await this.reloadCertificates();
        status = await super.verifyCertificate(certificate, options);
        this.lastSignature = this.storesSignature();
      }
    }
    return status;
  }
}

const Policies = [
  [0x01, SecurityPolicy.None],
  [0x02, SecurityPolicy.Basic128Rsa15],
  [0x04, SecurityPolicy.Basic256],
  [0x08, SecurityPolicy.Basic256Sha256],
  [0x10, SecurityPolicy.Aes128_Sha256_RsaOaep],
  [0x20, SecurityPolicy.Aes256_Sha256_RsaPss],
];

function sameSecret(a, b) {
  const x = crypto.createHash("sha256").update(String(a)).digest();
  const y = crypto.createHash("sha256").update(String(b)).digest();
  return crypto.timingSafeEqual(x, y) && String(a) === String(b);
}

class ServerHalf {
  constructor(bridge) {
    this.bridge = bridge;
    this.settings = null;
    this.tags = new Map();      // handle -> { def, variable }
    this.server = null;
    this.sessions = new Map();  // activated sessions: key -> name
    this.writes = new Map();    // write id -> resolver
    // The written values of the client Write call in progress: DataValue -> { batch, index }.
    this.writeSlots = new WeakMap();
    this.nextWriteId = 1;
    this.updateFrames = [];     // { r, left } not yet applied, oldest first
    this.pumping = false;
    this.pumpBound = () => this.pump();
    this.appliedFrame = new Writer().frame(FromBridge.UpdatesApplied, 0);
    // Values of one millisecond share one time object (none is changed after it is set).
    this.lastTime = -1;
    this.lastDate = null;
  }

  log(text) { this.bridge.log("SRVEVENTS", text); }

  init(r) {
    const s = {};
    s.policyMask = r.u32();
    s.authMask = r.u32();
    s.port = r.u16();
    s.acceptAll = r.u8() !== 0;
    s.pkiFolder = r.str();
    s.certificatesPath = r.str();
    s.rootName = r.str();
    s.applicationUri = r.str();
    s.productVersion = r.str();
    s.listenHost = r.str();
    s.certificateFile = r.str();
    s.privateKeyFile = r.str();
    const n = r.u32();
    s.accounts = [];
    for (let i = 0; i < n; i++) s.accounts.push({ login: r.str(), password: r.str() });
    this.settings = s;
    this.tags.clear();
  }

  addTags(r) {
    const n = r.u32();
    for (let i = 0; i < n; i++) {
      const def = {};
      def.handle = r.u32();
      def.nodeId = r.u32();
      def.type = r.u32();
      def.access = r.u8();
      def.updateWithoutChanges = r.u8() !== 0;
      def.name = r.str();
      def.description = r.str();
      const segs = r.u32();
      def.folders = [];
      for (let k = 0; k < segs; k++) def.folders.push(r.str());
      this.tags.set(def.handle, {
        def, variable: null, pending: null, held: false, heldValue: undefined, heldStatus: 0, heldTime: 0,
      });
    }
  }

  async start() {
    if (!this.settings) throw new Error("no settings");
    if (this.server) return;
    const s = this.settings;
    const certificateManager = new ZorvuCertificateManager({
      rootFolder: s.pkiFolder,
      automaticallyAcceptUnknownCertificate: s.acceptAll,
    });
    await certificateManager.initialize();
    await this.trustExtraCertificates(certificateManager);
    certificateManager.lastSignature = certificateManager.storesSignature();

    const securityPolicies = [];
    for (const [bit, policy] of Policies) if (s.policyMask & bit) securityPolicies.push(policy);
    const securityModes = [];
    if (s.policyMask & 0x01) securityModes.push(MessageSecurityMode.None);
    if (s.policyMask & ~0x01) securityModes.push(MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt);

    const accounts = s.accounts;
    const passwordOn = (s.authMask & 0x02) !== 0;
    const options = {
      port: s.port,
      nodeset_filename: [nodesets.standard],
      serverCertificateManager: certificateManager,
      userCertificateManager: certificateManager,
      certificateFile: s.certificateFile,
      privateKeyFile: s.privateKeyFile,
      securityPolicies,
      securityModes,
      allowAnonymous: (s.authMask & 0x01) !== 0,
      userManager: {
        isValidUser: (userName, password) =>
          passwordOn && accounts.some((a) => a.login === userName && sameSecret(a.password, password)),
      },
      serverInfo: {
        applicationUri: s.applicationUri,
        productUri: "urn:Zorvu",
        applicationName: { text: "Zorvu", locale: "en" },
      },
      buildInfo: { productName: "Zorvu", softwareVersion: s.productVersion, manufacturerName: "Zorvu" },
      // Without the None policy the library still opens channels without security for
      // GetEndpoints and FindServers only (how clients learn the certificate); sessions on
      // such a channel are refused.
      disableDiscovery: false,
      // Every change of a value reaches its subscribers, none folded into a sampling window.
      serverCapabilities: { minSupportedSampleRate: 0, maxSessions: MAX_SESSIONS },
      maxConnectionsPerEndpoint: MAX_SESSIONS,
    };
    if (s.listenHost) {
      options.host = s.listenHost;
      options.alternateHostname = [s.listenHost];
    }
    const server = new OPCUAServer(options);
    applySessionPolicy(server);
    await server.initialize();
    this.batchWrites(server.engine);
    this.restrictUserTokens(server, s.authMask);
    this.buildAddressSpace(server);
    // Certificate logins are refused here when they are off, whatever the endpoint says.
    const x509 = server.isValidX509IdentityToken.bind(server);
    server.isValidX509IdentityToken = (channel, session, policy, token, signature, callback) => {
      if (!(s.authMask & 0x04)) return callback(null, StatusCodes.BadIdentityTokenRejected);
      return x509(channel, session, policy, token, signature, callback);
    };
    server.on("session_activated", (session) => this.onActivated(session));
    server.on("session_closed", (session) => this.onClosed(session));
    await server.start();
    this.server = server;
    this.log(`Server started on port ${s.port}`);
  }

  async trustExtraCertificates(cm) {
    const folder = this.settings.certificatesPath;
    if (!folder) return;
    let names = [];
    try { names = fs.readdirSync(folder); } catch (e) { this.log(`Cannot read certificates folder "${folder}": ${e.message}`); return; }
    const { readCertificate } = require("node-opcua-crypto");
    for (const name of names) {
      if (!/\.(der|pem|crt|cer)$/i.test(name)) continue;
      try {
        await cm.trustCertificate(readCertificate(path.join(folder, name)));
      } catch (e) {
        this.log(`Cannot trust certificate "${name}": ${e.message}`);
      }
    }
  }

  restrictUserTokens(server, authMask) {
    const allowed = new Set();
    if (authMask & 0x01) allowed.add(UserTokenType.Anonymous);
    if (authMask & 0x02) allowed.add(UserTokenType.UserName);
    if (authMask & 0x04) allowed.add(UserTokenType.Certificate);
    for (const endpoint of server.endpoints) {
      for (const desc of endpoint.endpointDescriptions()) {
        desc.userIdentityTokens = (desc.userIdentityTokens || []).filter((t) => allowed.has(t.tokenType));
      }
    }
  }

  buildAddressSpace(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const rootName = this.settings.rootName || "Configuration";
    const root = ns.addFolder(addressSpace.rootFolder.objects, {
      browseName: rootName,
      nodeId: `ns=${ns.index};s=${rootName}`,
    });
    const folders = new Map();
    const folderOf = (segments) => {
      let parent = root;
      let key = rootName;
      for (const seg of segments) {
        key += "/" + seg;
        let f = folders.get(key);
        if (!f) {
          f = ns.addFolder(parent, { browseName: seg, nodeId: `ns=${ns.index};s=${key}` });
          folders.set(key, f);
        }
        parent = f;
      }
      return parent;
    };
    for (const entry of this.tags.values()) {
      const def = entry.def;
      const dataType = dataTypeOf(def.type);
      const access = def.access === 3
        ? makeAccessLevelFlag("CurrentRead | CurrentWrite")
        : makeAccessLevelFlag("CurrentRead");
      try {
        const variable = ns.addVariable({
          componentOf: folderOf(def.folders),
          browseName: def.name,
          nodeId: `ns=${ns.index};i=${def.nodeId}`,
          description: def.description,
          dataType,
          accessLevel: access,
          userAccessLevel: access,
          value: variantOf(def.type, initialValue(def.type)),
          minimumSamplingInterval: 0,
        });
        variable.setValueFromSource(variantOf(def.type, initialValue(def.type)), StatusCodes.BadWaitingForInitialData);
        this.bindWrite(variable, def);
        const readValueOf = variable.readValue;
        variable.readValue = (...args) => {
          this.flush(entry);
          return readValueOf.apply(variable, args);
        };
        // A new monitored item: the held value goes in before it listens, so it is not seen twice.
        variable.on("newListener", (event) => { if (event === "value_changed") this.flush(entry); });
        entry.variable = variable;
        if (entry.pending) this.apply(entry, entry.pending.status, entry.pending.time, entry.pending.value);
        entry.pending = null;
      } catch (e) {
        this.log(`Cannot add variable "${def.name}": ${e.message}`);
      }
    }
  }

  // The items of one client Write call go to the program as one write, so the devices get
  // them as one task (one request for neighbouring points). The library checks each item
  // first; the accepted ones are sent together after the last, and each gets its own answer.
  batchWrites(engine) {
    const write = engine.write.bind(engine);
    engine.write = async (context, nodesToWrite) => {
      const batch = [];
      (nodesToWrite || []).forEach((node, index) => {
        if (node && node.value) this.writeSlots.set(node.value, { batch, index });
      });
      const results = await write(context, nodesToWrite);
      const accepted = batch.filter((item) => results[item.index] && results[item.index].value === 0);
      if (accepted.length === 0) return results;
      let statuses = null;
      try { statuses = await this.requestWrite(accepted); } catch (_e) { /* timed out */ }
      accepted.forEach((item, k) => {
        results[item.index] = statuses ? statusOf(statuses[k] ?? 0x80000000) : StatusCodes.BadTimeout;
      });
      return results;
    };
  }

  // A client write goes to the program, which answers with the result; the shown value
  // stays the device's until the next update.
  bindWrite(variable, def) {
    const entry = this.tags.get(def.handle);
    variable._timestamped_set_func = (dataValue, callback) => {
      if (def.access !== 3) return callback(null, StatusCodes.BadNotWritable);
      // The library puts the data value into the variable when the setter answers: it gets
      // the shown one (with waited writes the device's update of the written value arrives
      // before the answer and must not be undone).
      const keep = () => {
        this.flush(entry);
        const current = variable.$dataValue;
        dataValue.value = current.value;
        dataValue.statusCode = current.statusCode;
        dataValue.sourceTimestamp = current.sourceTimestamp;
        dataValue.sourcePicoseconds = current.sourcePicoseconds;
      };
      const refused = refusedWrite(def.type, dataValue.value);
      if (refused) { keep(); return callback(null, refused); }
      const item = { def, value: dataValue.value.value };
      const slot = this.writeSlots.get(dataValue);
      if (slot) {
        // Part of a Write call: sent with the call's other items once the library is done.
        this.writeSlots.delete(dataValue);
        item.index = slot.index;
        slot.batch.push(item);
        keep();
        return callback(null, StatusCodes.Good);
      }
      this.requestWrite([item]).then((statuses) => {
        keep();
        callback(null, statusOf(statuses[0] ?? 0x80000000));
      }, () => {
        keep();
        callback(null, StatusCodes.BadTimeout);
      });
    };
  }

  // One Write frame of the items ({ def, value }); resolves with their statuses in order.
  requestWrite(items) {
    return new Promise((resolve, reject) => {
      const id = this.nextWriteId++;
      const w = new Writer();
      w.u32(items.length);
      for (const { def, value } of items) {
        w.u32(def.handle).u32(def.type);
        const tw = new Writer();
        if (writeValue(tw, def.type, value)) w.push(Buffer.concat(tw.parts)); else w.u8(0);
      }
      const timer = setTimeout(() => { this.writes.delete(id); reject(new Error("timeout")); }, WRITE_TIMEOUT_MS);
      this.writes.set(id, (statuses) => { clearTimeout(timer); resolve(statuses); });
      this.bridge.send(w.frame(FromBridge.Write, id));
    });
  }

  onWriteResult(id, r) {
    const n = r.u32();
    const statuses = [];
    for (let i = 0; i < n; i++) statuses.push(r.u32());
    const resolve = this.writes.get(id);
    if (!resolve) return;
    this.writes.delete(id);
    resolve(statuses);
  }

  // An Updates frame: applied later, in slices; acknowledged when done.
  updates(r) {
    this.updateFrames.push({ r, left: -1 });
    if (!this.pumping) {
      this.pumping = true;
      setImmediate(this.pumpBound);
    }
  }

  pump() {
    const until = performance.now() + SLICE_MS;
    let done = 0;
    while (this.updateFrames.length > 0) {
      const frame = this.updateFrames[0];
      try {
        if (frame.left < 0) frame.left = frame.r.u32();
        while (frame.left > 0) {
          frame.left--;
          this.updateOne(frame.r);
          if (++done % SLICE_CHECK_EVERY === 0 && performance.now() >= until) {
            setImmediate(this.pumpBound);
            return;
          }
        }
      } catch (e) {
        this.log(`Bad update frame: ${e.message}`);
      }
      this.updateFrames.shift();
      this.bridge.send(this.appliedFrame);
    }
    this.pumping = false;
  }

  updateOne(r) {
    const handle = r.u32();
    const status = r.u32();
    const time = r.ms();
    const entry = this.tags.get(handle);
    if (!entry) throw new Error(`update of unknown handle ${handle}`);
    const value = readValue(r, entry.def.type);
    const variable = entry.variable;
    if (!variable) {
      entry.pending = { status, time, value };
    } else if (variable.listenerCount("value_changed") > 0) {
      this.apply(entry, status, time, value);
    } else {
      // Nobody monitors the node: the value is held and goes into the variable only when it
      // is read (a Read, a new monitored item's first sample, a write's answer). Setting it
      // costs about as much as serving a monitored one.
      entry.heldValue = value;
      entry.held = true;
      entry.heldStatus = status;
      entry.heldTime = time;
    }
  }

  // The held value into the variable before anyone reads it.
  flush(entry) {
    if (!entry.held) return;
    entry.held = false;
    const value = entry.heldValue;
    entry.heldValue = undefined;
    this.apply(entry, entry.heldStatus, entry.heldTime, value);
  }

  timeOf(time) {
    if (time !== this.lastTime) {
      this.lastTime = time;
      this.lastDate = new Date(time);
    }
    return this.lastDate;
  }

  apply(entry, status, time, newValue) {
    const variable = entry.variable;
    const code = entry.def.type;
    // An update without a value (the tag's value is empty, or not sent with its quality)
    // shows an empty value: the last one would pass for the tag's present value.
    const variant = newValue === undefined ? new Variant({ dataType: DataType.Null }) : variantOf(code, newValue);
    const when = this.timeOf(time);
    try {
      variable.setValueFromSource(variant, statusOf(status), when);
    } catch (e) {
      variable.setValueFromSource(variantOf(code, initialValue(code)), StatusCodes.Bad, when);
    }
  }

  onActivated(session) {
    const key = session.nodeId.toString();
    if (this.sessions.has(key)) return;  // re-activation of a live session
    const name = session.sessionName || "";
    this.sessions.set(key, name);
    const w = new Writer();
    w.str(key).str(name);
    this.bridge.send(w.frame(FromBridge.SessionActivated, 0));
  }

  onClosed(session) {
    const key = session.nodeId.toString();
    if (!this.sessions.has(key)) return;
    const name = this.sessions.get(key);
    this.sessions.delete(key);
    const w = new Writer();
    w.str(key).str(name);
    this.bridge.send(w.frame(FromBridge.SessionClosed, 0));
  }

  async stop() {
    const server = this.server;
    this.server = null;
    if (server) {
      await server.shutdown(0);
      // Sessions the shutdown closed without an event.
      for (const [key, name] of this.sessions) {
        const w = new Writer();
        w.str(key).str(name);
        this.bridge.send(w.frame(FromBridge.SessionClosed, 0));
      }
      this.sessions.clear();
    }
    for (const resolve of this.writes.values()) resolve([0x80000000]);
    this.writes.clear();
    for (const entry of this.tags.values()) entry.variable = null;
  }
}

const KnownStatuses = new Map();
for (const s of Object.values(StatusCodes)) if (s && typeof s.value === "number" && !KnownStatuses.has(s.value)) KnownStatuses.set(s.value, s);

function statusOf(code) {
  if (code === 0) return StatusCodes.Good;
  const found = KnownStatuses.get(code);
  if (found) return found;
  if ((code & 0xc0000000) === 0x40000000) return StatusCodes.Uncertain;
  return StatusCodes.Bad;
}

module.exports = { ServerHalf, ZorvuCertificateManager };
