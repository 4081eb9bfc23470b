// Raw inflate (no zlib or gzip wrapper) for tests that read what report
// channels compressed. Link zlib.
#ifndef TAMREL_BASE_DATA_REPORT_TEST_RAW_INFLATE_H_
#define TAMREL_BASE_DATA_REPORT_TEST_RAW_INFLATE_H_

#include <zlib.h>

#include <string>

namespace tamrel::test {

// The inflated bytes (at most 1 MiB), or empty when `deflated` is no whole
// raw deflate stream.
inline std::string InflateRaw(const std::string& deflated) {
  z_stream stream = {};
  if (inflateInit2(&stream, -15) != Z_OK)
    return "";
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "";
}

}  // namespace tamrel::test

#endif  // TAMREL_BASE_DATA_REPORT_TEST_RAW_INFLATE_H_
