/*
 * Binds UDP server sockets and TCP client sockets to a named adapter through one template. The
 * overloads hold what differs between the two: how a bind is made, how success is logged and how
 * the socket is left after failure. Candidate addresses are tried in the lookup's order, and the
 * first that binds wins. Each call stores 1 or 0 in NetworkBinderStatus. Errors are logged only
 * when the message changes, and successes at most once per interval.
 */
#include "tamrel_base/network_binder/network_binder.h"

#include "platform/net/base/net_errors.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/network_binder/network_adapter.h"
#include "tamrel_base/network_binder/network_binder_status.h"

namespace tamrel {
namespace {

// Each LogBound overload is a separate call site, so UDP and TCP success lines are throttled
// apart.
constexpr int kSuccessLogIntervalMs = 1000;

// What differs between the two socket kinds.
int BindTo(net::UDPServerSocket* socket, const net::IPEndPoint& endpoint) {
  // Closed first because the socket may already be listening elsewhere, so every attempt, even a
  // failed one, leaves the old binding gone.
  socket->Close();
  return socket->Listen(endpoint);
}

int BindTo(net::TCPClientSocket* socket, const net::IPEndPoint& endpoint) {
  return socket->Bind(endpoint);
}

void LogBound(net::UDPServerSocket*, const std::string& name) {
  LogPrintThrottled(LOG_INFO, __FILE__, __LINE__, kSuccessLogIntervalMs,
                    "[BindSocket]:udp bindSocket succ, name:%s", name.c_str());
}

void LogBound(net::TCPClientSocket*, const std::string& name) {
  LogPrintThrottled(LOG_INFO, __FILE__, __LINE__, kSuccessLogIntervalMs,
                    "[BindSocket]:tcp bindSocket succ, name:%s", name.c_str());
}

// A UDP socket may have been closed by a failed attempt; leave it closed
// either way, so the caller starts it afresh.
void CloseUnbound(net::UDPServerSocket* socket) {
  socket->Close();
}

void CloseUnbound(net::TCPClientSocket*) {}

template <typename Socket>
bool BindToAdapter(const std::string& network_adapter_name, Socket* socket,
                   net::IPEndPoint* local_endpoint) {
  // Checked before the socket is used, so a bad call leaves the socket as it was.
  if (network_adapter_name.empty() || socket == nullptr || local_endpoint == nullptr) {
    NetworkBinderStatus::Instance()->SetState(0);
    // The pieces join into one line; an empty name with a null socket gives "[BindSocket]:
    // network_adapter_name is empty socket is null".
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "[BindSocket]:%s%s%s",
                     network_adapter_name.empty() ? " network_adapter_name is empty" : "",
                     socket == nullptr ? " socket is null" : "",
                     local_endpoint == nullptr ? " local_endpoint is null" : "");
    return false;
  }

  for (const std::string& candidate :
       GetAdapterLocalAddresses(network_adapter_name, *local_endpoint)) {
    net::IPAddress address;
    // Texts that are not IP literals, such as "not-an-address", are skipped.
    if (!address.AssignFromIPLiteral(candidate))
      continue;
    // Keeps the wanted port, so with port 0 the stored endpoint still reads port 0.
    const net::IPEndPoint endpoint(address, local_endpoint->port());
    // An address this host does not own fails here, and the loop moves on to the next one.
    if (BindTo(socket, endpoint) == net::OK) {
      *local_endpoint = endpoint;
      NetworkBinderStatus::Instance()->SetState(1);
      LogBound(socket, network_adapter_name);
      return true;
    }
  }

  // Also covers an empty candidate list, in which case a UDP socket's earlier binding is closed
  // here.
  CloseUnbound(socket);
  NetworkBinderStatus::Instance()->SetState(0);
  LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                   "[BindSocket]: bind error, network_adapter_name is %s",
                   network_adapter_name.c_str());
  return false;
}

}  // namespace

bool BindSocket(const std::string& network_adapter_name, net::UDPServerSocket* socket,
                net::IPEndPoint* local_endpoint) {
  return BindToAdapter(network_adapter_name, socket, local_endpoint);
}

bool BindSocket(const std::string& network_adapter_name, net::TCPClientSocket* socket,
                net::IPEndPoint* local_endpoint) {
  return BindToAdapter(network_adapter_name, socket, local_endpoint);
}

}  // namespace tamrel
