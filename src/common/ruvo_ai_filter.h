// What the signal processing library knows of its AI filters: the engine
// factory and creator function types, and the interface of the filters that
// take PCM and give one value (music detection, keyword spotting, AI voice
// activity). The echo-cancellation and noise-suppression interfaces live
// beside their processors (src/aiec, src/ains).
//
// The library never makes a filter. The integration layer hands it creators;
// the class-based wrapper calls them and passes the new objects in, where a
// processor record takes ownership (see the *_processor.h headers).
//
// A filter object belongs to the thread that runs its library handle; its
// configuration calls must not overlap its processing.
#ifndef SRC_COMMON_RUVO_AI_FILTER_H_
#define SRC_COMMON_RUVO_AI_FILTER_H_

#include <stdint.h>

// Returns a new inference engine (an InferenceImpl) as an untyped pointer, or
// NULL; the caller owns it.
typedef void* (*RuvoNnEngineFactory)(void);

// Returns a new AI filter object, or NULL; the caller owns it. The pointer is
// the object's interface pointer (RuvoAiFilter*, RuvoAiecFilter*,
// RuvoAinsFilter* or RuvoAinsDccrnFilter*) converted to void*, so that the
// receiver converts it back to that interface. The filter calls the factory
// for its own engine (a filter on another engine ignores it).
typedef void* (*RuvoAiFilterCreator)(RuvoNnEngineFactory engine_factory);

// The keyword-spotting creator, which also takes the wrapper's keyword
// argument.
typedef void* (*RuvoAiKwsFilterCreator)(RuvoNnEngineFactory engine_factory, int argument);

// Music detection, keyword spotting and AI voice activity. A filter runs only
// while IsEnabled returns exactly 1.
class RuvoAiFilter {
 public:
  virtual ~RuvoAiFilter() = default;

  virtual void Reset() = 0;
  // One frame of interleaved PCM; the filter's value goes to *result.
  // 0 (done, or disabled), -13, -21 (no model) or -22 (inference failed).
  virtual int Process(const int16_t* pcm, int sample_rate, int channels, int samples_per_channel,
                      float* result) = 0;
  // Stores the value; returns 0.
  virtual int SetEnabled(int enabled) = 0;
  virtual int IsEnabled() = 0;
  // Weights first, graph second, each at most 2048 bytes. 0 when loaded,
  // -21 when not, -13 without model state.
  virtual int SetModelFilePath(const char* model_path, const char* proto_path) = 0;
};

#endif  // SRC_COMMON_RUVO_AI_FILTER_H_
