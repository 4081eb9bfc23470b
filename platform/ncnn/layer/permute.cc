/*
 * Reorders a tensor's dimensions by looking up order_type in a per-rank table of letter strings.
 * Each letter is turned into the bottom slot that feeds one top slot, the top is sized from those
 * slots, and every top element is copied from the bottom position with the same coordinates
 * permuted. A 1-D bottom passes through unchanged.
 */
#include "platform/ncnn/layer/permute.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {
namespace {

// ncnn's order names: the bottom dimension of the top's w, h, (d,) c.
const char* const kOrders2[] = {"WH", "HW"};
// Each string lists bottom letters innermost first; for example "HWC" gives the top's w from the
// bottom's h and the top's h from the bottom's w.
const char* const kOrders3[] = {"WHC", "HWC", "WCH", "CWH", "HCW", "CHW"};
const char* const kOrders4[] = {"WHDC", "HWDC", "WDHC", "DWHC", "HDWC", "DHWC", "WHCD", "HWCD",
                                "WCHD", "CWHD", "HCWD", "CHWD", "WDCH", "DWCH", "WCDH", "CWDH",
                                "DCWH", "CDWH", "HDCW", "DHCW", "HCDW", "CHDW", "DCHW", "CDHW"};

// 'W' and any unlisted letter both map to the w slot.
int SlotOfLetter(char letter) {
  switch (letter) {
    case 'C':
      return kSlotC;
    case 'D':
      return kSlotD;
    case 'H':
      return kSlotH;
    default:
      return kSlotW;
  }
}

}  // namespace

Permute::Permute() : order_type(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Permute::load_param(const ParamDict& pd) {
  order_type = pd.get(0, 0);
  // 24 is the size of the 4-D table; smaller ranks are checked against their own tables in
  // forward.
  return order_type >= 0 && order_type < 24 ? 0 : -1;
}

int Permute::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  const char* order;
  if (bottom.dims == 1) {
    // There is nothing to reorder, so the top shares the bottom.
    top = bottom;
    return 0;
  } else if (bottom.dims == 2 && order_type < 2) {
    order = kOrders2[order_type];
  } else if (bottom.dims == 3 && order_type < 6) {
    order = kOrders3[order_type];
  } else if (bottom.dims == 4) {
    order = kOrders4[order_type];
  } else {
    // An order type beyond the table for this rank, or an unsupported rank, fails.
    return -1;
  }
  // source[s]: the bottom slot feeding the top's slot s.
  int top_slots[4];
  // top_slots lists the rank's slots outermost first, so top_slots[dims - 1 - k] is the top slot
  // named by the k-th letter counting from w.
  const int dims = DimSlots(bottom.dims, top_slots);
  // Slots the rank does not use keep the identity mapping, so their extents carry over unchanged.
  int source[4] = {kSlotC, kSlotD, kSlotH, kSlotW};
  for (int k = 0; k < dims; k++) source[top_slots[dims - 1 - k]] = SlotOfLetter(order[k]);
  const Extents in = ExtentsOf(bottom);
  Extents out = in;
  for (int s = 0; s < 4; s++) out.n[s] = in.n[source[s]];
  if (!CreateFromExtents(top, out, opt.blob_allocator)) return -100;
  const float* src = bottom;
  float* dst = top;
  int at[4];
  for (at[0] = 0; at[0] < out.n[0]; at[0]++) {
    for (at[1] = 0; at[1] < out.n[1]; at[1]++) {
      for (at[2] = 0; at[2] < out.n[2]; at[2]++) {
        for (at[3] = 0; at[3] < out.n[3]; at[3]++) {
          int from[4] = {0, 0, 0, 0};
          // Top slot s reads bottom slot source[s], so the bottom coordinate in that slot is
          // at[s]; because source is a permutation, every entry of from is set.
          for (int s = 0; s < 4; s++) from[source[s]] = at[s];
          dst[ElementOffset(top, at[0], at[1], at[2], at[3])] =
              src[ElementOffset(bottom, from[0], from[1], from[2], from[3])];
        }
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Permute)

}  // namespace ncnn
