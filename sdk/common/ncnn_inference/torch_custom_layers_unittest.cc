/*
 * Exercises the five custom layers. It compares them with stored reference cases in both light
 * modes, checks numeric properties through one-layer networks built from param text, and calls
 * forward directly to see the -100 failures. A seven-layer graph shows that every type name
 * resolves after registration.
 */
#include "sdk/common/ncnn_inference/torch_custom_layers.h"

#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ncnn/net.h"
#include "platform/ncnn/option.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/ncnn/reference_cases.h"

namespace tamrel {
namespace {

using ncnn_test::MakeMat;
using ncnn_test::MatValues;

// Written as a void wrapper because gtest ASSERT macros return from the enclosing function, which
// must return void. It is also the registration callback handed to RunReferenceCase.
void RegisterSpectralLayers(ncnn::Net& net) {
  ASSERT_EQ(RegisterTorchCustomLayers(net), 0);
}

// One Input per bottom feeding one layer of `type`; -100 style failures come
// back as the extract result.
int RunSpectralLayer(const char* type, const std::vector<ncnn::Mat>& inputs, ncnn::Mat* out) {
  // The param header is the magic line followed by the layer and blob counts. Both counts are
  // inputs + 1: one Input layer and blob per input, plus the tested layer and its "out" blob. Two
  // irfft inputs give "3 3".
  std::string param = "7767517\n" + std::to_string(inputs.size() + 1) + " " +
                      std::to_string(inputs.size() + 1) + "\n";
  std::string bottoms;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Each Input line names the layer in<i>, takes no bottoms, and produces blob b<i>.
    param += "Input in" + std::to_string(i) + " 0 1 b" + std::to_string(i) + "\n";
    bottoms += " b" + std::to_string(i);
  }
  // The tested layer is named "op" and reads every b<i> into the single top "out".
  param += std::string(type) + " op " + std::to_string(inputs.size()) + " 1" + bottoms + " out\n";
  ncnn::Net net;
  // The output outlives the network.
  net.opt.use_local_pool_allocator = false;
  RegisterSpectralLayers(net);
  // -1000 separates a load failure from a layer's own result. The model text is empty because
  // these layers have no weights.
  if (ncnn_test::LoadNetFromStrings(net, param, "") != 0)
    return -1000;
  ncnn::Extractor ex = net.create_extractor();
  for (size_t i = 0; i < inputs.size(); ++i)
    ex.input(("b" + std::to_string(i)).c_str(), inputs[i]);
  return ex.extract("out", *out);
}

// Every element gets a distinct value (-3, -2.75, -2.5, ...), so a copied value points to its
// source position.
ncnn::Mat Ramp(int w, int h, int c) {
  std::vector<float> values(static_cast<size_t>(w) * h * c);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i) * 0.25f - 3.f;
  return MakeMat(w, h, c, values);
}

class TorchCustomLayersTest : public testing::Test {
 private:
  ncnn_test::ScopedPlainModelFiles plain_files_;
};

// An empty string from RunReferenceCase means the case matched. Each case runs with lightmode off
// and on.
TEST_F(TorchCustomLayersTest, EveryCaseMatchesTorch) {
  std::string error;
  const std::vector<ncnn_test::ReferenceCase> cases =
      ncnn_test::LoadReferenceCases(base::test::BuildPath(NCNN_SPECTRAL_REFERENCE_DIR), &error);
  ASSERT_FALSE(cases.empty()) << error;
  for (const ncnn_test::ReferenceCase& c : cases) {
    for (bool light : {false, true}) {
      ncnn::Option opt;
      opt.lightmode = light;
      EXPECT_EQ(ncnn_test::RunReferenceCase(c, opt, &RegisterSpectralLayers), "")
          << c.name << (light ? " (light mode)" : "");
    }
  }
}

