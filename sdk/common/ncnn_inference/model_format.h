// Enciphered ncnn model files: the parameter file ("tamrelparams") and the
// weight file ("tamrelbin"), each AES-128-CBC with PKCS#7 padding. Inside the
// parameter text, layer types may be aliases and each layer's parameter list
// is hex-coded and scrambled.
//
// EncipheredModelFileCodec() plugs these loaders into the runtime's
// file and path entries (ncnn::SetModelFileCodec); the inference wrapper
// installs it once for the process. The loaders work on one network from one
// thread; the alias table is shared and read-only. Failures are logged
// through the runtime's log hook at error level.
#ifndef SDK_COMMON_NCNN_INFERENCE_MODEL_FORMAT_H_
#define SDK_COMMON_NCNN_INFERENCE_MODEL_FORMAT_H_

#include <stddef.h>

#include <string>
#include <unordered_map>

#include "platform/ncnn/net.h"

namespace tamrel {

enum ModelCipherMode { kModelDecipher = 0, kModelEncipher = 1 };
enum ModelFileKind { kModelParamFile = 0, kModelWeightFile = 1 };

// Runs AES-128-CBC with PKCS#7 padding over `input` under the key and
// initialisation vector of `file_kind`, replacing `*output`. False when the
// cipher cannot start or the input is not a whole padded cipher text (a
// truncated or corrupted file); `*output` then holds no usable text.
bool DecipherModelBuffer(int mode, const std::string& input, std::string* output, int file_kind);

// "Tamrel_operator_type_N" -> the N-th type of the runtime's built-in
// registry, for N in 0..103. Made on first use, kept for the process.
const std::unordered_map<std::string, std::string>& LayerTypeAliasTable();

// Appends the bytes of upper-case hex `text`, two characters a byte, the
// first the high four bits. An odd length or a character outside
// "0123456789ABCDEF" is logged at error level and decoding goes on (an odd
// last character is dropped, a bad character counts as 0).
void HexStringToBytes(const std::string& text, std::string* bytes);

// Loaders over whole file contents. Parameters: 0 or -1. Weights: 0 or
// non-zero; they are deciphered a chunk at a time as the layers read them,
// each weight into its own tensor, so no whole deciphered copy is made.
int LoadEncipheredParam(ncnn::Net& net, const unsigned char* bytes, size_t size);
int LoadEncipheredModel(ncnn::Net& net, const unsigned char* bytes, size_t size);

// The codec serving Net::load_param / Net::load_model on files and paths;
// weight files are streamed from the open file, never read whole.
const ncnn::ModelFileCodec* EncipheredModelFileCodec();

}  // namespace tamrel

#endif  // SDK_COMMON_NCNN_INFERENCE_MODEL_FORMAT_H_
