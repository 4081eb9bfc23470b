// Raw deflate (no zlib or gzip wrapper) of one message at a time, through one
// stream made on first use and reset for every later message: level 9,
// window bits -15, memory level 9, default strategy.
//
// One thread at a time.
#ifndef TAMREL_BASE_DATA_REPORT_HTTPS_RAW_DEFLATER_H_
#define TAMREL_BASE_DATA_REPORT_HTTPS_RAW_DEFLATER_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "tamrel_base/core/shared_buffer.h"

namespace tamrel {

class RawDeflater {
 public:
  RawDeflater() = default;
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // The compressed bytes of `data` into `out`; false (and `out` untouched)
  // when the stream cannot be made or reset, or deflate fails. A stream
  // that failed is made afresh next time.
  bool Compress(const uint8_t* data, size_t size, SharedBuffer* out);

 private:
  void Free();

  z_stream stream_ = {};
  bool ready_ = false;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DATA_REPORT_HTTPS_RAW_DEFLATER_H_