// Bin 0 of a constant column sums to n * v, and the layer divides by n, leaving v. Every other
// bin, and every imaginary part (channels 2 and 3), is 0. The tolerance scales with |v|.
TEST_F(TorchCustomLayersTest, RfftOfAConstantColumnIsTheValueInBinZero) {
  for (float v : {1.f, -2.5f, 1000.f}) {
    for (int n : {32, 320}) {
      SCOPED_TRACE(testing::Message() << "v " << v << " n " << n);
      ncnn::Mat in(3, n, 2);
      in.fill(v);
      ncnn::Mat out;
      ASSERT_EQ(RunSpectralLayer("torch.fft.rfft", {in}, &out), 0);
      ASSERT_EQ(out.dims, 3);
      EXPECT_EQ(out.w, 3);
      EXPECT_EQ(out.h, n / 2 + 1);
      EXPECT_EQ(out.c, 4);
      for (int q = 0; q < 4; ++q) {
        for (int k = 0; k < out.h; ++k) {
          for (int j = 0; j < 3; ++j) {
            const float expected = q < 2 && k == 0 ? v : 0.f;
            EXPECT_NEAR(out.channel(q).row(k)[j], expected, 1e-5f * fabsf(v))
                << "channel " << q << " bin " << k << " column " << j;
          }
        }
      }
    }
  }
}

TEST_F(TorchCustomLayersTest, RealAndImagSplitTheChannels) {
  TorchRealLayer real;
  TorchImagLayer imag;
  struct Case {
    const ncnn::Layer* layer;
    int channels;
    // Output channel count, and the input channel each output channel
    // copies (-1: zeros).
    int out_channels;
    int first_source;
  };
  // The cases cover one channel (the real part is empty, the imaginary part is one channel of
  // zeros), four channels (clean halves) and five channels (the last channel is dropped).
  const Case kCases[] = {
      {&real, 1, 0, 0}, {&imag, 1, 1, -1}, {&real, 4, 2, 0},
      {&imag, 4, 2, 2}, {&real, 5, 2, 0},  {&imag, 5, 2, 2},
  };
  const ncnn::Option opt;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.layer == &real ? "real" : "imag") << " of "
                                    << c.channels << " channels");
    // 3 x 5 leaves padding after every channel.
    const ncnn::Mat in = Ramp(3, 5, c.channels);
    ncnn::Mat out;
    ASSERT_EQ(c.layer->forward(in, out, opt), 0);
    if (c.out_channels == 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.w, 3);
    ASSERT_EQ(out.h, 5);
    ASSERT_EQ(out.c, c.out_channels);
    const std::vector<float> got = MatValues(out);
    const std::vector<float> all = MatValues(in);
    for (int q = 0; q < out.c; ++q) {
      // Each channel holds 3 x 5 = 15 values, and the indexing reads MatValues as 15 consecutive
      // values per channel.
      for (int i = 0; i < 15; ++i) {
        const float expected = c.first_source < 0 ? 0.f : all[(c.first_source + q) * 15 + i];
        EXPECT_EQ(got[q * 15 + i], expected);
      }
    }
  }
}

TEST_F(TorchCustomLayersTest, StdOfOneRowIsZeroAndOfTwoRowsTheSampleDeviation) {
  ncnn::Mat out;
  // A single row gives 0 in every column. The rows 1 and 3 have mean 2, and sqrt(((1 - 2)^2 + (3 -
  // 2)^2) / 1) = sqrt(2).
  ASSERT_EQ(RunSpectralLayer("torch.std", {MakeMat(2, 1, 2, {4, -7, 9, 1})}, &out), 0);
  EXPECT_EQ(MatValues(out), std::vector<float>(4, 0.f));
  ASSERT_EQ(RunSpectralLayer("torch.std", {MakeMat(1, 2, 1, {1, 3})}, &out), 0);
  EXPECT_EQ(out.dims, 3);
  EXPECT_FLOAT_EQ(MatValues(out)[0], sqrtf(2.f));
}

