/*
 * Tests TCPClientSocket against real loopback sockets. Each socket is made and used inside
 * io_.Run, so it lives on the IO thread, while test::PosixPeer objects play the remote side with
 * plain POSIX calls on the test thread. The helpers hand the result of an io_.Run call to
 * TestCompletion::GetResult, which returns a synchronous result as it is and waits for the
 * callback on ERR_IO_PENDING. listener_ listens from SetUp on, and closed_port_ refuses
 * connections. TearDown destroys the socket on the IO thread, so its pending callbacks are
 * cancelled there.
 */
#include "platform/net/socket/tcp_client_socket.h"

#include <sys/socket.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/net/base/net_errors.h"
#include "platform/net/socket/socket_test_util.h"

namespace net {
namespace {

using test::TestCompletion;

class TCPClientSocketTest : public testing::Test {
 protected:
  void SetUp() override { listener_.Listen(); }
  // Sockets go on the thread they belong to.
  void TearDown() override {
    // The reset is done inside Run so that the destructor, which cancels pending callbacks, never
    // runs on the test thread.
    io_.Run([&] { socket_.reset(); });
  }

  // Connects a new socket over `addresses` and returns the result.
  int Connect(const AddressList& addresses) {
    TestCompletion completion;
    // Only the create and Connect calls run on the IO thread. The wait in GetResult happens after
    // Run returns, so the IO thread stays free to pump and finish the connect. Waiting inside the
    // lambda would block the very thread the callback needs.
    const int rv = io_.Run([&] {
      socket_ = std::make_unique<TCPClientSocket>(addresses);
      return socket_->Connect(completion.callback());
    });
    return completion.GetResult(rv);
  }

  int Write(const std::string& data) {
    // The buffer is a refcounted copy of `data`, and it stays alive until GetResult returns, so a
    // pending write never reads freed memory.
    auto buffer = base::MakeRefCounted<IOBuffer>(data.size());
    data.copy(buffer->data(), data.size());
    TestCompletion completion;
    const int rv = io_.Run([&] {
      return socket_->Write(buffer.get(), static_cast<int>(data.size()), completion.callback());
    });
    return completion.GetResult(rv);
  }

