/*
 * Default bodies for the optional StreamSocket operations: read-if-ready is unsupported, and the
 * handshake is confirmed at once.
 */
#include "platform/net/socket/stream_socket.h"

namespace net {

int StreamSocket::ReadIfReady(IOBuffer*, int, CompletionOnceCallback) {
  return ERR_READ_IF_READY_NOT_IMPLEMENTED;
}

int StreamSocket::CancelReadIfReady() {
  return ERR_READ_IF_READY_NOT_IMPLEMENTED;
}

int StreamSocket::ConfirmHandshake(CompletionOnceCallback) {
  return OK;
}

}  // namespace net
