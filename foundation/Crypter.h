#pragma once
// The stored-data cipher: passwords inside the configuration and settings, and whole
// configuration files saved with a password. The byte stream is the MD5 digest of the
// plaintext followed by the plaintext, enciphered in place in whole 16-byte blocks with an
// RC6-32/20 whose two key-schedule constants are replaced by the caller's key words.
// There is no padding: the last (n mod 16) bytes stay as they are.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace zorvu {

using TCipherKeyBlock = std::array<std::uint32_t, 16>;

struct TCipherKeyPair {
  std::uint32_t Word1 = 0;
  std::uint32_t Word2 = 0;
  bool operator==(const TCipherKeyPair&) const = default;
};

// The key words and the key block. Their defaults are the values every build shares, so
// that stored files stay readable; the program settings may replace them.
class TCipherKeys {
 public:
  static constexpr TCipherKeyPair kDefaultPasswordKey{0x1AD1C0A9u, 0x01FB6C05u};
  static constexpr TCipherKeyPair kDefaultConfigKey{0x958F75C7u, 0x03145619u};
  static const TCipherKeyBlock kDefaultKeyBlock;

  TCipherKeyPair PasswordKey() const;
  void SetPasswordKey(TCipherKeyPair key);
  // The key of enciphered configuration files; reading falls back to the password key.
  TCipherKeyPair ConfigKey() const;
  void SetConfigKey(TCipherKeyPair key);
  TCipherKeyBlock KeyBlock() const;
  void SetKeyBlock(const TCipherKeyBlock& block);

 private:
  mutable std::mutex FLock;
  TCipherKeyPair FPasswordKey = kDefaultPasswordKey;
  TCipherKeyPair FConfigKey = kDefaultConfigKey;
  TCipherKeyBlock FKeyBlock = kDefaultKeyBlock;
};

TCipherKeys& CipherKeys();

// The size of the digest block ahead of an enciphered stream.
constexpr std::size_t kCipherBlockSize = 16;

class TCrypter {
 public:
  // The key block comes from CipherKeys().
  TCrypter(std::uint32_t keyWord1, std::uint32_t keyWord2);
  TCrypter(std::uint32_t keyWord1, std::uint32_t keyWord2, const TCipherKeyBlock& keyBlock);

  // Digest + plaintext, enciphered.
  std::vector<std::uint8_t> EncryptStream(std::span<const std::uint8_t> plain);
  // The plaintext, or nothing for a stream shorter than a block, a wrong key or damaged bytes.
  std::optional<std::vector<std::uint8_t>> DecryptStream(std::span<const std::uint8_t> data);

  // Writes the enciphered text into `stream` from position 0. The text goes as Windows-1251
  // when the code page holds all of it, otherwise as UTF-8 behind a byte-order mark.
  void EncryptFile(std::string_view doc, std::ostream& stream);
  // A document loaded from the deciphered file; nothing when the file is missing or does
  // not decipher. A plaintext that is no XML gives an empty document.
  std::unique_ptr<pugi::xml_document> DecryptFile(const std::filesystem::path& path);
  // The same for the file's bytes already in memory.
  std::unique_ptr<pugi::xml_document> DecryptBytes(std::span<const std::uint8_t> data);

 private:
  void MakeRoundKeys();
  void EncryptBlock(std::uint8_t* block) const;
  void DecryptBlock(std::uint8_t* block) const;

  std::uint32_t FP32;
  std::uint32_t FQ32;
  TCipherKeyBlock FKeyBlock;
  std::array<std::uint32_t, 44> S{};
};

// The file is created or replaced; raises when it cannot be written.
void EncryptXmlToFile(std::string_view xml, const std::filesystem::path& fileName, std::uint32_t keyWord1,
                      std::uint32_t keyWord2);
std::unique_ptr<pugi::xml_document> DecryptFileToXml(const std::filesystem::path& fileName, std::uint32_t keyWord1,
                                                     std::uint32_t keyWord2);
std::unique_ptr<pugi::xml_document> DecryptBytesToXml(std::span<const std::uint8_t> data, std::uint32_t keyWord1,
                                                      std::uint32_t keyWord2);

// The enciphered stream as spaced upper-case hex. The text goes as Windows-1251 when the
// code page holds all of it, otherwise as UTF-16 (the form the reader tries first).
std::string EncryptTextToHex(std::string_view text, std::uint32_t keyWord1, std::uint32_t keyWord2);
// The plaintext is read as UTF-16 first, then as single-byte text (`legacy` set).
std::unique_ptr<pugi::xml_document> DecryptHexToXml(std::string_view hex, bool& legacy, std::uint32_t keyWord1,
                                                     std::uint32_t keyWord2);

// A password wrapped between random GUIDs, enciphered with the password key, as hex text;
// the same password gives a different text each time.
std::string EncryptPassword(std::string_view password);
// The password, or the empty text when anything fails.
std::string DecryptPassword(std::string_view hex);

}  // namespace zorvu
