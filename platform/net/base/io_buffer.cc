/*
 * Allocates an IOBuffer's bytes after checking that the size fits in the int that socket calls
 * take.
 */
#include "platform/net/base/io_buffer.h"

#include <climits>

#include "platform/base/check.h"

namespace net {

namespace {

size_t CheckedSize(size_t size) {
  CHECK(size <= static_cast<size_t>(INT_MAX));
  return size;
}

}  // namespace

IOBuffer::IOBuffer(size_t size)
    : size_(static_cast<int>(CheckedSize(size))), data_(new char[static_cast<size_t>(size_)]()) {}

IOBuffer::~IOBuffer() = default;

}  // namespace net
