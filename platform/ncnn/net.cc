/*
 * Loads a network graph from parameter text and then its weights, and answers lookups on the
 * loaded graph. load_param parses the header and then one line per layer. Each line yields a
 * layer, blob links by name, parameters, optional output-shape hints and a pipeline, and the layer
 * is stored at its line's index. load_model walks the stored layers in the same order, reading
 * each layer's weights from one shared stream and rebuilding its pipeline. File and memory loads
 * go through the current ModelFileCodec, which defaults to a plain reader and can be swapped
 * atomically. A whole file is read into one block before parsing.
 */
#include "platform/ncnn/net.h"

#include <string.h>

#include <atomic>
#include <new>
#include <utility>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer_type.h"
#include "platform/ncnn/modelbin.h"
#include "platform/ncnn/net_private.h"
#include "platform/ncnn/paramdict.h"

namespace ncnn {
namespace {

// Compared with the first integer of the parameter text; any other value refuses the file.
const int kParamMagic = 7767517;
// Names in graph files are at most 255 characters.
const size_t kNameBufferSize = 256;

// Output shape hints (parameter 30) hold dims, w, h and c for each top.
const int kShapeHintId = 30;
// Parameter id from which each layer's featmask is read, defaulting to 0.
const int kFeatMaskId = 31;
const int kShapeHintStride = 4;

int PlainLoadParam(Net& net, const unsigned char* bytes, size_t size) {
  const unsigned char* mem = bytes;
  DataReaderFromMemory dr(mem, size);
  return net.load_param(dr);
}

// A reader that hands out no pointers into its source: every weight is
// copied into its own tensor, so a layer that repacks its weights at load
// frees the loaded copy, and the source can go once the model is loaded.
class CopyingDataReader : public DataReader {
 public:
  // Forwards only scan, read and remaining to the source; anything else a reader offers falls to
  // DataReader's own behaviour.
  explicit CopyingDataReader(const DataReader& source) : source_(source) {}
  int scan(const char* format, void* p) const override { return source_.scan(format, p); }
  size_t read(void* buf, size_t size) const override { return source_.read(buf, size); }
  size_t remaining() const override { return source_.remaining(); }

