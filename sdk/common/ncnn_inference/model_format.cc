#include "sdk/common/ncnn_inference/model_format.h"

#include <limits.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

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

// Cipher text read front to back from memory or an open file, with the
// last two blocks at hand up front.
class CipherSource {
 public:
  CipherSource(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  explicit CipherSource(FILE* fp) : fp_(fp) {}

  // Learns the size and rewinds; false when a file cannot be measured.
  bool Open() {
    if (!fp_) return true;
    if (fseek(fp_, 0, SEEK_END) != 0) return false;
    const long n = ftell(fp_);
    if (n < 0) return false;
    size_ = (size_t)n;
    return fseek(fp_, 0, SEEK_SET) == 0;
  }

  size_t size() const { return size_; }

  // `n` bytes at `offset`, leaving the reading position where it was.
  bool ReadAt(size_t offset, unsigned char* out, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    if (!fp_) {
      memcpy(out, bytes_ + offset, n);
      return true;
    }
    const long position = ftell(fp_);
    const bool ok = position >= 0 && fseek(fp_, (long)offset, SEEK_SET) == 0 && fread(out, 1, n, fp_) == n;
    return fseek(fp_, position, SEEK_SET) == 0 && ok;
  }

  // The next up to `n` bytes; how many.
  size_t Read(unsigned char* out, size_t n) {
    if (!fp_) {
      if (n > size_ - offset_) n = size_ - offset_;
      memcpy(out, bytes_ + offset_, n);
      offset_ += n;
      return n;
    }
    return fread(out, 1, n, fp_);
  }

 private:
  FILE* fp_ = nullptr;
  const unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t offset_ = 0;
};

// The plain length of a whole padded cipher text: its last block deciphered
// on its own (chained to the block before it, or the vector) gives the
// padding. False when the text is not whole or its padding is invalid.
bool PlainSizeOf(const CipherSource& source, int file_kind, size_t* plain_size) {
  const size_t size = source.size();
  if (size == 0 || size % kCipherBlockBytes != 0) return false;
  unsigned char tail[2 * kCipherBlockBytes];
  const size_t tail_size = size >= 2 * kCipherBlockBytes ? 2 * kCipherBlockBytes : kCipherBlockBytes;
  if (!source.ReadAt(size - tail_size, tail, tail_size)) return false;
  const ModelCipherConstants& constants = ActiveModelCipherConstants();
  const unsigned char* iv = tail_size == kCipherBlockBytes ? constants.iv[file_kind] : tail;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  unsigned char last[2 * kCipherBlockBytes];
  int update_len = 0;
  int final_len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, constants.key[file_kind], iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), last, &update_len, tail + tail_size - kCipherBlockBytes, (int)kCipherBlockBytes) !=
          1 ||
      EVP_DecryptFinal_ex(ctx.get(), last + update_len, &final_len) != 1) {
    ERR_clear_error();
    return false;
  }
  *plain_size = size - kCipherBlockBytes + (size_t)(update_len + final_len);
  return true;
}

// The plain text of a weight file, deciphered a chunk at a time as the
// layers read it: the file is never held whole beside the weights. It hands
// out no pointers, so every weight is copied into its own tensor.
class DecipheringReader : public ncnn::DataReader {
 public:
  DecipheringReader(CipherSource& source, size_t plain_size) : source_(source), left_(plain_size) {}

  bool Start(int file_kind) {
    const ModelCipherConstants& constants = ActiveModelCipherConstants();
    if (!ctx_ || !buffer_ ||
        EVP_DecryptInit_ex(ctx_.get(), EVP_aes_128_cbc(), nullptr, constants.key[file_kind],
                           constants.iv[file_kind]) != 1) {
      return false;
    }
    // The padding was checked up front; the length bounds what is served.
    EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    return true;
  }

  size_t read(void* buf, size_t size) const override {
    unsigned char* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < size && left_ > 0) {
      if (next_ == end_ && !Refill()) break;
      size_t n = end_ - next_;
      if (n > size - done) n = size - done;
      if (n > left_) n = left_;
      memcpy(out + done, buffer_.get() + next_, n);
      next_ += n;
      done += n;
      left_ -= n;
    }
    return done;
  }

  size_t remaining() const override { return left_; }

 private:
  static const size_t kChunkBytes = 64 * 1024;

  // Deciphers the next chunk in place (the cipher allows the same buffer).
  bool Refill() const {
    const size_t got = source_.Read(buffer_.get(), kChunkBytes);
    int written = 0;
    if (got == 0 || got % kCipherBlockBytes != 0 ||
        EVP_DecryptUpdate(ctx_.get(), buffer_.get(), &written, buffer_.get(), (int)got) != 1) {
      return false;
    }
    next_ = 0;
    end_ = (size_t)written;
    return written > 0;
  }

  CipherSource& source_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx_{EVP_CIPHER_CTX_new()};
  std::unique_ptr<unsigned char[]> buffer_{new (std::nothrow) unsigned char[kChunkBytes]};
  mutable size_t left_;
  mutable size_t next_ = 0;
  mutable size_t end_ = 0;
};

int LoadEncipheredWeights(ncnn::Net& net, CipherSource& source) {
  size_t plain_size = 0;
  if (!source.Open() || !PlainSizeOf(source, kModelWeightFile, &plain_size)) {
    NCNN_LOGE("decipher model file failed");
    return -1;
  }
  if (plain_size < kWeightImageLeadingBytes) {
    NCNN_LOGE("model file too short");
    return -1;
  }
  DecipheringReader reader(source, plain_size);
  unsigned char leading[kWeightImageLeadingBytes];
  if (!reader.Start(kModelWeightFile) || reader.read(leading, sizeof(leading)) != sizeof(leading)) {
    NCNN_LOGE("decipher model file failed");
    return -1;
  }
  return net.load_model(reader);
}

int LoadEncipheredModelFile(ncnn::Net& net, FILE* fp) {
  CipherSource source(fp);
  return LoadEncipheredWeights(net, source);
}

const ncnn::ModelFileCodec kEncipheredModelFileCodec = {&LoadEncipheredParam, &LoadEncipheredModel,
                                                        &LoadEncipheredModelFile};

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
  CipherSource source(bytes, size);
  return LoadEncipheredWeights(net, source);
}

const ncnn::ModelFileCodec* EncipheredModelFileCodec() { return &kEncipheredModelFileCodec; }

}  // namespace tamrel
