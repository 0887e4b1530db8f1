#pragma once
// Errors of value and text conversions. Catch EConvertError to catch every conversion
// failure (bad text, a value of the wrong kind, a value out of range).
#include <stdexcept>
#include <string>

namespace zorvu {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that cannot be converted to the type asked for.
class EVariantTypeCastError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

// A value that does not fit the type asked for.
class EVariantOverflowError : public EVariantTypeCastError {
 public:
  using EVariantTypeCastError::EVariantTypeCastError;
};

// Division by zero in value arithmetic.
class EZeroDivide : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zorvu
