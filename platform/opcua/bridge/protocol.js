"use strict";
// Frames between the program and this process: a 32-bit little-endian body length, then
// the body: message type (u8), request id (u32), the message's fields. Texts are a u32
// byte count and UTF-8 bytes.

const MAX_FRAME = 64 * 1024 * 1024;

// Program -> bridge.
const ToBridge = {
  Init: 1,            // server settings (request)
  AddTags: 2,         // a batch of variables
  Start: 3,           // build the address space and listen (request)
  Updates: 4,         // a batch of tag values
  Stop: 5,            // close the endpoint (request)
  WriteResult: 6,     // the program's answer to a Write
  // The client side (reserved): connections, items, writes and browsing.
  AddClient: 32,
  AddClientItem: 33,
  StartClients: 34,
  StopClients: 35,
  WriteValuesToServer: 36,
  Browse: 37,
  CancelBrowse: 38,
  UntrustedCertificateAnswer: 39,
};

// Bridge -> program.
const FromBridge = {
  Reply: 128,            // answer to a request: status, text
  Log: 129,              // source name, text
  SessionActivated: 130, // session key, session name
  SessionClosed: 131,    // session key, session name
  Write: 132,            // client writes waiting for the program's answer
  Ready: 133,            // the bridge has loaded and waits for Init
  UpdatesApplied: 134,   // one Updates frame is in the address space: the program may send another
  // The client side (reserved).
  ClientTagUpdate: 160,
  ClientWriteComplete: 161,
  ClientConnectedState: 162,
  BrowseResult: 163,
  UntrustedCertificate: 164,
};

class Reader {
  constructor(buf) { this.buf = buf; this.pos = 0; }
  need(n) { if (this.pos + n > this.buf.length) throw new Error("frame too short"); }
  u8() { this.need(1); return this.buf.readUInt8(this.pos++); }
  i8() { this.need(1); return this.buf.readInt8(this.pos++); }
  u16() { this.need(2); const v = this.buf.readUInt16LE(this.pos); this.pos += 2; return v; }
  i16() { this.need(2); const v = this.buf.readInt16LE(this.pos); this.pos += 2; return v; }
  u32() { this.need(4); const v = this.buf.readUInt32LE(this.pos); this.pos += 4; return v; }
  i32() { this.need(4); const v = this.buf.readInt32LE(this.pos); this.pos += 4; return v; }
  i64() { this.need(8); const v = this.buf.readBigInt64LE(this.pos); this.pos += 8; return v; }
  // An i64 of milliseconds as a Number, without a BigInt per value (exact below 2^53).
  ms() { this.need(8); const lo = this.buf.readUInt32LE(this.pos); const hi = this.buf.readInt32LE(this.pos + 4); this.pos += 8; return hi * 4294967296 + lo; }
  u64() { this.need(8); const v = this.buf.readBigUInt64LE(this.pos); this.pos += 8; return v; }
  f32() { this.need(4); const v = this.buf.readFloatLE(this.pos); this.pos += 4; return v; }
  f64() { this.need(8); const v = this.buf.readDoubleLE(this.pos); this.pos += 8; return v; }
  str() {
    const n = this.u32();
    this.need(n);
    const s = this.buf.toString("utf8", this.pos, this.pos + n);
    this.pos += n;
    return s;
  }
}

class Writer {
  constructor() { this.parts = []; this.length = 0; }
  push(b) { this.parts.push(b); this.length += b.length; return this; }
  u8(v) { const b = Buffer.alloc(1); b.writeUInt8(v & 0xff); return this.push(b); }
  i8(v) { const b = Buffer.alloc(1); b.writeInt8(v); return this.push(b); }
  u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); return this.push(b); }
  i16(v) { const b = Buffer.alloc(2); b.writeInt16LE(v); return this.push(b); }
  u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return this.push(b); }
  i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); return this.push(b); }
  i64(v) { const b = Buffer.alloc(8); b.writeBigInt64LE(BigInt(v)); return this.push(b); }
  u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); return this.push(b); }
  f32(v) { const b = Buffer.alloc(4); b.writeFloatLE(v); return this.push(b); }
  f64(v) { const b = Buffer.alloc(8); b.writeDoubleLE(v); return this.push(b); }
  str(s) { const b = Buffer.from(String(s), "utf8"); this.u32(b.length); return this.push(b); }
  // The whole frame: length prefix, type, request id, fields.
  frame(type, requestId) {
    const head = Buffer.alloc(9);
    head.writeUInt32LE(this.length + 5, 0);
    head.writeUInt8(type, 4);
    head.writeUInt32LE(requestId >>> 0, 5);
    return Buffer.concat([head, ...this.parts]);
  }
}

// Splits a byte stream into frame bodies.
class FrameSplitter {
  constructor(onFrame) { this.onFrame = onFrame; this.pending = Buffer.alloc(0); }
  push(chunk) {
    this.pending = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
    while (this.pending.length >= 4) {
      const n = this.pending.readUInt32LE(0);
      if (n < 5 || n > MAX_FRAME) throw new Error(`bad frame length ${n}`);
      if (this.pending.length < 4 + n) break;
      const body = this.pending.subarray(4, 4 + n);
      this.pending = this.pending.subarray(4 + n);
      const r = new Reader(body);
      const type = r.u8();
      const requestId = r.u32();
      this.onFrame(type, requestId, r);
    }
  }
}

module.exports = { ToBridge, FromBridge, Reader, Writer, FrameSplitter, MAX_FRAME };
