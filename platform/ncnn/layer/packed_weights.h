// A layer's constant left operand of Sgemm, one m x k matrix per group,
// packed once when the layer's pipeline is made, so that a forward pass
// (above all one frame of a stream) does not repack it. Packing pads m to
// whole panels; where that would cost more than an eighth more memory the
// layer keeps its weights as loaded and Sgemm packs them per call.
#ifndef PLATFORM_NCNN_LAYER_PACKED_WEIGHTS_H_
#define PLATFORM_NCNN_LAYER_PACKED_WEIGHTS_H_

#include "platform/ncnn/mat.h"

namespace ncnn {

class Allocator;

struct GroupedMatrices {
  int m;
  int k;
  int groups;
};

bool WorthPacking(const GroupedMatrices& shape);

// The groups' matrices (row-major, one after another from `a`) packed
// into `packed`, group g in row g (for SgemmArgs::packed_a); 0, -1 for a
// size no tensor holds, or -100.
int PackGroups(const float* a, const GroupedMatrices& shape, Mat* packed, Allocator* allocator);

// Writes the groups' matrices back, row-major, one after another.
void UnpackGroups(const Mat& packed, const GroupedMatrices& shape, float* a);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_PACKED_WEIGHTS_H_
