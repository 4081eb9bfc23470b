// The parameter dictionary, the data readers and the weight loader.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/ncnn/datareader.h"
#include "platform/ncnn/modelbin.h"
#include "platform/ncnn/paramdict.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace ncnn {
namespace {

using ncnn_test::FloatBytes;
using ncnn_test::MatValues;
using ncnn_test::NcnnLogCapture;

// Each case runs one param text through load_param and checks the type and values kept for one id.
// As the checks below read them, type 2 is an integer, 3 a float, 5 an integer array and 6 a float
// array. An id of -23300 minus n carries an array for id n whose first value is its count, so
// "-23305=3,1,-2,3" gives id 5 the values 1, -2, 3. Several pairs may share a line, and a repeated
// id keeps its last value.
TEST(NcnnParamDictTest, ReadsEveryValueForm) {
  struct Case {
    const char* text;
    int id;
    int type;
    std::vector<float> values;  // one for scalars
  };
  const Case kCases[] = {
      {"0=5", 0, 2, {5}},
      {"1=-7", 1, 2, {-7}},
      {"2=1e-3", 2, 3, {1e-3f}},
      {"3=-2.5", 3, 3, {-2.5f}},
      {"4=3.", 4, 3, {3.f}},
      {"5=2E2", 5, 3, {200.f}},
      {"-23305=3,1,-2,3", 5, 5, {1, -2, 3}},
      {"-23306=2,0.5,-1e2", 6, 6, {0.5f, -100.f}},
      {"-23300=0", 0, 5, {}},
      {"30=1 31=7", 31, 2, {7}},
      {"-23330=4,1,18,1,48", 30, 5, {1, 18, 1, 48}},
      {"0=1 0=2", 0, 2, {2}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.text);
    // The reader gets the bytes without the terminating NUL, so parsing has to stop at the bound.
    const unsigned char* mem = reinterpret_cast<const unsigned char*>(k.text);
    DataReaderFromMemory dr(mem, strlen(k.text));
    ParamDict pd;
    ASSERT_EQ(pd.load_param(dr), 0);
    ASSERT_EQ(pd.type(k.id), k.type);
    if (k.type == 2) {
      EXPECT_EQ(pd.get(k.id, -99), (int)k.values[0]);
      // An integer entry can also be read as a float through the float overload of get.
      EXPECT_EQ(pd.get(k.id, -99.f), k.values[0]);
    } else if (k.type == 3) {
      EXPECT_EQ(pd.get(k.id, -99.f), k.values[0]);
    } else {
      // Arrays come back as a one-dimensional Mat whose w is the count; "-23300=0" gives w 0.
      const Mat v = pd.get(k.id, Mat());
      ASSERT_EQ((size_t)v.w, k.values.size());
      for (size_t i = 0; i < k.values.size(); i++) {
        // Integer arrays hold int data, so they are read back as ints and widened to float only
        // for the comparison.
        const float got = k.type == 5 ? (float)((const int*)v.data)[i] : ((const float*)v.data)[i];
        EXPECT_EQ(got, k.values[i]) << i;
      }
    }
  }
}

// get returns the caller's default for an id never set, and the type of that default picks the
// overload. A float stored with set() reads back through the int overload as 2 for 2.5. Id 40 lies
// outside the table and also yields its default, and type() of -1 reports 0.
TEST(NcnnParamDictTest, MissingIdsGiveTheDefaults) {
  ParamDict pd;
  pd.set(1, 2.5f);
  EXPECT_EQ(pd.get(0, 42), 42);
  EXPECT_EQ(pd.get(0, 0.25f), 0.25f);
  EXPECT_TRUE(pd.get(0, Mat()).empty());
  EXPECT_EQ(pd.get(1, 0), 2);
  EXPECT_EQ(pd.get(40, 3), 3);
  EXPECT_EQ(pd.type(-1), 0);
}

// Each text must make load_param fail and log an error. The cases cover bad numbers and trailing
// characters, and id 32 and its array form (ids run 0 to 31). They also cover an array count that
// does not match its values, values mixing integers and floats, a huge count, a non-numeric count,
// and an integer beyond int range.
TEST(NcnnParamDictTest, MalformedPairsFail) {
  const char* const kCases[] = {
      "0=abc", "0=1.2.3", "0=12x", "32=1", "-23332=1,1", "-23300=3,1,2", "-23300=2,1,2.5",
      "-23300=99999999,1", "-23300=x", "0=99999999999",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    // Collects this case's log output so the error text can be checked.
    NcnnLogCapture log;
    const unsigned char* mem = reinterpret_cast<const unsigned char*>(text);
    DataReaderFromMemory dr(mem, strlen(text));
    ParamDict pd;
    EXPECT_NE(pd.load_param(dr), 0);
    EXPECT_NE(log.errors(), "");
  }
}

// load_param stops at the newline that ends the pairs. The reader is left on the next line's first
// token, so the caller can read the next layer type.
TEST(NcnnParamDictTest, StopsAtTheNextLayerLine) {
  const char* text = "0=1 1=2.5\nInput next 0 1 x";
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(text);
  DataReaderFromMemory dr(mem, strlen(text));
  ParamDict pd;
  ASSERT_EQ(pd.load_param(dr), 0);
  char type[256];
  ASSERT_EQ(dr.scan("%255s", type), 1);
  EXPECT_STREQ(type, "Input");
}

// scan works like sscanf on the unread bytes, but it consumes input only when the whole format
// matches. After a failed match the position stays put, so the next format reads what was left. "
// =%d " reads 12 and skips the tab, "%3s" takes "wor", and at the end scan gives 0 with nothing
// remaining.
TEST(NcnnDataReaderTest, ScanMatchesWholeFormatsOnly) {
  const char* text = "  =12 \tword 7";
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(text);
  DataReaderFromMemory dr(mem, strlen(text));
  int n = 0;
  EXPECT_EQ(dr.scan("%d", &n), 0);  // "=" is not a number; nothing consumed
  EXPECT_EQ(dr.scan(" =%d ", &n), 1);
  EXPECT_EQ(n, 12);
  char word[8];
  EXPECT_EQ(dr.scan("%3s", word), 1);
  EXPECT_STREQ(word, "wor");
  // "d" is not a number, so nothing is consumed and the next string read gets "d".
  EXPECT_EQ(dr.scan("%d=", &n), 0);
  EXPECT_EQ(dr.scan("%255s", word), 1);
  EXPECT_STREQ(word, "d");
  EXPECT_EQ(dr.scan("%d", &n), 1);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(dr.scan("%d", &n), 0);
  EXPECT_EQ(dr.remaining(), 0u);
}

TEST(NcnnDataReaderTest, BoundedMemoryIsNeverReadPast) {
  // No NUL inside the bound: scanning and reading stop at the bound.
  const std::string storage = "12345";
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(storage.data());
  // Only three of the five bytes are inside the bound, so the number stops at 123. With nothing
  // left, read and reference both return 0.
  DataReaderFromMemory dr(mem, 3);
  int n = 0;
  EXPECT_EQ(dr.scan("%d", &n), 1);
  EXPECT_EQ(n, 123);
  unsigned char buf[4];
  EXPECT_EQ(dr.read(buf, 4), 0u);
  const void* ref = nullptr;
  EXPECT_EQ(dr.reference(1, &ref), 0u);
}

// reference gives a pointer into the reader's own bytes and moves past them; read then copies the
// bytes that follow.
TEST(NcnnDataReaderTest, ReferenceHandsOutThePlaceWithoutCopying) {
  const std::string bytes = "abcdefgh";
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(bytes.data());
  DataReaderFromMemory dr(mem, bytes.size());
  const void* ref = nullptr;
  ASSERT_EQ(dr.reference(4, &ref), 4u);
  EXPECT_EQ(ref, bytes.data());
  char rest[4];
  ASSERT_EQ(dr.read(rest, 4), 4u);
  EXPECT_EQ(std::string(rest, 4), "efgh");
  // The reader advances the caller's pointer variable itself, which ends 8 bytes past the start.
  EXPECT_EQ(mem, reinterpret_cast<const unsigned char*>(bytes.data()) + 8);
}

// The four bytes of v in host byte order, the form the weight streams below use for their flags.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Packs 16-bit values and zero-pads them to a multiple of 4 bytes, e.g. three halves make 6 bytes
// padded to 8.
std::string Halves(const std::vector<uint16_t>& v) {
  std::string s(reinterpret_cast<const char*>(v.data()), v.size() * 2);
  s.resize((s.size() + 3) / 4 * 4, '\0');
  return s;
}

// Each case gives a weight stream, a count w and a load type. Type 1 reads raw float32, and type 0
// first reads a four-byte flag. By the case names, the flag picks float32 (zero), half floats, or
// a 256-float table followed by one byte index per weight, and the int8 flag is refused. A stream
// too short for its count gives an empty Mat and an error log.
TEST(NcnnModelBinTest, LoadsEveryWeightForm) {
  std::vector<float> table(256);
  // Entry i holds i / 2, so indexes 3, 255 and 0 read 1.5, 127.5 and 0.
  for (int i = 0; i < 256; i++) table[i] = i * 0.5f;
  struct Case {
    const char* name;
    std::string stream;
    int w;
    int type;
    std::vector<float> expected;  // empty: the load fails
  };
  const Case kCases[] = {
      {"float32 with flag", U32(0) + FloatBytes({1.5f, -2.f}), 2, 0, {1.5f, -2.f}},
      {"raw float32", FloatBytes({3.f, 4.f, 5.f}), 3, 1, {3.f, 4.f, 5.f}},
      {"half floats", U32(0x01306B47) + Halves({0x3C00, 0xC000, 0x7BFF, 0x0001}), 4, 0,
       {1.f, -2.f, 65504.f, 5.9604645e-08f}},
      {"half floats padded", U32(0x01306B47) + Halves({0x3C00, 0x3800, 0x3400}) + U32(0) + FloatBytes({9.f}), 3, 0,
       {1.f, 0.5f, 0.25f}},
      {"table and indexes", U32(0x00010203) + FloatBytes(table) + std::string("\x03\xff\x00\x00", 4), 3, 0,
       {1.5f, 127.5f, 0.f}},
      {"int8 refused", U32(0x000D4B38) + std::string(4, '\x01'), 4, 0, {}},
      {"stream ends early", U32(0) + FloatBytes({1.f}), 2, 0, {}},
      {"no flag", std::string("\x00\x00", 2), 1, 0, {}},
      {"half floats end early", U32(0x01306B47) + std::string(2, '\0'), 3, 0, {}},
      {"table ends early", U32(0x00010203) + FloatBytes({1.f}), 1, 0, {}},
      {"huge count", U32(0) + FloatBytes({1.f}), 1 << 30, 0, {}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    NcnnLogCapture log;
    const unsigned char* mem = reinterpret_cast<const unsigned char*>(k.stream.data());
    DataReaderFromMemory dr(mem, k.stream.size());
    ModelBinFromDataReader mb(dr);
    const Mat m = mb.load(k.w, k.type);
    if (k.expected.empty()) {
      EXPECT_TRUE(m.empty());
      EXPECT_NE(log.errors(), "");
      continue;
    }
    EXPECT_EQ(MatValues(m), k.expected);
    if (std::string(k.name) == "half floats padded") {
      EXPECT_EQ(mb.load(1, 0)[0], 9.f);  // the next weights start after the padding
    }
  }
}

// Flagged float32 weights from memory are not copied. The Mat points just past the four-byte flag,
// owns no reference count, and is shaped 3 by 2, so row 1 starts at the fourth value.
TEST(NcnnModelBinTest, Float32IsReferencedInPlace) {
  const std::string stream = U32(0) + FloatBytes({1.f, 2.f, 3.f, 4.f, 5.f, 6.f});
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(stream.data());
  DataReaderFromMemory dr(mem, stream.size());
  ModelBinFromDataReader mb(dr);
  const Mat m = mb.load(3, 2, 0);
  ASSERT_EQ(m.dims, 2);
  EXPECT_EQ(m.data, stream.data() + 4);
  EXPECT_EQ(m.refcount, nullptr);
  EXPECT_EQ(m.row(1)[0], 4.f);
}

// The stdio reader gives the same results from a file. Two half floats (4 bytes, no padding) load
// first, then a flagged float32 weight, and a third load fails because the file is exhausted.
TEST(NcnnModelBinTest, ReadsFromAnOpenFile) {
  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  const std::string stream = U32(0x01306B47) + Halves({0x3C00, 0x4000}) + U32(0) + FloatBytes({7.f});
  fwrite(stream.data(), 1, stream.size(), fp);
  rewind(fp);
  {
    DataReaderFromStdio dr(fp);
    ModelBinFromDataReader mb(dr);
    EXPECT_EQ(MatValues(mb.load(2, 0)), (std::vector<float>{1.f, 2.f}));
    EXPECT_EQ(MatValues(mb.load(1, 0)), (std::vector<float>{7.f}));
    EXPECT_TRUE(mb.load(1, 0).empty());
  }
  fclose(fp);
}

// Each load hands back the next given Mat in order, sharing its data pointer.
TEST(NcnnModelBinTest, MatArrayHandsOutItsTensorsInTurn) {
  const Mat weights[] = {ncnn_test::MakeMat(2, {1, 2}), ncnn_test::MakeMat(1, {3})};
  ModelBinFromMatArray mb(weights);
  EXPECT_EQ(mb.load(2, 0).data, weights[0].data);
  EXPECT_EQ(mb.load(1, 1).data, weights[1].data);
}

}  // namespace
}  // namespace ncnn
