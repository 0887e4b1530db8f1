/*
 * Supplies the record helpers for an SNMP exchange: clearing a reply, appending bindings, finding
 * a binding by OID and parsing dotted OID text into sub-identifiers.
 */
#include "channels/SNMPRecord.h"

namespace zorvu {

void TSNMPRec::Clear() {
  MIBs.clear();
  ID = 0;
  ErrorStatus = 0;
  ErrorIndex = 0;
}

void TSNMPRec::MIBAdd(const std::string& oid, const std::string& value, uint8_t valueType) {
  MIBs.push_back({oid, value, valueType});
}

const TSNMPMib* TSNMPRec::MIBByOID(const std::string& oid) const {
  // One leading dot is dropped from both the asked OID and each stored one, so ".1.3.6" finds
  // "1.3.6"; the first match in insertion order is returned.
  auto bare = [](const std::string& text) { return !text.empty() && text[0] == '.' ? text.substr(1) : text; };
  const std::string key = bare(oid);
  for (const TSNMPMib& mib : MIBs)
    if (bare(mib.OID) == key) return &mib;
  return nullptr;
}

bool ParseSNMPOid(const std::string& text, std::vector<uint32_t>& oid) {
  oid.clear();
  size_t pos = !text.empty() && text[0] == '.' ? 1 : 0;
  if (pos >= text.size()) return false;
  while (pos <= text.size()) {
    uint64_t number = 0;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + static_cast<uint64_t>(text[pos] - '0');
      // Checked after every digit, so a long run of digits is rejected before the 64-bit sum could
      // wrap.
      if (number > 0xFFFFFFFFull) return false;
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    oid.push_back(static_cast<uint32_t>(number));
    if (pos == text.size()) break;
    if (text[pos] != '.') return false;
    ++pos;
    // A trailing dot fails: "1.3." is rejected, not read as two parts.
    if (pos == text.size()) return false;
  }
  // An OID has at least two sub-identifiers and no more than the protocol allows.
  return oid.size() >= 2 && oid.size() <= 128;
}

}  // namespace zorvu
