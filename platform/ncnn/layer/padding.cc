/*
 * Pads a tensor of one to four dimensions by walking every top position and mapping it back to a
 * bottom position, or to the fill value when it lies in a constant pad. load_param reads and
 * checks the pads and mode, load_model reads the optional per-channel fill values, and forward
 * sizes the top from the bottom's extents plus the pads before copying.
 */
#include "platform/ncnn/layer/padding.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Padding::Padding()
    : top(0), bottom(0), left(0), right(0), type(0), value(0.f), per_channel_pad_data_size(0), front(0),
      behind(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Padding::load_param(const ParamDict& pd) {
  top = pd.get(0, 0);
  bottom = pd.get(1, 0);
  left = pd.get(2, 0);
  right = pd.get(3, 0);
  type = pd.get(4, 0);
  value = pd.get(5, 0.f);
  per_channel_pad_data_size = pd.get(6, 0);
  front = pd.get(7, 0);
  behind = pd.get(8, 0);
  // Negative pads would shrink the tensor, which this layer rejects.
  if (top < 0 || bottom < 0 || left < 0 || right < 0 || front < 0 || behind < 0) return -1;
  // Only modes 0 to 2 are known, and the per-channel size cannot be negative.
  return type >= 0 && type <= 2 && per_channel_pad_data_size >= 0 ? 0 : -1;
}

int Padding::load_model(const ModelBin& mb) {
  // Without per-channel data the constant pad uses value.
  if (per_channel_pad_data_size == 0) return 0;
  per_channel_pad_data = mb.load(per_channel_pad_data_size, 1);
  return per_channel_pad_data.empty() ? -100 : 0;
}

namespace {

// The source index of padded position i (pad before the data), or -1 for
// the constant.
int SourceIndex(int i, int before, int n, int type) {
  int s = i - before;
  if (s >= 0 && s < n) return s;
  if (type == 0) return -1;
  // Replicate clamps to the nearest edge element.
  if (type == 1) return s < 0 ? 0 : n - 1;
  // Reflect mirrors about the edge without repeating it: with n = 4, s = -2 maps to 2 and s = 5
  // maps to 2*3 - 5 = 1.
  if (s < 0) return -s;
  return 2 * (n - 1) - s;
}

}  // namespace

int Padding::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const {
  const Mat& in = bottom_blob;
  if (in.empty()) return -1;
  const Extents e = ExtentsOf(in);
  int before[4] = {0, 0, 0, 0};
  int after[4] = {0, 0, 0, 0};
  before[kSlotW] = left;
  after[kSlotW] = right;
  if (in.dims >= 2) {
    before[kSlotH] = top;
    after[kSlotH] = bottom;
  }
  // The third pad pair applies to channels for a 3-D bottom and to depth for a 4-D one; 4-D
  // channels are never padded.
  const int outer = in.dims == 4 ? kSlotD : kSlotC;
  if (in.dims >= 3) {
    before[outer] = front;
    after[outer] = behind;
  }
  Extents out = e;
  for (int s = 0; s < 4; s++) {
    // Reflection needs data beyond the edge on each side.
    if (type == 2 && (before[s] >= e.n[s] || after[s] >= e.n[s]) && (before[s] > 0 || after[s] > 0)) return -1;
    // The sum is taken in long long so that an overflowing pad is caught by IsExtent.
    const long long padded = (long long)e.n[s] + before[s] + after[s];
    if (!IsExtent(padded)) return -1;
    out.n[s] = (int)padded;
  }
  if (!CreateFromExtents(top_blob, out, opt.blob_allocator)) return -100;
  const bool per_channel = !per_channel_pad_data.empty();
  // There must be exactly one fill value per top channel, so the count includes any padded
  // channels.
  if (per_channel && per_channel_pad_data.w != out.n[kSlotC]) return -1;
  const float* src = in;
  float* dst = top_blob;
  int at[4];
  for (at[0] = 0; at[0] < out.n[0]; at[0]++) {
    // at[0] walks the channel slot, so the fill is chosen once per top channel.
    const float fill = per_channel ? per_channel_pad_data[at[0]] : value;
    for (at[1] = 0; at[1] < out.n[1]; at[1]++) {
      for (at[2] = 0; at[2] < out.n[2]; at[2]++) {
        for (at[3] = 0; at[3] < out.n[3]; at[3]++) {
          int from[4];
          bool inside = true;
          for (int s = 0; s < 4; s++) {
            from[s] = SourceIndex(at[s], before[s], e.n[s], type);
            // A position outside the data on any slot takes the fill; only constant mode returns
            // -1 from SourceIndex.
            inside = inside && from[s] >= 0;
          }
          dst[ElementOffset(top_blob, at[0], at[1], at[2], at[3])] =
              inside ? src[ElementOffset(in, from[0], from[1], from[2], from[3])] : fill;
        }
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Padding)

}  // namespace ncnn
