// An input stream over bytes held in memory (the head and tail texts of a
// multipart body). Threading and events as InputStream.
#ifndef TAMREL_BASE_HTTP_MULTIPART_DATA_STREAM_H_
#define TAMREL_BASE_HTTP_MULTIPART_DATA_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tamrel_base/http/multipart_stream.h"

namespace tamrel {

class DataInputStream final : public SourceInputStream {
 public:
  explicit DataInputStream(std::string bytes);

 private:
  bool OpenSource(base::File::Error* error) override;
  int64_t ReadSource(char* buffer, size_t max_length, base::File::Error* error) override;
  bool SourceHasBytes() const override;
  void CloseSource() override {}

  const std::string bytes_;
  size_t offset_ = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_MULTIPART_DATA_STREAM_H_
