"use strict";
// Library type codes <-> OPC UA built-in types and the wire form of values.
const { DataType, LocalizedText, Variant, VariantArrayType } = require("node-opcua");

const Types = {
  0: DataType.Boolean, 1: DataType.SByte, 2: DataType.Byte, 3: DataType.Int16, 4: DataType.UInt16,
  5: DataType.Int32, 6: DataType.UInt32, 7: DataType.Int64, 8: DataType.UInt64, 9: DataType.Float,
  10: DataType.Double, 11: DataType.String, 12: DataType.DateTime, 20: DataType.LocalizedText,
  130: DataType.DateTime,
};

function dataTypeOf(code) { return Types[code]; }

// Codes whose wire value is already what the variant holds (a number or a Boolean).
const Plain = new Set([0, 1, 2, 3, 4, 5, 6, 9, 10]);

// A scalar variant of the type code's built-in type (64-bit integers need the scalar said).
// Plain values skip the options object and the constructor's coercion: the SDK's own decoders
// make variants this way, and it is the most frequent path of a busy server.
function variantOf(code, value) {
  if (Plain.has(code) && (typeof value === "number" || typeof value === "boolean")) {
    const v = new Variant();
    v.dataType = Types[code];
    v.value = value;
    return v;
  }
  return new Variant({ dataType: Types[code], arrayType: VariantArrayType.Scalar, value });
}

// What a variable shows until its first value arrives.
function initialValue(code) {
  switch (code) {
    case 0: return false;
    case 7: case 8: return [0, 0];
    case 11: return "";
    case 12: case 130: return new Date(0);
    case 20: return new LocalizedText({ text: "" });
    default: return 0;
  }
}

function splitUint64(big) {
  const u = BigInt.asUintN(64, big);
  return [Number(u >> 32n), Number(u & 0xffffffffn)];
}

function joinUint64(v) {
  if (Array.isArray(v)) return (BigInt(v[0] >>> 0) << 32n) | BigInt(v[1] >>> 0);
  return BigInt(Math.trunc(Number(v)));
}

// Reads a value of the type code from r; undefined when none was attached.
function readValue(r, code) {
  if (!r.u8()) return undefined;
  switch (code) {
    case 0: return r.u8() !== 0;
    case 1: return r.i8();
    case 2: return r.u8();
    case 3: return r.i16();
    case 4: return r.u16();
    case 5: return r.i32();
    case 6: return r.u32();
    case 7: return splitUint64(r.i64());
    case 8: return splitUint64(r.u64());
    case 9: return r.f32();
    case 10: return r.f64();
    case 11: return r.str();
    case 12: case 130: return new Date(Number(r.i64()) * 1000);
    case 20: return new LocalizedText({ text: r.str() });
    default: throw new Error(`unknown type code ${code}`);
  }
}

// Writes a client's value in the wire form of the type code; false when it does not fit.
function writeValue(w, code, value) {
  try {
    switch (code) {
      case 0: w.u8(1).u8(value ? 1 : 0); return true;
      case 1: w.u8(1).i8(value); return true;
      case 2: w.u8(1).u8(value); return true;
      case 3: w.u8(1).i16(value); return true;
      case 4: w.u8(1).u16(value); return true;
      case 5: w.u8(1).i32(value); return true;
      case 6: w.u8(1).u32(value); return true;
      case 7: w.u8(1).i64(BigInt.asIntN(64, joinUint64(value))); return true;
      case 8: w.u8(1).u64(BigInt.asUintN(64, joinUint64(value))); return true;
      case 9: w.u8(1).f32(value); return true;
      case 10: w.u8(1).f64(value); return true;
      case 11: w.u8(1).str(value === null || value === undefined ? "" : value); return true;
      case 12: case 130: {
        if (!(value instanceof Date) || isNaN(value.getTime())) return false;
        w.u8(1).i64(Math.floor(value.getTime() / 1000));
        return true;
      }
      case 20: w.u8(1).str(value && value.text !== undefined && value.text !== null ? value.text : ""); return true;
      default: return false;
    }
  } catch (_e) {
    return false;
  }
}

module.exports = { dataTypeOf, variantOf, initialValue, readValue, writeValue };
