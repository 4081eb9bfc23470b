/*
 * Reduces a blob over chosen axes. forward marks which of the four storage slots are reduced and
 * builds the top: reduced extents stay as 1 with keepdims, are dropped otherwise, and a full drop
 * gives one element. It then visits every output position in the bottom's frame and folds that
 * position's span of inputs. LogSumExp makes a first pass for the maximum. Mean, square root or
 * log finish the value, and each result is multiplied by coeff and stored in output order through
 * LogicalOffset.
 */
#include "platform/ncnn/layer/reduction.h"

#include <float.h>
#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Reduction::Reduction() : operation(0), reduce_all(1), coeff(1.f), keepdims(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Reduction::load_param(const ParamDict& pd) {
  operation = pd.get(0, 0);
  reduce_all = pd.get(1, 1);
  coeff = pd.get(2, 1.f);
  axes = pd.get(3, Mat());
  keepdims = pd.get(4, 0);
  // Any op code outside SUM..LogSumExp (0 to 10) makes loading fail.
  return operation >= ReductionOp_SUM && operation <= ReductionOp_LogSumExp ? 0 : -1;
}

int Reduction::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (bottom.empty()) return -1;
  const Extents in = ExtentsOf(bottom);
  bool reduced[4] = {false, false, false, false};
  if (reduce_all || axes.empty()) {
    for (int s = 0; s < 4; s++) reduced[s] = true;
  } else {
    for (int i = 0; i < axes.w; i++) {
      // AxisSlot maps each axis through the bottom's dims, and a negative slot fails the layer; a
      // repeated axis only sets the same flag again.
      const int slot = AxisSlot(bottom.dims, ((const int*)axes.data)[i]);
      if (slot < 0) return -1;
      reduced[slot] = true;
    }
  }
  // The result in the bottom's frame (reduced slots of extent 1).
  int frame[4];
  int slots[4];
  const int dims = DimSlots(bottom.dims, slots);
  int kept_sizes[4];
  int kept = 0;
  // frame has extent 1 in reduced slots and the full extent elsewhere, so each position the loops
  // visit is the starting corner of one output.
  for (int s = 0; s < 4; s++) frame[s] = reduced[s] ? 1 : in.n[s];
  for (int k = 0; k < dims; k++) {
    if (!reduced[slots[k]]) kept_sizes[kept++] = in.n[slots[k]];
  }
  if (keepdims) {
    Extents out = in;
    for (int s = 0; s < 4; s++) out.n[s] = frame[s];
    if (!CreateFromExtents(top, out, opt.blob_allocator)) return -100;
  } else if (kept == 0) {
    top.create(1, 4u, opt.blob_allocator);
    if (top.empty()) return -100;
  } else if (!CreateFromOuterFirst(top, kept, kept_sizes, opt.blob_allocator)) {
    return -100;
  }

  const float* data = bottom;
  size_t out_index = 0;
  int span[4];
  // span is the inverse of frame. Example: bottom c=2, h=3, w=4 reduced over h and w gives frame c
  // 2, h 1, w 1, span 1, 3, 4, so count is 12 and there are two outputs.
  for (int s = 0; s < 4; s++) span[s] = reduced[s] ? in.n[s] : 1;
  const float count = (float)span[0] * span[1] * span[2] * span[3];
  // q + rq is always the real coordinate: in a reduced slot the outer index stays 0, and in a kept
  // slot the inner index stays 0.
  for (int q = 0; q < frame[kSlotC]; q++) {
    for (int z = 0; z < frame[kSlotD]; z++) {
      for (int y = 0; y < frame[kSlotH]; y++) {
        for (int x = 0; x < frame[kSlotW]; x++) {
          float max = -FLT_MAX;
          // Subtracting the maximum keeps each expf argument at or below 0, so the sum cannot
          // overflow.
          if (operation == ReductionOp_LogSumExp) {
            for (int rq = 0; rq < span[kSlotC]; rq++)
              for (int rz = 0; rz < span[kSlotD]; rz++)
                for (int ry = 0; ry < span[kSlotH]; ry++)
                  for (int rx = 0; rx < span[kSlotW]; rx++)
                    max = fmaxf(max, data[ElementOffset(bottom, q + rq, z + rz, y + ry, x + rx)]);
          }
          // Each accumulator starts at its operation's identity: 1 for product, the float extremes
          // for max and min, 0 for all sums.
          float acc = operation == ReductionOp_PROD ? 1.f
                      : operation == ReductionOp_MAX ? -FLT_MAX
                      : operation == ReductionOp_MIN ? FLT_MAX
                                                     : 0.f;
          for (int rq = 0; rq < span[kSlotC]; rq++) {
            for (int rz = 0; rz < span[kSlotD]; rz++) {
              for (int ry = 0; ry < span[kSlotH]; ry++) {
                for (int rx = 0; rx < span[kSlotW]; rx++) {
                  const float v = data[ElementOffset(bottom, q + rq, z + rz, y + ry, x + rx)];
                  switch (operation) {
                    case ReductionOp_ASUM:
                    // L1 sums like ASUM, and L2 sums like SUMSQ; only L2 is then finished with a
                    // square root.
                    case ReductionOp_L1:
                      acc += fabsf(v);
                      break;
                    case ReductionOp_SUMSQ:
                    case ReductionOp_L2:
                      acc += v * v;
                      break;
                    case ReductionOp_MAX:
                      acc = fmaxf(acc, v);
                      break;
                    case ReductionOp_MIN:
                      acc = fminf(acc, v);
                      break;
                    case ReductionOp_PROD:
                      acc *= v;
                      break;
                    case ReductionOp_LogSumExp:
                      acc += expf(v - max);
                      break;
                    // SUM, MEAN and LogSum all plain-sum here and differ only in the finishing
                    // switch.
                    default:
                      acc += v;
                      break;
                  }
                }
              }
            }
          }
          switch (operation) {
            case ReductionOp_MEAN:
              acc /= count;
              break;
            case ReductionOp_L2:
              acc = sqrtf(acc);
              break;
            case ReductionOp_LogSum:
              acc = logf(acc);
              break;
            case ReductionOp_LogSumExp:
              // max + log(sum of exp(v - max)) equals log(sum of exp(v)).
              acc = max + logf(acc);
              break;
            default:
              break;
          }
          ((float*)top.data)[LogicalOffset(top, out_index++)] = acc * coeff;
        }
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Reduction)

}  // namespace ncnn
