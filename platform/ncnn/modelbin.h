// Weight sources for Layer::load_model.
//
// load(w, type): type 1 reads w raw 32-bit floats; type 0 first reads a
// 4-byte flag: 0 for 32-bit floats, 0x01306B47 for half floats (padded to 4
// bytes), 0x000D4B38 for int8 weights (refused), any other value for a table
// of 256 floats followed by w 8-bit indices (padded to 4 bytes). Weights come
// back as 32-bit float tensors; a failed or short read gives an empty tensor
// and logs. 32-bit floats are referenced in place, without a copy, when the
// reader holds them in memory (the memory must then outlive the layer).
#ifndef PLATFORM_NCNN_MODELBIN_H_
#define PLATFORM_NCNN_MODELBIN_H_

#include "platform/ncnn/mat.h"

namespace ncnn {

class DataReader;

class ModelBin {
 public:
  ModelBin();
  virtual ~ModelBin();
  virtual Mat load(int w, int type) const = 0;
  virtual Mat load(int w, int h, int type) const;
  virtual Mat load(int w, int h, int c, int type) const;
  virtual Mat load(int w, int h, int d, int c, int type) const;
};

class ModelBinFromDataReader : public ModelBin {
 public:
  explicit ModelBinFromDataReader(const DataReader& dr);
  ~ModelBinFromDataReader() override;
  using ModelBin::load;
  Mat load(int w, int type) const override;

 private:
  const DataReader& dr_;
};

// Hands out weights[0], weights[1], ... in turn (shared, not copied).
class ModelBinFromMatArray : public ModelBin {
 public:
  explicit ModelBinFromMatArray(const Mat* weights);
  ~ModelBinFromMatArray() override;
  using ModelBin::load;
  Mat load(int w, int type) const override;

 private:
  mutable const Mat* weights_;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_MODELBIN_H_
