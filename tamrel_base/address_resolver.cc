/*
 * Resolves a host name with getaddrinfo for both address families. Each result is printed
 * numerically with getnameinfo, and that text is then parsed into an IPAddress. A resolver failure
 * is logged and gives an empty list. An entry that fails to print is logged and skipped, and one
 * whose text does not parse is dropped without a line.
 */
#include "tamrel_base/address_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

std::vector<net::IPAddress> AddressResolver::Resolve(const std::string& host) {
  addrinfo hints{};
  // With AI_ADDRCONFIG, a family is returned only when the host has an address configured in it.
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  // One socket type, so that each address is listed once.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = 0;

  addrinfo* result = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (error != 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "error in AddressResolver: %s",
                     gai_strerror(error));
    return {};
  }

  std::vector<net::IPAddress> addresses;
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    const int name_error = getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof(text),
                                       nullptr, 0, NI_NUMERICHOST);
    if (name_error != 0) {
      LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "error in AddressResolver: %s",
                       gai_strerror(name_error));
      continue;
    }
    // Scoped IPv6 text ("fe80::1%eth0") does not parse and is left out.
    net::IPAddress address;
    if (address.AssignFromIPLiteral(text))
      addresses.push_back(address);
  }
  freeaddrinfo(result);
  return addresses;
}

}  // namespace tamrel
