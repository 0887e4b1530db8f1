"use strict";
// What a client may write to a tag: one value (no array, however short, and no matrix) of the
// variable's own built-in type that the tag's type can hold. Anything else would reach the
// device as 0; it is refused with BadTypeMismatch and nothing is written.
const { StatusCodes, VariantArrayType } = require("node-opcua");
const { dataTypeOf } = require("./values");

const IntegerRanges = {
  1: [-128, 127], 2: [0, 255], 3: [-32768, 32767], 4: [0, 65535],
  5: [-2147483648, 2147483647], 6: [0, 4294967295],
};

function holds(code, value) {
  if (IntegerRanges[code]) {
    const [low, high] = IntegerRanges[code];
    return Number.isInteger(value) && value >= low && value <= high;
  }
  switch (code) {
    case 0: return typeof value === "boolean";
    case 7: case 8: return Array.isArray(value) && value.length === 2 && value.every(Number.isInteger);
    case 9: case 10: return typeof value === "number";
    case 11: return value === null || typeof value === "string";
    case 12: case 130: return value instanceof Date && !isNaN(value.getTime());
    case 20: return value !== null && typeof value === "object";
    default: return false;
  }
}

// The status that refuses the written variant, or null when the tag can take it.
function refusedWrite(code, variant) {
  if (!variant || variant.arrayType !== VariantArrayType.Scalar) return StatusCodes.BadTypeMismatch;
  if (variant.dataType !== dataTypeOf(code) || !holds(code, variant.value)) return StatusCodes.BadTypeMismatch;
  return null;
}

module.exports = { refusedWrite };
