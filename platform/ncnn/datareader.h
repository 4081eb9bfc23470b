// Sources the model loaders read from: a text scanner for parameter files
// and a byte reader for weights.
//
// scan() matches a scanf-style format with at most one conversion into `p`
// and returns the number of conversions made; the reader advances only when
// the whole format matched. read() copies up to `size` bytes and returns how
// many it copied. reference() hands out a pointer to the next `size` bytes
// without copying, when the reader holds them in memory, and returns `size`
// (0 otherwise). remaining() is the number of bytes left, when known.
#ifndef PLATFORM_NCNN_DATAREADER_H_
#define PLATFORM_NCNN_DATAREADER_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace ncnn {

class DataReader {
 public:
  DataReader();
  virtual ~DataReader();

  virtual int scan(const char* format, void* p) const;
  virtual size_t read(void* buf, size_t size) const;
  virtual size_t reference(size_t size, const void** buf) const;
  virtual size_t remaining() const;
};

// Over an open file, which stays the caller's; the file position advances.
class DataReaderFromStdio : public DataReader {
 public:
  explicit DataReaderFromStdio(FILE* fp);
  ~DataReaderFromStdio() override;

  int scan(const char* format, void* p) const override;
  size_t read(void* buf, size_t size) const override;
  size_t remaining() const override;

 private:
  FILE* fp_;
};

// Over memory the caller keeps alive; advances the caller's pointer `mem`.
// Without a size the text must end with a NUL byte and reads are unchecked;
// with a size nothing past mem + size is touched.
class DataReaderFromMemory : public DataReader {
 public:
  explicit DataReaderFromMemory(const unsigned char*& mem);
  DataReaderFromMemory(const unsigned char*& mem, size_t size);
  ~DataReaderFromMemory() override;

  int scan(const char* format, void* p) const override;
  size_t read(void* buf, size_t size) const override;
  size_t reference(size_t size, const void** buf) const override;
  size_t remaining() const override;

 private:
  const unsigned char*& mem_;
  const unsigned char* const end_;  // null when unbounded
};

// Matches `format` against text[0, size) like sscanf with one conversion
// (%d, %f, %s, %[...] with an optional width, %%), stopping at a NUL byte.
// Returns the conversions made when the whole format matched, else 0, and the
// characters consumed through `consumed`.
int ScanText(const char* text, size_t size, const char* format, void* p, size_t* consumed);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_DATAREADER_H_