  test::IoThread io_;
  std::unique_ptr<TCPClientSocket> socket_;
  test::PosixPeer listener_{SOCK_STREAM};
  // Bound but not listening: connecting to it is refused.
  test::PosixPeer closed_port_{SOCK_STREAM};
};

TEST_F(TCPClientSocketTest, ConnectsToALocalListenerAndMovesBytesBothWays) {
  // This is an ASSERT because every later step needs the connection.
  ASSERT_EQ(Connect(AddressList(listener_.local_address())), OK);
  // Connect can finish before Accept, because the kernel completes the handshake against the
  // listen backlog. Accept then only hands over the server end.
  test::PosixPeer server = listener_.Accept();

  IPEndPoint peer;
  IPEndPoint local;
  EXPECT_EQ(io_.Run([&] { return socket_->GetPeerAddress(&peer); }), OK);
  EXPECT_EQ(io_.Run([&] { return socket_->GetLocalAddress(&local); }), OK);
  EXPECT_EQ(peer, listener_.local_address());
  EXPECT_EQ(local.address(), IPAddress::IPv4Localhost());
  // Before any read or write the socket is connected and idle, and it is not yet marked as used.
  EXPECT_TRUE(io_.Run([&] { return socket_->IsConnectedAndIdle(); }));
  EXPECT_FALSE(io_.Run([&] { return socket_->WasEverUsed(); }));

  EXPECT_EQ(Write("hello"), 5);
  EXPECT_EQ(server.Recv(5), "hello");

  auto buffer = base::MakeRefCounted<IOBufferWithSize>(16);
  TestCompletion read;
  // The server has sent nothing yet, so the read must pend and not return 0.
  ASSERT_EQ(io_.Run([&] { return socket_->Read(buffer.get(), buffer->size(), read.callback()); }),
            ERR_IO_PENDING);
  server.Send("world");
  ASSERT_EQ(read.GetResult(ERR_IO_PENDING), 5);
  // The read callback ran on the IO thread, not on the thread that is waiting.
  EXPECT_EQ(read.thread(), io_.id());
  EXPECT_EQ(std::string(buffer->data(), 5), "world");
  EXPECT_TRUE(io_.Run([&] { return socket_->WasEverUsed(); }));
  // Only the 5 bytes read count; the 5 bytes written earlier are not included.
  EXPECT_EQ(io_.Run([&] { return socket_->GetTotalReceivedBytes(); }), 5);

  // The peer closes: a read gives the end of the stream.
  { test::PosixPeer closing = std::move(server); }
  TestCompletion end;
  // GetResult accepts either outcome: a synchronous 0 or a 0 delivered through the callback after
  // the close arrives.
  EXPECT_EQ(end.GetResult(io_.Run(
                [&] { return socket_->Read(buffer.get(), buffer->size(), end.callback()); })),
            0);
  // Once the end of the stream has been read, the socket no longer reports itself as connected.
  EXPECT_FALSE(io_.Run([&] { return socket_->IsConnected(); }));
}

TEST_F(TCPClientSocketTest, ConnectToAClosedPortIsRefused) {
  EXPECT_EQ(Connect(AddressList(closed_port_.local_address())), ERR_CONNECTION_REFUSED);
  ConnectionAttempts attempts;
  io_.Run([&] { socket_->GetConnectionAttempts(&attempts); });
  // Exactly one attempt is kept, paired with its endpoint and error.
  EXPECT_EQ(attempts, (ConnectionAttempts{{closed_port_.local_address(), ERR_CONNECTION_REFUSED}}));
  EXPECT_FALSE(io_.Run([&] { return socket_->IsConnected(); }));
  auto buffer = base::MakeRefCounted<IOBuffer>(1);
  // The callback does nothing because a read on a socket that never connected fails at once.
  EXPECT_EQ(io_.Run([&] { return socket_->Read(buffer.get(), 1, base::BindOnce([](int) {})); }),
            ERR_SOCKET_NOT_CONNECTED);
}

TEST_F(TCPClientSocketTest, TriesTheNextAddressAfterAFailure) {
  // The refused endpoint comes first, so Connect must fall through to the listener.
  AddressList addresses(closed_port_.local_address());
  addresses.push_back(listener_.local_address());
  ASSERT_EQ(Connect(addresses), OK);
  IPEndPoint peer;
  io_.Run([&] { return socket_->GetPeerAddress(&peer); });
  EXPECT_EQ(peer, listener_.local_address());
  ConnectionAttempts attempts;
  io_.Run([&] { socket_->GetConnectionAttempts(&attempts); });
  // Only the failure is recorded; the successful attempt adds no entry.
  EXPECT_EQ(attempts, (ConnectionAttempts{{closed_port_.local_address(), ERR_CONNECTION_REFUSED}}));
}

TEST_F(TCPClientSocketTest, BeforeConnectHookFailsTheAttempt) {
  TestCompletion completion;
  const int rv = io_.Run([&] {
    socket_ = std::make_unique<TCPClientSocket>(AddressList(listener_.local_address()));
    socket_->SetBeforeConnectCallback(base::BindRepeating([] { return int{ERR_ACCESS_DENIED}; }));
    return socket_->Connect(completion.callback());
  });
  // The value of rv is checked directly, without GetResult, because the hook's error ends Connect
  // synchronously.
  EXPECT_EQ(rv, ERR_ACCESS_DENIED);
}

TEST_F(TCPClientSocketTest, BindsTheLocalEndBeforeConnecting) {
  IPEndPoint bound;
  TestCompletion completion;
  const int rv = io_.Run([&] {
    socket_ = std::make_unique<TCPClientSocket>(AddressList(listener_.local_address()));
    EXPECT_EQ(socket_->Bind(IPEndPoint(IPAddress::IPv4Localhost(), 0)), OK);
    // A second Bind fails with ERR_UNEXPECTED once the socket is bound.
    EXPECT_EQ(socket_->Bind(IPEndPoint(IPAddress::IPv4Localhost(), 0)), ERR_UNEXPECTED);
    // `bound` is read before Connect. Its port, asked for as 0, is already the one the system
    // picked, as the check below shows.
    socket_->GetLocalAddress(&bound);
    return socket_->Connect(completion.callback());
  });
  ASSERT_EQ(completion.GetResult(rv), OK);
  IPEndPoint local;
  io_.Run([&] { return socket_->GetLocalAddress(&local); });
  EXPECT_NE(bound.port(), 0);
  // Connecting keeps the endpoint chosen by Bind as the local end.
  EXPECT_EQ(local, bound);

  // A bound IPv4 socket can't reach an IPv6 endpoint; nothing is sent.
  const int mismatch = io_.Run([&] {
    // Connect fails synchronously on the family mismatch, and `other` is destroyed inside the
    // lambda on its own thread.
    TCPClientSocket other(AddressList(IPEndPoint(IPAddress::IPv6Localhost(), 9)));
    EXPECT_EQ(other.Bind(IPEndPoint(IPAddress::IPv4Localhost(), 0)), OK);
    return other.Connect(base::BindOnce([](int) {}));
  });
  EXPECT_EQ(mismatch, ERR_ADDRESS_INVALID);
}

TEST_F(TCPClientSocketTest, WriteCompletesOnceThePeerReads) {
  ASSERT_EQ(Connect(AddressList(listener_.local_address())), OK);
  test::PosixPeer server = listener_.Accept();

  // Fill the socket buffers until a write has to wait.
  auto chunk = base::MakeRefCounted<IOBufferWithSize>(65536);
  TestCompletion pending;
  size_t written = 0;
  const int rv = io_.Run([&] {
    // A small send buffer makes the kernel buffers fill after a few chunks.
    EXPECT_EQ(socket_->SetSendBufferSize(4096), OK);
    // The loop is capped at 10000 chunks. If no write ever pends, the lambda returns ERR_FAILED
    // and the ASSERT below fails.
    for (int i = 0; i < 10000; ++i) {
      const int n = socket_->Write(chunk.get(), chunk->size(), pending.callback());
      // A value of n <= 0 stops the loop: ERR_IO_PENDING, or an error that fails the ASSERT.
      if (n <= 0)
        return n;
      // Only bytes written synchronously are counted; the pending write adds nothing yet.
      written += static_cast<size_t>(n);
    }
    return int{ERR_FAILED};
  });
  ASSERT_EQ(rv, ERR_IO_PENDING);
  EXPECT_FALSE(pending.has_result());

  size_t drained = 0;
  // Draining everything already written frees buffer space, so the pending write can progress.
  while (drained < written) {
    const std::string got = server.Recv(65536);
    // An empty read means the stream ended. The check also keeps the loop from spinning forever.
    ASSERT_FALSE(got.empty());
    drained += got.size();
  }
  // The pending write may finish partly, so only a positive count is expected.
  EXPECT_GT(pending.GetResult(ERR_IO_PENDING), 0);
  EXPECT_EQ(pending.thread(), io_.id());
}

TEST_F(TCPClientSocketTest, DestroyingTheSocketCancelsPendingCallbacks) {
  // A connect that has not completed yet.
  TestCompletion connect;
  ASSERT_EQ(io_.Run([&] {
    // `socket` is destroyed at the end of the lambda while its connect is still pending.
    TCPClientSocket socket(AddressList(listener_.local_address()));
    return socket.Connect(connect.callback());
  }),
            ERR_IO_PENDING);

  // A read whose data arrives after the socket is gone.
  ASSERT_EQ(Connect(AddressList(listener_.local_address())), OK);
  test::PosixPeer server = listener_.Accept();
  auto buffer = base::MakeRefCounted<IOBufferWithSize>(16);
  TestCompletion read;
  ASSERT_EQ(io_.Run([&] {
    const int rv = socket_->Read(buffer.get(), buffer->size(), read.callback());
    // The socket is destroyed right after its read pends, before the data is sent.
    socket_.reset();
    return rv;
  }),
            ERR_IO_PENDING);
  server.Send("late");

  // The empty task gives the IO thread a turn after the late data, so any stray callback would
  // have had its chance to run.
  io_.Run([] {});
  EXPECT_FALSE(connect.has_result());
  EXPECT_FALSE(read.has_result());
}

TEST_F(TCPClientSocketTest, RefusesUseOutOfOrder) {
  auto buffer = base::MakeRefCounted<IOBufferWithSize>(8);
  EXPECT_EQ(io_.Run([&] {
    // The extra parentheses stop the declaration from being read as a function taking an
    // AddressList-returning function.
    TCPClientSocket socket((AddressList()));
    return socket.Connect(base::BindOnce([](int) {}));
  }),
            ERR_ADDRESS_INVALID);
  EXPECT_EQ(io_.Run([&] {
    TCPClientSocket socket(AddressList(listener_.local_address()));
    return socket.Write(buffer.get(), buffer->size(), base::BindOnce([](int) {}));
  }),
            ERR_SOCKET_NOT_CONNECTED);

  ASSERT_EQ(Connect(AddressList(listener_.local_address())), OK);
  // A connected socket connects at once, without a callback.
  EXPECT_EQ(io_.Run([&] { return socket_->Connect(base::BindOnce([](int) { FAIL(); })); }), OK);
  EXPECT_EQ(io_.Run([&] {
    socket_->Read(buffer.get(), buffer->size(), base::BindOnce([](int) {}));
    // The first read pends because no data has come. The second read is refused, and the first one
    // is cancelled at TearDown.
    return socket_->Read(buffer.get(), buffer->size(), base::BindOnce([](int) {}));
  }),
            ERR_UNEXPECTED);
  EXPECT_EQ(io_.Run([&] {
    // A length one byte beyond the buffer's size is rejected before anything is written.
    return socket_->Write(buffer.get(), buffer->size() + 1, base::BindOnce([](int) {}));
  }),
            ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace net
