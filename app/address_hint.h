// The grey hint Edit1 shows while it is empty: the address a phone app
// should send codes to, chosen from the PC's interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/text.h"
#include "platform/net.h"

namespace quorvin {

// "Aguardando códigos em http://A:PORT/", or with a second address
// "... ou http://B:PORT/", or, with no address to offer, "Aguardando códigos
// na porta PORT (o computador está sem rede)".
//
// The addresses offered are the up, non-loopback ones, each once, in this
// order, and within each group as the system lists them:
//   1. those of interfaces with a default gateway (the network the PC is
//      on, where the phone's Wi-Fi usually is);
//   2. the other ones of a real subnet;
//   3. those of a /32 (a tunnel's or a VPN's own address: no other device
//      shares its subnet, whatever routes it carries).
// Link-local addresses (receiver::is_link_local) are left out: the system
// takes one when no network gave it an address, and no phone reaches the PC
// there.
// Two addresses are offered when the text with both `fits`, one otherwise.
Text address_hint(const std::vector<platform::net::Ipv4Interface>& interfaces, std::uint16_t port,
                  const std::function<bool(const Text&)>& fits);

}  // namespace quorvin
