/*
 * Compresses one message per call into raw deflate output, keeping a single zlib stream that is
 * set up on first use and only reset for each later message. Any failure frees the stream so the
 * next call builds it again. The output buffer is sized by deflateBound and then trimmed to the
 * bytes deflate wrote.
 */
#include "tamrel_base/data_report/https/raw_deflater.h"

#include <climits>
#include <utility>

namespace tamrel {

namespace {

constexpr int kLevel = 9;
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 9;

}  // namespace

RawDeflater::~RawDeflater() {
  Free();
}

void RawDeflater::Free() {
  if (ready_)
    deflateEnd(&stream_);
  // Zeroing the stream and clearing ready_ makes the next Compress run deflateInit2 from scratch
  // instead of deflateReset.
  stream_ = {};
  ready_ = false;
}

bool RawDeflater::Compress(const uint8_t* data, size_t size, SharedBuffer* out) {
  // avail_in is a uInt, so larger inputs cannot be described to zlib; a null pointer is refused
  // unless there are no bytes to read.
  if (size > UINT_MAX || (size > 0 && !data))
    return false;
  if (!ready_) {
    stream_ = {};
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      stream_ = {};
      return false;
    }
    ready_ = true;
  } else if (deflateReset(&stream_) != Z_OK) {
    Free();
    return false;
  }
  // The bound holds whatever the input, so short or incompressible messages
  // fit too.
  const uLong bound = deflateBound(&stream_, static_cast<uLong>(size));
  SharedBuffer compressed(static_cast<size_t>(bound));
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = static_cast<uInt>(size);
  stream_.next_out = compressed.MutableData();
  stream_.avail_out = static_cast<uInt>(bound);
  int result = Z_OK;
  // Feeds input with Z_NO_FLUSH until it is consumed, the output is full, or deflate returns
  // anything but Z_OK.
  while (stream_.avail_in > 0 && stream_.avail_out > 0 && result == Z_OK)
    result = deflate(&stream_, Z_NO_FLUSH);
  if (result == Z_OK) {
    // Z_FINISH is repeated until deflate stops returning Z_OK; only Z_STREAM_END counts as
    // success.
    do {
      result = deflate(&stream_, Z_FINISH);
    } while (result == Z_OK);
  }
  if (result != Z_STREAM_END) {
    Free();
    return false;
  }
  // Bytes written are the bound minus what is left; for example, a bound of 100 with 37 left gives
  // 63.
  compressed.SetSize(static_cast<size_t>(bound - stream_.avail_out));
  *out = std::move(compressed);
  return true;
}

}  // namespace tamrel