 private:
  const DataReader& source_;
};

int PlainLoadModel(Net& net, const unsigned char* bytes, size_t size) {
  DataReaderFromMemory dr(bytes, size);
  // The codec's memory loader wraps its bytes in a CopyingDataReader so weights come out as their
  // own tensors.
  return net.load_model(CopyingDataReader(dr));
}

// Its model-file loader is null, so load_model(FILE*) reads the file into memory and uses
// PlainLoadModel.
const ModelFileCodec kPlainModelFileCodec = {&PlainLoadParam, &PlainLoadModel, nullptr};
std::atomic<const ModelFileCodec*> g_model_file_codec{&kPlainModelFileCodec};

// Reads a whole open file into a hook block with a NUL byte behind it.
// 0 on success, -1 when the size cannot be had or the read falls short,
// -100 when the block cannot be had.
int ReadWholeFile(FILE* fp, unsigned char** bytes, size_t* size) {
  // The size comes from seeking to the end, so fp must be seekable. An empty file gives a one-byte
  // block holding only the NUL.
  if (!fp || fseek(fp, 0, SEEK_END) != 0) return -1;
  const long n = ftell(fp);
  if (n < 0 || fseek(fp, 0, SEEK_SET) != 0) return -1;
  unsigned char* buffer = static_cast<unsigned char*>(NcnnHookMalloc((size_t)n + 1));
  if (!buffer) {
    NCNN_LOGE("Alloc Mem failed!");
    return -100;
  }
  if (fread(buffer, 1, (size_t)n, fp) != (size_t)n) {
    NCNN_LOGE("read file failed");
    NcnnHookFree(buffer);
    return -1;
  }
  // The trailing NUL lets text parsers that stop at a terminator run on the block; size excludes
  // it.
  buffer[n] = 0;
  *bytes = buffer;
  *size = (size_t)n;
  return 0;
}

const std::vector<int>& EmptyIndexes() {
  // Allocated once and never freed, so the returned reference stays valid through program exit.
  static const std::vector<int>* empty = new std::vector<int>();
  return *empty;
}

const std::vector<const char*>& EmptyNames() {
  static const std::vector<const char*>* empty = new std::vector<const char*>();
  return *empty;
}

}  // namespace

void SetModelFileCodec(const ModelFileCodec* codec) {
  // A null codec restores the plain one, so loads always have a codec to call.
  g_model_file_codec.store(codec ? codec : &kPlainModelFileCodec, std::memory_order_release);
}

const ModelFileCodec* GetModelFileCodec() { return g_model_file_codec.load(std::memory_order_acquire); }

ParamLineReader::~ParamLineReader() = default;
void ParamLineReader::begin() {}
void ParamLineReader::translate_type(char*) {}
int ParamLineReader::read_params(const DataReader& dr, ParamDict& pd) { return pd.load_param(dr); }

bool NetPrivate::ApplyShapeHints(Layer* layer, const ParamDict& pd) {
  // Hints hold four ints per top: with 2 tops, w must be 8. A count mismatch or an invalid shape
  // returns false before the layer or any blob is changed.
  const Mat hints = pd.get(kShapeHintId, Mat());
  if (hints.empty()) return true;
  const size_t top_count = layer->tops.size();
  if (hints.w != (int)(top_count * kShapeHintStride)) return false;
  const int* p = hints;
  HookVector<Mat> shapes(top_count);
  for (size_t j = 0; j < top_count; j++, p += kShapeHintStride) {
    const int dims = p[0], w = p[1], h = p[2], c = p[3];
    // Only 1 to 3 dimensions are accepted, each used extent at least 1. The unused h and c become
    // 1, and cstep is w*h with no padding.
    if (dims < 1 || dims > 3 || w < 1 || (dims >= 2 && h < 1) || (dims == 3 && c < 1)) return false;
    Mat& m = shapes[j];
    m.dims = dims;
    m.w = w;
    m.h = dims >= 2 ? h : 1;
    m.d = 1;
    m.c = dims == 3 ? c : 1;
    m.elemsize = 4;
    m.elempack = 1;
    m.cstep = (size_t)m.w * m.h;
  }
  layer->top_shapes = shapes;
  layer->bottom_shapes.resize(layer->bottoms.size());
  // Bottom shapes come from the blobs' stored shapes, so a bottom has one only if an earlier
  // layer's hints gave its producer a shape.
  for (size_t j = 0; j < top_count; j++) blobs[layer->tops[j]].shape = shapes[j];
  for (size_t j = 0; j < layer->bottoms.size(); j++) {
    layer->bottom_shapes[j] = blobs[layer->bottoms[j]].shape;
  }
  return true;
}

// Pools are made only for the allocators the options leave unset and only once, so a reload keeps
// the existing ones.
void NetPrivate::MakeLocalPools(const Option& opt) {
  if (!opt.use_local_pool_allocator) return;
  if (!opt.blob_allocator && !local_blob_allocator) {
    local_blob_allocator = NewInHookBlock<PoolAllocator>();
    if (local_blob_allocator) local_blob_allocator->set_size_compare_ratio(0.f);
  }
  if (!opt.workspace_allocator && !local_workspace_allocator) {
    local_workspace_allocator = NewInHookBlock<PoolAllocator>();
    if (local_workspace_allocator) local_workspace_allocator->set_size_compare_ratio(0.f);
  }
}

// A bottom name already known returns its blob; any other name, and every top, appends a new blob.
// That is refused once blob_count blobs exist, so the list never outgrows the header's count.
int NetPrivate::ReadBlobName(const DataReader& dr, bool is_bottom, int layer_index, const char* layer_name,
                             int blob_count) {
  char name[kNameBufferSize];
  if (dr.scan("%255s", name) != 1) {
    NCNN_LOGE(is_bottom ? "parse bottom_name failed" : "parse blob_name failed");
    return -1;
  }
  const int found = is_bottom ? FindBlob(name) : -1;
  if (found != -1) return found;
  if (blobs.size() >= (size_t)blob_count) {
    NCNN_LOGE("blob_count %d is too small for layer %d %s", blob_count, layer_index, layer_name);
    return -1;
  }
  blobs.emplace_back();
  blobs.back().name = name;
  return (int)blobs.size() - 1;
}

int NetPrivate::LoadParam(Net& net, const DataReader& dr, ParamLineReader& reader) {
  const Option& opt = net.opt;
  // Everything from a previous load is dropped first, so a failed parse leaves an empty graph, not
  // a mix of two.
  Clear(opt);
  reader.begin();
  int magic = 0;
  if (dr.scan("%d", &magic) != 1) {
    NCNN_LOGE("parse magic failed");
    return -1;
  }
  if (magic != kParamMagic) {
    NCNN_LOGE("param is too old, please regenerate");
    return -1;
  }
  int layer_count = 0;
  int blob_count = 0;
  if (dr.scan("%d", &layer_count) != 1) {
    NCNN_LOGE("parse layer_count failed");
    return -1;
  }
  if (dr.scan("%d", &blob_count) != 1) {
    NCNN_LOGE("parse blob_count failed");
    return -1;
  }
  if (layer_count <= 0 || blob_count <= 0) {
    NCNN_LOGE("invalid layer_count or blob_count");
    return -1;
  }
  // Nothing is sized from the counts alone: a count larger than the text
  // holds ends in a parse failure, not in a huge allocation.
  const size_t kReserveLimit = 4096;
  layers.reserve((size_t)layer_count < kReserveLimit ? (size_t)layer_count : kReserveLimit);
  // owners is reserved to the same capacity as layers, since both get one entry per line.
  owners.reserve(layers.capacity());
  blobs.reserve((size_t)blob_count < kReserveLimit ? (size_t)blob_count : kReserveLimit);

  char type[kNameBufferSize];
  char name[kNameBufferSize];
  for (int i = 0; i < layer_count; i++) {
    if (dr.scan("%255s", type) != 1) {
      NCNN_LOGE("parse layer_type failed");
      Clear(opt);
      return -1;
    }
    reader.translate_type(type);
    // translate_type may rewrite the buffer, so it is terminated again before use as the type
    // name.
    type[kNameBufferSize - 1] = '\0';
    if (dr.scan("%255s", name) != 1) {
      NCNN_LOGE("parse layer_name failed");
      Clear(opt);
      return -1;
    }
    int bottom_count = 0;
    int top_count = 0;
    if (dr.scan("%d", &bottom_count) != 1) {
      NCNN_LOGE("parse bottom_count failed");
      Clear(opt);
      return -1;
    }
    if (dr.scan("%d", &top_count) != 1) {
      NCNN_LOGE("parse top_count failed");
      Clear(opt);
      return -1;
    }
    // Counts are checked against what the file can still hold before
    // anything is sized from them: each name takes at least two characters
    // of the text, and each top makes a blob of the header's count.
    const size_t name_room = dr.remaining() / 2;
    if (bottom_count < 0 || top_count < 0 || (size_t)bottom_count + (size_t)top_count > name_room) {
      NCNN_LOGE("invalid bottom_count %d or top_count %d of layer %d %s", bottom_count, top_count, i, name);
      Clear(opt);
      return -1;
    }
    // blobs.size() never exceeds blob_count, so the subtraction cannot wrap.
    if ((size_t)top_count > (size_t)blob_count - blobs.size()) {
      NCNN_LOGE("blob_count %d is too small for layer %d %s", blob_count, i, name);
      Clear(opt);
      return -1;
    }

    LayerOwner owner;
    bool refused = false;
    Layer* layer = CreateLayer(type, &owner, &refused);
    if (!layer) {
      if (refused) {
        NCNN_LOGE("create layer %s failed", type);
      } else {
        NCNN_LOGE("layer %s not exists or registered", type);
      }
      Clear(opt);
      return -1;
    }
    // Until it is stored, the layer is destroyed with its owner when the line
    // fails or anything throws.
    struct PendingLayer {
      Layer* layer;
      LayerOwner owner;
      const Option& opt;
      ~PendingLayer() { NetPrivate::DestroyLayer(layer, owner, opt); }
    } pending{layer, owner, opt};
    // Placeholders keep layers[i] and owners[i] at line i even when the line fails and the slot
    // stays null.
    layers.push_back(nullptr);
    owners.push_back(LayerOwner{nullptr, nullptr});

    layer->type = type;
    layer->name = name;
    // A bottom name seen before reuses its blob, an unknown one makes a new
    // blob; a top always makes a new blob. The lists grow with the names
    // read, so a reader that cannot tell its size is no way to a large block.
    for (long long j = 0; j < (long long)bottom_count + top_count; j++) {
      const bool is_bottom = j < bottom_count;
      const int blob_index = ReadBlobName(dr, is_bottom, i, layer->name.c_str(), blob_count);
      if (blob_index < 0) {
        Clear(opt);
        return -1;
      }
      if (is_bottom) {
        blobs[blob_index].consumer = i;
        layer->bottoms.push_back(blob_index);
      } else {
        blobs[blob_index].producer = i;
        layer->tops.push_back(blob_index);
      }
    }

    ParamDict pd;
    if (reader.read_params(dr, pd) != 0) {
      NCNN_LOGE("ParamDict load_param %d %s failed", i, layer->name.c_str());
      // A failing line leaves its slot null, and the guard destroys the layer. Parsing goes on
      // with the next line, and load_model later stops at the null slot.
      continue;
    }
    // Invalid hints are only logged; the layer is still configured and stored, without shapes.
    if (!ApplyShapeHints(layer, pd)) {
      NCNN_LOGE("layer %d %s has invalid output shape hints", i, layer->name.c_str());
    }
    layer->featmask = pd.get(kFeatMaskId, 0);
    if (layer->load_param(pd) != 0) {
      NCNN_LOGE("layer load_param %d %s failed", i, layer->name.c_str());
      continue;
    }
    if (layer->create_pipeline(opt) != 0) {
      NCNN_LOGE("layer create_pipeline %d %s failed", i, layer->name.c_str());
      continue;
    }
    layers[i] = layer;
    owners[i] = owner;
    // The guard now holds null, since ownership has passed to layers[i] and owners[i].
    pending.layer = nullptr;
  }

  // Run once all lines are read, so inputs and outputs are found from the complete producer and
  // consumer links.
  UpdateInputOutputIndexes();
  MakeLocalPools(opt);
  if (opt.use_vulkan_compute) NCNN_LOGI("vulkan compute is not available here, running on the cpu");
  return 0;
}

int NetPrivate::LoadModel(const DataReader& dr, const Option& opt) {
  // load_param must have succeeded first; an empty graph cannot take weights.
  if (layers.empty()) {
    NCNN_LOGE("network graph not ready");
    return -1;
  }
  ModelBinFromDataReader mb(dr);
  for (size_t i = 0; i < layers.size(); i++) {
    Layer* layer = layers[i];
    if (!layer) {
      NCNN_LOGE("load_model error at layer %d, parameter file has inconsistent content.", (int)i);
      return -1;
    }
    // The pipeline built at parse time is dropped before weights arrive and rebuilt after, so it
    // is made from the loaded weights. Layers read in order from the one stream, so a layer that
    // reads the wrong amount shifts every later one.
    layer->destroy_pipeline(opt);
    if (layer->load_model(mb) != 0) {
      NCNN_LOGE("layer load_model %d %s failed", (int)i, layer->name.c_str());
      return -1;
    }
    if (layer->create_pipeline(opt) != 0) {
      NCNN_LOGE("layer create_pipeline %d %s failed", (int)i, layer->name.c_str());
      return -1;
    }
  }
  return 0;
}

Net::Net() : d(NewInHookBlock<NetPrivate>()) {
  if (!d) NCNN_LOGE("Alloc Mem failed!");
}

Net::~Net() {
  if (!d) return;
  d->Clear(opt);
  DeleteInHookBlock(d);
}

int Net::register_custom_layer(const char* type, layer_creator_func creator, layer_destroyer_func destroyer,
                               void* userdata) {
  if (!d || !type || !creator) return -1;
  // A type the built-in table knows goes on the overriding list, any other on the custom list. A
  // name already registered has its functions replaced rather than added twice.
  HookVector<LayerRegistration>& list = layer_to_index(type) >= 0 ? d->overriding_layers : d->custom_layers;
  try {
    for (LayerRegistration& r : list) {
      if (r.name != type) continue;
      r.creator = creator;
      r.destroyer = destroyer;
      r.userdata = userdata;
      return 0;
    }
    list.push_back(LayerRegistration{HookString(type), creator, destroyer, userdata});
  } catch (const std::bad_alloc&) {
    NCNN_LOGE("Alloc Mem failed!");
    return -100;
  }
  return 0;
}

int Net::load_param(const DataReader& dr) {
  ParamLineReader plain;
  return load_param(dr, plain);
}

int Net::load_param(const DataReader& dr, ParamLineReader& reader) {
  if (!d) return -1;
  try {
    return d->LoadParam(*this, dr, reader);
  } catch (const std::bad_alloc&) {
    NCNN_LOGE("Alloc Mem failed!");
    d->Clear(opt);
    return -1;
  }
}

int Net::load_param_mem(const char* mem) {
  if (!mem) return -1;
  // Bounded, so that counts can be checked against the text's length.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(mem);
  // strlen bounds the reader, which the count checks in LoadParam need.
  DataReaderFromMemory dr(p, strlen(mem));
  return load_param(dr);
}

int Net::load_model(const DataReader& dr) {
  if (!d) return -1;
  try {
    return d->LoadModel(dr, opt);
  } catch (const std::bad_alloc&) {
    NCNN_LOGE("Alloc Mem failed!");
    return -100;
  }
}

namespace {

// Hands a whole open file to one of the codec's loaders; `unbuffered` when
// the file cannot be read into memory.
int LoadWholeFile(Net& net, FILE* fp, int (*loader)(Net&, const unsigned char*, size_t), int unbuffered) {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  // Returns the caller's code when the file cannot be read whole: -1 from load_param, 1 from
  // load_model.
  if (ReadWholeFile(fp, &bytes, &size) != 0) return unbuffered;
  const int ret = loader(net, bytes, size);
  NcnnHookFree(bytes);
  return ret;
}

// Opens `path` and runs `load` on it; -1 when it cannot be opened.
template <typename Load>
int LoadPath(const char* path, Load load) {
  FILE* fp = path ? fopen(path, "rbe") : nullptr;
  if (!fp) {
    NCNN_LOGE("fopen %s failed", path ? path : "");
    return -1;
  }
  const int ret = load(fp);
  fclose(fp);
  return ret;
}

}  // namespace

int Net::load_param(FILE* fp) {
  // Any nonzero result from the codec is reported as -1.
  return LoadWholeFile(*this, fp, GetModelFileCodec()->load_param, -1) == 0 ? 0 : -1;
}

int Net::load_param(const char* protopath) {
  return LoadPath(protopath, [this](FILE* fp) { return load_param(fp); });
}

int Net::load_model(FILE* fp) {
  const ModelFileCodec* codec = GetModelFileCodec();
  // A codec with its own file loader gets the open file directly; otherwise the whole file goes
  // through load_model.
  if (codec->load_model_file && fp) return codec->load_model_file(*this, fp);
  return LoadWholeFile(*this, fp, codec->load_model, 1);
}

int Net::load_model(const char* modelpath) {
  return LoadPath(modelpath, [this](FILE* fp) { return load_model(fp); });
}

unsigned char* Net::create_weight_image(size_t size) {
  if (!d) return nullptr;
  // Any earlier image is freed first. A failed allocation leaves size 0, so load_model_image then
  // refuses every range.
  fastFree(d->weight_image);
  d->weight_image = static_cast<unsigned char*>(fastMalloc(size));
  d->weight_image_size = d->weight_image ? size : 0;
  return d->weight_image;
}

int Net::load_model_image(size_t offset, size_t size) {
  // Checked without adding offset and size: an image of 100 bytes with offset 90 leaves 10, so
  // size 20 is refused.
  if (!d || offset > d->weight_image_size || size > d->weight_image_size - offset) {
    NCNN_LOGE("weight image range out of bounds");
    return -1;
  }
  const unsigned char* mem = d->weight_image + offset;
  DataReaderFromMemory dr(mem, size);
  const int ret = load_model(CopyingDataReader(dr));
  // Weights were copied out by CopyingDataReader, so the image is freed after the load whatever
  // its result.
  fastFree(d->weight_image);
  d->weight_image = nullptr;
  d->weight_image_size = 0;
  return ret;
}

void Net::clear() {
  if (d) d->Clear(opt);
}

// The extractor gets one slot per blob; with no private data it gets none.
Extractor Net::create_extractor() const { return Extractor(this, d ? d->blobs.size() : 0); }

const std::vector<int>& Net::input_indexes() const { return d ? d->input_indexes : EmptyIndexes(); }
const std::vector<int>& Net::output_indexes() const { return d ? d->output_indexes : EmptyIndexes(); }
const std::vector<const char*>& Net::input_names() const { return d ? d->input_names : EmptyNames(); }
const std::vector<const char*>& Net::output_names() const { return d ? d->output_names : EmptyNames(); }

const HookVector<Blob>& Net::blobs() const {
  // Never freed, so the reference stays valid when d is null.
  static const HookVector<Blob>* empty = new HookVector<Blob>();
  return d ? d->blobs : *empty;
}

const HookVector<Layer*>& Net::layers() const {
  static const HookVector<Layer*>* empty = new HookVector<Layer*>();
  return d ? d->layers : *empty;
}

int Net::find_blob_index_by_name(const char* name) const {
  const int index = d && name ? d->FindBlob(name) : -1;
  // Any miss is logged, including a null name or missing private data.
  if (index == -1) NCNN_LOGE("find_blob_index_by_name %s failed", name ? name : "");
  return index;
}

int Net::find_layer_index_by_name(const char* name) const {
  if (d && name) {
    for (size_t i = 0; i < d->layers.size(); i++) {
      // Null slots left by failed lines are skipped.
      if (d->layers[i] && d->layers[i]->name == name) return (int)i;
    }
  }
  NCNN_LOGE("find_layer_index_by_name %s failed", name ? name : "");
  return -1;
}

}  // namespace ncnn
