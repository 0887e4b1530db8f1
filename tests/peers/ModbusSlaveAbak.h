#pragma once
// The --abak-archive mode of zorvu-modbus-slave: an ABAK+ flow computer's archive registers.
// A command (function 16 over 10800..10809 with the read flag 10809 at 1) names a record by
// archive number, period code, day, month, year and hour; the slave looks it up in a table
// file and, after keeping the read flag at 1 for a set number of reads of it, fills the
// valid flag 10811 and the 22 doubles at 10812 + 4i (low word first) and clears the flag.
//
// Table file: one record a line, "NUM PERIOD DD.MM.YYYY HH VALID V0 V1 ..." (missing values 0;
// "#" starts a comment). A record not in the table answers VALID 0.
#include <cstdint>
#include <string>

namespace zorvu::peers {

// Reads the table; false (with the reason) when it cannot be read.
bool LoadAbakArchive(const std::string& APath, int ABusyReads, std::string& AError);
// Called with the register image locked, between receiving a request (its PDU) and replying.
// Returns a line to print ("abak record ...") when a command was taken, else "".
std::string AbakArchiveBeforeReply(const uint8_t* APdu, int ALength, uint16_t* ARegisters, int ASize);

}  // namespace zorvu::peers
