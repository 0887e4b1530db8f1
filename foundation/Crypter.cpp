/*
 * Enciphers and deciphers XML documents and passwords with an RC6-style block cipher whose key
 * schedule starts from two key words and a key block. A stream is the MD5 digest of the plaintext
 * followed by the plaintext, enciphered in whole blocks, and deciphering yields nothing when the
 * digest does not match. Text is stored as Windows-1251 when it fits, otherwise as UTF-8 with a
 * byte-order mark (files) or UTF-16LE (hex texts), and reading tries these forms in turn. The key
 * words and key block live in the runtime's TCipherKeys: a TCrypter made without a block copies
 * the current one, and the password functions read the password key.
 */
#include "foundation/Crypter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/ByteUtils.h"
#include "foundation/CodePages.h"
#include "foundation/Guid.h"
#include "foundation/Md5.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"

namespace zorvu {

const TCipherKeyBlock TCipherKeys::kDefaultKeyBlock = {
    0x8B965FF4u, 0x59FFD47Au, 0x5C0E160Bu, 0x2FD71ACDu, 0xEE33689Bu, 0x5B03246Bu, 0x7A8C80CBu, 0x20A75A0Au,
    0x5A2EA48Du, 0xC2E5747Fu, 0x5D7543FCu, 0xD7D43AC4u, 0xF827B35Bu, 0xECDA112Fu, 0x0ED4516Du, 0x8A3B22CBu};

// Each accessor copies under the lock, so a reader never sees a key half-replaced by a concurrent
// setter.
TCipherKeyPair TCipherKeys::PasswordKey() const {
  std::lock_guard lock(FLock);
  return FPasswordKey;
}

void TCipherKeys::SetPasswordKey(TCipherKeyPair key) {
  std::lock_guard lock(FLock);
  FPasswordKey = key;
}

TCipherKeyPair TCipherKeys::ConfigKey() const {
  std::lock_guard lock(FLock);
  return FConfigKey;
}

void TCipherKeys::SetConfigKey(TCipherKeyPair key) {
  std::lock_guard lock(FLock);
  FConfigKey = key;
}

TCipherKeyBlock TCipherKeys::KeyBlock() const {
  std::lock_guard lock(FLock);
  return FKeyBlock;
}

void TCipherKeys::SetKeyBlock(const TCipherKeyBlock& block) {
  std::lock_guard lock(FLock);
  FKeyBlock = block;
}

// Each runtime has its own keys.
TCipherKeys& CipherKeys() { return Runtime().Service<TCipherKeys>(); }

namespace {

constexpr std::size_t kBlockSize = kCipherBlockSize;
constexpr int kRounds = 20;
constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

// Words are read and written byte by byte in little-endian order, so the ciphertext does not
// depend on the host's byte order.
std::uint32_t LoadLe(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void StoreLe(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// The mask keeps the low five bits of the count, as RC6 rotations use, and keeps the cast to int
// non-negative.
std::uint32_t Rol(std::uint32_t v, std::uint32_t n) { return std::rotl(v, static_cast<int>(n & 31)); }
std::uint32_t Ror(std::uint32_t v, std::uint32_t n) { return std::rotr(v, static_cast<int>(n & 31)); }

std::vector<std::uint8_t> ToBytes(std::string_view s) { return {s.begin(), s.end()}; }

// The text as it is enciphered: Windows-1251 when nothing is lost, else `wide(text)`.
template <class TWide>
std::vector<std::uint8_t> TextToPlain(std::string_view text, TWide wide) {
  // The wide encoder is the fallback: Utf8WithBom for files, Utf16Le for hex texts.
  bool lossless = true;
  std::string ansi = Utf8ToAnsi(text, &lossless);
  return lossless ? ToBytes(ansi) : wide(text);
}

std::vector<std::uint8_t> Utf8WithBom(std::string_view text) {
  std::vector<std::uint8_t> out(sizeof kUtf8Bom + text.size());
  std::copy(std::begin(kUtf8Bom), std::end(kUtf8Bom), out.begin());
  std::copy(text.begin(), text.end(), out.begin() + sizeof kUtf8Bom);
  return out;
}

std::vector<std::uint8_t> Utf16Le(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : Utf8ToUtf16(text)) {
    out.push_back(std::uint8_t(c));
    out.push_back(std::uint8_t(c >> 8));
  }
  return out;
}

// Single-byte plaintext up to its first zero byte: Windows-1251, or UTF-8 behind a
// byte-order mark (no Windows-1251 XML text starts with those three letters).
std::string SingleByteText(std::span<const std::uint8_t> plain) {
  std::string_view s(reinterpret_cast<const char*>(plain.data()), plain.size());
  // With no zero byte, find gives npos and substr keeps the whole text.
  s = s.substr(0, s.find('\0'));
  if (s.size() >= 3 && std::memcmp(s.data(), kUtf8Bom, 3) == 0) return std::string(s.substr(3));
  return AnsiToUtf8(s);
}

// UTF-16 (little-endian) plaintext up to its first zero character.
std::string Utf16Text(std::span<const std::uint8_t> plain) {
  std::u16string wide;
  // A trailing odd byte is dropped; a leading U+FEFF is then removed so the text starts at its
  // first character.
  for (std::size_t i = 0; i + 1 < plain.size(); i += 2) {
    char16_t c = char16_t(plain[i] | plain[i + 1] << 8);
    if (c == 0) break;
    wide.push_back(c);
  }
  if (!wide.empty() && wide.front() == u'\xFEFF') wide.erase(0, 1);
  return Utf16ToUtf8(wide);
}

// A document of the UTF-8 text; a text that is no XML gives an empty document. The mark
// keeps a declaration inside the text from choosing another encoding.
std::unique_ptr<pugi::xml_document> XmlOfText(const std::string& text) {
  auto doc = std::make_unique<pugi::xml_document>();
  std::string marked(reinterpret_cast<const char*>(kUtf8Bom), sizeof kUtf8Bom);
  marked += text;
  LoadXmlText(*doc, marked);
  return doc;
}

// The bytes of a hex text, with a buffer as long as the text; bad hex gives no bytes.
std::vector<std::uint8_t> HexToBytes(std::string_view text) {
  // HexStrToBytes takes the length as int, so a longer text is refused instead of being cut short
  // by the cast.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  std::vector<std::uint8_t> bytes(text.size());
  bytes.resize(static_cast<std::size_t>(HexStrToBytes(text, bytes.data(), static_cast<int>(bytes.size()))));
  return bytes;
}

}  // namespace

TCrypter::TCrypter(std::uint32_t keyWord1, std::uint32_t keyWord2)
    : TCrypter(keyWord1, keyWord2, CipherKeys().KeyBlock()) {}

TCrypter::TCrypter(std::uint32_t keyWord1, std::uint32_t keyWord2, const TCipherKeyBlock& keyBlock)
    : FP32(keyWord1), FQ32(keyWord2), FKeyBlock(keyBlock) {}

// RC6 key schedule with the key words in place of its two constants.
void TCrypter::MakeRoundKeys() {
  // S starts as a run from FP32 in steps of FQ32, then is mixed with a copy of the key block for 3
  // × 44 steps, each index wrapping at its own length. Copying leaves FKeyBlock untouched, so
  // every call rebuilds the same S, which is why each stream method may call it again.
  S[0] = FP32;
  for (std::size_t i = 1; i < S.size(); ++i) S[i] = S[i - 1] + FQ32;
  TCipherKeyBlock L = FKeyBlock;
  std::uint32_t a = 0, b = 0;
  std::size_t i = 0, j = 0;
  for (int k = 0; k < 3 * 44; ++k) {
    a = S[i] = Rol(S[i] + a + b, 3);
    b = L[j] = Rol(L[j] + a + b, a + b);
    i = (i + 1) % S.size();
    j = (j + 1) % L.size();
  }
}

void TCrypter::EncryptBlock(std::uint8_t* block) const {
  // RC6 rounds: t and u come from B and D through x(2x+1) rotated by 5, each mixes into A or C,
  // and the four words shift one place; S[0], S[1] are added before and S[42], S[43] after.
  std::uint32_t A = LoadLe(block), B = LoadLe(block + 4), C = LoadLe(block + 8), D = LoadLe(block + 12);
  B += S[0];
  D += S[1];
  for (int i = 1; i <= kRounds; ++i) {
    const std::uint32_t t = Rol(B * (2 * B + 1), 5);
    const std::uint32_t u = Rol(D * (2 * D + 1), 5);
    A = Rol(A ^ t, u) + S[2 * i];
    C = Rol(C ^ u, t) + S[2 * i + 1];
    const std::uint32_t oldA = A;
    A = B;
    B = C;
    C = D;
    D = oldA;
  }
  A += S[42];
  C += S[43];
  StoreLe(block, A);
  StoreLe(block + 4, B);
  StoreLe(block + 8, C);
  StoreLe(block + 12, D);
}

void TCrypter::DecryptBlock(std::uint8_t* block) const {
  // Undoes EncryptBlock in reverse: the final additions are removed first, and each round shifts
  // the words back before recomputing t and u from the same B and D the forward round used.
  std::uint32_t A = LoadLe(block), B = LoadLe(block + 4), C = LoadLe(block + 8), D = LoadLe(block + 12);
  C -= S[43];
  A -= S[42];
  for (int i = kRounds; i >= 1; --i) {
    const std::uint32_t oldD = D;
    D = C;
    C = B;
    B = A;
    A = oldD;
    const std::uint32_t u = Rol(D * (2 * D + 1), 5);
    const std::uint32_t t = Rol(B * (2 * B + 1), 5);
    C = Ror(C - S[2 * i + 1], t) ^ u;
    A = Ror(A - S[2 * i], u) ^ t;
  }
  D -= S[1];
  B -= S[0];
  StoreLe(block, A);
  StoreLe(block + 4, B);
  StoreLe(block + 8, C);
  StoreLe(block + 12, D);
}

std::vector<std::uint8_t> TCrypter::EncryptStream(std::span<const std::uint8_t> plain) {
  // The digest goes first so decryption can check the plaintext; e.g. a 100-byte plaintext gives a
  // 116-byte buffer.
  const TMD5Digest digest = MD5Buffer(plain);
  std::vector<std::uint8_t> buffer(digest.size() + plain.size());
  std::copy(digest.begin(), digest.end(), buffer.begin());
  std::copy(plain.begin(), plain.end(), buffer.begin() + digest.size());
  MakeRoundKeys();
  for (std::size_t offset = 0; offset + kBlockSize <= buffer.size(); offset += kBlockSize)
    EncryptBlock(buffer.data() + offset);
  return buffer;
}

std::optional<std::vector<std::uint8_t>> TCrypter::DecryptStream(std::span<const std::uint8_t> data) {
  // Shorter than the digest: there is nothing to check the plaintext against.
  if (data.size() < kBlockSize) return std::nullopt;
  std::vector<std::uint8_t> buffer(data.begin(), data.end());
  MakeRoundKeys();
  // The same whole-block walk as EncryptStream, so exactly the enciphered bytes are deciphered.
  for (std::size_t offset = 0; buffer.size() - offset >= kBlockSize; offset += kBlockSize)
    DecryptBlock(buffer.data() + offset);
  // The first kBlockSize bytes hold the digest; a mismatch, such as from a wrong key, gives no
  // plaintext.
  TMD5Digest stored;
  std::copy_n(buffer.begin(), stored.size(), stored.begin());
  std::vector<std::uint8_t> plain(buffer.begin() + kBlockSize, buffer.end());
  if (!MD5Equal(MD5Buffer(plain), stored)) return std::nullopt;
  return plain;
}

void TCrypter::EncryptFile(std::string_view doc, std::ostream& stream) {
  // Writes from the stream's start; the fallback is UTF-8 with a BOM, which SingleByteText
  // recognises when reading.
  const auto data = EncryptStream(TextToPlain(doc, Utf8WithBom));
  stream.seekp(0);
  stream.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::unique_ptr<pugi::xml_document> TCrypter::DecryptFile(const std::filesystem::path& path) {
  // A stream longer than the largest XML text we read cannot give a document.
  std::error_code error;
  // The size is checked before reading, so an oversized or unreadable file is refused without
  // loading it; the limit allows one digest block on top of the XML.
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxXmlSize + kBlockSize) return nullptr;
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Only bad() signals a read failure, since reaching end of file sets eof and fail, which are
  // expected here.
  if (file.bad()) return nullptr;
  return DecryptBytes(data);
}

std::unique_ptr<pugi::xml_document> TCrypter::DecryptBytes(std::span<const std::uint8_t> data) {
  // The same limit applies to bytes already in memory; every failure gives nullptr.
  if (data.size() > kMaxXmlSize + kBlockSize) return nullptr;
  auto plain = DecryptStream(data);
  if (!plain) return nullptr;
  return XmlOfText(SingleByteText(*plain));
}

void EncryptXmlToFile(std::string_view xml, const std::filesystem::path& fileName, std::uint32_t keyWord1,
                      std::uint32_t keyWord2) {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(fmt::format("Не удалось создать файл \"{}\": {}", fileName.string(), std::strerror(errno)));
  TCrypter(keyWord1, keyWord2).EncryptFile(xml, file);
  // Closing flushes, so a write error that only shows at flush is still raised.
  file.close();
  if (!file) throw std::runtime_error(fmt::format("Ошибка записи в файл \"{}\"", fileName.string()));
}

std::unique_ptr<pugi::xml_document> DecryptFileToXml(const std::filesystem::path& fileName, std::uint32_t keyWord1,
                                                     std::uint32_t keyWord2) {
  return TCrypter(keyWord1, keyWord2).DecryptFile(fileName);
}

std::unique_ptr<pugi::xml_document> DecryptBytesToXml(std::span<const std::uint8_t> data, std::uint32_t keyWord1,
                                                      std::uint32_t keyWord2) {
  return TCrypter(keyWord1, keyWord2).DecryptBytes(data);
}

std::string EncryptTextToHex(std::string_view text, std::uint32_t keyWord1, std::uint32_t keyWord2) {
  return ByteArrayToHexStr(TCrypter(keyWord1, keyWord2).EncryptStream(TextToPlain(text, Utf16Le)), true);
}

std::unique_ptr<pugi::xml_document> DecryptHexToXml(std::string_view hex, bool& legacy, std::uint32_t keyWord1,
                                                     std::uint32_t keyWord2) {
  legacy = false;
  // UTF-16 is tried first; when that gives no element, the plaintext is read as single-byte and
  // legacy is set.
  auto plain = TCrypter(keyWord1, keyWord2).DecryptStream(HexToBytes(hex));
  if (!plain) return nullptr;
  auto doc = XmlOfText(Utf16Text(*plain));
  if (!doc->first_child()) {
    doc = XmlOfText(SingleByteText(*plain));
    legacy = true;
  }
  return doc;
}

std::string EncryptPassword(std::string_view password) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  // The random GUIDs around the password make each result differ, digest included, even for the
  // same password.
  root.append_attribute("guid1").set_value(GUIDToString(CreateGUID()).c_str());
  root.append_attribute("guid2").set_value(GUIDToString(CreateGUID()).c_str());
  root.append_attribute("passw").set_value(std::string(password).c_str());
  root.append_attribute("guid3").set_value(GUIDToString(CreateGUID()).c_str());
  root.append_attribute("guid4").set_value(GUIDToString(CreateGUID()).c_str());
  const TCipherKeyPair key = CipherKeys().PasswordKey();
  return EncryptTextToHex(XmlDocumentText(doc), key.Word1, key.Word2);
}

std::string DecryptPassword(std::string_view hex) {
  const TCipherKeyPair key = CipherKeys().PasswordKey();
  bool legacy = false;
  auto doc = DecryptHexToXml(hex, legacy, key.Word1, key.Word2);
  // A wrong key, bad hex or a failed digest give an empty password, as does a document without
  // root or passw.
  if (!doc) return {};
  return doc->child("root").attribute("passw").as_string();
}

}  // namespace zorvu
