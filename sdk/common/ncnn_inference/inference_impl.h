// The engine object through which the SDK runs ncnn graphs: a network
// (InferenceImpl), its tensors (InferenceTensor) and one extraction pass
// (InferenceSession).
//
// Calling order: InferenceImpl::Create, LoadModel once, then per inference
// CreateSession (or MakeSession), Input for each input, Extract for each
// output, delete the session. Tensors may be made once and reused across
// sessions; a session must not outlive its network.
//
// Ownership: every object's memory comes from PooledNcnnMalloc and goes back
// through PooledNcnnFree (its deleting destructor). A raw pointer from a
// virtual factory belongs to the caller, who deletes it; the static factories
// and MakeSession return owning pointers. A factory that cannot get memory
// gives null. The static factories install the runtime's hooks first, once
// per process (InitNcnnHooks).
//
// Threads: an object has no lock of its own. Load a network on one thread;
// then each session and tensor belongs to the thread that uses it.
#ifndef SDK_COMMON_NCNN_INFERENCE_INFERENCE_IMPL_H_
#define SDK_COMMON_NCNN_INFERENCE_INFERENCE_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ncnn/layer.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/net.h"

namespace tamrel {

struct InferenceOptions {
  // The network option num_threads.
  int32_t thread_count = 1;
  bool use_packing_layout = true;
  // Off, unlike the runtime's own default.
  bool use_fp16_storage = false;
  // Kept with the options; the runtime has no matching options, so they go
  // no further.
  bool reserved_flag_a = false;
  bool reserved_flag_b = false;
  std::string option_text;
};

// Memory of the three classes below: the pooled hooks.
class PooledNcnnObject {
 public:
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

// A float tensor (element size 4, pack 1, no allocator): copies of its data
// share one reference count.
class InferenceTensor : public PooledNcnnObject {
 public:
  // An empty tensor; a 2-D w x h tensor (data uninitialised). Null when
  // memory runs out.
  static std::unique_ptr<InferenceTensor> Create();
  static std::unique_ptr<InferenceTensor> Create(int w, int h);

  virtual ~InferenceTensor();

  // Every element of every channel, the channel padding included.
  virtual void Fill(float value);
  virtual void* Data();
  // Data + q x channel step x element size.
  virtual void* Channel(int q);
  // Data + y x w x element size: row y of the first channel.
  virtual void* Row(int y);
  virtual int W();
  virtual int H();
  virtual int C();
  // c x channel step.
  virtual size_t Total();
  virtual bool Empty();
  // The same elements as a 1-D tensor of w (shared when the channels are
  // contiguous, copied otherwise); empty when w is not the element count.
  virtual void Reshape(int w);

  ncnn::Mat& mat() { return mat_; }
  const ncnn::Mat& mat() const { return mat_; }

 private:
  friend class InferenceImpl;
  InferenceTensor();
  explicit InferenceTensor(const ncnn::Mat& mat);

  ncnn::Mat mat_;
};

// One extraction pass over a loaded network; keeps the pass's blobs.
class InferenceSession : public PooledNcnnObject {
 public:
  virtual ~InferenceSession();

  // Runs the layers the blob needs and shares the result, converted to
  // unpacked 32-bit floats, into `out`. -1 for a null `out` (nothing
  // touched); otherwise the runtime's result (non-zero for an unknown blob).
  virtual int Extract(const char* blob_name, InferenceTensor* out);
  virtual int Extract(int blob_index, InferenceTensor* out);
  // Feeds `in` (shared, never changed). -1 for a null `in`; otherwise the
  // runtime's result.
  virtual int Input(const char* blob_name, const InferenceTensor* in);
  virtual int Input(int blob_index, const InferenceTensor* in);
  // Unused slots; each returns -1.
  virtual int Reserved0();
  virtual int Reserved1();
  virtual int Reserved2();
  virtual int Reserved3();

 private:
  friend class InferenceImpl;
  explicit InferenceSession(const ncnn::Net& net);

  ncnn::Extractor extractor_;
};

// One network with the five custom layers registered and the options copied
// in (local pool allocators off, so blob memory goes through the hooks).
class InferenceImpl : public PooledNcnnObject {
 public:
  static std::unique_ptr<InferenceImpl> Create();
  static std::unique_ptr<InferenceImpl> Create(const InferenceOptions& options);

  virtual ~InferenceImpl();

  virtual InferenceTensor* CreateTensor();
  virtual InferenceTensor* CreateTensor(int w, int h);
  // Each channel starts on a 16-byte boundary.
  virtual InferenceTensor* CreateTensor(int w, int h, int c);
  // Opens both files (null paths taken as empty) and loads the enciphered
  // parameter and weight files. 0, or -1 with the network left empty; the
  // causes are logged under "ncnn-inference".
  virtual int LoadModel(const char* param_path, const char* model_path);
  virtual InferenceSession* CreateSession();
  // Unused slot; returns 0.
  virtual int Reserved0();
  // Unused slot; returns 0.
  virtual int Reserved1();
  virtual std::unique_ptr<InferenceSession> MakeSession();
  virtual size_t OutputCount();
  // Unused slot; returns 0.
  virtual int Reserved2();
  // A layer type for later loads (no destroyer, no user data); the
  // runtime's result.
  virtual int RegisterCustomLayer(const char* type, ncnn::layer_creator_func creator);
  virtual std::vector<int> InputIndexes();
  virtual std::vector<int> OutputIndexes();

  const InferenceOptions& options() const { return options_; }

 private:
  explicit InferenceImpl(const InferenceOptions& options);

  ncnn::Net net_;
  InferenceOptions options_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_NCNN_INFERENCE_INFERENCE_IMPL_H_
