#pragma once
// The OPC UA server's application instance certificate: a self-signed RSA certificate with
// the application URI in its subject alternative name, kept as PEM files in the PKI folder.
#include <string>

namespace zorvu {

struct TOpcUaCertificateFiles {
  std::string Certificate;  // <pki>/own/certs/zorvu_server.pem
  std::string PrivateKey;   // <pki>/own/private/private_key.pem
};

TOpcUaCertificateFiles OpcUaCertificateFiles(const std::string& APKIFolder);

// "urn:<host name>:Zorvu": the server's application URI, also in its certificate.
std::string OpcUaApplicationUri();

// True when the files hold a certificate that is in its validity period, names
// AApplicationUri and matches the key.
bool OpcUaCertificateUsable(const std::string& APKIFolder, const std::string& AApplicationUri);

// Makes a new key of AKeyBits (2048 or 4096) and its certificate; false with AError on a
// failure (files already there stay as they were).
bool MakeOpcUaCertificate(const std::string& APKIFolder, const std::string& AApplicationUri, int AKeyBits,
                          std::string& AError);

}  // namespace zorvu
