/*
 * Produces enciphered model files for tests from plain param text and raw weights.
 * ScrambleParamText rewrites the param text line by line into a scrambled layout. EncodeParamText
 * passes that result, and EncodeWeights a seeded 32-byte prefix plus the weights, to
 * tamrel::DecipherModelBuffer with kModelEncipher. Both draw filler bytes from an mt19937 seeded
 * with options.seed, so the same options and input give the same output.
 */
#include "testing/ncnn/model_encoder.h"

#include <stdlib.h>

#include <random>
#include <sstream>
#include <vector>

#include "platform/ncnn/layer.h"
#include "sdk/common/ncnn_inference/model_cipher_constants.h"
#include "sdk/common/ncnn_inference/model_format.h"

namespace ncnn_test {
namespace {

const int kEncoderAliasCount = 104;

std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string AliasOf(const std::string& type) {
  const int index = ncnn::layer_to_index(type.c_str());
  // Types that ncnn::layer_to_index rejects, or whose index is 104 or more, keep their own name.
  if (index < 0 || index >= kEncoderAliasCount) return type;
  return "Tamrel_operator_type_" + std::to_string(index);
}

}  // namespace

bool ScrambleParamText(const std::string& plain_text, const ModelEncoderOptions& options, std::string* scrambled) {
  std::istringstream in(plain_text);
  std::string line;
  std::vector<std::string> header;
  // Reads the first three words of the header, which may span lines. A header line holding words
  // past the third makes header longer than 3, which fails the check below.
  while (header.size() < 3 && std::getline(in, line)) {
    for (const std::string& word : SplitWords(line)) header.push_back(word);
  }
  if (header.size() != 3) return false;
  std::mt19937 filler(options.seed);
  // running is one counter over the whole file. It starts at the active constants' scramble_start
  // and goes up by one for every parameter character on every line, wrapping at 256.
  uint8_t running = tamrel::ActiveModelCipherConstants().scramble_start;
  // The header is written back as the first word alone, then the second and third words on one
  // line.
  std::string out = header[0] + "\n" + header[1] + " " + header[2] + "\n";
  static const char kHex[] = "0123456789ABCDEF";
  while (std::getline(in, line)) {
    const std::vector<std::string> words = SplitWords(line);
    if (words.empty()) continue;
    if (words.size() < 4) return false;
    char* end2 = nullptr;
    char* end3 = nullptr;
    const unsigned long bottoms = strtoul(words[2].c_str(), &end2, 10);
    const unsigned long tops = strtoul(words[3].c_str(), &end3, 10);
    // Bottom and top counts must be plain decimal numbers and must fit in the line together with
    // the four leading words.
    if (*end2 || *end3 || bottoms + tops > words.size()) return false;
    const size_t names = 4 + bottoms + tops;
    if (words.size() < names) return false;
    out += options.use_aliases ? AliasOf(words[0]) : words[0];
    for (size_t i = 1; i < names; i++) out += " " + words[i];
    std::string params;
    // Parameter words are rejoined with single spaces, so the original spacing is not kept.
    for (size_t i = names; i < words.size(); i++) params += (params.empty() ? "" : " ") + words[i];
    if (!params.empty()) {
      std::string code;
      for (char c : params) {
        // Each character becomes two bytes, a filler byte and the character XOR running, written
        // as four uppercase hex digits. The filler draws follow the characters in file order.
        const uint8_t pair[2] = {(uint8_t)filler(), (uint8_t)((uint8_t)c ^ running)};
        running = (uint8_t)(running + 1);
        for (uint8_t b : pair) {
          code += kHex[b >> 4];
          code += kHex[b & 15];
        }
      }
      // The length prefix is the hex digit count, four per character: params "0=1" give " =12 "
      // followed by 12 digits.
      out += " =" + std::to_string(code.size()) + " " + code;
    }
    out += "\n";
  }
  *scrambled = out;
  return true;
}

bool EncodeParamText(const std::string& plain_text, const ModelEncoderOptions& options, std::string* enciphered) {
  std::string scrambled;
  // A failed scramble stops before the cipher call and leaves *enciphered untouched.
  return ScrambleParamText(plain_text, options, &scrambled) &&
         tamrel::DecipherModelBuffer(tamrel::kModelEncipher, scrambled, enciphered, tamrel::kModelParamFile);
}

bool EncodeWeights(const std::string& weights, const ModelEncoderOptions& options, std::string* enciphered) {
  std::mt19937 filler(options.seed);
  std::string image;
  // 32 filler bytes, each the low 8 bits of an mt19937 draw, come before the weights.
  for (int i = 0; i < 32; i++) image.push_back((char)filler());
  image += weights;
  return tamrel::DecipherModelBuffer(tamrel::kModelEncipher, image, enciphered, tamrel::kModelWeightFile);
}

}  // namespace ncnn_test
