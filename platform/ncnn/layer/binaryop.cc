#include "platform/ncnn/layer/binaryop.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {
namespace {

template <typename Op>
struct Reversed {
  float operator()(float x, float y) const { return Op()(y, x); }
};
struct AddOp {
  float operator()(float x, float y) const { return x + y; }
};
struct SubOp {
  float operator()(float x, float y) const { return x - y; }
};
struct MulOp {
  float operator()(float x, float y) const { return x * y; }
};
struct DivOp {
  float operator()(float x, float y) const { return x / y; }
};
struct MaxOp {
  float operator()(float x, float y) const { return fmaxf(x, y); }
};
struct MinOp {
  float operator()(float x, float y) const { return fminf(x, y); }
};
struct PowOp {
  float operator()(float x, float y) const { return powf(x, y); }
};
struct Atan2Op {
  float operator()(float x, float y) const { return atan2f(x, y); }
};

// Where one operand's elements lie, seen from the output's (c, d, h, w).
struct OperandView {
  const float* data;
  size_t stride[4];
};

template <typename Op>
void Apply(Op op, const OperandView& a, const OperandView& b, Mat& c, const int n[4]) {
  for (int q = 0; q < n[kSlotC]; q++) {
    for (int z = 0; z < n[kSlotD]; z++) {
      for (int y = 0; y < n[kSlotH]; y++) {
        const float* pa = a.data + q * a.stride[kSlotC] + z * a.stride[kSlotD] + y * a.stride[kSlotH];
        const float* pb = b.data + q * b.stride[kSlotC] + z * b.stride[kSlotD] + y * b.stride[kSlotH];
        float* pc = (float*)c.data + ElementOffset(c, q, z, y, 0);
        const size_t sa = a.stride[kSlotW];
        const size_t sb = b.stride[kSlotW];
        for (int x = 0; x < n[kSlotW]; x++) pc[x] = op(pa[x * sa], pb[x * sb]);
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
  for (int s = 0; s < 4; s++) {
    frame[s] = 1;
    view->stride[s] = 0;
  }
  for (int k = 0; k < own_count; k++) {
    const int extent = own.n[own_slots[k]];
    frame[out_slots[k]] = extent;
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
  if (op_type < Operation_ADD || op_type > Operation_RATAN2) return -1;
  one_blob_only = with_scalar != 0;
  support_inplace = with_scalar != 0;
  return 0;
}

int binary_op(const Mat& a, const Mat& b, Mat& c, int op_type, const Option& opt) {
  if (a.empty() || b.empty() || a.elemsize != 4 || b.elemsize != 4) return -1;
  int out_dims = a.dims > b.dims ? a.dims : b.dims;
  int fa[4], fb[4];
  OperandView va, vb;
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
    if (fa[s] != fb[s] && fa[s] != 1 && fb[s] != 1) return -1;
    out.n[s] = fa[s] > fb[s] ? fa[s] : fb[s];
  }
  if (!CreateFromExtents(c, out, opt.blob_allocator)) return -100;
  if (!VisitOperation(op_type, [&](auto op) { Apply(op, va, vb, c, out.n); })) return -1;
  return 0;
}

int BinaryOp::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.size() != 2 || top_blobs.empty()) return -1;
  return binary_op(bottom_blobs[0], bottom_blobs[1], top_blobs[0], op_type, opt);
}

int BinaryOp::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float scalar = b;
  const bool known = VisitOperation(
      op_type, [&](auto op) { ForEachElement(bottom_top_blob, [&](float x) { return op(x, scalar); }); });
  return known ? 0 : -1;
}

DEFINE_LAYER_CREATOR(BinaryOp)

}  // namespace ncnn
