// The five spectral and statistical layers that some graphs use beyond the
// runtime's built-in types: "torch.fft.rfft", "torch.fft.irfft",
// "torch.real", "torch.imag" and "torch.std".
//
// A complex tensor of K channels travels as a real tensor of 2K channels:
// real parts in channels 0..K-1, imaginary parts in K..2K-1. Transforms and
// reductions run along h, for every column (w) and channel. The layers take
// no parameters and no weights, work on unpacked 32-bit floats only, and
// return -100 when an output cannot be made, the transform refuses the
// length, or an input does not hold what the layer reads (a wrong element
// size, two irfft inputs of different shapes).
#ifndef SDK_COMMON_NCNN_INFERENCE_TORCH_CUSTOM_LAYERS_H_
#define SDK_COMMON_NCNN_INFERENCE_TORCH_CUSTOM_LAYERS_H_

#include <vector>

#include "platform/ncnn/layer.h"
#include "platform/ncnn/net.h"

namespace tamrel {

// w x N x c -> w x (N/2 + 1) x 2c: the discrete Fourier transform along h
// divided by N (torch.fft.rfft / N); imaginary parts of bins 0 and N/2 are 0.
class TorchRfftLayer : public ncnn::Layer {
 public:
  TorchRfftLayer();
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;
};

// Two w x B x 2K spectra of one shape -> w x 2(B - 1) x K: the inverse of
// TorchRfftLayer applied to their complex product (torch.fft.irfft x N).
class TorchIrfftLayer : public ncnn::Layer {
 public:
  TorchIrfftLayer();
  int forward(const std::vector<ncnn::Mat>& bottom_blobs, std::vector<ncnn::Mat>& top_blobs,
              const ncnn::Option& opt) const override;
};

// w x h x c -> w x h x (c/2), the first half of the channels; empty for
// fewer than 2 channels.
class TorchRealLayer : public ncnn::Layer {
 public:
  TorchRealLayer();
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;
};

// w x h x c -> w x h x (c/2) from channel c/2 on; zeros of the input's shape
// for at most 1 channel.
class TorchImagLayer : public ncnn::Layer {
 public:
  TorchImagLayer();
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;
};

// w x h x c -> w x 1 x c (w x h x d x c -> w x 1 x d x c): the sample
// standard deviation along h (divisor h - 1); 0 for one row.
class TorchStdLayer : public ncnn::Layer {
 public:
  TorchStdLayer();
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;
};

// Registers the five types on `net` in the order above, with no destroyer
// and no user data. 0, or the first failing registration's result.
int RegisterTorchCustomLayers(ncnn::Net& net);

}  // namespace tamrel

#endif  // SDK_COMMON_NCNN_INFERENCE_TORCH_CUSTOM_LAYERS_H_
