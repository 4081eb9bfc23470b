/*
 * Runs five graph layers on unpacked float tensors. Each one checks the input layout, creates its
 * output with opt.blob_allocator, and returns -100 on any failure. The two transform layers gather
 * each column, whose elements lie w floats apart along h, into contiguous scratch from
 * opt.workspace_allocator. They transform it with a per-call RuvoRealFft and scatter the bins back
 * at the same stride; a single column skips the copy. The real and imaginary layers copy channel
 * halves, the deviation layer uses a two-pass mean in double, and RegisterTorchCustomLayers maps
 * the five type names to their creators.
 */
#include "sdk/common/ncnn_inference/torch_custom_layers.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_real_fft.h"

namespace tamrel {
namespace {

// The extractor passes this value back as the result of extract.
constexpr int kFailed = -100;

// Unpacked 32-bit floats, the only layout the layers read.
bool HoldsFloats(const ncnn::Mat& m) {
  return m.elemsize == 4u && m.elempack == 1;
}

// Layout fields are compared along with the shape, so both irfft inputs can be read with the same
// offsets.
bool SameShape(const ncnn::Mat& a, const ncnn::Mat& b) {
  return a.dims == b.dims && a.w == b.w && a.h == b.h && a.d == b.d && a.c == b.c &&
         a.elemsize == b.elemsize && a.elempack == b.elempack;
}

// A transform of `size` points without a window, made per forward call and
// freed with the scope.
class ScopedRealFft {
 public:
  // A non-positive length never reaches RuvoRealFft_Create. The pointer stays null, and each
  // forward turns that into kFailed.
  explicit ScopedRealFft(int size) : fft_(size > 0 ? RuvoRealFft_Create(size, size, 0) : nullptr) {}
  ~ScopedRealFft() { RuvoRealFft_Free(fft_); }
  ScopedRealFft(const ScopedRealFft&) = delete;
  ScopedRealFft& operator=(const ScopedRealFft&) = delete;
  RuvoRealFft* get() const { return fft_; }

 private:
  RuvoRealFft* const fft_;
};

// Copies the first w x h values of input channel `from + q` to output
// channel q, for every output channel.
void CopyChannelsFrom(const ncnn::Mat& bottom, int from, ncnn::Mat& top) {
  // The copy uses w * h values per channel, not the whole channel step. Each channel is addressed
  // through channel(), so any padding between channels is neither read nor written.
  const size_t plane = static_cast<size_t>(bottom.w) * bottom.h;
  for (int q = 0; q < top.c; ++q)
    memcpy(top.channel(q).data, bottom.channel(from + q).data, plane * sizeof(float));
}

}  // namespace

TorchRfftLayer::TorchRfftLayer() {
  one_blob_only = true;
}

int TorchRfftLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                            const ncnn::Option& opt) const {
  if (!HoldsFloats(bottom_blob))
    return kFailed;
  const int w = bottom_blob.w;
  const int n = bottom_blob.h;
  const int c = bottom_blob.c;
  // For example, n = 32 gives 17 bins. The output holds 2c channels: real parts first, then
  // imaginary parts.
  const int bins = n / 2 + 1;
  top_blob.create(w, bins, 2 * c, 4u, opt.blob_allocator);
  if (top_blob.empty())
    return kFailed;
  // The transform is made after the output, so a length it refuses still returns kFailed. The
  // tests show 1, 16 and 48 rows being refused.
  ScopedRealFft fft(n);
  if (!fft.get())
    return kFailed;
  // One gathered column and its two spectrum halves.
  ncnn::Mat scratch;
  // The scratch holds one gathered column of n floats, followed by bins real values and bins
  // imaginary values.
  if (w > 1) {
    scratch.create(n + 2 * bins, 4u, opt.workspace_allocator);
    if (scratch.empty())
      return kFailed;
  }
  // No scratch for a single column: its pointers stay null, not offsets from null.
  float* column = scratch;
  float* re = w > 1 ? column + n : nullptr;
  float* im = w > 1 ? re + bins : nullptr;
  for (int q = 0; q < c; ++q) {
    const float* in = bottom_blob.channel(q);
    float* re_out = top_blob.channel(q);
    float* im_out = top_blob.channel(c + q);
    // With one column the data is already contiguous along h, so the transform reads the channel
    // and writes straight into the output channels.
    if (w == 1) {
      RuvoRealFft_Forward(fft.get(), in, re_out, im_out, n);
      continue;
    }
    for (int j = 0; j < w; ++j) {
      for (int t = 0; t < n; ++t)
        column[t] = in[t * w + j];
      RuvoRealFft_Forward(fft.get(), column, re, im, n);
      for (int k = 0; k < bins; ++k) {
        re_out[k * w + j] = re[k];
        im_out[k * w + j] = im[k];
      }
    }
  }
  return 0;
}

