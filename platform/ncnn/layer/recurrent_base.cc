/*
 * Shared engine for gated recurrent layers. Each hidden unit has gates_ input and recurrent weight
 * rows, and there are bias_rows_ rows of bias per direction. load_param validates the sizes, and
 * load_model loads one weight set per direction. Run then sets the initial states, projects the
 * whole input sequence in one Sgemm per direction on the fast path, calls RunDirection for each
 * direction, and copies out the final states. Both forward overloads route through Run, the
 * multi-blob one also passing initial states and receiving final ones.
 */
#include "platform/ncnn/layer/recurrent_base.h"

#include <limits.h>
#include <string.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

RecurrentBase::RecurrentBase(int gates, int bias_rows)
    : num_output(0), weight_data_size(0), direction(0), hidden_size(0), gates_(gates), bias_rows_(bias_rows) {
  one_blob_only = false;
  support_inplace = false;
}

// By default a layer has no parameters beyond these three.
int RecurrentBase::LoadExtraParams(const ParamDict&) { return 0; }

int RecurrentBase::load_param(const ParamDict& pd) {
  num_output = pd.get(0, 0);
  weight_data_size = pd.get(1, 0);
  direction = pd.get(2, 0);
  // Set before LoadExtraParams, which may replace it; the checks below run on the resulting value.
  hidden_size = num_output;
  if (LoadExtraParams(pd) != 0) return -1;
  if (num_output < 0 || hidden_size < 0 || weight_data_size < 0 || direction < 0 || direction > 2) return -1;
  // Gate rows, outputs and states of every direction must fit an extent.
  const long long directions = direction == 2 ? 2 : 1;
  const long long per_input = (long long)hidden_size * gates_ * directions;
  if (per_input > INT_MAX || (long long)num_output * directions > INT_MAX) return -1;
  // weight_data_size must be a whole number of input columns: with hidden 4, gates 4 and both
  // directions, per_input is 32, so 320 is accepted as 10 inputs.
  return per_input == 0 || weight_data_size % per_input == 0 ? 0 : -1;
}

int RecurrentBase::input_size() const {
  const int directions = direction == 2 ? 2 : 1;
  // The input size is recovered from the weight count: 320 / 2 / 16 = 10.
  return hidden_size > 0 ? weight_data_size / directions / (hidden_size * gates_) : 0;
}

int RecurrentBase::load_model(const ModelBin& mb) {
  // A layer with no outputs or no inputs loads nothing, and Run then fails on its empty weights.
  if (num_output == 0 || input_size() == 0) return 0;
  const int directions = direction == 2 ? 2 : 1;
  // Each direction's weights occupy one channel of gate_rows rows by input_size columns.
  weight_xc_data = mb.load(input_size(), hidden_size * gates_, directions, 0);
  bias_c_data = mb.load(hidden_size, bias_rows_, directions, 0);
  weight_hc_data = mb.load(num_output, hidden_size * gates_, directions, 0);
  if (weight_xc_data.empty() || bias_c_data.empty() || weight_hc_data.empty()) return -100;
  // Projection weights from hidden_size back to num_output exist only when the two sizes differ.
  if (hidden_size != num_output) {
    weight_hr_data = mb.load(hidden_size, num_output, directions, 0);
    if (weight_hr_data.empty()) return -100;
  }
  return 0;
}

