#pragma once
// MD5 digests (RFC 1321) through OpenSSL. The stored-data cipher keeps the digest of its
// plaintext in front of the data to recognise a wrong key or damaged bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>

namespace zorvu {

using TMD5Digest = std::array<std::uint8_t, 16>;

TMD5Digest MD5Buffer(const void* buffer, std::size_t count);
inline TMD5Digest MD5Buffer(std::span<const std::uint8_t> bytes) { return MD5Buffer(bytes.data(), bytes.size()); }

// Digest of the whole stream, read from its start in pieces of 4096 bytes; the stream's
// read position (and its error state) is restored afterwards.
TMD5Digest MD5Stream(std::istream& stream);

bool MD5Equal(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace zorvu
