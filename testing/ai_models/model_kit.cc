/*
 * Turns a ModelContract into ncnn graph text and a weight stream, encodes and writes the two
 * files, and supplies the two custom layers such graphs may use. GraphBuilder first checks and
 * indexes the contract. It then walks blob indexes from 0 to the highest claimed one and emits one
 * layer per index: an Input for each contract input, the output's own layer at its index, and at a
 * free index either the intermediate value of a later tapped or column-appending output or a
 * filler Input. KitTapLayer and KitScriptedLayer share one process-wide record store under a
 * mutex. Taps and compute order are appended during inference; scripts are set beforehand and
 * consumed one run per forward. Only engines from CreateModelKitEngine know both layers.
 */
#include "testing/ai_models/model_kit.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/ncnn/layer.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"
#include "testing/ncnn/model_encoder.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace tamrel::test {
namespace {

// ---------------------------------------------------------------- records

struct KitScript {
  // One entry per run; `next` counts the forwards served and keeps growing past the end, where the
  // last entry is reused.
  std::vector<std::vector<float>> runs;
  size_t next = 0;
};

struct KitRecords {
  // Guards all three maps and the order, because layers write them during inference while tests
  // read them.
  std::mutex lock;
  // Tapped blob index -> one vector of logical values per computation of the tapping output.
  std::map<int, std::vector<std::vector<float>>> taps;
  std::map<int, KitScript> scripts;
  // The top blob of each tap layer run, in call order.
  std::vector<int> order;
};

KitRecords& Records() {
  // Allocated once and never deleted, so layers and tests can reach it at any point of the
  // process.
  static KitRecords* const records = new KitRecords;
  return *records;
}

// Passes bottom 0 on and records the other bottoms under their blob index
// (the kit puts inputs at their contract indexes).
class KitTapLayer : public ncnn::Layer {
 public:
  // Several bottoms: the value first, then each tapped blob.
  KitTapLayer() { one_blob_only = false; }

  int forward(const std::vector<ncnn::Mat>& bottom_blobs, std::vector<ncnn::Mat>& top_blobs,
              const ncnn::Option& /*opt*/) const override {
    // The kit always writes one top and at least the value bottom.
    if (bottom_blobs.empty() || top_blobs.size() != 1)
      return -1;
    {
      KitRecords& records = Records();
      std::lock_guard<std::mutex> hold(records.lock);
      // Starts at 1 so the passed-on value is not recorded; bottoms[i] is the blob number because
      // the graph puts every blob at its index.
      for (size_t i = 1; i < bottom_blobs.size(); ++i)
        records.taps[bottoms[i]].push_back(ncnn_test::MatValues(bottom_blobs[i]));
      records.order.push_back(tops[0]);
    }
    // Shares the Mat with the top, so the output is exactly what its own layer computed.
    top_blobs[0] = bottom_blobs[0];
    return 0;
  }
};

// Outputs this run's scripted values for the output blob it serves, in the
// shape of its parameters (0 w, 1 h, 2 c, 3 dims, 4 the output's blob, its
// own top by default: a tapped output's value lies below the tap); it reads
// nothing of its bottom.
class KitScriptedLayer : public ncnn::Layer {
 public:
  KitScriptedLayer() { one_blob_only = true; }

  int load_param(const ncnn::ParamDict& pd) override {
    // A missing parameter defaults to 1, a single element; dims_ chooses which create overload
    // runs.
    w_ = pd.get(0, 1);
    h_ = pd.get(1, 1);
    c_ = pd.get(2, 1);
    dims_ = pd.get(3, 1);
    // -1 selects the layer's own top, which is the case for an untapped scripted output.
    script_blob_ = pd.get(4, -1);
    return 0;
  }

