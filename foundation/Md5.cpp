/*
 * Computes MD5 digests through OpenSSL's EVP interface. Each call makes its own context, which a
 * unique_ptr frees on every exit, feeds it the bytes, and reads out the 16-byte result. A failure
 * at start or finish raises std::runtime_error.
 */
#include "foundation/Md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace zorvu {

namespace {

struct TMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;

TMdCtx NewMd5Context() {
  TMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 is not available");
  return ctx;
}

TMD5Digest Finish(EVP_MD_CTX* ctx) {
  TMD5Digest digest{};
  unsigned int size = 0;
  // The size check guarantees that all 16 bytes were written.
  if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1 || size != digest.size())
    throw std::runtime_error("MD5 digest failed");
  return digest;
}

}  // namespace

TMD5Digest MD5Buffer(const void* buffer, std::size_t count) {
  auto ctx = NewMd5Context();
  // A zero count skips the update, giving the digest of empty input.
  if (count > 0 && EVP_DigestUpdate(ctx.get(), buffer, count) != 1) throw std::runtime_error("MD5 digest failed");
  return Finish(ctx.get());
}

TMD5Digest MD5Stream(std::istream& stream) {
  const auto state = stream.rdstate();
  // Clearing lets tellg and seekg work even on a stream that has already failed.
  stream.clear();
  const auto position = stream.tellg();
  stream.seekg(0, std::ios::end);
  const auto end = stream.tellg();
  stream.seekg(0, std::ios::beg);
  // A size of -1 means unknown; reading then continues until a read returns nothing.
  std::streamoff remaining = (end >= 0) ? static_cast<std::streamoff>(end) : -1;

  auto ctx = NewMd5Context();
  char piece[4096];
  while (remaining != 0) {
    std::streamsize want = sizeof piece;
    // A 10000-byte stream is read as 4096, 4096, then 1808 bytes.
    if (remaining > 0 && remaining < want) want = static_cast<std::streamsize>(remaining);
    stream.read(piece, want);
    const auto got = stream.gcount();
    if (got <= 0) break;
    EVP_DigestUpdate(ctx.get(), piece, static_cast<std::size_t>(got));
    if (remaining > 0) remaining -= got;
  }
  stream.clear();
  if (position >= 0) stream.seekg(position);
  // Reapplies the caller's original error state.
  stream.setstate(state);
  return Finish(ctx.get());
}

bool MD5Equal(const TMD5Digest& a, const TMD5Digest& b) { return a == b; }

}  // namespace zorvu