TEST_F(TorchCustomLayersTest, RefusedLengthsAndMismatchedInputsGiveMinus100) {
  ncnn::Option opt;
  const ncnn::Mat spectrum = Ramp(2, 17, 2);
  // Elements of size 2 fail HoldsFloats in every layer.
  ncnn::Mat half_floats(2, 32, 2, size_t{2}, static_cast<ncnn::Allocator*>(nullptr));
  half_floats.fill(0);
  const ncnn::Mat one_half_float_channel(2, 32, 1, size_t{2},
                                         static_cast<ncnn::Allocator*>(nullptr));
  struct Case {
    const char* what;
    ncnn::Layer* layer;
    std::vector<ncnn::Mat> inputs;
  };
  TorchRfftLayer rfft;
  TorchIrfftLayer irfft;
  TorchStdLayer std_layer;
  TorchRealLayer real;
  TorchImagLayer imag;
  // An empty Mat has element size 0 and fails the float check. The irfft cases of differing width,
  // height or channel count fail SameShape. A one-channel irfft fails when its empty output is
  // created.
  const Case kCases[] = {
      {"rfft of 48 rows", &rfft, {Ramp(2, 48, 1)}},
      {"rfft of 16 rows", &rfft, {Ramp(2, 16, 1)}},
      {"rfft of one row", &rfft, {Ramp(4, 1, 1)}},
      {"rfft of no channels", &rfft, {ncnn::Mat()}},
      {"rfft of half floats", &rfft, {half_floats}},
      {"irfft of 25 bins (48 points)", &irfft, {Ramp(2, 25, 2), Ramp(2, 25, 2)}},
      {"irfft of one channel", &irfft, {Ramp(2, 17, 1), Ramp(2, 17, 1)}},
      {"irfft of a narrower second spectrum", &irfft, {spectrum, Ramp(1, 17, 2)}},
      {"irfft of a shorter second spectrum", &irfft, {spectrum, Ramp(2, 9, 2)}},
      {"irfft of fewer second channels", &irfft, {Ramp(2, 17, 4), spectrum}},
      {"irfft of one input", &irfft, {spectrum}},
      {"std of no channels", &std_layer, {ncnn::Mat()}},
      {"std of half floats", &std_layer, {half_floats}},
      {"real of half floats", &real, {half_floats}},
      {"imag of half floats", &imag, {half_floats}},
      {"imag of one half-float channel", &imag, {one_half_float_channel}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // One_blob_only, set by each constructor, selects which forward overload applies.
    if (c.layer->one_blob_only) {
      ncnn::Mat out;
      EXPECT_EQ(c.layer->forward(c.inputs[0], out, opt), -100);
    } else {
      std::vector<ncnn::Mat> outs(1);
      EXPECT_EQ(c.layer->forward(c.inputs, outs, opt), -100);
    }
  }
}

TEST_F(TorchCustomLayersTest, RegistrationServesEveryTypeName) {
  ncnn::Net net;
  ASSERT_EQ(RegisterTorchCustomLayers(net), 0);
  // The graph has 7 layers and 9 blobs: x, spec, a, b, c, back, re, im and dev. Split feeds the
  // spectrum three ways. 64 rows give 33 bins, so "re" has one channel and "im" is one zero
  // channel of height 33.
  const std::string param =
      "7767517\n7 9\n"
      "Input in 0 1 x\n"
      "torch.fft.rfft f 1 1 x spec\n"
      "Split s 1 3 spec a b c\n"
      "torch.fft.irfft i 2 1 a b back\n"
      "torch.real r 1 1 c re\n"
      "torch.imag m 1 1 re im\n"
      "torch.std d 1 1 back dev\n";
  ASSERT_EQ(ncnn_test::LoadNetFromStrings(net, param, ""), 0);
  ASSERT_EQ(net.layers().size(), 7u);
  EXPECT_EQ(std::string(net.layers()[1]->type.c_str()), "torch.fft.rfft");
  ncnn::Extractor ex = net.create_extractor();
  ASSERT_EQ(ex.input("x", Ramp(1, 64, 1)), 0);
  ncnn::Mat dev, im;
  EXPECT_EQ(ex.extract("dev", dev), 0);
  EXPECT_EQ(ex.extract("im", im), 0);
  EXPECT_EQ(im.c, 1);
  EXPECT_EQ(im.h, 33);
}

}  // namespace
}  // namespace tamrel