  int forward(const ncnn::Mat& /*bottom_blob*/, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override {
    if (dims_ == 1)
      top_blob.create(w_, 4u, opt.blob_allocator);
    else if (dims_ == 2)
      top_blob.create(w_, h_, 4u, opt.blob_allocator);
    else
      top_blob.create(w_, h_, c_, 4u, opt.blob_allocator);
    if (top_blob.empty())
      return -100;
    // Zero-filled first, so an output without a script, or a run shorter than the shape, reads
    // zeros in the rest.
    top_blob.fill(0.f);
    std::vector<float> values;
    {
      KitRecords& records = Records();
      std::lock_guard<std::mutex> hold(records.lock);
      auto script = records.scripts.find(script_blob_ >= 0 ? script_blob_ : tops[0]);
      if (script != records.scripts.end() && !script->second.runs.empty()) {
        KitScript& s = script->second;
        // Clamps to the last run: with runs {A, B}, forwards 1, 2 and 3 give A, B and B.
        values = s.runs[std::min(s.next, s.runs.size() - 1)];
        ++s.next;
      }
    }
    // Script values are logical, so value i goes to channel i / plane at offset i % plane inside
    // that channel's cstep; with w 3 and h 2, plane is 6 and value 7 lands in channel 1 at offset
    // 1.
    const size_t plane = static_cast<size_t>(top_blob.w) * top_blob.h;
    // Values beyond the tensor's size are dropped.
    for (size_t i = 0; i < values.size() && i < plane * top_blob.c; ++i)
      static_cast<float*>(top_blob.data)[(i / plane) * top_blob.cstep + i % plane] = values[i];
    return 0;
  }

 private:
  int w_ = 1, h_ = 1, c_ = 1, dims_ = 1, script_blob_ = -1;
};

ncnn::Layer* CreateKitTapLayer(void* /*userdata*/) {
  return new KitTapLayer;
}

ncnn::Layer* CreateKitScriptedLayer(void* /*userdata*/) {
  return new KitScriptedLayer;
}

// ---------------------------------------------------------------- graph

std::string BlobName(int blob) {
  std::string name = "b";  // appended: GCC 12 -O3 misreads "b" + ... as an overlap
  name += std::to_string(blob);
  return name;
}

// Counts logical values and ignores sizes above `dims`: w 4, h 7 with dims 1 counts 4.
size_t ElementCount(const ModelKitShape& shape) {
  return static_cast<size_t>(shape.w) * (shape.dims >= 2 ? shape.h : 1) *
         (shape.dims >= 3 ? shape.c : 1);
}

// ncnn parameters 0, 1 and 2 carry w, h and c, written only up to `dims`.
std::string ShapeParams(const ModelKitShape& shape) {
  std::string params = " 0=" + std::to_string(shape.w);
  if (shape.dims >= 2)
    params += " 1=" + std::to_string(shape.h);
  if (shape.dims >= 3)
    params += " 2=" + std::to_string(shape.c);
  return params;
}

// Appends the float's raw host-order bytes `count` times.
void AppendFloats(std::string* weights, size_t count, float value) {
  for (size_t i = 0; i < count; ++i)
    weights->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// The kinds whose layer reads `input`; constants and scripts read nothing.
bool ReadsInput(ModelKitOutputKind kind) {
  return kind == ModelKitOutputKind::kPassThrough || kind == ModelKitOutputKind::kPlusOne ||
         kind == ModelKitOutputKind::kGate || kind == ModelKitOutputKind::kAppendColumn ||
         kind == ModelKitOutputKind::kConcat || kind == ModelKitOutputKind::kPlusConstant;
}

// An output gets a KitTap layer when it taps blobs or logs its compute order.
bool Tapped(const ModelKitOutput& output) {
  return !output.taps.empty() || output.log_order;
}

// An output whose value goes through a tap after its own layer needs one
// blob of its own below it; so does an appended column (its reshaped input).
bool NeedsIntermediate(const ModelKitOutput& output) {
  if (output.kind == ModelKitOutputKind::kAppendColumn)
    return true;
  // A tapped pass-through needs no intermediate, because its tap reads the input blob itself.
  return Tapped(output) && output.kind != ModelKitOutputKind::kPassThrough;
}

// The highest blob an output's intermediate reads, or -1 when it reads none.
int IntermediateSource(const ModelKitOutput& output) {
  // The intermediate must sit above this blob, since its layer reads it; for a concat, both inputs
  // count.
  if (output.kind == ModelKitOutputKind::kAppendColumn)
    return output.column;
  if (output.kind == ModelKitOutputKind::kConcat)
    return std::max(output.input, output.second_input);
  return ReadsInput(output.kind) ? output.input : -1;
}

class GraphBuilder {
 public:
  GraphBuilder(const ModelContract& contract, std::string* weights)
      : contract_(contract), weights_(weights) {}

  // Emits layers in index order, so every bottom a layer names is already a top above it in the
  // text.
  bool Build(std::string* param_text, std::string* error) {
    if (!Index(error))
      return false;
    std::vector<const ModelKitOutput*> waiting;  // outputs still owed an intermediate
    for (const ModelKitOutput& output : contract_.outputs) {
      if (NeedsIntermediate(output))
        waiting.push_back(&output);
    }
    // Sorting by output blob gives each free index to the lowest waiting output it fits, which is
    // the one with the least room.
    std::sort(waiting.begin(), waiting.end(),
              [](const ModelKitOutput* a, const ModelKitOutput* b) { return a->blob < b->blob; });
    // Each index from 0 to last_blob_ gets exactly one layer, so the blob count is last_blob_ + 1.
    for (int blob = 0; blob <= last_blob_; ++blob) {
      if (inputs_.count(blob)) {
        Line("Input in" + std::to_string(blob) + " 0 1 " + BlobName(blob));
        continue;
      }
      if (auto output = outputs_.find(blob); output != outputs_.end()) {
        if (!EmitOutput(*output->second, error))
          return false;
        continue;
      }
      // A free index: the intermediate of the nearest output that can use
      // it (its input already placed), else a filler.
      auto fits = std::find_if(waiting.begin(), waiting.end(), [blob](const ModelKitOutput* o) {
        // The index must lie below the output and above what the intermediate reads. A tapped
        // kPlusOne at 2 that reads 0 can use only blob 1; if an input holds blob 1, the build
        // fails.
        return o->blob > blob && IntermediateSource(*o) < blob;
      });
      if (fits != waiting.end()) {
        intermediates_[(*fits)->blob] = blob;
        EmitValue(**fits, BlobName(blob));
        waiting.erase(fits);
      } else {
        // A filler Input is never fed or read; it only keeps blob numbers equal to indexes.
        Line("Input fill" + std::to_string(blob) + " 0 1 " + BlobName(blob));
      }
    }
    // A waiting output found no index between its source and itself; otherwise the text starts
    // with ncnn's magic number, the layer count and the blob count.
    if (!waiting.empty()) {
      *error = "no free blob below output " + std::to_string(waiting.front()->blob);
      return false;
    }
    *param_text = "7767517\n" + std::to_string(lines_.size()) + " " +
                  std::to_string(last_blob_ + 1) + "\n" + text_.str();
    return true;
  }

 private:
  // Claims every blob once, then requires each blob an output reads to be claimed and below the
  // output, so the layout loop has placed it before the output's layer.
  bool Index(std::string* error) {
    if (contract_.inputs.empty()) {
      *error = "a contract needs an input";
      return false;
    }
    for (const ModelKitInput& input : contract_.inputs) {
      // Negative indexes are refused; Claim also raises last_blob_.
      if (input.blob < 0 || !Claim(input.blob, error))
        return false;
      // Holds pointers into the contract, so the contract must outlive the builder.
      inputs_[input.blob] = &input;
    }
    for (const ModelKitOutput& output : contract_.outputs) {
      if (output.blob < 0 || !Claim(output.blob, error))
        return false;
      outputs_[output.blob] = &output;
    }
    for (const ModelKitOutput& output : contract_.outputs) {
      // Taps, the input, the column and the second concat input all count as reads.
      std::vector<int> read = output.taps;
      if (ReadsInput(output.kind))
        read.push_back(output.input);
      if (output.kind == ModelKitOutputKind::kAppendColumn) {
        read.push_back(output.column);
        if (!CheckAppendColumn(output, error))
          return false;
      }
      if (output.kind == ModelKitOutputKind::kConcat)
        read.push_back(output.second_input);
      for (int blob : read) {
        if (!claimed_.count(blob) || blob >= output.blob) {
          *error = "output " + std::to_string(output.blob) + " reads blob " +
                   std::to_string(blob) + ", which is no input or output below it";
          return false;
        }
      }
      // Gates and appended columns read inputs of known shape.
      const bool reads_shape = output.kind == ModelKitOutputKind::kGate ||
                               output.kind == ModelKitOutputKind::kAppendColumn;
      if (reads_shape && (!inputs_.count(output.input) ||
                          (output.kind == ModelKitOutputKind::kAppendColumn &&
                           !inputs_.count(output.column)))) {
        *error = "output " + std::to_string(output.blob) + " reads blob " +
                 std::to_string(output.input) + ", which is no input";
        return false;
      }
      // A constant takes either one value that fills the shape or exactly one value per element; a
      // 2 x 2 shape with three values fails.
      if (output.kind == ModelKitOutputKind::kConstant && output.values.size() != 1 &&
          output.values.size() != ElementCount(output.shape)) {
        *error = "output " + std::to_string(output.blob) + " has the wrong number of values";
        return false;
      }
    }
    return true;
  }

  // The history must be a 2-D input and the column an input of as many
  // values as the history has rows.
  bool CheckAppendColumn(const ModelKitOutput& output, std::string* error) const {
    auto history = inputs_.find(output.input);
    auto column = inputs_.find(output.column);
    if (!output.taps.empty()) {
      *error = "output " + std::to_string(output.blob) + " appends a column and takes no taps";
      return false;
    }
    if (history == inputs_.end() || column == inputs_.end())
      return true;  // reported as a read of no input
    // A history of w 3 and h 4, for example, needs a column of 4 values.
    if (history->second->shape.dims != 2 ||
        ElementCount(column->second->shape) != static_cast<size_t>(history->second->shape.h)) {
      *error = "output " + std::to_string(output.blob) + " appends a column that does not fit";
      return false;
    }
    return true;
  }

  // Fails on a blob already claimed by an input or by another output.
  bool Claim(int blob, std::string* error) {
    if (!claimed_.insert(blob).second) {
      *error = "blob " + std::to_string(blob) + " is taken twice";
      return false;
    }
    last_blob_ = std::max(last_blob_, blob);
    return true;
  }

  // lines_ only counts the layers for the header; text_ holds the text itself.
  void Line(const std::string& line) {
    lines_.push_back(line);
    text_ << line << "\n";
  }

  // The output's own computation, into `top`.
  void EmitValue(const ModelKitOutput& output, const std::string& top) {
    // Layer names carry the output's blob so that every name is distinct.
    const std::string tag = std::to_string(output.blob);
    const std::string source = BlobName(output.input);
    switch (output.kind) {
      case ModelKitOutputKind::kPassThrough:
        Line("Noop copy" + tag + " 1 1 " + source + " " + top);
        break;
      case ModelKitOutputKind::kPlusOne:
        // BinaryOp operation 0 is addition; 1=1 makes the second operand the scalar given by 2.
        Line("BinaryOp plus" + tag + " 1 1 " + source + " " + top + " 0=0 1=1 2=1.0");
        break;
      case ModelKitOutputKind::kPlusConstant: {
        std::ostringstream addend;
        // Nine significant digits round-trip any float, so the graph adds exactly `bias`.
        addend.precision(9);
        addend << output.bias;
        Line("BinaryOp plus" + tag + " 1 1 " + source + " " + top + " 0=0 1=1 2=" + addend.str());
        break;
      }
      case ModelKitOutputKind::kConstant: {
        // MemoryData has no bottoms; its weights enter the stream in layer order.
        Line("MemoryData const" + tag + " 0 1 " + top + ShapeParams(output.shape));
        const size_t count = ElementCount(output.shape);
        if (output.values.size() == 1)
          AppendFloats(weights_, count, output.values[0]);
        else
          weights_->append(reinterpret_cast<const char*>(output.values.data()),
                           output.values.size() * sizeof(float));
        break;
      }
      case ModelKitOutputKind::kGate: {
        // Every unit sees all input values with the same weight, so it computes sigmoid(weight x
        // sum + bias); input {1, 2, 3, 4} with weight 0.5 and bias -1 gives sigmoid(4).
        const size_t fan_in = ElementCount(inputs_.at(output.input)->shape);
        const size_t count = static_cast<size_t>(output.shape.w);
        Line("InnerProduct gate" + tag + " 1 1 " + source + " " + top +
             " 0=" + std::to_string(count) + " 1=1 2=" + std::to_string(count * fan_in) + " 9=4");
        weights_->append(4, '\0');  // flag word 0: float32 weights follow
        AppendFloats(weights_, count * fan_in, output.weight);
        AppendFloats(weights_, count, output.bias);
        break;
      }
      case ModelKitOutputKind::kConcat:
        // Axis -1 is the innermost one, the width.
        Line("Concat join" + tag + " 2 1 " + source + " " + BlobName(output.second_input) + " " +
             top + " 0=-1");
        break;
      case ModelKitOutputKind::kScripted:
        // The first input is a bottom only to give the layer a dependency, which it ignores; 4=
        // names the script even when this layer writes an intermediate.
        Line("KitScripted script" + tag + " 1 1 " + BlobName(contract_.inputs[0].blob) + " " +
             top + ShapeParams(output.shape) + " 3=" + std::to_string(output.shape.dims) +
             " 4=" + tag);
        break;
      case ModelKitOutputKind::kAppendColumn:
        // The column as a 1 x h tensor, for the Concat along w.
        Line("Reshape column" + tag + " 1 1 " + BlobName(output.column) + " " + top +
             " 0=1 1=" + std::to_string(inputs_.at(output.input)->shape.h));
        break;
    }
  }

  // An untapped output is just its value layer at its own index. Otherwise the value was written
  // earlier at an intermediate, or for a tapped pass-through it is the input itself, and the layer
  // at the output's index joins or taps it.
  bool EmitOutput(const ModelKitOutput& output, std::string* error) {
    const std::string top = BlobName(output.blob);
    if (!NeedsIntermediate(output) && !Tapped(output)) {
      EmitValue(output, top);
      return true;
    }
    std::string value = BlobName(output.input);
    if (NeedsIntermediate(output)) {
      auto placed = intermediates_.find(output.blob);
      if (placed == intermediates_.end()) {
        *error = "no free blob below output " + std::to_string(output.blob);
        return false;
      }
      value = BlobName(placed->second);
    }
    if (output.kind == ModelKitOutputKind::kAppendColumn) {
      // 0=1 joins the 2-D history and the 1 x h column along the width, giving (w + 1) x h.
      Line("Concat append" + std::to_string(output.blob) + " 2 1 " + BlobName(output.input) + " " +
           value + " " + top + " 0=1");
      return true;
    }
    std::string line = "KitTap tap";
    // The bottom count is the taps plus the value, which KitTapLayer passes on as bottom 0.
    line += std::to_string(output.blob) + " " + std::to_string(output.taps.size() + 1) + " 1 " +
            value;
    for (int blob : output.taps) {
      line += " ";
      line += BlobName(blob);
    }
    Line(line + " " + top);
    return true;
  }

  const ModelContract& contract_;
  std::string* const weights_;
  std::map<int, const ModelKitInput*> inputs_;
  std::map<int, const ModelKitOutput*> outputs_;
  std::map<int, int> intermediates_;  // output blob -> its value's blob
  std::set<int> claimed_;
  // Stays -1 until a blob is claimed; Build emits indexes 0 through it.
  int last_blob_ = -1;
  std::vector<std::string> lines_;
  std::ostringstream text_;
};

// State outputs at `blobs` as state + 1 of the inputs from `first_input` on.
void AddCarriedStates(ModelContract* contract, const std::vector<int>& blobs, int first_input) {
  // Output i adds 1 to input first_input + i, so a state fed back each session grows by one per
  // session.
  for (size_t i = 0; i < blobs.size(); ++i) {
    ModelKitOutput state;
    state.blob = blobs[i];
    state.kind = ModelKitOutputKind::kPlusOne;
    state.input = first_input + static_cast<int>(i);
    contract->outputs.push_back(state);
  }
}

}  // namespace

ModelContract DccrnContract(float gain, bool tap_features) {
  ModelContract contract;
  contract.inputs = {
      {0, {3, 72, 1, 1}},  {1, {2, 72, 2, 1}},  {2, {3, 72, 1, 24}}, {3, {3, 36, 1, 24}},
      {4, {3, 18, 1, 48}}, {5, {2, 144, 2, 1}}, {6, {3, 18, 1, 96}}, {7, {3, 18, 1, 96}},
      {8, {3, 36, 1, 48}}, {9, {3, 72, 2, 24}},
  };
  // States 2 to 9 return at these blobs in order: input 2 at 15 and input 9 at 77.
  AddCarriedStates(&contract, {15, 22, 29, 44, 50, 58, 67, 77}, 2);
  ModelKitOutput gains;
  gains.blob = 78;
  gains.kind = ModelKitOutputKind::kConstant;
  gains.shape = {1, 72, 1, 1};
  gains.values = {gain};
  // Tapping the constant puts its value at an intermediate below 78 and a KitTap at 78.
  if (tap_features)
    gains.taps = {0, 1};
  contract.outputs.push_back(gains);
  return contract;
}

ModelContract MusicDetectContract(bool scripted_score, bool tap_inputs) {
  ModelContract contract;
  contract.inputs = {
      {0, {3, 225, 1, 1}}, {1, {2, 4, 225, 1}}, {2, {2, 2, 64, 1}}, {3, {3, 64, 1, 1}},
      {4, {3, 64, 1, 1}},  {5, {3, 64, 1, 1}},  {6, {3, 64, 1, 1}},
  };
  // Blob 9 appends the magnitudes (input 0) to history input 1, and blob 13 appends state input 3
  // to history input 2.
  ModelKitOutput histories[2];
  histories[0].blob = 9;
  histories[0].input = 1;
  histories[0].column = 0;
  histories[1].blob = 13;
  histories[1].input = 2;
  histories[1].column = 3;
  for (ModelKitOutput& history : histories) {
    history.kind = ModelKitOutputKind::kAppendColumn;
    contract.outputs.push_back(history);
  }
  // State inputs 3 to 6 return at 21, 25, 29 and 33.
  AddCarriedStates(&contract, {21, 25, 29, 33}, 3);
  ModelKitOutput score;
  score.blob = 36;
  score.kind = scripted_score ? ModelKitOutputKind::kScripted : ModelKitOutputKind::kConstant;
  score.shape = {1, 1, 1, 1};
  // A scripted score keeps no values and takes them from SetScriptedOutput.
  if (!scripted_score)
    score.values = {0.f};
  if (tap_inputs)
    score.taps = {0, 1, 2, 3};
  contract.outputs.push_back(score);
  return contract;
}

bool BuildModelKitGraph(const ModelContract& contract, std::string* param_text,
                        std::string* weights, std::string* error) {
  // Cleared first, because the builder only appends.
  weights->clear();
  return GraphBuilder(contract, weights).Build(param_text, error);
}

bool WriteModelKitFiles(const ModelContract& contract, const std::string& param_path,
                        const std::string& model_path, std::string* error) {
  std::string param_text, weights, param_file, weight_file;
  if (!BuildModelKitGraph(contract, &param_text, &weights, error))
    return false;
  // Both files are encoded before either is written, so an encoding failure writes nothing.
  if (!ncnn_test::EncodeParamText(param_text, {}, &param_file) ||
      !ncnn_test::EncodeWeights(weights, {}, &weight_file)) {
    *error = "enciphering failed";
    return false;
  }
  if (!base::WriteFile(base::FilePath(param_path), param_file) ||
      !base::WriteFile(base::FilePath(model_path), weight_file)) {
    *error = "cannot write " + param_path + " or " + model_path;
    return false;
  }
  return true;
}

bool WriteModelKitFilesForModel(const ModelContract& contract, int model_file_id,
                                const std::string& dir, std::string* param_path,
                                std::string* model_path, std::string* error) {
  const RuvoModelPaths names = RuvoAiModelPathManager::ModelFileNames(model_file_id);
  // An empty parameter file name marks an id for which the table gives no ncnn model.
  if (names.first.empty()) {
    *error = "no ncnn model has file id " + std::to_string(model_file_id);
    return false;
  }
  *param_path = base::FilePath(dir).Append(names.first).value();
  *model_path = base::FilePath(dir).Append(names.second).value();
  return WriteModelKitFiles(contract, *param_path, *model_path, error);
}

void* CreateModelKitEngine() {
  // release hands ownership to the caller, who must cast back to InferenceImpl to delete the
  // engine.
  std::unique_ptr<InferenceImpl> engine = InferenceImpl::Create();
  if (!engine)
    return nullptr;
  engine->RegisterCustomLayer("KitTap", &CreateKitTapLayer);
  engine->RegisterCustomLayer("KitScripted", &CreateKitScriptedLayer);
  return engine.release();
}

// Returns a copy, so the caller can read it while later runs append.
std::vector<std::vector<float>> ModelKitTapRecords(int blob) {
  KitRecords& records = Records();
  std::lock_guard<std::mutex> hold(records.lock);
  auto found = records.taps.find(blob);
  return found == records.taps.end() ? std::vector<std::vector<float>>() : found->second;
}

void SetScriptedOutput(int blob, const std::vector<std::vector<float>>& runs) {
  KitRecords& records = Records();
  std::lock_guard<std::mutex> hold(records.lock);
  // Replacing a script restarts it from its first run.
  records.scripts[blob] = {runs, 0};
}

// Records live for the whole process, so each test clears them before it starts.
void ClearModelKitRecords() {
  KitRecords& records = Records();
  std::lock_guard<std::mutex> hold(records.lock);
  records.taps.clear();
  records.scripts.clear();
  records.order.clear();
}

std::vector<int> ModelKitComputeOrder() {
  KitRecords& records = Records();
  std::lock_guard<std::mutex> hold(records.lock);
  // Returns a copy taken under the lock.
  return records.order;
}

}  // namespace tamrel::test
