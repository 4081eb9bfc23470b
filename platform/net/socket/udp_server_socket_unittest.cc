/*
 * Tests UDPServerSocket over loopback. SetUp opens the fixture's socket on the IO thread, bound to
 * a port the system picks, and saves that endpoint in local_. A test::PosixPeer datagram socket
 * plays the remote side from the test thread. Receives share the fixture's 2048-byte buffer_ and
 * from_, which outlive every pending call. The table-driven test builds a fresh listening socket
 * for each row, so no row sees state left by another.
 */
#include "platform/net/socket/udp_server_socket.h"

#include <sys/socket.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/base/net_errors.h"
#include "platform/net/socket/socket_test_util.h"

namespace net {
namespace {

using test::TestCompletion;

IPEndPoint LoopbackAnyPort() {
  // Port 0 lets the system choose a free port.
  return IPEndPoint(IPAddress::IPv4Localhost(), 0);
}

class UDPServerSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(io_.Run([&] {
      socket_ = std::make_unique<UDPServerSocket>();
      socket_->UseNonBlockingIO();
      const int rv = socket_->Listen(LoopbackAnyPort());
      socket_->GetLocalAddress(&local_);
      return rv;
    }),
              OK);
    // A nonzero port proves that Listen bound a real port and that GetLocalAddress reported it.
    ASSERT_NE(local_.port(), 0);
  }
  // Sockets go on the thread they belong to.
  void TearDown() override {
    io_.Run([&] { socket_.reset(); });
  }

  // buf_len can be smaller than buffer_, which lets tests make a datagram too long for the
  // receive. The immediate result is returned for the caller to pass to GetResult.
  int RecvFrom(int buf_len, TestCompletion* completion) {
    return io_.Run(
        [&] { return socket_->RecvFrom(buffer_.get(), buf_len, &from_, completion->callback()); });
  }

  test::IoThread io_;
  std::unique_ptr<UDPServerSocket> socket_;
  IPEndPoint local_;
  base::scoped_refptr<IOBufferWithSize> buffer_ = base::MakeRefCounted<IOBufferWithSize>(2048);
  IPEndPoint from_;
  test::PosixPeer peer_{SOCK_DGRAM};
};

TEST_F(UDPServerSocketTest, EchoesADatagramThroughPendingCallbacks) {
  // The system may round 1048576, but the call itself still reports OK.
  EXPECT_EQ(io_.Run([&] { return socket_->SetReceiveBufferSize(1048576); }), OK);
  EXPECT_EQ(io_.Run([&] { return socket_->SetSendBufferSize(65536); }), OK);

  TestCompletion received;
  // No datagram has been sent yet, so the receive must pend.
  ASSERT_EQ(RecvFrom(buffer_->size(), &received), ERR_IO_PENDING);
  peer_.SendTo("ping", local_);
  ASSERT_EQ(received.GetResult(ERR_IO_PENDING), 4);
  EXPECT_EQ(received.thread(), io_.id());
  EXPECT_EQ(std::string(buffer_->data(), 4), "ping");
  EXPECT_EQ(from_, peer_.local_address());

  TestCompletion sent;
  // The datagram is echoed back to its sender. GetResult(rv) covers both a send that completes at
  // once and one that pends.
  const int rv = io_.Run([&] { return socket_->SendTo(buffer_.get(), 4, from_, sent.callback()); });
  EXPECT_EQ(sent.GetResult(rv), 4);
  IPEndPoint echo_sender;
  EXPECT_EQ(peer_.RecvFrom(&echo_sender), "ping");
  // The echo comes from the socket's bound endpoint.
  EXPECT_EQ(echo_sender, local_);
}

TEST_F(UDPServerSocketTest, DropsADatagramLongerThanTheBuffer) {
  TestCompletion too_long;
  // Only 4 bytes are offered for a 10-byte datagram, so the receive ends with ERR_MSG_TOO_BIG.
  ASSERT_EQ(RecvFrom(4, &too_long), ERR_IO_PENDING);
  peer_.SendTo("0123456789", local_);
  EXPECT_EQ(too_long.GetResult(ERR_IO_PENDING), ERR_MSG_TOO_BIG);

  peer_.SendTo("next", local_);
  TestCompletion next;
  // Receiving "next" whole shows that no part of the long datagram stayed queued. GetResult
  // handles "next" being ready at once or arriving later.
  EXPECT_EQ(next.GetResult(RecvFrom(4, &next)), 4);
  EXPECT_EQ(std::string(buffer_->data(), 4), "next");
}