TorchIrfftLayer::TorchIrfftLayer() {
  one_blob_only = false;
}

int TorchIrfftLayer::forward(const std::vector<ncnn::Mat>& bottom_blobs,
                             std::vector<ncnn::Mat>& top_blobs, const ncnn::Option& opt) const {
  // The layer needs exactly two spectra and one output. Any other count fails before either
  // spectrum is read.
  if (bottom_blobs.size() != 2 || top_blobs.size() != 1)
    return kFailed;
  const ncnn::Mat& x = bottom_blobs[0];
  const ncnn::Mat& y = bottom_blobs[1];
  // Both spectra are read at the same places.
  if (!HoldsFloats(x) || !SameShape(x, y))
    return kFailed;
  const int w = x.w;
  const int bins = x.h;
  // One input channel gives k_channels = 0. The output is then empty, and the layer returns
  // kFailed.
  const int k_channels = x.c / 2;
  // For example, 17 bins give 32 points, and 25 bins give 48 points, a length the transform
  // refuses.
  const int n = 2 * (bins - 1);
  ncnn::Mat& top_blob = top_blobs[0];
  top_blob.create(w, n, k_channels, 4u, opt.blob_allocator);
  if (top_blob.empty())
    return kFailed;
  ScopedRealFft fft(n);
  if (!fft.get())
    return kFailed;
  ncnn::Mat scratch(2 * bins + n, 4u, opt.workspace_allocator);
  if (scratch.empty())
    return kFailed;
  float* re = scratch;
  float* im = re + bins;
  float* column = im + bins;
  for (int q = 0; q < k_channels; ++q) {
    const float* a = x.channel(q);
    const float* b = x.channel(k_channels + q);
    const float* u = y.channel(q);
    const float* v = y.channel(k_channels + q);
    float* out = top_blob.channel(q);
    for (int j = 0; j < w; ++j) {
      for (int k = 0; k < bins; ++k) {
        const int at = k * w + j;
        // Each bin holds the complex product (a + ib)(u + iv) = (au - bv) + i(av + bu).
        re[k] = a[at] * u[at] - b[at] * v[at];
        im[k] = a[at] * v[at] + b[at] * u[at];
      }
      // With one column, the inverse writes its n points straight into the contiguous output
      // channel.
      if (w == 1) {
        RuvoRealFft_Inverse(fft.get(), re, im, out, n);
        continue;
      }
      RuvoRealFft_Inverse(fft.get(), re, im, column, n);
      for (int t = 0; t < n; ++t)
        out[t * w + j] = column[t];
    }
  }
  return 0;
}

TorchRealLayer::TorchRealLayer() {
  one_blob_only = true;
}

int TorchRealLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                            const ncnn::Option& opt) const {
  const int half = bottom_blob.c / 2;
  // Fewer than 2 channels give half = 0. The empty output counts as success, and the layout is not
  // checked.
  if (half == 0) {
    top_blob.release();
    return 0;
  }
  if (!HoldsFloats(bottom_blob))
    return kFailed;
  top_blob.create(bottom_blob.w, bottom_blob.h, half, 4u, opt.blob_allocator);
  if (top_blob.empty())
    return kFailed;
  CopyChannelsFrom(bottom_blob, 0, top_blob);
  return 0;
}

TorchImagLayer::TorchImagLayer() {
  one_blob_only = true;
}

int TorchImagLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                            const ncnn::Option& opt) const {
  // Covers two cases: no channels (an empty input) and one real channel.
  if (bottom_blob.c <= 1) {
    // A real tensor: its imaginary part is zero.
    if (bottom_blob.empty()) {
      top_blob.release();
      return 0;
    }
    // Zeros are written as floats; any other layout would be left unfilled.
    if (!HoldsFloats(bottom_blob))
      return kFailed;
    // The zero tensor copies the input's shape and layout.
    top_blob.create_like(bottom_blob, opt.blob_allocator);
    if (top_blob.empty())
      return kFailed;
    top_blob.fill(0.f);
    return 0;
  }
  if (!HoldsFloats(bottom_blob))
    return kFailed;
  // For an odd count, both halves have c/2 channels. With c = 5, the real part uses channels 0 and
  // 1, the imaginary part uses channels 2 and 3, and channel 4 is dropped.
  const int half = bottom_blob.c / 2;
  top_blob.create(bottom_blob.w, bottom_blob.h, half, 4u, opt.blob_allocator);
  if (top_blob.empty())
    return kFailed;
  CopyChannelsFrom(bottom_blob, half, top_blob);
  return 0;
}

TorchStdLayer::TorchStdLayer() {
  one_blob_only = true;
}

int TorchStdLayer::forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
                           const ncnn::Option& opt) const {
  if (!HoldsFloats(bottom_blob))
    return kFailed;
  const int w = bottom_blob.w;
  const int h = bottom_blob.h;
  // A 3-D input is treated as a single depth slice.
  const int depth = bottom_blob.dims == 4 ? bottom_blob.d : 1;
  // The output keeps the input's number of dims, with h collapsed to 1.
  if (bottom_blob.dims == 4)
    top_blob.create(w, 1, depth, bottom_blob.c, 4u, opt.blob_allocator);
  else
    top_blob.create(w, 1, bottom_blob.c, 4u, opt.blob_allocator);
  if (top_blob.empty())
    return kFailed;
  // The divisor is max(h, 2) - 1. One row gives 1 and a zero result, two rows give 1, and five
  // rows give 4. For rows 1 and 3: the mean is 2, the sum of squares is 2, and sqrt(2 / 1) =
  // 1.414.
  const double divisor = (h > 2 ? h : 2) - 1;
  for (int q = 0; q < bottom_blob.c; ++q) {
    for (int z = 0; z < depth; ++z) {
      // Slice z of a 4-D channel starts z * w * h floats into the channel.
      const float* in = static_cast<const float*>(bottom_blob.channel(q).data) +
                        static_cast<size_t>(z) * w * h;
      float* out = static_cast<float*>(top_blob.channel(q).data) + static_cast<size_t>(z) * w;
      for (int j = 0; j < w; ++j) {
        double sum = 0;
        for (int y = 0; y < h; ++y)
          sum += in[y * w + j];
        // With h = 0, the mean stays 0 instead of dividing by zero.
        const double mean = h > 0 ? sum / h : 0;
        double squares = 0;
        for (int y = 0; y < h; ++y) {
          const double delta = in[y * w + j] - mean;
          squares += delta * delta;
        }
        out[j] = static_cast<float>(sqrt(squares / divisor));
      }
    }
  }
  return 0;
}

namespace {

// Each macro defines the <Name>_layer_creator function that the registration table points to.
DEFINE_LAYER_CREATOR(TorchRfftLayer)
DEFINE_LAYER_CREATOR(TorchIrfftLayer)
DEFINE_LAYER_CREATOR(TorchRealLayer)
DEFINE_LAYER_CREATOR(TorchImagLayer)
DEFINE_LAYER_CREATOR(TorchStdLayer)

}  // namespace

int RegisterTorchCustomLayers(ncnn::Net& net) {
  struct Registration {
    const char* type;
    ncnn::layer_creator_func creator;
  };
  static constexpr Registration kLayers[] = {
      {"torch.fft.rfft", &TorchRfftLayer_layer_creator},
      {"torch.fft.irfft", &TorchIrfftLayer_layer_creator},
      {"torch.real", &TorchRealLayer_layer_creator},
      {"torch.imag", &TorchImagLayer_layer_creator},
      {"torch.std", &TorchStdLayer_layer_creator},
  };
  for (const Registration& layer : kLayers) {
    // Registration stops at the first nonzero result, so the types after it stay unregistered.
    const int result = net.register_custom_layer(layer.type, layer.creator);
    if (result != 0)
      return result;
  }
  return 0;
}

}  // namespace tamrel
