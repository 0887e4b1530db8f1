#pragma once
// The --pulsar-archive mode of zorvu-modbus-slave: a Pulsar Modbus counter's archives. The
// clock is registers 0..2 (year-2000/month, day/hour, minute/second, first byte first; set
// them with --holding). A write of registers 3..9 (start year/month, day/hour, minute/second,
// end likewise, archive type 1 hourly, 2 daily, 3 monthly / channel) selects a range; the
// slave then puts that range's records at 0x100 + 2k as big-endian floats, NaN for a record
// the table lacks.
//
// Table file: one record a line, "TYPE CHANNEL DD.MM.YYYY HH VALUE" (VALUE "nan" allowed;
// "#" starts a comment).
#include <cstdint>
#include <string>

namespace zorvu::peers {

bool LoadPulsarArchive(const std::string& APath, std::string& AError);
// Called with the register image locked, between receiving a request (its PDU) and replying.
// Returns a line to print ("pulsar command <14 bytes hex>" then the range) for a command, else "".
std::string PulsarArchiveBeforeReply(const uint8_t* APdu, int ALength, uint16_t* ARegisters, int ASize);

}  // namespace zorvu::peers
