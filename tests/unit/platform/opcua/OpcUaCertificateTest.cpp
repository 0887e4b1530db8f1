// The server's application certificate.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "foundation/CodePages.h"
#include "foundation/Runtime.h"
#include "platform/opcua/OpcUaCertificate.h"
#include "servers/opcua/OpcUaLibrary.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

struct TCertInfo {
  int Bits = 0;
  std::string Uri;
  std::string Serial;
};

// Returns a default TCertInfo (Bits 0, empty strings) when the file cannot be opened or holds no
// PEM certificate, so a damaged file reads differently from a good one.
TCertInfo ReadInfo(const std::string& APath) {
  TCertInfo info;
  FILE* f = std::fopen(APath.c_str(), "rb");
  if (!f) return info;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return info;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  info.Bits = key ? EVP_PKEY_get_bits(key) : 0;
  // A null result means there is no subject-alternative-name extension, and the loop guard covers
  // that case. When there are several URI entries, the last one wins.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_URI)
      info.Uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
                      ASN1_STRING_length(name->d.uniformResourceIdentifier));
  }
  GENERAL_NAMES_free(names);
  // The serial number, as hex, tells a kept certificate from a remade one.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  info.Serial = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  X509_free(cert);
  return info;
}

TEST(OpcUaCertificateTest, CreatedOnceWithTheApplicationUriAndRemadeOnlyWhenForced) {
  TRuntimeScope scope;
  testing::TTempFolder folder;
  const std::string pki = folder / "PKI/opcua";
  IOpcUaServer& library = OpcUaLibrary();
  const auto files = OpcUaCertificateFiles(pki);

  // With these arguments an existing usable certificate is kept, otherwise one is created with a
  // 2048-bit key. The test checks this by comparing serials after a second call.
  ASSERT_TRUE(library.CreateSertificate(pki, 0, 1));
  const TCertInfo first = ReadInfo(files.Certificate);
  EXPECT_EQ(first.Bits, 2048);
  EXPECT_EQ(first.Uri, OpcUaApplicationUri());
  EXPECT_TRUE(OpcUaCertificateUsable(pki, OpcUaApplicationUri()));
  // A certificate counts as usable only if its URI matches the one asked for.
  EXPECT_FALSE(OpcUaCertificateUsable(pki, "urn:other"));
  struct stat st{};
  ASSERT_EQ(stat(files.PrivateKey.c_str(), &st), 0);
  // The private key file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* store : {"trusted/certs", "untrusted/certs"})
    EXPECT_TRUE(std::filesystem::is_directory(pki + "/" + store)) << store;

  // At start a usable certificate is kept; from the settings dialog a new one is made.
  ASSERT_TRUE(library.CreateSertificate(pki, 0, 1));
  EXPECT_EQ(ReadInfo(files.Certificate).Serial, first.Serial);
  // With these arguments a new certificate is made even though the old one is usable, and it
  // carries a 4096-bit key and a new serial.
  ASSERT_TRUE(library.CreateSertificate(pki, 1, 0));
  const TCertInfo second = ReadInfo(files.Certificate);
  EXPECT_NE(second.Serial, first.Serial);
  EXPECT_EQ(second.Bits, 4096);

  // A damaged file is replaced at the next start.
  { std::FILE* f = std::fopen(files.Certificate.c_str(), "wb"); std::fputs("garbage", f); std::fclose(f); }
  // Overwritten with text, the file no longer parses, so it is reported unusable and the next
  // start-mode call writes a fresh 2048-bit certificate.
  EXPECT_FALSE(OpcUaCertificateUsable(pki, OpcUaApplicationUri()));
  ASSERT_TRUE(library.CreateSertificate(pki, 0, 1));
  EXPECT_EQ(ReadInfo(files.Certificate).Bits, 2048);
  // An empty PKI folder makes creation fail.
  EXPECT_FALSE(library.CreateSertificate("", 0, 1));
}

}  // namespace
}  // namespace zorvu
