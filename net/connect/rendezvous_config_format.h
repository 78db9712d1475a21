#pragma once

// The deployment's rendezvous file: text lines of key=value, blanks around either side ignored, empty lines
// and lines starting with '#' skipped.
//
//   host=198.51.100.7        the server's numeric IPv4 address (required)
//   signaling_port=9878      TCP signaling port (optional, 1-65535)
//   probe_port=9879          UDP probe port (optional)
//   relay_port=9880          TCP relay port (optional)
//
// Each key at most once; an unknown key, a line without '=', a control byte or a host name instead of an
// address makes the whole file unusable.

#include <cstddef>
#include <expected>
#include <string_view>

#include "foundation/error.h"
#include "net/connect/rendezvous_request.h"

namespace vorlyn {

// Longer files are refused unread; a real one is a few lines.
inline constexpr std::size_t kMaxRendezvousConfigBytes = 4096;

// True for dotted-quad IPv4 text ("198.51.100.7"), the only form the rendezvous server is given in.
bool IsNumericIpv4(std::string_view text);

// The endpoints the file names, the ports it leaves out at their defaults. The error says which line is
// wrong and how, without quoting the file's bytes.
std::expected<RendezvousEndpoints, common::Error> ParseRendezvousConfig(std::string_view text);

}  // namespace vorlyn
