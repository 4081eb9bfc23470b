// An input stream over a file, read from its start in the chunks the reader
// asks for. A file that cannot be opened fails the stream at Open (event
// kErrorOccurred, error() says why). Threading and events as InputStream.
#ifndef TAMREL_BASE_HTTP_MULTIPART_FILE_STREAM_H_
#define TAMREL_BASE_HTTP_MULTIPART_FILE_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"
#include "tamrel_base/http/multipart_stream.h"

namespace tamrel {

class FileInputStream final : public SourceInputStream {
 public:
  explicit FileInputStream(const base::FilePath& path);

 private:
  bool OpenSource(base::File::Error* error) override;
  int64_t ReadSource(char* buffer, size_t max_length, base::File::Error* error) override;
  // The file may still grow: only a read can tell its end.
  bool SourceHasBytes() const override { return true; }
  void CloseSource() override;

  const base::FilePath path_;
  base::File file_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_MULTIPART_FILE_STREAM_H_
