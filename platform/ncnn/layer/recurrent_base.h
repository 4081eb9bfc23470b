// What RNN, LSTM and GRU share. The bottom is a sequence, one step per row
// (w = input size, h = steps); the top holds num_output values per step and
// direction (forward first, then reverse, side by side in each row).
// direction: 0 forward, 1 reverse, 2 both. An optional second (and, for
// LSTM, third) bottom gives the initial hidden (and cell) state, one row
// per direction; a second (and third) top receives the final state in the
// same form. So a stream can run one step per extraction and carry the
// state itself. Weights (type 0 loads, one plane per direction): input
// weights, biases, hidden weights (LSTM with a projection: then the
// projection weights).
#ifndef PLATFORM_NCNN_LAYER_RECURRENT_BASE_H_
#define PLATFORM_NCNN_LAYER_RECURRENT_BASE_H_

#include "platform/ncnn/layer.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

// The fast path's per-direction data: the input projections of the whole
// sequence (row t holds the gates' input sums of step t, without biases)
// and room for one step's recurrent sums.
struct RecurrentFastPath {
  const float* input_sums;
  float* recurrent_sums;
  KernelPath path;
  int num_threads;
};

class RecurrentBase : public Layer {
 public:
  // gates: weight rows per hidden unit; bias_rows: bias rows per direction.
  RecurrentBase(int gates, int bias_rows);
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  using Layer::forward;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  int num_output;
  int weight_data_size;
  int direction;
  // Cell size; differs from num_output only for an LSTM with projection.
  int hidden_size;
  Mat weight_xc_data;
  Mat bias_c_data;
  Mat weight_hc_data;
  Mat weight_hr_data;

 protected:
  // Runs direction `d` over the T rows of `x`: updates `h` (num_output)
  // and `c` (hidden_size, LSTM only) and writes each step's output to
  // out + t * out_stride. `fast` is null on the reference path.
  virtual void RunDirection(const Mat& x, int d, bool reverse, float* h, float* c, float* out, size_t out_stride,
                            float* scratch, const RecurrentFastPath* fast) const = 0;
  // Floats of scratch RunDirection needs.
  virtual size_t ScratchSize() const = 0;
  // Reads parameters beyond the common three.
  virtual int LoadExtraParams(const ParamDict& pd);

  int input_size() const;
  bool has_cell_state() const { return gates_ == 4; }

  const int gates_;
  const int bias_rows_;

 private:
  int Run(const Mat& x, const Mat* h0, const Mat* c0, Mat& top, Mat* hn, Mat* cn, const Option& opt) const;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_RECURRENT_BASE_H_
