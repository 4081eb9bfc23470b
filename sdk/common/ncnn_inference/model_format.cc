#include "sdk/common/ncnn_inference/model_format.h"

#include <limits.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <string.h>

#include <memory>

#include "platform/ncnn/datareader.h"
#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer.h"
#include "platform/ncnn/paramdict.h"
#include "sdk/common/ncnn_inference/model_cipher_constants.h"

namespace tamrel {
namespace {

const char kAliasPrefix[] = "Tamrel_operator_type_";
const int kAliasCount = 104;
// The weight image starts with a block the loader skips.
const size_t kWeightImageLeadingBytes = 32;
const size_t kCipherBlockBytes = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Runs the cipher over in[0, size) into `out`, which has room for size + 16
// bytes; `*written` is what update and final wrote together.
bool RunModelCipher(int mode, const unsigned char* in, size_t size, unsigned char* out, size_t* written,
                    int file_kind) {
  *written = 0;
  if ((mode != kModelDecipher && mode != kModelEncipher) ||
      (file_kind != kModelParamFile && file_kind != kModelWeightFile) || size > (size_t)INT_MAX - kCipherBlockBytes) {
    return false;
  }
  const ModelCipherConstants& constants = ActiveModelCipherConstants();
  const unsigned char* key = constants.key[file_kind];
  const unsigned char* iv = constants.iv[file_kind];
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  int update_len = 0;
  int final_len = 0;
  bool ok;
  if (mode == kModelDecipher) {
    ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out, &update_len, in, (int)size) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + update_len, &final_len) == 1;
  } else {
    ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out, &update_len, in, (int)size) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), out + update_len, &final_len) == 1;
  }
  if (!ok) {
    // Leave nothing queued for an unrelated later caller of the library.
    ERR_clear_error();
    return false;
  }
  *written = (size_t)update_len + (size_t)final_len;
  return true;
}

// Reads the scrambled parameter codes of one parameter file: the running
// value starts at the start value and carries from layer to layer.
class ScrambledParamLineReader : public ncnn::ParamLineReader {
 public:
  void begin() override { running_ = ActiveModelCipherConstants().scramble_start; }

  void translate_type(char* type) override {
    const auto& aliases = LayerTypeAliasTable();
    const auto it = aliases.find(type);
    if (it == aliases.end()) return;
    // Registry names are far shorter than the 255 characters of the buffer.
    strncpy(type, it->second.c_str(), 255);
    type[255] = '\0';
  }

  int read_params(const ncnn::DataReader& dr, ncnn::ParamDict& pd) override {
    pd.clear();
    int length = 0;
    if (dr.scan(" =%d ", &length) != 1) return 0;
    // The code must lie within the text, so a crafted length can neither
    // read past it nor make a large block.
    if (length < 0 || (size_t)length > dr.remaining()) return -1;
    std::string code((size_t)length, '\0');
    const size_t got = dr.read(&code[0], code.size());
    if (got == 0) return 0;
    if (got != code.size()) return -1;
    std::string bytes;
    HexStringToBytes(code, &bytes);
    std::string plain;
    plain.reserve(bytes.size() / 2);
    for (size_t i = 1; i < bytes.size(); i += 2) {
      plain.push_back((char)(bytes[i] ^ running_));
      running_ = (uint8_t)(running_ + 1);
    }
    const unsigned char* mem = reinterpret_cast<const unsigned char*>(plain.data());
    ncnn::DataReaderFromMemory plain_reader(mem, plain.size());
    return pd.load_param(plain_reader);
  }

 private:
  uint8_t running_ = 0;
};

const ncnn::ModelFileCodec kEncipheredModelFileCodec = {&LoadEncipheredParam, &LoadEncipheredModel};

}  // namespace

bool DecipherModelBuffer(int mode, const std::string& input, std::string* output, int file_kind) {
  if (!output || input.size() > (size_t)INT_MAX - kCipherBlockBytes) return false;
  output->resize(input.size() + kCipherBlockBytes);
  size_t written = 0;
  const bool ok = RunModelCipher(mode, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                 reinterpret_cast<unsigned char*>(&(*output)[0]), &written, file_kind);
  output->resize(written);
  return ok;
}

const std::unordered_map<std::string, std::string>& LayerTypeAliasTable() {
  static const std::unordered_map<std::string, std::string>* table = [] {
    auto* aliases = new std::unordered_map<std::string, std::string>();
    const ncnn::layer_registry_entry* registry = ncnn::layer_registry();
    const int count = ncnn::layer_registry_entry_count() < kAliasCount ? ncnn::layer_registry_entry_count()
                                                                         : kAliasCount;
    for (int i = 0; i < count; i++) aliases->emplace(kAliasPrefix + std::to_string(i), registry[i].name);
    return aliases;
  }();
  return *table;
}

void HexStringToBytes(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0) NCNN_LOGE("Input string length is not a multiple of 2");
  bool invalid = false;
  const auto nibble = [&invalid](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    invalid = true;
    return 0;
  };
  bytes->reserve(bytes->size() + text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes->push_back((char)(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  if (invalid) NCNN_LOGE("Input string contains invalid characters");
}

int LoadEncipheredParam(ncnn::Net& net, const unsigned char* bytes, size_t size) {
  if (size > (size_t)INT_MAX - kCipherBlockBytes) {
    NCNN_LOGE("param file too large");
    return -1;
  }
  std::string plain(size + kCipherBlockBytes, '\0');
  size_t written = 0;
  if (!RunModelCipher(kModelDecipher, bytes, size, reinterpret_cast<unsigned char*>(&plain[0]), &written,
                      kModelParamFile)) {
    NCNN_LOGE("decipher param file failed");
    return -1;
  }
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(plain.data());
  ncnn::DataReaderFromMemory dr(mem, written);
  ScrambledParamLineReader reader;
  return net.load_param(dr, reader) == 0 ? 0 : -1;
}

int LoadEncipheredModel(ncnn::Net& net, const unsigned char* bytes, size_t size) {
  if (size > (size_t)INT_MAX - kCipherBlockBytes) {
    NCNN_LOGE("model file too large");
    return -1;
  }
  unsigned char* image = net.create_weight_image(size + kCipherBlockBytes);
  if (!image) {
    NCNN_LOGE("Alloc Mem failed!");
    return -100;
  }
  size_t written = 0;
  if (!RunModelCipher(kModelDecipher, bytes, size, image, &written, kModelWeightFile)) {
    NCNN_LOGE("decipher model file failed");
    return -1;
  }
  if (written < kWeightImageLeadingBytes) {
    NCNN_LOGE("model file too short");
    return -1;
  }
  return net.load_model_image(kWeightImageLeadingBytes, written - kWeightImageLeadingBytes);
}

const ncnn::ModelFileCodec* EncipheredModelFileCodec() { return &kEncipheredModelFileCodec; }

}  // namespace tamrel