TEST_F(UDPServerSocketTest, CloseCancelsThePendingReceive) {
  TestCompletion cancelled;
  ASSERT_EQ(RecvFrom(buffer_->size(), &cancelled), ERR_IO_PENDING);
  // The new socket may reuse the old descriptor number; the old receive must
  // not see its datagrams.
  ASSERT_EQ(io_.Run([&] {
    // Close cancels the pending receive and allows a new Listen on the same object.
    socket_->Close();
    const int rv = socket_->Listen(LoopbackAnyPort());
    socket_->GetLocalAddress(&local_);
    return rv;
  }),
            OK);
  TestCompletion fresh;
  ASSERT_EQ(RecvFrom(buffer_->size(), &fresh), ERR_IO_PENDING);
  peer_.SendTo("after", local_);
  EXPECT_EQ(fresh.GetResult(ERR_IO_PENDING), 5);
  io_.Run([] {});
  // The cancelled callback never ran, even though a datagram arrived afterwards.
  EXPECT_FALSE(cancelled.has_result());
}

TEST_F(UDPServerSocketTest, RejectsBadRequestsWithClearErrors) {
  struct Case {
    const char* name;
    int (*request)(UDPServerSocket* socket, IOBufferWithSize* buffer, IPEndPoint* endpoint);
    int expected;
  };
  // Each row is a captureless lambda converted to a function pointer. It receives the row's
  // freshly listening socket together with the fixture's buffer and endpoint.
  static const Case kCases[] = {
      {"null buffer",
       [](UDPServerSocket* s, IOBufferWithSize*, IPEndPoint* e) {
         return s->RecvFrom(nullptr, 1, e, base::BindOnce([](int) {}));
       },
       ERR_INVALID_ARGUMENT},
      {"zero length",
       [](UDPServerSocket* s, IOBufferWithSize* b, IPEndPoint* e) {
         return s->RecvFrom(b, 0, e, base::BindOnce([](int) {}));
       },
       ERR_INVALID_ARGUMENT},
      {"length beyond the buffer",
       [](UDPServerSocket* s, IOBufferWithSize* b, IPEndPoint*) {
         return s->SendTo(b, b->size() + 1, IPEndPoint(IPAddress::IPv4Localhost(), 9),
                          base::BindOnce([](int) {}));
       },
       ERR_INVALID_ARGUMENT},
      {"null callback",
       [](UDPServerSocket* s, IOBufferWithSize* b, IPEndPoint* e) {
         return s->RecvFrom(b, b->size(), e, CompletionOnceCallback());
       },
       ERR_INVALID_ARGUMENT},
      {"second pending receive",
       [](UDPServerSocket* s, IOBufferWithSize* b, IPEndPoint* e) {
         // The first receive pends, so the second one is refused. The first is cancelled when the
         // row's socket is destroyed.
         s->RecvFrom(b, b->size(), e, base::BindOnce([](int) {}));
         return s->RecvFrom(b, b->size(), e, base::BindOnce([](int) {}));
       },
       ERR_UNEXPECTED},
      {"send to the empty endpoint",
       [](UDPServerSocket* s, IOBufferWithSize* b, IPEndPoint*) {
         // A default-constructed IPEndPoint is refused as a destination.
         return s->SendTo(b, 1, IPEndPoint(), base::BindOnce([](int) {}));
       },
       ERR_ADDRESS_INVALID},
      {"listen while listening",
       [](UDPServerSocket* s, IOBufferWithSize*, IPEndPoint*) {
         return s->Listen(LoopbackAnyPort());
       },
       ERR_UNEXPECTED},
      {"listen on a port in use",
       [](UDPServerSocket* s, IOBufferWithSize*, IPEndPoint*) {
         IPEndPoint used;
         s->GetLocalAddress(&used);
         // A second, temporary socket tries to bind the endpoint the row's socket already holds.
         return UDPServerSocket().Listen(used);
       },
       ERR_ADDRESS_IN_USE},
      {"buffer size of 0",
       [](UDPServerSocket* s, IOBufferWithSize*, IPEndPoint*) {
         return s->SetReceiveBufferSize(0);
       },
       ERR_INVALID_ARGUMENT},
      {"receive after close",
       [](UDPServerSocket* s, IOBufferWithSize* b, IPEndPoint* e) {
         s->Close();
         return s->RecvFrom(b, b->size(), e, base::BindOnce([](int) {}));
       },
       ERR_SOCKET_NOT_CONNECTED},
      {"buffer size before listen",
       [](UDPServerSocket*, IOBufferWithSize*, IPEndPoint*) {
         // A temporary socket that never called Listen has no descriptor to size.
         return UDPServerSocket().SetSendBufferSize(65536);
       },
       ERR_SOCKET_NOT_CONNECTED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(io_.Run([&] {
      // The socket is local to the lambda, so it is made and destroyed on the IO thread, once per
      // row.
      UDPServerSocket socket;
      EXPECT_EQ(socket.Listen(LoopbackAnyPort()), OK);
      return c.request(&socket, buffer_.get(), &from_);
    }),
              c.expected);
  }
}

}  // namespace
}  // namespace net
