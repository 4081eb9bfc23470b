// Reference-counted byte buffers for socket operations. An operation that
// returns ERR_IO_PENDING keeps a reference until it completes or is cancelled,
// so its caller may drop its own; the caller must not touch the bytes until
// then. The bytes start zeroed.
#ifndef PLATFORM_NET_BASE_IO_BUFFER_H_
#define PLATFORM_NET_BASE_IO_BUFFER_H_

#include <cstddef>
#include <memory>

#include "platform/base/memory/ref_counted.h"

namespace net {

class IOBuffer : public base::RefCountedThreadSafe<IOBuffer> {
 public:
  // Socket lengths are int: a size above INT_MAX ends the process.
  explicit IOBuffer(size_t size);

  char* data() const { return data_.get(); }
  // Sockets refuse lengths beyond it.
  int size() const { return size_; }

 protected:
  friend class base::RefCountedThreadSafe<IOBuffer>;
  virtual ~IOBuffer();

 private:
  const int size_;
  std::unique_ptr<char[]> data_;
};

// The name callers use for a buffer whose size they read back.
class IOBufferWithSize : public IOBuffer {
 public:
  explicit IOBufferWithSize(size_t size) : IOBuffer(size) {}

 private:
  ~IOBufferWithSize() override = default;
};

}  // namespace net

#endif  // PLATFORM_NET_BASE_IO_BUFFER_H_
