// libFuzzer target: an enciphered configuration file. The input goes through the same load
// as any file (plain XML first, then both keys), seeded with enciphered saves; a mutated
// stream mostly fails its digest, so the input is also enciphered here with the
// configuration key and loaded again, which takes the mutations through a deciphering that
// succeeds to the plaintext and the document inside.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ConfigFuzzKit.h"
#include "foundation/Crypter.h"

namespace {

void Load(std::string_view AData) {
  zorvu::TConfiguration config;
  config.LoadConfigData(AData, "input.cfx");
  // A deciphered load saves enciphered again.
  if (config.Loaded()) zorvu::fuzz::Save(config, zorvu::cstXml);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorvu::fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Load(zorvu::fuzz::Text(data, size));
  const zorvu::TCipherKeyPair key = zorvu::CipherKeys().ConfigKey();
  const std::vector<uint8_t> stream =
      zorvu::TCrypter(key.Word1, key.Word2).EncryptStream(std::span<const uint8_t>(data, size));
  Load(zorvu::fuzz::Text(stream.data(), stream.size()));
  return 0;
}
