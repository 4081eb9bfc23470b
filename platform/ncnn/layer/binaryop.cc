/*
 * Element-wise binary operations, either between two tensors with broadcasting or between a tensor
 * and the scalar parameter b in place. binary_op uses Align to line each operand up with the
 * output's (c, d, h, w) slots, with stride 0 where an extent is 1. It then derives and creates the
 * output, and VisitOperation picks the functor that Apply runs line by line through ApplyLine.
 */
#include "platform/ncnn/layer/binaryop.h"

#include <math.h>

#include <string.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {
namespace {

// Four lanes (SSE2 / NEON). The arithmetic operations take them too
// (kVector): lane by lane they round exactly as one element does.
typedef float V4 __attribute__((vector_size(16)));

// Swaps the operands, so for operands a and b Reversed<SubOp> gives b - a. It vectorizes exactly
// when the wrapped operation does.
template <typename Op>
struct Reversed {
  static constexpr bool kVector = Op::kVector;
  template <typename T>
  T operator()(T x, T y) const {
    return Op()(y, x);
  }
};
struct AddOp {
  static constexpr bool kVector = true;
  template <typename T>
  T operator()(T x, T y) const {
    return x + y;
  }
};
struct SubOp {
  static constexpr bool kVector = true;
  template <typename T>
  T operator()(T x, T y) const {
    return x - y;
  }
};
struct MulOp {
  static constexpr bool kVector = true;
  template <typename T>
  T operator()(T x, T y) const {
    return x * y;
  }
};
struct DivOp {
  static constexpr bool kVector = true;
  template <typename T>
  T operator()(T x, T y) const {
    return x / y;
  }
};
// Max, min, pow and atan2 have only scalar forms, so ApplyLine always runs them one element at a
// time.
struct MaxOp {
  static constexpr bool kVector = false;
  float operator()(float x, float y) const { return fmaxf(x, y); }
};
struct MinOp {
  static constexpr bool kVector = false;
  float operator()(float x, float y) const { return fminf(x, y); }
};
struct PowOp {
  static constexpr bool kVector = false;
  float operator()(float x, float y) const { return powf(x, y); }
};
struct Atan2Op {
  static constexpr bool kVector = false;
  float operator()(float x, float y) const { return atan2f(x, y); }
};

// Stride 0 means a repeated element, which fills all four lanes; any other stride is read as
// contiguous, since ApplyLine calls this only with strides 0 or 1.
inline V4 LoadLanes(const float* p, size_t stride) {
  if (stride == 0) return V4{p[0], p[0], p[0], p[0]};
  V4 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// One output line; the fast path takes lines whose operands are contiguous
// or a repeated element four lanes at a time.
template <typename Op>
void ApplyLine(Op op, const float* pa, size_t sa, const float* pb, size_t sb, float* pc, int n, bool fast) {
  int x = 0;
  if constexpr (Op::kVector) {
    // The vector loop covers whole groups of four and the scalar loop finishes the tail. For n =
    // 10 that is 8 in lanes and 2 singly; on the reference path or with a stride above 1, all 10
    // run singly.
    if (fast && sa <= 1 && sb <= 1) {
      for (; x + 4 <= n; x += 4) {
        const V4 v = op(LoadLanes(pa + x * sa, sa), LoadLanes(pb + x * sb, sb));
        memcpy(pc + x, &v, sizeof(v));
      }
    }
  }
  for (; x < n; x++) pc[x] = op(pa[x * sa], pb[x * sb]);
}

// Where one operand's elements lie, seen from the output's (c, d, h, w).
struct OperandView {
  const float* data;
  size_t stride[4];
};

template <typename Op>
void Apply(Op op, const OperandView& a, const OperandView& b, Mat& c, const int n[4]) {
  const bool fast = ActiveKernelPath() != KernelPath::kReference;
  for (int q = 0; q < n[kSlotC]; q++) {
    for (int z = 0; z < n[kSlotD]; z++) {
      for (int y = 0; y < n[kSlotH]; y++) {
        // Operand positions come from their view strides, which are 0 in broadcast slots. The
        // output is addressed through its own layout with ElementOffset.
        const float* pa = a.data + q * a.stride[kSlotC] + z * a.stride[kSlotD] + y * a.stride[kSlotH];
        const float* pb = b.data + q * b.stride[kSlotC] + z * b.stride[kSlotD] + y * b.stride[kSlotH];
        float* pc = (float*)c.data + ElementOffset(c, q, z, y, 0);
        ApplyLine(op, pa, a.stride[kSlotW], pb, b.stride[kSlotW], pc, n[kSlotW], fast);
      }
    }
  }
}

// Calls visit(op) with the functor of op_type; false for an unknown type.
template <typename Visit>
bool VisitOperation(int op_type, Visit visit) {
  switch (op_type) {
    case BinaryOp::Operation_ADD:
      visit(AddOp());
      return true;
    case BinaryOp::Operation_SUB:
      visit(SubOp());
      return true;
    case BinaryOp::Operation_MUL:
      visit(MulOp());
      return true;
    case BinaryOp::Operation_DIV:
      visit(DivOp());
      return true;
    case BinaryOp::Operation_MAX:
      visit(MaxOp());
      return true;
    case BinaryOp::Operation_MIN:
      visit(MinOp());
      return true;
    case BinaryOp::Operation_POW:
      visit(PowOp());
      return true;
    case BinaryOp::Operation_RSUB:
      visit(Reversed<SubOp>());
      return true;
    case BinaryOp::Operation_RDIV:
      visit(Reversed<DivOp>());
      return true;
    case BinaryOp::Operation_RPOW:
      visit(Reversed<PowOp>());
      return true;
    case BinaryOp::Operation_ATAN2:
      visit(Atan2Op());
      return true;
    case BinaryOp::Operation_RATAN2:
      visit(Reversed<Atan2Op>());
      return true;
    default:
      return false;
  }
}

// Memory strides of a tensor's own (c, d, h, w) slots.
void OwnStrides(const Mat& m, size_t stride[4]) {
  stride[kSlotC] = m.cstep;
  // The d and h strides assume rows of w packed without gaps inside a channel.
  stride[kSlotD] = (size_t)m.w * m.h;
  stride[kSlotH] = (size_t)m.w;
  stride[kSlotW] = 1;
}

// Lines operand `m` up with an output of `out_dims` dimensions: its slots
// take the outermost output slots. `frame` gets its extents in the output's
// slots (1 where it has none), `view` its strides (0 where it broadcasts).
void Align(const Mat& m, int out_dims, int frame[4], OperandView* view) {
  size_t own_stride[4];
  OwnStrides(m, own_stride);
  const Extents own = ExtentsOf(m);
  int own_slots[4], out_slots[4];
  const int own_count = DimSlots(m.dims, own_slots);
  DimSlots(out_dims, out_slots);
  // Slots the operand lacks stay at extent 1 and stride 0.
  for (int s = 0; s < 4; s++) {
    frame[s] = 1;
    view->stride[s] = 0;
  }
  for (int k = 0; k < own_count; k++) {
    const int extent = own.n[own_slots[k]];
    frame[out_slots[k]] = extent;
    // An extent of 1 gets stride 0, so the same element is reused along that output slot.
    view->stride[out_slots[k]] = extent == 1 ? 0 : own_stride[own_slots[k]];
  }
  view->data = (const float*)m.data;
}

}  // namespace

BinaryOp::BinaryOp() : op_type(0), with_scalar(0), b(0.f) {
  one_blob_only = false;
  support_inplace = false;
}

int BinaryOp::load_param(const ParamDict& pd) {
  op_type = pd.get(0, 0);
  with_scalar = pd.get(1, 0);
  b = pd.get(2, 0.f);
  // Only codes from Operation_ADD through Operation_RATAN2 are accepted.
  if (op_type < Operation_ADD || op_type > Operation_RATAN2) return -1;
  // With a scalar the layer takes one blob and works in place through forward_inplace; otherwise
  // forward needs two bottoms.
  one_blob_only = with_scalar != 0;
  support_inplace = with_scalar != 0;
  return 0;
}

int binary_op(const Mat& a, const Mat& b, Mat& c, int op_type, const Option& opt) {
  // Only tensors with 4-byte (float) elements are handled.
  if (a.empty() || b.empty() || a.elemsize != 4 || b.elemsize != 4) return -1;
  int out_dims = a.dims > b.dims ? a.dims : b.dims;
  int fa[4], fb[4];
  OperandView va, vb;
  // A single-element operand against a larger one acts as a scalar whatever its dims, and the
  // output takes the other operand's dims. For example, a 3-D tensor with a 1-D w 1 operand gives
  // a 3-D result that reuses the one value. When both have one element the general path runs.
  if (ElementCount(b) == 1 && ElementCount(a) != 1) {
    out_dims = a.dims;
    Align(a, out_dims, fa, &va);
    for (int s = 0; s < 4; s++) {
      fb[s] = 1;
      vb.stride[s] = 0;
    }
    vb.data = (const float*)b.data;
  } else if (ElementCount(a) == 1 && ElementCount(b) != 1) {
    out_dims = b.dims;
    Align(b, out_dims, fb, &vb);
    for (int s = 0; s < 4; s++) {
      fa[s] = 1;
      va.stride[s] = 0;
    }
    va.data = (const float*)a.data;
  } else {
    Align(a, out_dims, fa, &va);
    Align(b, out_dims, fb, &vb);
  }
  Extents out;
  out.dims = out_dims;
  for (int s = 0; s < 4; s++) {
    // Per slot the extents must match or one must be 1: 4 with 1 gives 4, while 4 with 3 returns
    // -1.
    if (fa[s] != fb[s] && fa[s] != 1 && fb[s] != 1) return -1;
    out.n[s] = fa[s] > fb[s] ? fa[s] : fb[s];
  }
  if (!CreateFromExtents(c, out, opt.blob_allocator)) return -100;
  if (!VisitOperation(op_type, [&](auto op) { Apply(op, va, vb, c, out.n); })) return -1;
  return 0;
}

int BinaryOp::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  // Needs exactly two bottoms and an existing top slot; only top_blobs[0] is written.
  if (bottom_blobs.size() != 2 || top_blobs.empty()) return -1;
  return binary_op(bottom_blobs[0], bottom_blobs[1], top_blobs[0], op_type, opt);
}

int BinaryOp::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float scalar = b;
  const bool fast = ActiveKernelPath() != KernelPath::kReference;
  Mat& m = bottom_top_blob;
  // Each channel of w h d elements starts at q cstep. The tensor is its own operand and output,
  // and the scalar goes in with stride 0, so the fast path repeats it in every lane.
  const size_t plane = (size_t)m.w * m.h * m.d;
  const bool known = VisitOperation(op_type, [&](auto op) {
    for (int q = 0; q < m.c; q++) {
      float* p = (float*)m.data + (size_t)q * m.cstep;
      ApplyLine(op, p, 1, &scalar, 0, p, (int)plane, fast);
    }
  });
  return known ? 0 : -1;
}

DEFINE_LAYER_CREATOR(BinaryOp)

}  // namespace ncnn