int RecurrentBase::Run(const Mat& x, const Mat* h0, const Mat* c0, Mat& top, Mat* hn, Mat* cn,
                       const Option& opt) const {
  if (weight_xc_data.empty() || x.empty() || x.dims != 2 || x.w != input_size()) return -1;
  const int directions = direction == 2 ? 2 : 1;
  const int T = x.h;
  // h holds num_output values and c holds hidden_size values per direction, directions one after
  // another.
  const size_t h_size = (size_t)num_output * directions;
  const size_t c_size = (size_t)hidden_size * directions;
  // Initial states are checked only by element count, so any shape with the right count is
  // accepted.
  if (h0 && !h0->empty() && ElementCount(*h0) != h_size) return -1;
  if (c0 && !c0->empty() && ElementCount(*c0) != c_size) return -1;

  // Each top row is one time step and holds every direction's outputs side by side.
  top.create(num_output * directions, T, 4u, opt.blob_allocator);
  if (top.empty()) return -100;
  // State per direction, then scratch, in one workspace block.
  const size_t work_size = h_size + c_size + ScratchSize();
  if (work_size > INT_MAX) return -1;
  Mat work((int)work_size, 4u, opt.workspace_allocator);
  if (work.empty()) return -100;
  float* h = work;
  float* c = h + h_size;
  float* scratch = c + c_size;
  // States that are not supplied start at zero.
  memset(h, 0, (h_size + c_size) * sizeof(float));
  if (h0 && !h0->empty()) {
    // LogicalOffset reads element i in logical order, whatever the state's storage layout.
    for (size_t i = 0; i < h_size; i++) h[i] = ((const float*)h0->data)[LogicalOffset(*h0, i)];
  }
  if (c0 && !c0->empty()) {
    for (size_t i = 0; i < c_size; i++) c[i] = ((const float*)c0->data)[LogicalOffset(*c0, i)];
  }
  // The fast path projects the whole sequence's inputs in one product per
  // direction.
  const KernelPath path = ActiveKernelPath();
  const int gate_rows = hidden_size * gates_;
  Mat input_sums, recurrent_sums;
  // The fast-path buffers are allocated once and reused by each direction.
  if (path != KernelPath::kReference) {
    input_sums.create(gate_rows, T, 4u, opt.workspace_allocator);
    recurrent_sums.create(gate_rows, 4u, opt.workspace_allocator);
    if (input_sums.empty() || recurrent_sums.empty()) return -100;
  }
  for (int d = 0; d < directions; d++) {
    // Direction 1 runs only backward; in bidirectional mode the second pass runs backward.
    const bool reverse = direction == 1 || d == 1;
    RecurrentFastPath fast = {input_sums, recurrent_sums, path, opt.num_threads};
    if (path != KernelPath::kReference) {
      // input_sums = x (T x w) times the direction's weights transposed, giving T rows of
      // gate_rows input sums.
      const SgemmArgs g{.m = T, .n = gate_rows, .k = x.w, .a = x, .lda = x.w, .b = weight_xc_data.channel(d),
        .ldb = x.w, .trans_b = true, .c = input_sums, .ldc = gate_rows};
      if (Sgemm(g, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
    }
    // Each direction gets its own slice of the states and writes its num_output columns of top,
    // stepping top.w floats per time step.
    RunDirection(x, d, reverse, h + (size_t)d * num_output, c + (size_t)d * hidden_size,
                 (float*)top.data + (size_t)d * num_output, top.w, scratch,
                 path != KernelPath::kReference ? &fast : nullptr);
  }
  // Final states are copied from the workspace only after every direction has run.
  if (hn) {
    hn->create(num_output, directions, 4u, opt.blob_allocator);
    if (hn->empty()) return -100;
    memcpy(hn->data, h, h_size * sizeof(float));
  }
  if (cn) {
    cn->create(hidden_size, directions, 4u, opt.blob_allocator);
    if (cn->empty()) return -100;
    memcpy(cn->data, c, c_size * sizeof(float));
  }
  return 0;
}

int RecurrentBase::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  return Run(bottom, nullptr, nullptr, top, nullptr, nullptr, opt);
}

int RecurrentBase::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
                           const Option& opt) const {
  if (bottom_blobs.empty() || top_blobs.empty()) return -1;
  // Layers with a cell state accept and return it as the third blob.
  const size_t states = has_cell_state() ? 2 : 1;
  // Blobs are the sequence, then h, then c; more than that fails.
  if (bottom_blobs.size() > 1 + states || top_blobs.size() > 1 + states) return -1;
  const Mat* h0 = bottom_blobs.size() > 1 ? &bottom_blobs[1] : nullptr;
  const Mat* c0 = bottom_blobs.size() > 2 ? &bottom_blobs[2] : nullptr;
  Mat* hn = top_blobs.size() > 1 ? &top_blobs[1] : nullptr;
  Mat* cn = top_blobs.size() > 2 ? &top_blobs[2] : nullptr;
  return Run(bottom_blobs[0], h0, c0, top_blobs[0], hn, cn, opt);
}

}  // namespace ncnn
