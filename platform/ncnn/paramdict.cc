/*
 * Parses and holds a layer's parameters: load_param clears every slot, then reads "id=value" pairs
 * from the DataReader until a token is not one. Each slot keeps a type code next to an int/float
 * union and a Mat. The getters go through type(), so an id out of range or unset yields the
 * caller's default. The setters ignore ids out of range.
 */
#include "platform/ncnn/paramdict.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "platform/ncnn/datareader.h"
#include "platform/ncnn/hooks.h"

namespace ncnn {
namespace {

// Array keys lie at or below this base. The id is the distance below it, so key -23303 names id 3.
const int kArrayKeyBase = -23300;

bool IsFloatToken(const char* s) { return strpbrk(s, ".eE") != nullptr; }

bool ParseIntToken(const char* s, int* out) {
  errno = 0;
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  // strtol returns a long, which can be wider than int, so the range is checked here. The whole
  // token must be consumed, so "12x" fails.
  if (end == s || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  *out = (int)v;
  return true;
}

bool ParseFloatToken(const char* s, float* out) {
  char* end = nullptr;
  const float v = strtof(s, &end);
  // Only a token consumed in full counts as a float.
  if (end == s || *end != '\0') return false;
  *out = v;
  return true;
}

// A float written where an int is read: truncated toward zero, held within
// the int range (a NaN reads as 0), since converting a float outside it is
// undefined.
int SaturatingInt(float f) {
  if (f != f) return 0;
  if (f <= -2147483648.f) return INT_MIN;
  if (f >= 2147483648.f) return INT_MAX;
  return (int)f;
}

// Doubles the room of an array being read (at least 16, at most `len`
// elements), keeping what it holds.
bool GrowArray(Mat& v, int len) {
  // Grows to 16, then doubles until half of len is passed, then jumps to len. For len 100 the
  // widths go 16, 32, 64, 100.
  const int room = v.w < len / 2 ? (v.w > 8 ? v.w * 2 : 16) : len;
  Mat grown(room < len ? room : len);
  if (grown.empty()) return false;
  if (v.w > 0) memcpy(grown.data, v.data, (size_t)v.w * 4);
  v = grown;
  return true;
}

}  // namespace

ParamDict::ParamDict() { clear(); }

ParamDict::~ParamDict() = default;

ParamDict::ParamDict(const ParamDict& rhs) { *this = rhs; }

ParamDict& ParamDict::operator=(const ParamDict& rhs) {
  // Guards self-assignment. Copying the int member carries a float's bits too, since they share
  // the union.
  if (this == &rhs) return *this;
  for (int i = 0; i < NCNN_MAX_PARAM_COUNT; i++) {
    params_[i].type = rhs.params_[i].type;
    params_[i].i = rhs.params_[i].i;
    params_[i].v = rhs.params_[i].v;
  }
  return *this;
}

int ParamDict::type(int id) const {
  // Ids outside 0 to 31 read as unset, so every get() falls back to its default.
  return id >= 0 && id < NCNN_MAX_PARAM_COUNT ? params_[id].type : 0;
}

int ParamDict::get(int id, int def) const {
  switch (type(id)) {
    case 2:
      return params_[id].i;
    case 3:
      return SaturatingInt(params_[id].f);
    default:
      return def;
  }
}

float ParamDict::get(int id, float def) const {
  switch (type(id)) {
    case 2:
      return (float)params_[id].i;
    case 3:
      return params_[id].f;
    default:
      return def;
  }
}

Mat ParamDict::get(int id, const Mat& def) const {
  const int t = type(id);
  return t == 4 || t == 5 || t == 6 ? params_[id].v : def;
}

void ParamDict::set(int id, int i) {
  if (id < 0 || id >= NCNN_MAX_PARAM_COUNT) return;
  params_[id].type = 2;
  params_[id].i = i;
}

void ParamDict::set(int id, float f) {
  if (id < 0 || id >= NCNN_MAX_PARAM_COUNT) return;
  params_[id].type = 3;
  params_[id].f = f;
}

void ParamDict::set(int id, const Mat& v) {
  if (id < 0 || id >= NCNN_MAX_PARAM_COUNT) return;
  params_[id].type = 4;
  params_[id].v = v;
}

void ParamDict::clear() {
  for (int i = 0; i < NCNN_MAX_PARAM_COUNT; i++) {
    params_[i].type = 0;
    params_[i].i = 0;
    // Zeroing i also zeroes the float in the union.
    params_[i].v.release();
  }
}

int ParamDict::load_param(const DataReader& dr) {
  // Only the start clears. A failed load keeps the pairs read before the bad one, and a repeated
  // id overwrites the earlier value.
  clear();
  for (;;) {
    int id = 0;
    // A scan that finds no "id=" ends the loop with success, which covers both the end of input
    // and the next layer's line.
    if (dr.scan("%d=", &id) != 1) break;
    const bool is_array = id <= kArrayKeyBase;
    if (is_array) id = kArrayKeyBase - id;
    if (id < 0 || id >= NCNN_MAX_PARAM_COUNT) {
      NCNN_LOGE("ParamDict id %d out of range", id);
      return -1;
    }
    char token[64];
    if (!is_array) {
      // %63s leaves room for the terminator in the 64-byte token.
      if (dr.scan("%63s", token) != 1) {
        NCNN_LOGE("ParamDict read value %d failed", id);
        return -1;
      }
      bool ok;
      if (IsFloatToken(token)) {
        // The type is set before parsing, so it stays set even when the parse fails.
        params_[id].type = 3;
        ok = ParseFloatToken(token, &params_[id].f);
      } else {
        params_[id].type = 2;
        ok = ParseIntToken(token, &params_[id].i);
      }
      if (!ok) {
        NCNN_LOGE("ParamDict parse value %d %s failed", id, token);
        return -1;
      }
      continue;
    }
    int len = 0;
    if (dr.scan("%d", &len) != 1) {
      NCNN_LOGE("ParamDict read array length %d failed", id);
      return -1;
    }
    // Every element takes at least two characters (",v").
    if (len < 0 || (size_t)len > dr.remaining() / 2) {
      NCNN_LOGE("ParamDict array %d length %d out of range", id, len);
      return -1;
    }
    // The array grows with the elements read, so a reader that cannot tell
    // its size is no way to a large block either.
    Mat& v = params_[id].v;
    v.release();
    params_[id].type = 5;
    for (int j = 0; j < len; j++) {
      // The array is grown only when the write index reaches its width, keeping the memory in step
      // with the elements actually read.
      if (j == v.w && !GrowArray(v, len)) {
        NCNN_LOGE("ParamDict array %d alloc failed", id);
        return -100;
      }
      // Elements end at a comma or whitespace and are bounded to 63 characters like scalar tokens.
      if (dr.scan(",%63[^,\n\r\t ]", token) != 1) {
        NCNN_LOGE("ParamDict read array element %d of %d failed", j, id);
        return -1;
      }
      const bool is_float = IsFloatToken(token);
      // The first element fixes the array's kind. In an int array a later float element fails,
      // while in a float array ints parse as floats.
      if (j == 0 && is_float) params_[id].type = 6;
      bool ok;
      if (params_[id].type == 6) {
        ok = ParseFloatToken(token, &((float*)v.data)[j]);
      } else {
        ok = !is_float && ParseIntToken(token, &((int*)v.data)[j]);
      }
      if (!ok) {
        NCNN_LOGE("ParamDict parse array element %d of %d %s failed", j, id, token);
        return -1;
      }
    }
  }
  // 0 here; -1 for a malformed pair and -100 for a failed allocation.
  return 0;
}

}  // namespace ncnn
