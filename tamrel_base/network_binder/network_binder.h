// Binds a socket to a local address of a named network adapter, so that its
// traffic leaves through that adapter.
//
// Call on the thread that owns the socket. `local_endpoint` gives the wanted
// family and port; on success it holds the endpoint bound (the adapter's
// address, that port). Null arguments or an empty name fail without touching
// the socket. When nothing binds, a UDP socket is left closed (the caller
// listens on its own address) and a TCP socket unbound. Every call records
// its outcome in NetworkBinderStatus. On Linux the adapter lookup finds no
// addresses, so every valid call fails.
#ifndef TAMREL_BASE_NETWORK_BINDER_NETWORK_BINDER_H_
#define TAMREL_BASE_NETWORK_BINDER_NETWORK_BINDER_H_

#include <string>

#include "platform/net/base/ip_endpoint.h"
#include "platform/net/socket/tcp_client_socket.h"
#include "platform/net/socket/udp_server_socket.h"

namespace tamrel {

bool BindSocket(const std::string& network_adapter_name, net::UDPServerSocket* socket,
                net::IPEndPoint* local_endpoint);
// `socket` must not be connected yet.
bool BindSocket(const std::string& network_adapter_name, net::TCPClientSocket* socket,
                net::IPEndPoint* local_endpoint);

}  // namespace tamrel

#endif  // TAMREL_BASE_NETWORK_BINDER_NETWORK_BINDER_H_
