// One blob of a network graph: a named edge between the layer that produces
// it and the layer that consumes it.
#ifndef PLATFORM_NCNN_BLOB_H_
#define PLATFORM_NCNN_BLOB_H_

#include "platform/ncnn/hook_allocator.h"
#include "platform/ncnn/mat.h"

namespace ncnn {

class Blob {
 public:
  Blob() : producer(-1), consumer(-1) {}

  HookString name;
  // Layer indexes, -1 for none. A blob read by several layers records the
  // last of them.
  int producer;
  int consumer;
  // From the graph's shape hints; no data.
  Mat shape;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_BLOB_H_
