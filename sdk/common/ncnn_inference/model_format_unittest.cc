/*
 * Tests the enciphered model format end to end under the codec and constants that the fixture
 * installs. Cipher tests compare DecipherModelBuffer with the published CBC vectors and with the
 * system openssl binary, and the alias table and hex decoder are checked directly. The other tests
 * encode plain graphs and weights, load them through the runtime's path or FILE* entries, and
 * compare the outputs with a reference net loaded from the plain text. Damage, parse-failure and
 * mutation tests check the logged message, the return values and that allocations stay bounded.
 */
#include "sdk/common/ncnn_inference/model_format.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/ncnn/layer.h"
#include "sdk/common/ncnn_inference/model_cipher_constants.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/model_encoder.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/ncnn/reference_cases.h"

namespace tamrel {
namespace {

using ncnn_test::CountingAllocHooks;
using ncnn_test::FloatBytes;
using ncnn_test::MakeMat;
using ncnn_test::MatValues;
using ncnn_test::ModelEncoderOptions;
using ncnn_test::NcnnLogCapture;

std::string FromHex(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time, in either case, and drops an odd last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back((char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  // Writes lower-case digits, which HexStringToBytes rejects, so HandCode upper-cases its output
  // before using it as a parameter code.
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

void CopyHex16(const char* hex, uint8_t* out) {
  // `hex` must have at least 32 digits so that `bytes` holds the 16 bytes copied.
  const std::string bytes = FromHex(hex);
  memcpy(out, bytes.data(), 16);
}

// The tests' own constants, so they hold under any build settings. The
// start value makes the running value wrap within the first layers.
ModelCipherConstants MakeConstants(const char* key0, const char* iv0, const char* key1, const char* iv1,
                                   uint8_t start) {
  ModelCipherConstants c;
  CopyHex16(key0, c.key[0]);
  CopyHex16(iv0, c.iv[0]);
  CopyHex16(key1, c.key[1]);
  CopyHex16(iv1, c.iv[1]);
  c.scramble_start = start;
  return c;
}

const ModelCipherConstants& TestConstants() {
  // Built on the heap once and never destroyed, so the pointer the fixture hands to
  // SetModelCipherConstantsForTesting stays valid across every test. With a start of 0xFE the
  // running value goes 0xFE, 0xFF, 0x00 over the first three data bytes.
  static const ModelCipherConstants* c = new ModelCipherConstants(
      MakeConstants("5f1c0d2e9a8b7c6d4e3f201112233445", "a0b1c2d3e4f5061728394a5b6c7d8e9f",
                    "00112233445566778899aabbccddeeff", "f0e0d0c0b0a090807060504030201000", 0xFE));
  return *c;
}

// NIST SP 800-38A, F.2: CBC-AES128.
const char kNistKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kNistIv[] = "000102030405060708090a0b0c0d0e0f";
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kNistCipher[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// Sets the tests' constants and the enciphered codec for each test, and
// gives it a fresh folder.
class ModelFormatTest : public testing::Test {
 protected:
  void SetUp() override {
    // Constants go in before the codec so that the first load already uses the test keys.
    SetModelCipherConstantsForTesting(&TestConstants());
    ncnn::SetModelFileCodec(EncipheredModelFileCodec());
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_model_format_", &dir_));
  }
  void TearDown() override {
    // Resets both process-wide settings, so no later test inherits this test's codec or constants,
    // including tests that installed their own constants.
    ncnn::SetModelFileCodec(nullptr);
    SetModelCipherConstantsForTesting(nullptr);
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const base::FilePath path = dir_.Append(name);
    // EXPECT rather than ASSERT, so a failed write still returns the path and the following load
    // reports the failure.
    EXPECT_TRUE(base::WriteFile(path, bytes));
    return path.value();
  }

  static std::string Encipher(int kind, const std::string& plain) {
    // With kModelEncipher the same entry enciphers under the currently active constants for
    // `kind`.
    std::string out;
    EXPECT_TRUE(DecipherModelBuffer(kModelEncipher, plain, &out, kind));
    return out;
  }

  // Loads enciphered bytes through the path entries: the parameter result,
  // and the weight result in `*model_ret` (not run when null).
  int LoadPaths(ncnn::Net& net, const std::string& param, const std::string* weights = nullptr,
                int* model_ret = nullptr) {
    // Fixed names, so each call overwrites the previous files in the test's folder. The codec
    // serves path loads, so these files go through the enciphered loaders.
    const int ret = net.load_param(Write("g.tamrelparams", param).c_str());
    // `model_ret` must be non-null whenever `weights` is given.
    if (weights) *model_ret = net.load_model(Write("g.tamrelbin", *weights).c_str());
    return ret;
  }

  // Encodes a plain graph and its weight stream and loads both; 0 when both
  // loaded.
  int LoadEncoded(ncnn::Net& net, const std::string& plain_param, const std::string& weights,
                  const ModelEncoderOptions& options = ModelEncoderOptions()) {
    std::string param_file, weight_file;
    // -1000 keeps an encoder failure apart from the loader's own results of 0 and -1.
    if (!ncnn_test::EncodeParamText(plain_param, options, &param_file)) return -1000;
    if (!ncnn_test::EncodeWeights(weights, options, &weight_file)) return -1000;
    int model_ret = 0;
    const int ret = LoadPaths(net, param_file, &weight_file, &model_ret);
    // A parameter failure is reported first. Otherwise the weight load's result is returned.
    return ret != 0 ? ret : model_ret;
  }

  base::FilePath dir_;
};

bool RunOpenssl(const std::string& arguments) {
  // Runs the binary at a fixed path with all output discarded. Only exit status 0 counts as
  // success, so these tests need that binary to be installed.
  return std::system(("/usr/bin/openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadBytes(const std::string& path) {
  // Returns an empty string when the file cannot be opened.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ModelFormatTest, DecipherModelBufferReproducesTheNistCbcExamples) {
  // The same NIST key and vector are placed in both slots, so both file kinds must give the same
  // result.
  const ModelCipherConstants nist = MakeConstants(kNistKey, kNistIv, kNistKey, kNistIv, 0);
  SetModelCipherConstantsForTesting(&nist);
  for (int kind : {kModelParamFile, kModelWeightFile}) {
    // F.2.1: the four blocks, then one whole block of PKCS#7 padding.
    std::string cipher;
    ASSERT_TRUE(DecipherModelBuffer(kModelEncipher, FromHex(kNistPlain), &cipher, kind));
    // 64 plain bytes give four cipher blocks plus one whole padding block: 64 + 16 = 80.
    ASSERT_EQ(cipher.size(), 80u);
    EXPECT_EQ(ToHex(cipher.substr(0, 64)), kNistCipher);
    // The padding block on its own: deciphered without padding checks under
    // the last cipher block as vector, it is sixteen bytes of 16.
    const std::string pad_in = Write("pad.in", cipher.substr(64));
    const std::string pad_out = dir_.Append("pad.out").value();
    // substr(96) of the 128-digit cipher hex is its last 32 digits, which is the fourth cipher
    // block and the chaining vector for the padding block.
    ASSERT_TRUE(RunOpenssl("enc -d -aes-128-cbc -nopad -K " + std::string(kNistKey) + " -iv " +
                           std::string(kNistCipher).substr(96) + " -in " + pad_in + " -out " + pad_out));
    EXPECT_EQ(ReadBytes(pad_out), std::string(16, '\x10'));
    // F.2.2: back to the plain text.
    std::string plain;
    ASSERT_TRUE(DecipherModelBuffer(kModelDecipher, cipher, &plain, kind));
    EXPECT_EQ(ToHex(plain), kNistPlain);
  }
}

TEST_F(ModelFormatTest, DecipherModelBufferAgreesWithOpensslBothWays) {
  const ModelCipherConstants& c = TestConstants();
  // A fixed seed, so every run enciphers the same plain texts.
  std::mt19937 rng(11);
  for (int kind : {kModelParamFile, kModelWeightFile}) {
    const std::string key = ToHex(std::string((const char*)c.key[kind], 16));
    const std::string iv = ToHex(std::string((const char*)c.iv[kind], 16));
    // Covers empty input, which becomes one padding block of 16 bytes, and both sides of the block
    // edge. For example, 15 bytes give 16, 16 give 32, 17 give 32, and 4097 give 4112.
    for (size_t size : {0, 1, 15, 16, 17, 4097}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(size) + " bytes");
      std::string plain(size, '\0');
      for (char& b : plain) b = (char)rng();
      const std::string in = Write("plain", plain);
      const std::string theirs = dir_.Append("theirs").value();
      const std::string back = dir_.Append("back").value();
      // All three directions are checked: our cipher text against openssl's, ours deciphering
      // theirs, and openssl deciphering ours.
      ASSERT_TRUE(RunOpenssl("enc -aes-128-cbc -K " + key + " -iv " + iv + " -in " + in + " -out " + theirs));
      std::string ours;
      ASSERT_TRUE(DecipherModelBuffer(kModelEncipher, plain, &ours, kind));
      EXPECT_EQ(ours, ReadBytes(theirs));
      std::string deciphered;
      ASSERT_TRUE(DecipherModelBuffer(kModelDecipher, ReadBytes(theirs), &deciphered, kind));
      EXPECT_EQ(deciphered, plain);
      const std::string ours_path = Write("ours", ours);
      ASSERT_TRUE(RunOpenssl("enc -d -aes-128-cbc -K " + key + " -iv " + iv + " -in " + ours_path + " -out " + back));
      EXPECT_EQ(ReadBytes(back), plain);
    }
  }
}

TEST_F(ModelFormatTest, DecipherModelBufferRefusesDamagedText) {
  // 40 plain bytes give 48 cipher bytes, the last block holding eight data bytes and eight padding
  // bytes of 8.
  const std::string good = Encipher(kModelWeightFile, std::string(40, 'w'));
  std::string bad_padding = good;
  // The last padding byte of the plain text becomes larger than a block.
  bad_padding[bad_padding.size() - 17] ^= 0x80;
  struct Case {
    const char* name;
    int mode;
    std::string input;
    int kind;
  };
  const Case kCases[] = {
      {"empty", kModelDecipher, "", kModelWeightFile},
      {"one block short", kModelDecipher, good.substr(0, good.size() - 16), kModelParamFile},
      {"truncated mid-block", kModelDecipher, good.substr(0, good.size() - 1), kModelWeightFile},
      {"one byte more", kModelDecipher, good + "x", kModelWeightFile},
      {"bad padding", kModelDecipher, bad_padding, kModelWeightFile},
      {"unknown mode", 2, good, kModelWeightFile},
      {"unknown kind", kModelDecipher, good, 2},
  };
  for (const Case& c : kCases) {
    // Starts non-empty to show that a failure replaces the old contents. RunModelCipher zeroes
    // `written` first, and DecipherModelBuffer resizes to it.
    std::string out = "stale";
    EXPECT_FALSE(DecipherModelBuffer(c.mode, c.input, &out, c.kind)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  std::string out;
  // The undamaged text still deciphers, so each refusal above comes from its own damage.
  EXPECT_TRUE(DecipherModelBuffer(kModelDecipher, good, &out, kModelWeightFile));
  EXPECT_EQ(out, std::string(40, 'w'));
}

// The registry's order, which the files' aliases depend on.
const char* const kAliasedTypes[] = {
    "AbsVal", "ArgMax", "BatchNorm", "Bias", "BNLL", "Concat", "Convolution", "Crop", "Deconvolution", "Dropout",
    "Eltwise", "ELU", "Embed", "Exp", "Flatten", "InnerProduct", "Input", "Log", "LRN", "MemoryData", "MVN",
    "Pooling", "Power", "PReLU", "Proposal", "Reduction", "ReLU", "Reshape", "ROIPooling", "Scale", "Sigmoid",
    "Slice", "Softmax", "Split", "SPP", "TanH", "Threshold", "Tile", "RNN", "LSTM", "BinaryOp", "UnaryOp",
    "ConvolutionDepthWise", "Padding", "Squeeze", "ExpandDims", "Normalize", "Permute", "PriorBox",
    "DetectionOutput", "Interp", "DeconvolutionDepthWise", "ShuffleChannel", "InstanceNorm", "Clip", "Reorg",
    "YoloDetectionOutput", "Quantize", "Dequantize", "Yolov3DetectionOutput", "PSROIPooling", "ROIAlign",
    "Packing", "Requantize", "Cast", "HardSigmoid", "SELU", "HardSwish", "Noop", "PixelShuffle", "DeepCopy",
    "Mish", "StatisticsPooling", "Swish", "Gemm", "GroupNorm", "LayerNorm", "Softplus", "GRU",
    "MultiHeadAttention", "GELU", "Convolution1D", "Pooling1D", "ConvolutionDepthWise1D", "Convolution3D",
    "ConvolutionDepthWise3D", "Pooling3D", "MatMul", "Deconvolution1D", "DeconvolutionDepthWise1D",
    "Deconvolution3D", "DeconvolutionDepthWise3D", "Einsum", "DeformableConv2D", "GLU", "Fold", "Unfold",
    "GridSample", "CumulativeSum", "CopyTo", "Erf", "Diag", "CELU", "Shrink"};

TEST(LayerTypeAliasTableTest, NamesTheRegistryTypesInOrderAndIsBuiltOnceUnderConcurrentFirstUse) {
  // Eight threads race on the first call. Equal addresses show that all of them got the one table
  // built by the function-local static.
  const std::unordered_map<std::string, std::string>* seen[8] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &LayerTypeAliasTable(); });
  for (std::thread& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, seen[0]);
  const auto& table = *seen[0];
  // One expected name per alias index, so the registry prefix taken by the table must match this
  // list exactly.
  ASSERT_EQ(table.size(), std::size(kAliasedTypes));
  for (size_t i = 0; i < std::size(kAliasedTypes); i++) {
    const auto it = table.find("Tamrel_operator_type_" + std::to_string(i));
    ASSERT_NE(it, table.end()) << i;
    EXPECT_EQ(it->second, kAliasedTypes[i]) << i;
  }
  // The index past the list is absent because the table stops at kAliasCount even if the registry
  // has more entries.
  EXPECT_EQ(table.count("Tamrel_operator_type_104"), 0u);
}

TEST(HexStringToBytesTest, DecodesPairsAndLogsBadText) {
  struct Case {
    const char* text;
    std::string bytes;
    const char* logged;
  };
  const Case kCases[] = {
      {"", "", nullptr},
      {"00FF7A10", std::string("\x00\xff\x7a\x10", 4), nullptr},
      {"ABC", "\xab", "Input string length is not a multiple of 2"},
      {"7a", "\x70", "Input string contains invalid characters"},
      {"G1", "\x01", "Input string contains invalid characters"},
  };
  for (const Case& c : kCases) {
    NcnnLogCapture log;
    // The starting content must survive, which shows that decoding appends.
    std::string bytes = "kept";
    HexStringToBytes(c.text, &bytes);
    EXPECT_EQ(bytes, "kept" + c.bytes) << c.text;
    if (c.logged) {
      ASSERT_EQ(log.lines().size(), 1u) << c.text;
      // A bad text must log exactly one line at the level the capture records for errors.
      EXPECT_EQ(log.lines()[0].level, 2);
      EXPECT_EQ(log.lines()[0].text, c.logged);
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.text;
    }
  }
}

// Runs `net` on `in` at blob "in" and returns blob "out".
std::vector<float> RunOnce(const ncnn::Net& net, const ncnn::Mat& in) {
  // Blob names are fixed at "in" and "out". EXPECT lets a failed run return values for comparison
  // rather than abort the test.
  ncnn::Extractor ex = net.create_extractor();
  EXPECT_EQ(ex.input("in", in), 0);
  ncnn::Mat out;
  EXPECT_EQ(ex.extract("out", out), 0);
  return MatValues(out);
}

TEST_F(ModelFormatTest, AliasesCreateTheirLayersAcrossTheRegistry) {
  struct Case {
    int alias;
    const char* type;
    std::string layer_line;  // the layer under test, "in" to "out"
    std::string weights;
  };
  const Case kCases[] = {
      {0, "AbsVal", "AbsVal t 1 1 in out", ""},
      {15, "InnerProduct", "InnerProduct t 1 1 in out 0=2 1=1 2=8",
       FloatBytes({0, 1, 0, 0, 1, -1, 2, 0.5f, 0, 0.25f, -3})},
      {26, "ReLU", "ReLU t 1 1 in out 0=0.1", ""},
      {40, "BinaryOp", "BinaryOp t 1 1 in out 0=2 1=1 2=-1.5", ""},
      {76, "LayerNorm", "LayerNorm t 1 1 in out 0=4 1=0.0001 2=0", ""},
      {103, "Shrink", "Shrink t 1 1 in out 0=0.1 1=0.5", ""},
  };
  const ncnn::Mat in = MakeMat(4, {-2.f, 0.3f, 1.5f, -0.7f});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    // A two-layer, two-blob graph: an Input feeding the single layer under test.
    const std::string plain = "7767517\n2 2\nInput input 0 1 in\n" + c.layer_line + "\n";
    std::string scrambled;
    ASSERT_TRUE(ncnn_test::ScrambleParamText(plain, ModelEncoderOptions(), &scrambled));
    // The scrambler must have replaced the type name with its alias of this index, followed by the
    // layer name.
    EXPECT_NE(scrambled.find("Tamrel_operator_type_" + std::to_string(c.alias) + " t "), std::string::npos);
    ncnn::Net enciphered;
    ASSERT_EQ(LoadEncoded(enciphered, plain, c.weights), 0);
    ASSERT_EQ(enciphered.layers().size(), 2u);
    // translate_type must map the alias back to the registry name.
    EXPECT_EQ(enciphered.layers()[1]->type, c.type);
    ncnn::Net reference;
    ASSERT_EQ(ncnn_test::LoadNetFromStrings(reference, plain, c.weights), 0);
    // Outputs must match exactly those of the same graph loaded as plain text.
    EXPECT_EQ(RunOnce(enciphered, in), RunOnce(reference, in));
  }
}

class PassThroughLayer : public ncnn::Layer {
 public:
  // With one_blob_only set, the runtime calls this single-blob forward.
  PassThroughLayer() { one_blob_only = true; }
  int forward(const ncnn::Mat& bottom, ncnn::Mat& top, const ncnn::Option&) const override {
    // The output shares the input's data, so the values come back unchanged.
    top = bottom;
    return 0;
  }
};
ncnn::Layer* CreatePassThroughLayer(void*) { return new PassThroughLayer; }

TEST_F(ModelFormatTest, TypesOutsideTheAliasTablePassUnchanged) {
  ModelEncoderOptions plain_types;
  plain_types.use_aliases = false;
  {
    NcnnLogCapture log;
    ncnn::Net net;
    // With aliases off the type stays the literal index 104, which is outside the table, so
    // translate_type leaves it as is and the runtime reports it as unregistered.
    const std::string graph = "7767517\n2 2\nInput input 0 1 in\nTamrel_operator_type_104 t 1 1 in out\n";
    EXPECT_EQ(LoadEncoded(net, graph, "", plain_types), -1);
    EXPECT_EQ(log.Count("layer Tamrel_operator_type_104 not exists or registered"), 1);
    EXPECT_TRUE(net.layers().empty());
  }
  ncnn::Net net;
  // A name with dots is not in the alias table, so it passes through untranslated and resolves
  // through the custom registration.
  net.register_custom_layer("torch.fft.rfft", &CreatePassThroughLayer);
  const std::string graph = "7767517\n2 2\nInput input 0 1 in\ntorch.fft.rfft t 1 1 in out\n";
  ASSERT_EQ(LoadEncoded(net, graph, ""), 0);
  EXPECT_EQ(net.layers()[1]->type, "torch.fft.rfft");
  EXPECT_EQ(RunOnce(net, MakeMat(2, {1, 2})), (std::vector<float>{1, 2}));
}

// A parameter code written by hand: each byte of `text` behind a filler
// byte, combined with first, first + 1, ...
std::string HandCode(const std::string& text, uint8_t first) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); i++) {
    // The filler sits at each even index. read_params starts at index 1 and steps by two, so it
    // never reads the filler.
    bytes.push_back('\x5A');
    // The XOR value is taken as uint8_t, so it wraps: with first = 0xFE the third byte uses 0x00.
    bytes.push_back((char)((uint8_t)text[i] ^ (uint8_t)(first + i)));
  }
  std::string hex = ToHex(bytes);
  // The loader's hex decoder accepts only upper-case digits.
  for (char& ch : hex) ch = (char)toupper((unsigned char)ch);
  // The length is the number of hex characters, which is what read_params reads as raw text. "0=2"
  // gives 6 bytes, 12 digits and " =12 ".
  return " =" + std::to_string(hex.size()) + " " + hex;
}

TEST_F(ModelFormatTest, ScrambleValueCarriesFromLayerToLayer) {
  const uint8_t start = TestConstants().scramble_start;
  // Three data bytes, then five: the second code starts at start + 3
  // (wrapping past 255).
  const std::string graph = "7767517\n3 3\nInput input 0 1 in\nReLU r 1 1 in a" + HandCode("0=2", start) +
                            "\nClip c 1 1 a out" + HandCode("1=0.5", (uint8_t)(start + 3)) + "\n";
  ncnn::Net net;
  ASSERT_EQ(LoadPaths(net, Encipher(kModelParamFile, graph)), 0);
  // ReLU with slope 2 maps −1 to −2, and Clip's maximum of 0.5 caps 3. The expected values hold
  // only if both codes were unscrambled with the carried value.
  EXPECT_EQ(RunOnce(net, MakeMat(3, {-1.f, 0.25f, 3.f})), (std::vector<float>{-2.f, 0.25f, 0.5f}));
}

TEST_F(ModelFormatTest, ParameterCodeEdgeCases) {
  const uint8_t start = TestConstants().scramble_start;
  struct Case {
    const char* name;
    std::string code;  // after "Clip c 1 1 in out"
    int param_ret;
    std::vector<float> out;  // when loaded
    const char* logged;
  };
  // Equal to the input below, so a Clip left at its defaults passes the input unchanged.
  const std::vector<float> kDefaults = {-5, 0.5f, 5};
  const std::string lower = [&] {
    std::string code = HandCode("1=1", start);
    for (char& ch : code) ch = (char)tolower((unsigned char)ch);
    return code;
  }();
  // HandCode gives " =12 " and 12 digits. The odd case below keeps only the digits behind a new
  // length of 13, so the extra "7" is read, logged as odd and dropped.
  const std::string odd = HandCode("1=1", start) + "7";
  const Case kCases[] = {
      {"two characters: a filler byte only", " =2 A7", 0, kDefaults, nullptr},
      {"no length and no code", "", 0, kDefaults, nullptr},
      {"zero length", " =0 ", 0, kDefaults, nullptr},
      {"a code", HandCode("1=1", start), 0, {-5, 0.5f, 1}, nullptr},
      {"lower-case code", lower, 0, {}, "Input string contains invalid characters"},
      {"odd length", " =13 " + odd.substr(4), 0, {-5, 0.5f, 1}, "Input string length is not a multiple of 2"},
      {"length past the text", " =99 " + HandCode("1=1", start).substr(4), 0, {},
       "ParamDict load_param 1 c failed"},
      {"negative length", " =-4 ABCD", 0, {}, "ParamDict load_param 1 c failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NcnnLogCapture log;
    ncnn::Net net;
    const std::string graph = "7767517\n2 2\nInput input 0 1 in\nClip c 1 1 in out" + c.code + "\n";
    // Every case still loads the graph with 0. When the parameter list fails, the layer is dropped
    // rather than the load failing, as the weight check below shows.
    ASSERT_EQ(LoadPaths(net, Encipher(kModelParamFile, graph)), c.param_ret);
    if (c.logged) {
      EXPECT_EQ(log.Count(c.logged), 1) << log.errors();
    }
    if (!c.out.empty()) {
      EXPECT_EQ(RunOnce(net, MakeMat(3, {-5.f, 0.5f, 5.f})), c.out);
    } else if (std::string(c.name) != "lower-case code") {
      // The layer was left out: the weight load says so.
      int model_ret = 0;
      // 32 zero bytes are only the leading block, which LoadEncipheredWeights reads and discards.
      const std::string weights = Encipher(kModelWeightFile, std::string(32, '\0'));
      LoadPaths(net, Encipher(kModelParamFile, graph), &weights, &model_ret);
      EXPECT_NE(model_ret, 0);
      EXPECT_GE(log.Count("load_model error at layer 1, parameter file has inconsistent content."), 1);
    }
  }
}

TEST_F(ModelFormatTest, AWeightImageOfOnlyTheLeadingBlockFailsEveryLayerWithWeights) {
  const char* const kLayers[] = {
      "InnerProduct t 1 1 in out 0=2 1=1 2=8",
      "Convolution t 1 1 in out 0=1 1=1 6=1",
      "BatchNorm t 1 1 in out 0=4",
      "Embed t 1 1 in out 0=2 1=4 2=0 3=8",
      "PReLU t 1 1 in out 0=4",
  };
  for (const char* layer : kLayers) {
    SCOPED_TRACE(layer);
    NcnnLogCapture log;
    ncnn::Net net;
    std::string graph;
    ASSERT_TRUE(ncnn_test::ScrambleParamText("7767517\n2 2\nInput input 0 1 in\n" + std::string(layer) + "\n",
                                             ModelEncoderOptions(), &graph));
    // 32 bytes are exactly the leading block the loader skips, so every layer that needs weights
    // finds none.
    const std::string weights = Encipher(kModelWeightFile, std::string(32, '\x33'));
    int model_ret = 0;
    ASSERT_EQ(LoadPaths(net, Encipher(kModelParamFile, graph), &weights, &model_ret), 0);
    EXPECT_NE(model_ret, 0);
    EXPECT_EQ(log.Count("layer load_model 1 t failed"), 1) << log.errors();
  }
  NcnnLogCapture log;
  ncnn::Net net;
  // One byte short of the leading block: plain_size < 32 fails before any layer reads, even though
  // Input needs no weights.
  const std::string weights = Encipher(kModelWeightFile, std::string(31, '\x33'));
  int model_ret = 0;
  ASSERT_EQ(LoadPaths(net, Encipher(kModelParamFile, "7767517\n1 1\nInput input 0 1 in\n"), &weights, &model_ret),
            0);
  EXPECT_NE(model_ret, 0);
  EXPECT_EQ(log.Count("model file too short"), 1);
}

const char kDamageGraph[] = "7767517\n2 2\nInput input 0 1 in\nInnerProduct t 1 1 in out 0=2 1=1 2=8\n";

TEST_F(ModelFormatTest, TruncatedOrFlippedFilesFailToLoad) {
  // A flag word (plain floats), the weights, the biases.
  const std::string weights = FloatBytes({0, 1, 0, 0, 1, -1, 2, 0.5f, 0, 0.25f, -3});
  std::string param_file, weight_file;
  ASSERT_TRUE(ncnn_test::EncodeParamText(kDamageGraph, ModelEncoderOptions(), &param_file));
  ASSERT_TRUE(ncnn_test::EncodeWeights(weights, ModelEncoderOptions(), &weight_file));
  // Flipping the top bit of the byte before the last block turns the last
  // padding byte into a value no padding has.
  const auto flip = [](std::string s) {
    s[s.size() - 17] ^= 0x80;
    return s;
  };
  // A cut of 1 leaves a size that is not a multiple of 16. A cut of 16 leaves a whole text whose
  // last block is not padding.
  const auto cut = [](const std::string& s, size_t n) { return s.substr(0, s.size() - n); };
  struct Case {
    const char* name;
    std::string param, weights;
    const char* logged;
  };
  const Case kCases[] = {
      {"param short by a byte", cut(param_file, 1), weight_file, "decipher param file failed"},
      {"param short by a block", cut(param_file, 16), weight_file, "decipher param file failed"},
      {"param flipped", flip(param_file), weight_file, "decipher param file failed"},
      {"weights short by a byte", param_file, cut(weight_file, 1), "decipher model file failed"},
      {"weights short by a block", param_file, cut(weight_file, 16), "decipher model file failed"},
      {"weights flipped", param_file, flip(weight_file), "decipher model file failed"},
      {"weights empty", param_file, "", "decipher model file failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NcnnLogCapture log;
    ncnn::Net net;
    int model_ret = 0;
    const int param_ret = LoadPaths(net, c.param, &c.weights, &model_ret);
    EXPECT_TRUE(param_ret == -1 || model_ret != 0);
    // The case name's prefix says which file was damaged and so which result must fail.
    if (std::string(c.name).rfind("param", 0) == 0) {
      EXPECT_EQ(param_ret, -1);
    } else {
      EXPECT_NE(model_ret, 0);
    }
    EXPECT_EQ(log.Count(c.logged), 1) << log.errors();
  }
  ncnn::Net net;
  // Preset to a non-zero value so that the 0 checked below must come from the load.
  int model_ret = -7;
  ASSERT_EQ(LoadPaths(net, param_file, &weight_file, &model_ret), 0);
  EXPECT_EQ(model_ret, 0);
}

TEST_F(ModelFormatTest, ParseFailuresLogTheirTextOnce) {
  const char* const kInput = "Input input 0 1 in";
  struct Case {
    std::string text;
    const char* logged;
  };
  const Case kCases[] = {
      {"", "parse magic failed"},
      {"7767516\n1 1\n", "param is too old, please regenerate"},
      {"7767517\nx", "parse layer_count failed"},
      {"7767517\n1 x", "parse blob_count failed"},
      {"7767517\n0 1\n", "invalid layer_count or blob_count"},
      {"7767517\n1 1\n", "parse layer_type failed"},
      {"7767517\n1 1\nInput", "parse layer_name failed"},
      {"7767517\n1 1\nInput input x", "parse bottom_count failed"},
      {"7767517\n1 1\nInput input 0 x", "parse top_count failed"},
      {"7767517\n1 1\nNoSuchType t 0 1 in", "layer NoSuchType not exists or registered"},
      {"7767517\n2 2\n" + std::string(kInput) + "\nReLU r 1 1\n\n\n\n", "parse bottom_name failed"},
      {"7767517\n2 2\n" + std::string(kInput) + "\nReLU r 1 1 in\n\n\n\n", "parse blob_name failed"},
      {"7767517\n2 2\n" + std::string(kInput) + "\nReLU r 1 1 in out" + HandCode("0=x", 0xFE),
       "ParamDict load_param 1 r failed"},
      {"7767517\n2 2\n" + std::string(kInput) + "\nCast c 1 1 in out" + HandCode("1=2", 0xFE),
       "layer load_param 1 c failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.logged);
    NcnnLogCapture log;
    ncnn::Net net;
    const int ret = LoadPaths(net, Encipher(kModelParamFile, c.text));
    EXPECT_EQ(log.Count(c.logged), 1) << log.errors();
    // For the two load_param cases the overall result is not checked. All other failures must
    // return −1 with no layers kept.
    if (std::string(c.logged).find("load_param") == std::string::npos) {
      EXPECT_EQ(ret, -1);
      EXPECT_TRUE(net.layers().empty());
    }
  }
}

std::vector<std::vector<float>> RunReference(const ncnn_test::ReferenceCase& c, const ncnn::Net& net) {
  // Feeds the case's inputs, then extracts each listed output blob in order.
  ncnn::Extractor ex = net.create_extractor();
  EXPECT_EQ(ncnn_test::FeedReferenceInputs(c, ex), 0);
  std::vector<std::vector<float>> outputs;
  for (const ncnn_test::ReferenceTensor& t : c.outputs) {
    ncnn::Mat out;
    EXPECT_EQ(ex.extract(t.blob.c_str(), out), 0) << t.blob;
    outputs.push_back(MatValues(out));
  }
  return outputs;
}

TEST_F(ModelFormatTest, ReferenceGraphsLoadBitIdenticalThroughPathAndFileEntries) {
  std::string error;
  const std::vector<ncnn_test::ReferenceCase> cases = ncnn_test::LoadReferenceCases(&error);
  ASSERT_FALSE(cases.empty()) << error;
  // A spread over the table, and every composite graph.
  size_t checked = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const ncnn_test::ReferenceCase& c = cases[i];
    // Every sixth case is checked, plus every case whose name contains "block".
    if (i % 6 != 0 && c.name.find("block") == std::string::npos) continue;
    SCOPED_TRACE(c.name);
    const std::string plain_param = ReadBytes(c.param_path);
    const std::string plain_weights = ReadBytes(c.bin_path);
    ncnn::Net plain;
    ASSERT_EQ(ncnn_test::LoadNetFromStrings(plain, plain_param, plain_weights), 0);
    const std::vector<std::vector<float>> expected = RunReference(c, plain);

    ModelEncoderOptions options;
    // Each case gets its own seed, so the encoded files differ from case to case.
    options.seed = (uint32_t)i + 1;
    std::string param_file, weight_file;
    ASSERT_TRUE(ncnn_test::EncodeParamText(plain_param, options, &param_file));
    ASSERT_TRUE(ncnn_test::EncodeWeights(plain_weights, options, &weight_file));
    const std::string param_path = Write("case.tamrelparams", param_file);
    const std::string weight_path = Write("case.tamrelbin", weight_file);

    ncnn::Net by_path;
    ASSERT_EQ(by_path.load_param(param_path.c_str()), 0);
    ASSERT_EQ(by_path.load_model(weight_path.c_str()), 0);
    EXPECT_EQ(RunReference(c, by_path), expected);

    ncnn::Net by_file;
    // The FILE* entries take the codec's file path, which streams weights from the open file
    // rather than from memory.
    FILE* param_fp = fopen(param_path.c_str(), "rb");
    FILE* weight_fp = fopen(weight_path.c_str(), "rb");
    ASSERT_TRUE(param_fp && weight_fp);
    EXPECT_EQ(by_file.load_param(param_fp), 0);
    EXPECT_EQ(by_file.load_model(weight_fp), 0);
    fclose(param_fp);
    fclose(weight_fp);
    EXPECT_EQ(RunReference(c, by_file), expected);
    checked++;
  }
  // Guards against the selection above silently shrinking.
  EXPECT_GT(checked, 100u);
}

// A weight file of a few MiB loads through the path and file entries in at
// most twice its size at the peak (the whole file, a deciphered copy and
// the loaded weights made three), counted by the allocation hooks; what
// the network keeps is about the file's size.
TEST_F(ModelFormatTest, WeightFilesLoadInAtMostTwiceTheirSize) {
  // Each weight count matches its layer's shape. For example, 262144 = 512 outputs × 512 inputs,
  // and 147456 = 128 × 128 × 3 × 3.
  const std::string graph =
      "7767517\n7 7\n"
      "Input in 0 1 x\n"
      "InnerProduct f1 1 1 x a 0=512 1=1 2=262144\n"
      "InnerProduct f2 1 1 a b 0=512 1=1 2=262144\n"
      "InnerProduct f3 1 1 b c 0=512 1=1 2=262144\n"
      "Convolution c1 1 1 c d 0=128 1=3 4=1 5=1 6=147456\n"
      "Convolution c2 1 1 d e 0=128 1=3 4=1 5=1 6=147456\n"
      "Deconvolution d1 1 1 e y 0=64 1=4 3=2 5=1 6=131072\n";
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  std::string weights;
  for (const auto& [count, outputs] : std::vector<std::pair<int, int>>{
           {262144, 512}, {262144, 512}, {262144, 512}, {147456, 128}, {147456, 128}, {131072, 64}}) {
    // Each layer's block is a flag word, its weights and one bias per output. The first layer
    // holds 1 + 262144 + 512 floats, and the whole stream is about 4.9 MB.
    std::vector<float> layer(1 + count + outputs);
    layer[0] = 0.f;  // the flag word of plain floats
    for (size_t i = 1; i < layer.size(); i++) layer[i] = value(rng);
    weights += FloatBytes(layer);
  }
  std::string param_file, weight_file;
  ASSERT_TRUE(ncnn_test::EncodeParamText(graph, ModelEncoderOptions(), &param_file));
  ASSERT_TRUE(ncnn_test::EncodeWeights(weights, ModelEncoderOptions(), &weight_file));
  const std::string param_path = Write("big.tamrelparams", param_file);
  const std::string weight_path = Write("big.tamrelbin", weight_file);
  const double file_bytes = (double)weight_file.size();
  for (bool by_file : {false, true}) {
    SCOPED_TRACE(by_file ? "file entry" : "path entry");
    // Counts only allocations made during this entry's load.
    CountingAllocHooks hooks;
    double peak = 0, kept = 0;
    {
      ncnn::Net net;
      ASSERT_EQ(net.load_param(param_path.c_str()), 0);
      // Taken after the graph load, so `kept` below counts only what the weights added.
      const long long graph_bytes = hooks.live_bytes();
      if (by_file) {
        FILE* fp = fopen(weight_path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(net.load_model(fp), 0);
        fclose(fp);
      } else {
        EXPECT_EQ(net.load_model(weight_path.c_str()), 0);
      }
      peak = (double)hooks.peak_bytes();
      kept = (double)(hooks.live_bytes() - graph_bytes);
    }
    // Reports the peak ratio for each entry.
    RecordProperty(by_file ? "file_peak_over_weights" : "path_peak_over_weights", std::to_string(peak / file_bytes));
    EXPECT_LE(peak, 2 * file_bytes);
    EXPECT_GE(kept, 0.9 * file_bytes);
    // Holding close to the file size shows that each weight went into a tensor and that no
    // deciphered copy was kept.
    EXPECT_LE(kept, 1.5 * file_bytes);
  }
}

TEST_F(ModelFormatTest, EncoderProgramWritesFilesTheLoaderReads) {
  // The program ciphers with the build's constants, as the loader does
  // outside these tests.
  SetModelCipherConstantsForTesting(nullptr);
  std::string error;
  const std::vector<ncnn_test::ReferenceCase> cases = ncnn_test::LoadReferenceCases(&error);
  for (const ncnn_test::ReferenceCase& c : cases) {
    if (c.name.find("block") == std::string::npos) continue;
    SCOPED_TRACE(c.name);
    const std::string param_path = dir_.Append("p.tamrelparams").value();
    const std::string weight_path = dir_.Append("w.tamrelbin").value();
    const std::string encoder = base::test::BuildPath(KELVORA_NCNN_MODEL_ENCODER);
    // The same seed as `options` below, so the parameter file must match byte for byte.
    ASSERT_EQ(std::system((encoder + " params " + c.param_path + " " + param_path + " --seed 5").c_str()),
              0);
    ASSERT_EQ(std::system((encoder + " weights " + c.bin_path + " " + weight_path).c_str()), 0);
    // The program's output equals the library's for the same seed.
    ModelEncoderOptions options;
    options.seed = 5;
    std::string param_file;
    ASSERT_TRUE(ncnn_test::EncodeParamText(ReadBytes(c.param_path), options, &param_file));
    EXPECT_EQ(ReadBytes(param_path), param_file);
    ncnn::Net net;
    ASSERT_EQ(net.load_param(param_path.c_str()), 0);
    ASSERT_EQ(net.load_model(weight_path.c_str()), 0);
    ncnn::Net plain;
    ASSERT_EQ(ncnn_test::LoadNetFromStrings(plain, ReadBytes(c.param_path), ReadBytes(c.bin_path)), 0);
    // The weight file is compared through outputs only, against the net loaded from plain text.
    EXPECT_EQ(RunReference(c, net), RunReference(c, plain));
  }
  const std::string encoder = base::test::BuildPath(KELVORA_NCNN_MODEL_ENCODER);
  // An input file that cannot be read must give a non-zero exit status.
  EXPECT_NE(std::system((encoder + " params /nonexistent " + dir_.Append("x").value() + " 2>/dev/null")
                            .c_str()),
            0);
}

TEST_F(ModelFormatTest, MutatedEncipheredFilesNeverCrash) {
  const std::string graph =
      "7767517\n5 6\n"
      "Input input 0 1 in 0=4\n"
      "MemoryData m 0 1 k 0=4\n"
      "BinaryOp add 2 1 in k s 0=0\n"
      "InnerProduct fc 1 1 s f 0=3 1=1 2=12\n"
      "Clip c 1 1 f out 0=-1 1=1\n";
  // MemoryData's 4 floats, then InnerProduct's flag word, 3 × 4 = 12 weights and 3 biases.
  const std::string weights = FloatBytes({1, 2, 3, 4}) + FloatBytes({0}) + FloatBytes(std::vector<float>(12, 0.5f)) +
                              FloatBytes({0.1f, 0.2f, 0.3f});
  std::string scrambled;
  ASSERT_TRUE(ncnn_test::ScrambleParamText(graph, ModelEncoderOptions(), &scrambled));
  std::vector<std::string> texts;
  std::mt19937 rng(3);
  // Includes a lower-case digit, the separators ' ' and '=', a minus sign and a newline, all
  // characters that read_params and the runtime parser treat specially.
  const std::string alphabet = "0123456789ABCDEFa =-\n";
  for (int i = 0; i < 300; i++) {
    std::string t = scrambled;
    // One random character of the scrambled text is replaced in each of 300 copies.
    t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  // Every code length replaced by huge, negative and off-by-one values.
  for (size_t pos = scrambled.find(" ="); pos != std::string::npos; pos = scrambled.find(" =", pos + 1)) {
    // `end` is the space after the length digits, so only the number between " =" and that space
    // is replaced.
    const size_t end = scrambled.find(' ', pos + 2);
    const int length = atoi(scrambled.c_str() + pos + 2);
    for (const std::string& v : {std::string("2147483647"), std::string("-2147483648"), std::string("99999999999"),
                                 std::to_string(length + 1), std::to_string(length - 1), std::string("")}) {
      texts.push_back(scrambled.substr(0, pos + 2) + v + scrambled.substr(end));
    }
  }
  std::vector<std::pair<std::string, std::string>> files;
  const std::string good_weights = [&] {
    std::string w;
    EXPECT_TRUE(ncnn_test::EncodeWeights(weights, ModelEncoderOptions(), &w));
    return w;
  }();
  for (const std::string& t : texts) files.push_back({Encipher(kModelParamFile, t), good_weights});
  const std::string good_param = Encipher(kModelParamFile, scrambled);
  for (int i = 0; i < 200; i++) {
    std::string p = good_param, w = good_weights;
    // Odd rounds flip one bit of the parameter file, even rounds one bit of the weight file.
    std::string& target = i % 2 ? p : w;
    target[rng() % target.size()] ^= (char)(1 << (rng() % 8));
    files.push_back({p, w});
  }
  // Every seventh prefix of the weight file, starting with the empty one.
  for (size_t n = 0; n < good_weights.size(); n += 7) files.push_back({good_param, good_weights.substr(0, n)});
  // Silences the many expected error logs.
  NcnnLogCapture quiet;
  int loaded = 0;
  for (const auto& [p, w] : files) {
    CountingAllocHooks hooks;
    {
      ncnn::Net net;
      int model_ret = 0;
      // Any pair that loads is also run, so mutated parameters reach inference too.
      if (LoadPaths(net, p, &w, &model_ret) == 0 && model_ret == 0) {
        loaded++;
        ncnn::Extractor ex = net.create_extractor();
        ex.input("in", MakeMat(4, {1, 2, 3, 4}));
        ncnn::Mat out;
        ex.extract("out", out);
      }
    }
    // No single request may reach 1 MiB. read_params bounds each code length by the remaining
    // text, so a crafted length cannot cause a large allocation.
    EXPECT_LT(hooks.largest_request(), (size_t)1 << 20);
    // Everything allocated is freed once the net is destroyed, whether or not the load failed.
    EXPECT_EQ(hooks.live(), 0);
  }
  // At least one mutated pair must still load, so the run step above is exercised.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace tamrel
