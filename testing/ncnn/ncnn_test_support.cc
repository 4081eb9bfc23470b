/*
 * Swaps the runtime's process-wide allocation and log hooks for recording ones. The allocation
 * hooks count calls, track live and peak heap bytes and can refuse requests; the log hook stores
 * each formatted line. All recorded state sits in file-level statics, so the classes only reset it
 * and install hooks, and each constructor saves the previous hook for its destructor to restore.
 * The other helpers move floats between tensors and flat vectors, load a network from strings and
 * find a memory mapping in /proc/self/smaps.
 */
#include "testing/ncnn/ncnn_test_support.h"

#include <stdarg.h>
#include <stdio.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <sstream>
#include <mutex>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/hooks.h"

namespace ncnn_test {
namespace {

std::atomic<long> g_mallocs{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_fail_from{0};
std::atomic<size_t> g_largest{0};
std::atomic<long long> g_live_bytes{0};
std::atomic<long long> g_peak_bytes{0};
std::atomic<size_t> g_refuse_above{SIZE_MAX};

// Lock-free maximum: a lost race makes compare_exchange_weak reload `seen`, and the loop stops
// once the stored value is no smaller than `value`.
template <typename T>
void RaiseTo(std::atomic<T>& slot, T value) {
  T seen = slot.load();
  while (value > seen && !slot.compare_exchange_weak(seen, value)) {
  }
}

void* CountingMalloc(size_t size) {
  // The call is counted before the refusal checks so that FailFrom's threshold lines up with call
  // numbers, and a refused call is uncounted again. Example: FailFrom(2) after 10 mallocs sets the
  // threshold to 12; call 11 succeeds, and every later call sees n = 12 and returns null.
  const long n = ++g_mallocs;
  const long fail_from = g_fail_from.load();
  RaiseTo(g_largest, size);
  if ((fail_from > 0 && n >= fail_from) || size > g_refuse_above.load()) {
    --g_mallocs;
    return nullptr;
  }
  void* block = malloc(size);
  // Bytes are measured with malloc_usable_size, which may exceed `size`. CountingFree subtracts
  // the same measure, so live bytes return to their starting value once every block is freed.
  if (block) RaiseTo(g_peak_bytes, g_live_bytes += (long long)malloc_usable_size(block));
  return block;
}

void CountingFree(void* block) {
  if (!block) return;
  ++g_frees;
  g_live_bytes -= (long long)malloc_usable_size(block);
  free(block);
}

std::mutex& LogLock() {
  // Heap-allocated and never deleted, so the lock and the lines stay usable for a log call made
  // during static destruction.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::vector<NcnnLogCapture::Line>& LogLines() {
  static auto* lines = new std::vector<NcnnLogCapture::Line>;
  return *lines;
}

void CaptureLog(int level, const char* format, va_list args) {
  char buffer[4096];
  // Messages longer than 4095 characters are cut by vsnprintf. Formatting happens before the lock,
  // so the lock is held only for the push.
  vsnprintf(buffer, sizeof(buffer), format, args);
  std::lock_guard<std::mutex> guard(LogLock());
  LogLines().push_back({level, buffer});
}

void FillMat(ncnn::Mat& m, const std::vector<float>& values) {
  if (m.empty()) return;
  const size_t plane = (size_t)m.w * m.h * m.d;
  // Logical index i goes to channel i / plane at offset i % plane, which skips the padding up to
  // cstep. Example: in a 3x2x2 mat (plane 6), value 7 lands in channel 1 at offset 1. Surplus
  // values are ignored, and elements without a value keep whatever the Mat held.
  for (size_t i = 0; i < values.size() && i < plane * m.c; i++) {
    ((float*)m.data)[(i / plane) * m.cstep + i % plane] = values[i];
  }
}

}  // namespace

CountingAllocHooks::CountingAllocHooks() {
  g_mallocs = 0;
  g_frees = 0;
  g_fail_from = 0;
  g_largest = 0;
  g_live_bytes = 0;
  g_peak_bytes = 0;
  g_refuse_above = SIZE_MAX;
  ncnn::GetNcnnAllocHooks(&previous_malloc_, &previous_free_);
  ncnn::SetNcnnAllocHooks(&CountingMalloc, &CountingFree);
}

CountingAllocHooks::~CountingAllocHooks() {
  ncnn::SetNcnnAllocHooks(previous_malloc_, previous_free_);
}

void CountingAllocHooks::FailFrom(long k) { g_fail_from = k > 0 ? g_mallocs.load() + k : 0; }
long CountingAllocHooks::mallocs() const { return g_mallocs.load(); }
long CountingAllocHooks::frees() const { return g_frees.load(); }
size_t CountingAllocHooks::largest_request() const { return g_largest.load(); }
void CountingAllocHooks::ResetLargest() { g_largest = 0; }
long long CountingAllocHooks::live_bytes() const { return g_live_bytes.load(); }
void CountingAllocHooks::RefuseAbove(size_t bytes) { g_refuse_above = bytes; }
long long CountingAllocHooks::peak_bytes() const { return g_peak_bytes.load(); }
// The peak is reset to the current live bytes rather than to zero, so later peaks include what is
// already held.
void CountingAllocHooks::ResetPeak() { g_peak_bytes = g_live_bytes.load(); }

NcnnLogCapture::NcnnLogCapture() : previous_(ncnn::GetNcnnLogHook()) {
  Clear();
  ncnn::SetNcnnLogHook(&CaptureLog);
}

NcnnLogCapture::~NcnnLogCapture() { ncnn::SetNcnnLogHook(previous_); }

std::vector<NcnnLogCapture::Line> NcnnLogCapture::lines() const {
  std::lock_guard<std::mutex> guard(LogLock());
  return LogLines();
}

std::string NcnnLogCapture::errors() const {
  std::string out;
  for (const Line& line : lines()) {
    if (line.level == 2) out += line.text + "\n";
  }
  return out;
}

int NcnnLogCapture::Count(const std::string& text) const {
  int n = 0;
  for (const Line& line : lines()) n += line.text == text;
  return n;
}

void NcnnLogCapture::Clear() {
  std::lock_guard<std::mutex> guard(LogLock());
  LogLines().clear();
}

int LoadNetFromStrings(ncnn::Net& net, const std::string& param, const std::string& weights) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(param.data());
  ncnn::DataReaderFromMemory param_reader(text, param.size());
  int ret = net.load_param(param_reader);
  if (ret != 0) return ret;
  unsigned char* image = net.create_weight_image(weights.size());
  if (!image) return -100;
  memcpy(image, weights.data(), weights.size());
  return net.load_model_image(0, weights.size());
}

std::string FloatBytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

ncnn::Mat MakeMat(int w, const std::vector<float>& values) {
  ncnn::Mat m(w);
  FillMat(m, values);
  return m;
}

ncnn::Mat MakeMat(int w, int h, const std::vector<float>& values) {
  ncnn::Mat m(w, h);
  FillMat(m, values);
  return m;
}

ncnn::Mat MakeMat(int w, int h, int c, const std::vector<float>& values) {
  ncnn::Mat m(w, h, c);
  FillMat(m, values);
  return m;
}

ncnn::Mat MakeMat(int w, int h, int d, int c, const std::vector<float>& values) {
  ncnn::Mat m(w, h, d, c);
  FillMat(m, values);
  return m;
}

std::vector<float> MatValues(const ncnn::Mat& m) {
  std::vector<float> out;
  if (m.empty()) return out;
  const size_t plane = (size_t)m.w * m.h * m.d;
  out.reserve(plane * m.c);
  for (int q = 0; q < m.c; q++) {
    const float* p = (const float*)m.data + (size_t)q * m.cstep;
    out.insert(out.end(), p, p + plane);
  }
  return out;
}

bool ProcessMapping::HasFlag(const std::string& flag) const {
  std::istringstream words(flags);
  std::string word;
  while (words >> word) {
    if (word == flag) return true;
  }
  return false;
}

ProcessMapping MappingAt(const void* address) {
  const uintptr_t at = (uintptr_t)address;
  FILE* smaps = fopen("/proc/self/smaps", "r");
  ProcessMapping found;
  if (!smaps) return found;
  char line[512];
  bool inside = false;
  while (fgets(line, sizeof(line), smaps)) {
    unsigned long start = 0;
    unsigned long end = 0;
    char dash = 0;
    // A mapping's first line: "start-end perms offset device inode path".
    if (sscanf(line, "%lx%c%lx ", &start, &dash, &end) == 3 && dash == '-') {
      inside = at >= start && at < end;
      if (inside) {
        found.start = start;
        found.end = end;
      }
      continue;
    }
    // Only the matching mapping's VmFlags line is read, and the scan stops there. Without such a
    // line, start and end are set but flags stays empty.
    if (inside && strncmp(line, "VmFlags:", 8) == 0) {
      found.flags = line + 8;
      while (!found.flags.empty() && (found.flags.back() == '\n' || found.flags.back() == ' '))
        found.flags.pop_back();
      break;
    }
  }
  fclose(smaps);
  return found;
}

ScopedLargeBlockMapping::ScopedLargeBlockMapping(bool enabled)
    : previous_(ncnn::SetNcnnLargeBlockMappingForTesting(enabled)) {}

ScopedLargeBlockMapping::~ScopedLargeBlockMapping() {
  ncnn::SetNcnnLargeBlockMappingForTesting(previous_);
}

}  // namespace ncnn_test
