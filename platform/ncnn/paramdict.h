// A layer's parameters: ids 0 to 31, each an int, a float, an int array or
// a float array (arrays are 1-D tensors of 4-byte elements).
//
// The text form is ncnn's: space-separated "id=value" pairs, arrays as
// "-(23300 + id)=count,v1,v2,...". A value is a float when it holds '.', 'e'
// or 'E', otherwise an int. get() converts between int and float; a missing
// id gives the default.
#ifndef PLATFORM_NCNN_PARAMDICT_H_
#define PLATFORM_NCNN_PARAMDICT_H_

#include "platform/ncnn/mat.h"

namespace ncnn {

class DataReader;

#define NCNN_MAX_PARAM_COUNT 32

class ParamDict {
 public:
  ParamDict();
  virtual ~ParamDict();
  ParamDict(const ParamDict& rhs);
  ParamDict& operator=(const ParamDict& rhs);

  // 0 unset, 2 int, 3 float, 5 int array, 6 float array.
  int type(int id) const;

  int get(int id, int def) const;
  float get(int id, float def) const;
  Mat get(int id, const Mat& def) const;

  void set(int id, int i);
  void set(int id, float f);
  void set(int id, const Mat& v);

  void clear();

  // Reads "id=value" pairs until the next token is not one (the next layer
  // line or the end). 0 on success, -1 on a malformed pair.
  int load_param(const DataReader& dr);

 private:
  struct Entry {
    int type;
    union {
      int i;
      float f;
    };
    Mat v;
  };
  Entry params_[NCNN_MAX_PARAM_COUNT];
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_PARAMDICT_H_
