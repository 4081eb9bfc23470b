// A music resource read over HTTP or HTTPS in bounded pieces, for the
// decoder's demuxer. Each request asks "Range: bytes=a-b" for one chunk of
// 256 KiB, and at most two chunks of the body are held at once, so memory
// does not grow with the resource. A server that ignores Range (200) is read
// in order from one transfer, paused whenever two chunks wait to be read; a
// backward seek then starts a new transfer from the beginning.
//
// Requests go through the library's HTTP client (TLS always verified, the
// extra CA of SetHttpExtraCaFile trusted besides the system's), one client
// per source. Its callbacks only copy bytes into the source's buffer and wake
// the reading thread, which waits at most 10 s for each step and cancels
// requests itself. One reading thread at a time.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_HTTP_RANGE_SOURCE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_HTTP_RANGE_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/bgm_service/music_resource_decoder/music_source.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel::audio {

class HttpRangeSource : public MusicSource {
 public:
  static constexpr int64_t kChunkBytes = 256 * 1024;
  static constexpr int64_t kMaxHeldBytes = 2 * kChunkBytes;
  static constexpr int64_t kWaitSeconds = 10;

  // Null, with the cause in *error, when the resource cannot be read: the
  // server is unreachable, answers another status than 200 or 206, or its
  // answer does not fit the request.
  static std::unique_ptr<HttpRangeSource> Open(const std::string& url, std::string* error);
  ~HttpRangeSource() override;
  HttpRangeSource(const HttpRangeSource&) = delete;
  HttpRangeSource& operator=(const HttpRangeSource&) = delete;

  int64_t Read(uint8_t* buffer, int64_t size) override;
  bool Seek(int64_t offset) override;
  int64_t Size() const override { return size_; }
  bool IsLocal() const override { return false; }

  // Bytes of the body held now: complete chunks and the transfer's buffer.
  int64_t held_bytes() const;
  // Requests sent so far.
  int64_t requests() const { return requests_; }
  // Whether the server honours Range.
  bool ranged() const { return ranged_; }
  // The cause of the last failed Read.
  const std::string& error() const { return error_; }

  // Tests: runs on the reading thread after every request has delivered
  // what it was waited for.
  using RequestHook = std::function<void(const HttpRangeSource&)>;
  static void SetRequestHookForTesting(RequestHook hook);

 private:
  struct Transfer;
  struct Chunk {
    int64_t start = -1;
    std::vector<uint8_t> bytes;
  };

  explicit HttpRangeSource(std::string url);

  // Sends a GET (with "Range: bytes=from-to" when `to` >= 0) and waits for
  // its head; false with error_ set when it cannot be sent or answered.
  bool StartTransfer(int64_t from, int64_t to);
  // Waits until `ready` holds under the transfer's lock, or it ended or
  // failed; false when 10 s passed without news.
  bool WaitForTransfer(const std::function<bool()>& ready);
  void StopTransfer();
  bool ReadHead(int64_t from);
  const Chunk* FetchChunk(int64_t start);
  int64_t ReadRanged(uint8_t* buffer, int64_t size);
  int64_t ReadOrdered(uint8_t* buffer, int64_t size);
  void RunHook() const;

  const std::string url_;
  std::unique_ptr<HttpClient> client_;
  std::shared_ptr<Transfer> transfer_;
  int64_t transfer_id_ = 0;
  bool ranged_ = true;
  int64_t size_ = -1;
  int64_t position_ = 0;
  Chunk chunks_[2];
  int oldest_ = 0;
  int64_t requests_ = 0;
  std::string error_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_HTTP_RANGE_SOURCE_H_
