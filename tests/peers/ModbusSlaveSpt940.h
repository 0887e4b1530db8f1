#pragma once
// The --spt940 mode of zorvu-modbus-slave: before libmodbus serves a connection (or the
// serial line), the slave plays an SPT940 heat meter that is not yet in Modbus mode: it
// stays silent until the switch command 10 FF 71 00 00 00 00 8F 16 arrives and answers it
// with 10 FF 71 8F 16 (raw on RTU, behind an MBAP header echoing the request's identifier on
// TCP).

namespace zorvu::peers {

// Reads the descriptor until the command came (and was answered: true) or the line or
// connection ended (false). Other bytes are swallowed unanswered.
bool WaitSpt940Switch(int AFd, bool ATcp);

}  // namespace zorvu::peers
