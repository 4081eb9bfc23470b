// A Python client of the loopback peers' own tests (asr_peer_client.py,
// tts_peer_client.py), kept running across the jobs of a test: starting
// Python with asyncio, TLS and websockets cost more than most exchanges.
#ifndef TESTING_SPEECH_PEER_CLIENT_H_
#define TESTING_SPEECH_PEER_CLIENT_H_

#include <sys/types.h>

#include <string>
#include <utility>

namespace tamrel::test {

class PeerClient {
 public:
  // `script`: the client's full path.
  explicit PeerClient(std::string script) : script_(std::move(script)) {}
  ~PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  const std::string& script() const { return script_; }

  // What the client prints for the job in `job_file`, its errors included,
  // as one run of its own would. A client that ended (a job that raised) is
  // started again for the next job.
  std::string Run(const std::string& job_file);

 private:
  bool Start();
  void Stop();

  std::string script_;
  pid_t pid_ = -1;
  int socket_ = -1;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_PEER_CLIENT_H_
