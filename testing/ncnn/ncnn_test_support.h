// Test helpers for the ncnn-compatible runtime: hooks that count (and may
// refuse) allocations, a log hook that keeps what the runtime says, and
// loading a network from strings.
#ifndef TESTING_NCNN_NCNN_TEST_SUPPORT_H_
#define TESTING_NCNN_NCNN_TEST_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/net.h"

namespace ncnn_test {

// Installs counting allocation hooks for its lifetime (one at a time). Every
// runtime object must be made and destroyed inside that lifetime.
class CountingAllocHooks {
 public:
  CountingAllocHooks();
  ~CountingAllocHooks();

  // The k-th malloc from now (1-based) and every later one is refused; 0
  // refuses nothing.
  void FailFrom(long k);
  long mallocs() const;
  long frees() const;
  long live() const { return mallocs() - frees(); }
  size_t largest_request() const;
  void ResetLargest();
  // Bytes of the blocks taken and not given back (as the heap rounds them).
  long long live_bytes() const;
  // The most live_bytes() reached since the start or ResetPeak().
  long long peak_bytes() const;
  void ResetPeak();
  // Requests of more than `bytes` are refused (largest_request() still
  // sees them), so that a test of a runaway size never takes it.
  void RefuseAbove(size_t bytes);

 private:
  // Put back at the end, as a process-wide pool may have set them.
  ncnn::NcnnMallocHook previous_malloc_;
  ncnn::NcnnFreeHook previous_free_;
};

// Plain model files for its lifetime: the SDK's hooks put the enciphered
// codec in once per process, and a case that loads plain text may run after.
class ScopedPlainModelFiles {
 public:
  ScopedPlainModelFiles() : previous_(ncnn::GetModelFileCodec()) {
    ncnn::SetModelFileCodec(nullptr);
  }
  ~ScopedPlainModelFiles() { ncnn::SetModelFileCodec(previous_); }

 private:
  const ncnn::ModelFileCodec* const previous_;
};

// Keeps every runtime log line (formatted) for its lifetime.
class NcnnLogCapture {
 public:
  NcnnLogCapture();
  ~NcnnLogCapture();

  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines() const;
  // Lines at level 2 joined with newlines.
  std::string errors() const;
  // Number of lines whose text equals `text`.
  int Count(const std::string& text) const;
  void Clear();

 private:
  // Put back at the end: a process-wide forwarder may have set it once.
  ncnn::NcnnLogHook previous_;
};

// Loads `param` (text graph) and `weights` (raw bytes, may be empty) into
// `net`; the weights are copied into the network's weight image. 0 on
// success, else the failing loader's result.
int LoadNetFromStrings(ncnn::Net& net, const std::string& param, const std::string& weights);

// Little-endian bytes of 32-bit floats, for weight streams.
std::string FloatBytes(const std::vector<float>& values);

// The mapping of this process that holds `address` (from /proc/self/smaps);
// all empty when none does.
struct ProcessMapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  // The kernel's VmFlags words, e.g. "rd wr mr mw me ac hg".
  std::string flags;
  bool HasFlag(const std::string& flag) const;
};
ProcessMapping MappingAt(const void* address);

// Sets the runtime's large-block mapping for its lifetime.
class ScopedLargeBlockMapping {
 public:
  explicit ScopedLargeBlockMapping(bool enabled);
  ~ScopedLargeBlockMapping();

 private:
  bool previous_;
};

// A tensor filled with `values` in logical order (channel padding skipped).
ncnn::Mat MakeMat(int w, const std::vector<float>& values);
ncnn::Mat MakeMat(int w, int h, const std::vector<float>& values);
ncnn::Mat MakeMat(int w, int h, int c, const std::vector<float>& values);
ncnn::Mat MakeMat(int w, int h, int d, int c, const std::vector<float>& values);
// The tensor's elements in logical order.
std::vector<float> MatValues(const ncnn::Mat& m);

}  // namespace ncnn_test

#endif  // TESTING_NCNN_NCNN_TEST_SUPPORT_H_
