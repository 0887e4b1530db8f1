#pragma once
// The program's small helpers in one include: bytes, text, values, time, formats, and
// the host-name resolution of the TCP channels.
#include <string>
#include <string_view>

#include "foundation/ByteUtils.h"
#include "foundation/Clock.h"
#include "foundation/FormatSettings.h"
#include "foundation/TextUtils.h"
#include "foundation/TimeUtils.h"
#include "foundation/Value.h"

namespace zorvu {

// The numeric text of the first address the resolver gives for `host` in the family
// asked (IPv6 when `ipv6`, else IPv4); empty text on any failure.
std::string ResolveHostAddress(std::string_view host, bool ipv6);

}  // namespace zorvu
