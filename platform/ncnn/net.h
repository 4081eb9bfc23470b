// A network (graph, weights, options) and its extractors (one forward pass
// each).
//
// Load a network from one thread, then make extractors from any thread:
// a loaded network is only read. An Extractor belongs to one thread and must
// be destroyed before its network (it gives its state back to it); tensors
// it hands out stay valid after it is destroyed (they share their data),
// as long as the allocator that made them lives: with the network's own
// pools (Option::use_local_pool_allocator) that is the network's life.
//
// Errors are logged through the log hook at level 2 with ncnn's texts.
#ifndef PLATFORM_NCNN_NET_H_
#define PLATFORM_NCNN_NET_H_

#include <stddef.h>
#include <stdio.h>

#include <vector>

#include "platform/ncnn/blob.h"
#include "platform/ncnn/datareader.h"
#include "platform/ncnn/hook_allocator.h"
#include "platform/ncnn/layer.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/option.h"

namespace ncnn {

class Extractor;
class Net;
class NetPrivate;
class ExtractorPrivate;

// A seam in the text graph loader for graph files that spell layer lines
// their own way. The loader calls translate_type() on each scanned type name
// and read_params() for the parameter list behind the blob names. One object
// serves one load at a time and may keep state across its layers.
class ParamLineReader {
 public:
  virtual ~ParamLineReader();
  // Called when a load starts.
  virtual void begin();
  // `type` holds at most 255 characters and a NUL; it may be rewritten in
  // place within that limit. The default keeps it.
  virtual void translate_type(char* type);
  // 0 on success; the default is ParamDict::load_param.
  virtual int read_params(const DataReader& dr, ParamDict& pd);
};

// How Net's file and path entries turn a whole file into a graph or weights.
// `bytes` holds the file and a NUL byte at bytes[size]. The default parses
// plain ncnn files: the text graph, and a weight file copied into the
// network's weight image. A codec with load_model_file gets the open weight
// file instead (read from its start, still the caller's), so that it can
// stream it rather than hold it whole beside the weights.
struct ModelFileCodec {
  int (*load_param)(Net& net, const unsigned char* bytes, size_t size);
  int (*load_model)(Net& net, const unsigned char* bytes, size_t size);
  int (*load_model_file)(Net& net, FILE* fp);  // may be null
};

// Process-wide; the codec must outlive every load. Null restores the default.
void SetModelFileCodec(const ModelFileCodec* codec);
const ModelFileCodec* GetModelFileCodec();

class Net {
 public:
  Net();
  virtual ~Net();

  // Set before loading; each extractor copies it.
  Option opt;

  // Registers a layer type for the next loads. A built-in type name makes an
  // overriding registration, which wins over the built-in layer; registering
  // a name again replaces the earlier registration. Layers are destroyed
  // with `destroyer`, or deleted when it is null. 0 on success.
  int register_custom_layer(const char* type, layer_creator_func creator,
                            layer_destroyer_func destroyer = 0, void* userdata = 0);

  // The text graph. 0 on success, -1 on a malformed file (the network is
  // then cleared). A layer whose parameters fail to load is left out and the
  // load goes on; a later load_model then fails.
  int load_param(const DataReader& dr);
  int load_param(const DataReader& dr, ParamLineReader& reader);
  // A NUL-terminated text graph.
  int load_param_mem(const char* mem);

  // The weights of every layer, in layer order. 0 on success. Weights may
  // point into the reader's memory, which must then outlive the network.
  int load_model(const DataReader& dr);

  // Whole files, handed to the model-file codec (SetModelFileCodec).
  // load_param: 0 or -1. load_model: 0, or non-zero; 1 when the file cannot
  // be buffered, -1 when a path cannot be opened.
  int load_param(FILE* fp);
  int load_param(const char* protopath);
  int load_model(FILE* fp);
  int load_model(const char* modelpath);

  // The network's own weight image (64-byte aligned), replacing any earlier
  // one, for a loader to write a model into. Null when the block cannot be
  // had.
  unsigned char* create_weight_image(size_t size);
  // Loads the weights from bytes [offset, offset + size) of the image, each
  // into its own tensor (layers that repack theirs at load keep only the
  // packed copy), and drops the image.
  int load_model_image(size_t offset, size_t size);

  // Drops layers, blobs and the weight image; custom registrations stay.
  void clear();

  Extractor create_extractor() const;

  // Tops of the Input layers, in layer order; produced blobs that no layer
  // consumes, in blob order.
  const std::vector<int>& input_indexes() const;
  const std::vector<int>& output_indexes() const;
  const std::vector<const char*>& input_names() const;
  const std::vector<const char*>& output_names() const;

  const HookVector<Blob>& blobs() const;
  const HookVector<Layer*>& layers() const;

  // -1 when there is none (logged).
  int find_blob_index_by_name(const char* name) const;
  int find_layer_index_by_name(const char* name) const;

 private:
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  friend class Extractor;
  NetPrivate* const d;
};

class Extractor {
 public:
  virtual ~Extractor();
  Extractor(const Extractor& rhs);
  Extractor& operator=(const Extractor& rhs);

  // Drops every blob of this pass.
  void clear();

  // In light mode an intermediate blob is released once its last consumer
  // has run, and computed again if it is asked for later.
  void set_light_mode(bool enable);
  void set_num_threads(int num_threads);
  void set_blob_allocator(Allocator* allocator);
  void set_workspace_allocator(Allocator* allocator);

  // Feeds a blob (shared, never changed); a fed blob is never computed, so
  // feeding an intermediate blob runs only the layers after it. 0 on
  // success, -1 for an unknown blob.
  int input(const char* blob_name, const Mat& in);
  int input(int blob_index, const Mat& in);

  // Runs the layers the blob needs (each at most once per pass, unless light
  // mode released its result) and shares the result. Type 0 gives unpacked
  // 32-bit floats. 0 on success; -100 when memory runs out.
  int extract(const char* blob_name, Mat& feat, int type = 0);
  int extract(int blob_index, Mat& feat, int type = 0);

 protected:
  friend Extractor Net::create_extractor() const;
  Extractor(const Net* net, size_t blob_count);

 private:
  ExtractorPrivate* d;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_NET_H_
