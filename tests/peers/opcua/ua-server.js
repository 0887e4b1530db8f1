"use strict";
// A bare node-opcua server for the client tests: `node ua-server.js <port> <pki folder>`,
// port 0 for one the kernel finds free. Prints "@@ready <port>" once it listens, with the
// port it listens on; reads commands on stdin, one a line:
//   set <nodeId> <JSON value>   -> "@@ok" (the value into the variable, status Good)
//   status <nodeId> <code>      -> "@@ok" (the variable's status alone, any 32-bit code)
//   quit
// It offers every security policy this Node can run in Sign and SignAndEncrypt, and None;
// anonymous, user-name (users "operator"/"secret") and certificate logins. Address space:
//   ns=1;s=Types/<TypeName> and ns=2;i=<1000+code>: one variable of each type code
//   ns=1;s=ReadOnly (Double, not writable), ns=1;s=WriteOnly (Double, not readable)
//   ns=1;s=Plant.Area: browse names with "." ("Flow.Rate", "Line.1" holding "T.in")
//   ns=1;s=Slow: a folder of 30 folders of 40 variables each, whose browse answers late
const readline = require("readline");
const {
  OPCUAServer, OPCUACertificateManager, SecurityPolicy, MessageSecurityMode, DataType, Variant, StatusCodes,
  LocalizedText, makeAccessLevelFlag, nodesets, VariantArrayType, ConstantStatusCode,
} = require("node-opcua");

const port = Number(process.argv[2]);
const pki = process.argv[3];

for (const name of ["log", "warn"]) {
  const original = console[name];
  console[name] = (...args) => { if (!/NODE-OPCUA-W27|security-revert/.test(args.join(" "))) original(...args); };
}

const Types = [
  ["Boolean", DataType.Boolean, true, 0], ["SByte", DataType.SByte, -5, 1], ["Byte", DataType.Byte, 200, 2],
  ["Int16", DataType.Int16, -1234, 3], ["UInt16", DataType.UInt16, 54321, 4], ["Int32", DataType.Int32, -123456, 5],
  ["UInt32", DataType.UInt32, 3000000000, 6], ["Int64", DataType.Int64, [0xffffffff, 0xfffffffe], 7],
  ["UInt64", DataType.UInt64, [1, 2], 8], ["Float", DataType.Float, 1.5, 9], ["Double", DataType.Double, 2.25, 10],
  ["String", DataType.String, "текст", 11], ["DateTime", DataType.DateTime, new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678)), 12],
  ["LocalizedText", DataType.LocalizedText, new LocalizedText({ text: "надпись" }), 20],
];

