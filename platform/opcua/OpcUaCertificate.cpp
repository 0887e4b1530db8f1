/*
 * Creates and checks the OPC UA server's self-signed application certificate with OpenSSL.
 * OpcUaCertificateUsable reads the PEM certificate and key from the PKI folder, then checks that
 * they match, that the certificate is in its validity period and that its subject alternative
 * names hold the given URI. MakeOpcUaCertificate generates an RSA key and builds a version 3
 * certificate from it with subject, extensions and a random serial, signs it with SHA-256 and
 * writes both files through WritePem. OpenSslError turns the OpenSSL error queue into message
 * text.
 */
#include "platform/opcua/OpcUaCertificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "foundation/DataFolder.h"

namespace zorvu {

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr release OpenSSL objects through their own free functions, so each early return
// frees the key, certificate and context.
template <class T, void (*Free)(T*)>
struct TDeleter {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TDeleter<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TDeleter<X509, X509_free>>;
using TCtx = std::unique_ptr<EVP_PKEY_CTX, TDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Converted to seconds below: 3650 * 24 * 3600 = 315,360,000, which fits in a long.
constexpr long ValidityDays = 3650;

std::string OpenSslError() {
  // Takes the earliest queued error, then clears the rest of the queue so a later failure does not
  // report it.
  const unsigned long code = ERR_get_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return text;
}

bool AddExtension(X509* ACert, int ANid, const std::string& AValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are both ACert, as the certificate is self-signed; authority_key_identifier
  // reads the issuer's subject key identifier through this context.
  X509V3_set_ctx(&ctx, ACert, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue.c_str());
  if (!ext) return false;
  const bool ok = X509_add_ext(ACert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

TCert ReadCertificate(const std::string& APath) {
  FILE* f = std::fopen(APath.c_str(), "rb");
  if (!f) return nullptr;
  TCert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

TKey ReadKey(const std::string& APath) {
  FILE* f = std::fopen(APath.c_str(), "rb");
  if (!f) return nullptr;
  TKey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

// Writes through a temporary file and a rename, so a crash leaves the old file or the new.
bool WritePem(const std::string& APath, mode_t AMode, const std::function<bool(FILE*)>& AWrite) {
  const std::string temp = APath + ".tmp";
  // Owner-only permissions from the moment the file exists, so the private key is never readable
  // by others before the chmod.
  const mode_t old = umask(0077);
  FILE* f = std::fopen(temp.c_str(), "wb");
  umask(old);
  if (!f) return false;
  bool ok = AWrite(f);
  ok = std::fclose(f) == 0 && ok;
  // The rename happens only after a clean close, so APath holds either the old file or a complete
  // new one.
  if (ok) ok = chmod(temp.c_str(), AMode) == 0 && std::rename(temp.c_str(), APath.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace

TOpcUaCertificateFiles OpcUaCertificateFiles(const std::string& APKIFolder) {
  return {APKIFolder + "/own/certs/zorvu_server.pem", APKIFolder + "/own/private/private_key.pem"};
}

std::string OpcUaApplicationUri() {
  std::string host = GetComputerNameStr();
  if (host.empty()) host = "localhost";
  return "urn:" + host + ":Zorvu";
}

bool OpcUaCertificateUsable(const std::string& APKIFolder, const std::string& AApplicationUri) {
  const auto files = OpcUaCertificateFiles(APKIFolder);
  // A missing or unparsable file gives nullptr, so the certificate counts as unusable and a caller
  // can make a new one.
  TCert cert = ReadCertificate(files.Certificate);
  TKey key = ReadKey(files.PrivateKey);
  if (!cert || !key) return false;
  if (X509_check_private_key(cert.get(), key.get()) != 1) return false;
  // X509_cmp_current_time is positive for a time after now and negative for one before it, so this
  // rejects a certificate that is not yet valid or has expired.
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0 ||
      X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0)
    return false;
  bool named = false;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  if (names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      // Any URI entry equal to AApplicationUri is enough; for example "urn:plant1:Zorvu" matches
      // an entry "URI:urn:plant1:Zorvu", while DNS and IP entries are skipped.
      named = named || std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                   static_cast<size_t>(ASN1_STRING_length(uri))) == AApplicationUri;
    }
    GENERAL_NAMES_free(names);
  }
  // Clears errors left by reading and parsing, so a later OpenSslError does not report them.
  ERR_clear_error();
  return named;
}

bool MakeOpcUaCertificate(const std::string& APKIFolder, const std::string& AApplicationUri, int AKeyBits,
                          std::string& AError) {
  const auto files = OpcUaCertificateFiles(APKIFolder);
  std::error_code ec;
  // Failures are collected in ec and not checked here; a folder that cannot be made surfaces when
  // WritePem cannot open its temporary file.
  fs::create_directories(fs::path(files.Certificate).parent_path(), ec);
  fs::create_directories(fs::path(files.PrivateKey).parent_path(), ec);
  for (const char* store : {"trusted/certs", "trusted/crl", "untrusted/certs", "issuers/certs", "issuers/crl"})
    fs::create_directories(fs::path(APKIFolder) / store, ec);

  TCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), AKeyBits) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
    AError = "key generation failed: " + OpenSslError();
    return false;
  }
  TKey key(raw);
  TCert cert(X509_new());
  // The value is zero-based, so 2 means an X.509 version 3 certificate, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  FILE* random = std::fopen("/dev/urandom", "rb");
  const bool haveSerial = random && std::fread(serial, 1, sizeof(serial), random) == sizeof(serial);
  if (random) std::fclose(random);
  if (!haveSerial) {
    AError = "no random serial number";
    return false;
  }
  // With the top bit clear, the 16 bytes stay a positive integer whose encoding needs no extra
  // leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Back-dates the start by one day, so a peer whose clock lags by up to a day still sees the
  // certificate as valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), ValidityDays * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  std::string host = GetComputerNameStr();
  if (host.empty()) host = "localhost";
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const std::string common = "Zorvu@" + host;
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Zorvu"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "DC", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  std::string alt = "URI:" + AApplicationUri + ",DNS:" + host;
  if (host != "localhost") alt += ",DNS:localhost";
  alt += ",IP:127.0.0.1";
  // The subject key identifier is added before the authority key identifier, because
  // "keyid:always" copies it from the issuer, which is this same certificate.
  const bool extensionsOk =
      AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      AddExtension(cert.get(), NID_key_usage,
                   "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign") &&
      AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") &&
      AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
      AddExtension(cert.get(), NID_authority_key_identifier, "keyid:always") &&
      AddExtension(cert.get(), NID_subject_alt_name, alt);
  if (!extensionsOk) {
    AError = "certificate extensions failed: " + OpenSslError();
    return false;
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    AError = "certificate signing failed: " + OpenSslError();
    return false;
  }
  // The key is written first; the || stops at the first failure, so a failed key write never
  // writes the certificate.
  if (!WritePem(files.PrivateKey, 0600,
                [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; }) ||
      !WritePem(files.Certificate, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; })) {
    AError = "cannot write the certificate files under " + APKIFolder;
    return false;
  }
  return true;
}

}  // namespace zorvu
