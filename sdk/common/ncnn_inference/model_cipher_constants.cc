/*
 * Parses the build's hex settings into one ModelCipherConstants on first use, and serves either
 * that set or a test override. ActiveModelCipherConstants checks the override pointer first and
 * falls back to the built set. SetModelCipherConstantsForTesting swaps the pointer, so the caller
 * must keep its struct alive while it is set.
 */
#include "sdk/common/ncnn_inference/model_cipher_constants.h"

#include <atomic>

#include "sdk/common/ncnn_inference/model_cipher_build_constants.h"

namespace tamrel {
namespace {

// Accepts digits and either letter case: `| 0x20` lower-cases 'A'..'F', so 'B' and 'b' both give
// 11.
int HexDigitValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The build checks that each setting is 32 hex digits.
void ParseHex16(const char* text, uint8_t* out) {
  for (int i = 0; i < 16; i++) out[i] = (uint8_t)(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
}

const ModelCipherConstants* BuildConstants() {
  // A function-local static, so the settings are parsed once, even on concurrent first calls, and
  // the heap object stays for the process.
  static const ModelCipherConstants* constants = [] {
    ModelCipherConstants* c = new ModelCipherConstants();
    ParseHex16(KELVORA_NCNN_PARAM_KEY, c->key[0]);
    ParseHex16(KELVORA_NCNN_PARAM_IV, c->iv[0]);
    ParseHex16(KELVORA_NCNN_WEIGHT_KEY, c->key[1]);
    ParseHex16(KELVORA_NCNN_WEIGHT_IV, c->iv[1]);
    c->scramble_start = (uint8_t)(KELVORA_NCNN_SCRAMBLE_START);
    return c;
  }();
  return constants;
}

std::atomic<const ModelCipherConstants*> g_test_constants{nullptr};

}  // namespace

const ModelCipherConstants& ActiveModelCipherConstants() {
  // The acquire pairs with the release in the setter, so a loader sees every field a test wrote
  // before installing its struct.
  const ModelCipherConstants* test = g_test_constants.load(std::memory_order_acquire);
  return test ? *test : *BuildConstants();
}

void SetModelCipherConstantsForTesting(const ModelCipherConstants* constants) {
  g_test_constants.store(constants, std::memory_order_release);
}

}  // namespace tamrel
