// The test-model kit: enciphered ncnn model files that meet an AI filter's
// tensor contract with simple, known computations, so filters run through
// the real inference wrapper, model format and runtime.
//
// A contract names the model's inputs (blob index and shape) and outputs
// (blob index and what each computes). The graph puts every blob at its
// index: blobs in between are tops of filler Input layers that nobody feeds
// or reads. Outputs compute one of: a copy of an input, input + 1 (carried
// states then read n after n sessions) or + a constant, constants (MemoryData), a gate
// sigmoid(weight x sum(input) + bias) per value (InnerProduct with a fused
// sigmoid), a 2-D input with one more column taken from another input
// (Reshape and Concat: a history whose rows gain the newest value), two
// blobs joined along their width, or values the test scripts per run. An
// output may read another output below it: a session that feeds that blob
// runs without its producer, as a multi-stage filter does.
//
// Networks from CreateModelKitEngine() also know the two test layer types
// the kit may write: "KitTap", which passes an output on and records the
// inputs it was given, and "KitScripted". Graphs with neither load in any InferenceImpl.
// Records and scripts are process-wide, keyed by blob index, and guarded by
// one lock; ClearModelKitRecords() resets them.
#ifndef TESTING_AI_MODELS_MODEL_KIT_H_
#define TESTING_AI_MODELS_MODEL_KIT_H_

#include <string>
#include <vector>

namespace tamrel::test {

// dims 1: w; 2: w x h; 3: w x h x c.
struct ModelKitShape {
  int dims = 1;
  int w = 1;
  int h = 1;
  int c = 1;
};

struct ModelKitInput {
  int blob = 0;
  ModelKitShape shape;
};

enum class ModelKitOutputKind {
  kPassThrough,  // the input, unchanged
  kPlusOne,      // input + 1
  kConstant,     // `values` in `shape` (one value fills the whole shape)
  kGate,         // shape.w values of sigmoid(weight x sum(input) + bias)
  kScripted,     // the values set with SetScriptedOutput, in `shape`
  // The 2-D input (w x h) with a column appended: (w + 1) x h, row y ending
  // in value y of the input `column` (which holds h values). Takes no taps.
  kAppendColumn,
  kConcat,  // `input` followed by `second_input` along the width
  kPlusConstant,  // input + `bias`
};

struct ModelKitOutput {
  int blob = 0;
  ModelKitOutputKind kind = ModelKitOutputKind::kPassThrough;
  // The blob read (kPassThrough, kPlusOne, kPlusConstant, kConcat: any blob
  // below the output; kGate, kAppendColumn: an input).
  int input = 0;
  ModelKitShape shape;
  std::vector<float> values;
  float weight = 0.f;
  float bias = 0.f;
  // Blobs below the output (indexes) a KitTap records whenever this output
  // is computed, once per session; list each blob under one output only.
  std::vector<int> taps;
  // The appended column's input (kAppendColumn).
  int column = 0;
  // Puts a KitTap after the output even without taps, so that each
  // computation of it shows in ModelKitComputeOrder().
  bool log_order = false;
  // kConcat: the blob joined after `input`.
  int second_input = 0;
};

struct ModelContract {
  std::vector<ModelKitInput> inputs;
  std::vector<ModelKitOutput> outputs;
};

// The contract of the DCCRN noise suppressor: features (72, 1, 1), history
// (72, 2), eight states at blobs 2-9; states out at blobs 15, 22, 29, 44, 50,
// 58, 67 and 77 as state + 1; 72 band gains of `gain` at blob 78, which
// with `tap_features` taps the features and the history (a KitTap: load it
// in an engine of CreateModelKitEngine).
ModelContract DccrnContract(float gain = 1.f, bool tap_features = false);

// The contract of the music detector: magnitudes (225, 1, 1) at blob 0,
// histories (4, 225) and (2, 64) at blobs 1 and 2, four states (64, 1, 1) at
// blobs 3-6. Blob 9 is the first history with the magnitudes appended as a
// fifth column, blob 13 the second with state 1 appended as a third; states
// out at blobs 21, 25, 29 and 33 as state + 1; the score (1) at blob 36 is
// scripted (SetScriptedOutput(36, …), a KitScripted layer: load it in an
// engine of CreateModelKitEngine) or, with `scripted_score` false, a
// constant 0. `tap_inputs` taps the magnitudes, both histories and the
// first state at the score.
ModelContract MusicDetectContract(bool scripted_score, bool tap_inputs = false);

// The plain ncnn graph text and weight stream of the contract. False (with
// the reason in `error`) when a blob index is taken twice, an output's
// layers do not fit below its index, or an output reads a blob that is not
// an input.
bool BuildModelKitGraph(const ModelContract& contract, std::string* param_text,
                        std::string* weights, std::string* error);

// Builds, enciphers (with the cipher constants in use) and writes the pair.
bool WriteModelKitFiles(const ModelContract& contract, const std::string& param_path,
                        const std::string& model_path, std::string* error);

// The same under the file names the model file table gives the ncnn model
// with this model file id, in `dir`; the paths written go to `param_path`
// and `model_path`. False for an id without a parameter file.
bool WriteModelKitFilesForModel(const ModelContract& contract, int model_file_id,
                                const std::string& dir, std::string* param_path,
                                std::string* model_path, std::string* error);

// A RuvoNnEngineFactory: a new InferenceImpl (released to an untyped
// pointer, owned by the caller) that also knows "KitTap" and "KitScripted".
void* CreateModelKitEngine();

// What the tap on the input at `blob` saw, one entry per session, values in
// logical order (channel padding skipped).
std::vector<std::vector<float>> ModelKitTapRecords(int blob);

// The values of the scripted output at `blob`, one entry per session; the
// last entry repeats once the list runs out, and an output without a script
// gives zeros.
void SetScriptedOutput(int blob, const std::vector<std::vector<float>>& runs);

// The blobs of the tapped and order-logged outputs, one entry each time one
// was computed, in the order of computation (a session computes an output
// when it is extracted or needed by another).
std::vector<int> ModelKitComputeOrder();

void ClearModelKitRecords();

}  // namespace tamrel::test

#endif  // TESTING_AI_MODELS_MODEL_KIT_H_