async function main() {
  const certificateManager = new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true });
  await certificateManager.initialize();
  const server = new OPCUAServer({
    port,
    nodeset_filename: [nodesets.standard],
    serverCertificateManager: certificateManager,
    userCertificateManager: certificateManager,
    securityPolicies: [SecurityPolicy.None, SecurityPolicy.Basic256, SecurityPolicy.Basic256Sha256,
      SecurityPolicy.Aes128_Sha256_RsaOaep, SecurityPolicy.Aes256_Sha256_RsaPss],
    securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
    allowAnonymous: true,
    userManager: { isValidUser: (user, password) => user === "operator" && password === "secret" },
    // More sessions than node-opcua's default of ten: every connecting row of a login table holds one.
    serverCapabilities: { minSupportedSampleRate: 0, maxSessions: 100 },
    maxConnectionsPerEndpoint: 100,
    disableDiscovery: true,
  });
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  const ns1 = addressSpace.getOwnNamespace();
  const ns2 = addressSpace.registerNamespace("urn:zorvu:test:second");
  const objects = addressSpace.rootFolder.objects;
  const variables = new Map();
  const types = ns1.addFolder(objects, { browseName: "Types", nodeId: "s=Types" });
  const numbered = ns2.addFolder(objects, { browseName: "Numbered", nodeId: "i=999" });
  const rw = makeAccessLevelFlag("CurrentRead | CurrentWrite");
  for (const [name, dataType, value, code] of Types) {
    for (const [ns, folder, nodeId] of [[ns1, types, `s=Types/${name}`], [ns2, numbered, `i=${1000 + code}`]]) {
      const v = ns.addVariable({
        componentOf: folder, browseName: name, nodeId, dataType, accessLevel: rw, userAccessLevel: rw,
        description: `${name} value`, minimumSamplingInterval: 0,
        value: new Variant({ dataType, arrayType: VariantArrayType.Scalar, value }),
      });
      variables.set(v.nodeId.toString(), v);
    }
  }
  const readOnly = ns1.addVariable({
    organizedBy: objects, browseName: "ReadOnly", nodeId: "s=ReadOnly", dataType: DataType.Double,
    accessLevel: makeAccessLevelFlag("CurrentRead"), userAccessLevel: makeAccessLevelFlag("CurrentRead"),
    value: new Variant({ dataType: DataType.Double, value: 7 }),
  });
  variables.set(readOnly.nodeId.toString(), readOnly);
  const writeOnly = ns1.addVariable({
    organizedBy: objects, browseName: "WriteOnly", nodeId: "s=WriteOnly", dataType: DataType.Double,
    accessLevel: makeAccessLevelFlag("CurrentWrite"), userAccessLevel: makeAccessLevelFlag("CurrentWrite"),
    value: new Variant({ dataType: DataType.Double, value: 0 }),
  });
  variables.set(writeOnly.nodeId.toString(), writeOnly);
  // Browse names holding ".", which joins full names on the client side.
  const dotted = ns1.addFolder(objects, { browseName: "Plant.Area", nodeId: "s=Plant.Area" });
  const line = ns1.addFolder(dotted, { browseName: "Line.1", nodeId: "s=Plant.Area/Line.1" });
  for (const [folder, name, nodeId] of [[dotted, "Flow.Rate", "s=Plant.Area/Flow.Rate"], [line, "T.in", "s=Plant.Area/Line.1/T.in"]]) {
    const v = ns1.addVariable({
      componentOf: folder, browseName: name, nodeId, dataType: DataType.Double, accessLevel: rw, userAccessLevel: rw,
      value: new Variant({ dataType: DataType.Double, value: 3.5 }),
    });
    variables.set(v.nodeId.toString(), v);
  }
  const slow = ns1.addFolder(objects, { browseName: "Slow", nodeId: "s=Slow" });
  for (let f = 0; f < 30; f++) {
    const folder = ns1.addFolder(slow, { browseName: `F${f}`, nodeId: `s=Slow/F${f}` });
    for (let k = 0; k < 40; k++) {
      ns1.addVariable({
        componentOf: folder, browseName: `V${k}`, nodeId: `s=Slow/F${f}/V${k}`, dataType: DataType.Double,
        value: new Variant({ dataType: DataType.Double, value: k }),
      });
    }
  }
  // Browsing under Slow answers late, so a cancel meets it under way.
  const engine = server.engine;
  const browse = engine.browse.bind(engine);
  engine.browse = (context, nodesToBrowse, ...rest) => {
    const isSlow = (nodesToBrowse || []).some((n) => String(n.nodeId).includes("s=Slow"));
    const result = browse(context, nodesToBrowse, ...rest);
    if (!isSlow) return result;
    return new Promise((resolve) => setTimeout(() => resolve(result), 300));
  };
  await server.start();
  process.stdout.write(`@@ready ${server.endpoints[0].port}\n`);

  const rl = readline.createInterface({ input: process.stdin });
  rl.on("line", (line) => {
    const [command, nodeId, ...rest] = line.trim().split(" ");
    try {
      if (command === "quit") { server.shutdown(0).then(() => process.exit(0)); return; }
      const v = variables.get(nodeId);
      if (!v) throw new Error(`no variable ${nodeId}`);
      if (command === "set") {
        const value = JSON.parse(rest.join(" "));
        v.setValueFromSource(new Variant({ dataType: v.dataTypeObj.basicDataType, arrayType: VariantArrayType.Scalar, value }), StatusCodes.Good);
      } else if (command === "status") {
        const code = Number(rest[0]);
        // Any code as given, named or not (a client's reading of the severity bits is under test).
        const status = Object.values(StatusCodes).find((s) => s && s.value === code) ||
          new ConstantStatusCode({ value: code >>> 0, name: `Raw_${code.toString(16)}`, description: "" });
        v.setValueFromSource(v.readValue().value, status);
      } else {
        throw new Error(`unknown command ${command}`);
      }
      process.stdout.write("@@ok\n");
    } catch (e) {
      process.stdout.write(`@@error ${e.message}\n`);
    }
  });
  rl.on("close", () => server.shutdown(0).then(() => process.exit(0)));
}

main().catch((e) => { process.stdout.write(`@@error ${e.message}\n`); process.exit(1); });
