// One forward pass over a loaded network: demand-driven, each layer run once
// its bottoms exist, with an explicit stack instead of recursion so deep
// graphs do not depend on the calling thread's stack size.
#include <mutex>
#include <new>
#include <utility>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/net.h"
#include "platform/ncnn/net_private.h"
#include "platform/ncnn/parallel.h"

namespace ncnn {

namespace {

// True only when the tensor has a reference count and this Mat holds its only reference; a Mat
// with a null refcount never counts, so it is cloned rather than changed.
bool SoleOwner(const Mat& m) {
  return m.refcount && __atomic_load_n(m.refcount, __ATOMIC_ACQUIRE) == 1;
}

}  // namespace

// Reuses a spare pass under spare_lock, else builds one in a hook block. It copies the net's
// options and, when local pool allocators are on, fills only the allocators the options left null.
// Returns null when any allocation fails, the blob vectors included.
ExtractorPrivate* NetPrivate::TakeExtractor(const Net* net, size_t blob_count) {
  ExtractorPrivate* pass = nullptr;
  {
    std::lock_guard<std::mutex> guard(spare_lock);
    if (!spare_extractors.empty()) {
      pass = spare_extractors.back();
      spare_extractors.pop_back();
    }
  }
  if (!pass) pass = NewInHookBlock<ExtractorPrivate>();
  if (!pass) return nullptr;
  pass->owner = this;
  pass->net = net;
  // Each pass has its own copy of the options, so the Extractor setters change this pass only, not
  // the Net.
  pass->opt = net->opt;
  if (pass->opt.use_local_pool_allocator) {
    if (!pass->opt.blob_allocator) pass->opt.blob_allocator = local_blob_allocator;
    if (!pass->opt.workspace_allocator) pass->opt.workspace_allocator = local_workspace_allocator;
  }
  try {
    // A reused pass comes back with every Mat released, so growing or shrinking leaves all blobs
    // empty; fed is reset to all zero.
    pass->blob_mats.resize(blob_count);
    pass->fed.assign(blob_count, 0);
  } catch (const std::bad_alloc&) {
    DeleteInHookBlock(pass);
    return nullptr;
  }
  return pass;
}

void NetPrivate::KeepExtractor(ExtractorPrivate* pass) {
  // Tensors are released before pooling so a spare pass pins no memory; the lock is held only for
  // the push.
  for (Mat& m : pass->blob_mats) m.release();
  try {
    std::lock_guard<std::mutex> guard(spare_lock);
    spare_extractors.push_back(pass);
    return;
  } catch (const std::bad_alloc&) {
  }
  // When the push throws, the pass is deleted instead of kept.
  DeleteInHookBlock(pass);
}

Extractor::Extractor(const Net* net, size_t blob_count)
    : d(net->d ? net->d->TakeExtractor(net, blob_count) : nullptr) {
  // A Net without private state, or a failed take, leaves d null; every method then returns -100
  // or does nothing.
  if (!d) NCNN_LOGE("Alloc Mem failed!");
}

Extractor::~Extractor() {
  // The pass goes back to the owning NetPrivate's pool, so the Net must outlive its extractors.
  if (d) d->owner->KeepExtractor(d);
}

Extractor::Extractor(const Extractor& rhs) : d(nullptr) { *this = rhs; }

Extractor& Extractor::operator=(const Extractor& rhs) {
  if (this == &rhs) return *this;
  if (d) d->owner->KeepExtractor(d);
  // The old pass is given back first, then a new one is taken from rhs's owner; if rhs has none or
  // the take fails, this ends with d null.
  d = rhs.d ? rhs.d->owner->TakeExtractor(rhs.d->net, rhs.d->blob_mats.size()) : nullptr;
  if (!d) return *this;
  d->opt = rhs.d->opt;
  for (size_t i = 0; i < rhs.d->blob_mats.size(); i++) {
    d->blob_mats[i] = rhs.d->blob_mats[i];
    d->fed[i] = rhs.d->fed[i];
  }
  return *this;
}

void Extractor::clear() {
  if (!d) return;
  for (size_t i = 0; i < d->blob_mats.size(); i++) {
    // Resetting fed as well lets light mode release these blobs again in later passes.
    d->blob_mats[i].release();
    d->fed[i] = 0;
  }
}

void Extractor::set_light_mode(bool enable) {
  if (d) d->opt.lightmode = enable;
}

void Extractor::set_num_threads(int num_threads) {
  if (d) d->opt.num_threads = num_threads;
}

void Extractor::set_blob_allocator(Allocator* allocator) {
  if (d) d->opt.blob_allocator = allocator;
}

void Extractor::set_workspace_allocator(Allocator* allocator) {
  if (d) d->opt.workspace_allocator = allocator;
}

int Extractor::input(const char* blob_name, const Mat& in) {
  if (!d) return -100;
  const int index = d->net->find_blob_index_by_name(blob_name);
  if (index == -1) {
    // For an unknown name, the network's input names are logged as example calls.
    NCNN_LOGE("Try");
    const std::vector<const char*>& names = d->net->input_names();
    for (size_t i = 0; i < names.size(); i++) NCNN_LOGE("    ex.input(\"%s\", in%d);", names[i], (int)i);
    return -1;
  }
  return input(index, in);
}

int Extractor::input(int blob_index, const Mat& in) {
  if (!d) return -100;
  if (blob_index < 0 || (size_t)blob_index >= d->blob_mats.size()) {
    NCNN_LOGE("input blob index %d out of range", blob_index);
    return -1;
  }
  // Marking the blob fed keeps light mode from releasing it or moving it away.
  d->blob_mats[blob_index] = in;
  d->fed[blob_index] = 1;
  return 0;
}

int Extractor::extract(const char* blob_name, Mat& feat, int type) {
  if (!d) return -100;
  const int index = d->net->find_blob_index_by_name(blob_name);
  if (index == -1) {
    NCNN_LOGE("Try");
    const std::vector<const char*>& names = d->net->output_names();
    for (size_t i = 0; i < names.size(); i++) NCNN_LOGE("    ex.extract(\"%s\", out%d);", names[i], (int)i);
    return -1;
  }
  return extract(index, feat, type);
}

namespace {

// Runs layer `index` of `net` over the blobs of one pass.
class LayerRunner {
 public:
  LayerRunner(const NetPrivate& net, ExtractorPrivate& pass) : net_(net), pass_(pass) {}

  int Run(int index, const Layer* layer) {
    // Each top must then have non-zero dims, since dims == 0 is how the pass marks a blob as not
    // computed.
    const int ret = layer->one_blob_only ? RunOneBlob(index, layer) : RunBlobList(index, layer);
    if (ret != 0) return ret;
    for (int top : layer->tops) {
      if (pass_.blob_mats[top].dims == 0) {
        NCNN_LOGE("layer %d %s gave no output blob %d", index, layer->name.c_str(), top);
        return -1;
      }
    }
    return 0;
  }

 private:
  // A bottom the pass may give away: in light mode, read by this layer last,
  // not fed, and not shared with anyone.
  bool Releasable(int index, int blob) const {
    // consumer holds the last reader, so only the layer at that index may give the blob away.
    return pass_.opt.lightmode && !pass_.fed[blob] && net_.blobs[blob].consumer == index;
  }

  // Drops the pass's hold on the bottoms this layer read last. A bottom an
  // in-place layer copied because it was shared (a Split's top) goes too:
  // kept, it would pin the shared tensor to the end of the pass.
  void ReleaseLastReads(int index, const Layer* layer) {
    for (int blob : layer->bottoms) {
      if (Releasable(index, blob)) pass_.blob_mats[blob].release();
    }
  }

  // The bottom as a tensor an in-place layer may change.
  int TakeWritable(int index, int blob, bool first_use, Mat* out) {
    Mat& bottom = pass_.blob_mats[blob];
    // The tensor is moved only on its first appearance among the bottoms, when light mode may
    // release it and nothing else holds it. Otherwise it is cloned so fed inputs and shared
    // tensors stay intact.
    if (first_use && Releasable(index, blob) && SoleOwner(bottom)) {
      *out = std::move(bottom);
      return 0;
    }
    *out = bottom.clone(pass_.opt.blob_allocator);
    // An empty clone of a non-empty source is an allocation failure (-100); an empty source clones
    // to empty and passes.
    return out->empty() && !bottom.empty() ? -100 : 0;
  }

  int RunOneBlob(int index, const Layer* layer) {
    // Reaching an Input layer without bottoms means its top was never fed.
    if (layer->bottoms.empty() && layer->type == "Input") {
      NCNN_LOGE("input blob %s was not fed", layer->tops.empty() ? "" : net_.blobs[layer->tops[0]].name.c_str());
      return -1;
    }
    if (layer->bottoms.size() != 1 || layer->tops.size() != 1) {
      NCNN_LOGE("layer %d %s needs one bottom and one top", index, layer->name.c_str());
      return -1;
    }
    const int bottom = layer->bottoms[0];
    const int top = layer->tops[0];
    Mat result;
    if (layer->support_inplace) {
      int ret = TakeWritable(index, bottom, true, &result);
      if (ret == 0) ret = layer->forward_inplace(result, pass_.opt);
      if (ret != 0) return ret;
    } else {
      const int ret = layer->forward(pass_.blob_mats[bottom], result, pass_.opt);
      if (ret != 0) return ret;
    }
    // Bottoms are released only after forward has finished reading them, and only on success.
    ReleaseLastReads(index, layer);
    pass_.blob_mats[top] = std::move(result);
    return 0;
  }

  int RunBlobList(int index, const Layer* layer) {
    std::vector<Mat>& bottoms = pass_.bottom_scratch;
    std::vector<Mat>& tops = pass_.top_scratch;
    const size_t bottom_count = layer->bottoms.size();
    const size_t top_count = layer->tops.size();
    bottoms.resize(bottom_count);
    int ret = 0;
    if (layer->support_inplace) {
      if (top_count != bottom_count) {
        NCNN_LOGE("layer %d %s works in place but has %d bottoms and %d tops", index, layer->name.c_str(),
                  (int)bottom_count, (int)top_count);
        ret = -1;
      }
      for (size_t i = 0; ret == 0 && i < bottom_count; i++) {
        bool first_use = true;
        // first_use turns false when the same blob sits at an earlier position, so only the first
        // slot may take it by move.
        for (size_t j = 0; j < i; j++) first_use = first_use && layer->bottoms[j] != layer->bottoms[i];
        ret = TakeWritable(index, layer->bottoms[i], first_use, &bottoms[i]);
      }
      if (ret == 0) ret = layer->forward_inplace(bottoms, pass_.opt);
      if (ret == 0) {
        ReleaseLastReads(index, layer);
        for (size_t i = 0; i < top_count; i++) pass_.blob_mats[layer->tops[i]] = std::move(bottoms[i]);
      }
    } else {
      for (size_t i = 0; i < bottom_count; i++) bottoms[i] = pass_.blob_mats[layer->bottoms[i]];
      tops.clear();
      tops.resize(top_count);
      ret = layer->forward(bottoms, tops, pass_.opt);
      // A layer that shrank its top list gets an error here instead of an out-of-range read below.
      if (ret == 0 && tops.size() < top_count) {
        NCNN_LOGE("layer %d %s gave %d of %d outputs", index, layer->name.c_str(), (int)tops.size(),
                  (int)top_count);
        ret = -1;
      }
      if (ret == 0) {
        for (size_t i = 0; i < top_count; i++) pass_.blob_mats[layer->tops[i]] = std::move(tops[i]);
        ReleaseLastReads(index, layer);
      }
    }
    // The scratch vectors keep no tensor references between layers, while their capacity stays
    // with the pass for the next layer.
    bottoms.clear();
    tops.clear();
    return ret;
  }

  const NetPrivate& net_;
  ExtractorPrivate& pass_;
};

// Computes `blob` and every missing blob it depends on.
int ComputeBlob(const NetPrivate& net, ExtractorPrivate& pass, int blob) {
  LayerRunner runner(net, pass);
  // pending is a stack of layer indexes. The top layer runs only once all its bottoms exist;
  // otherwise the producer of its first missing bottom is pushed. For blob C from layer 2, needing
  // B from layer 1, which needs a fed A, the stack goes [2], [2,1], 1 runs, [2], 2 runs, empty.
  HookVector<int>& pending = pass.pending_layers;
  pending.clear();
  const int producer = net.blobs[blob].producer;
  if (producer < 0) {
    NCNN_LOGE("blob %d %s has no producer and was not fed", blob, net.blobs[blob].name.c_str());
    return -1;
  }
  pending.push_back(producer);
  while (!pending.empty()) {
    const int index = pending.back();
    const Layer* layer = net.layers[index];
    if (!layer) {
      NCNN_LOGE("layer %d was not loaded", index);
      return -1;
    }
    int missing = -1;
    for (int bottom : layer->bottoms) {
      // dims == 0 marks a blob not yet computed, or released in light mode.
      if (pass.blob_mats[bottom].dims == 0) {
        missing = bottom;
        break;
      }
    }
    if (missing != -1) {
      // Producers come before their consumers, so the stack stays finite.
      const int missing_producer = net.blobs[missing].producer;
      if (missing_producer < 0) {
        NCNN_LOGE("blob %d %s has no producer and was not fed", missing, net.blobs[missing].name.c_str());
        return -1;
      }
      pending.push_back(missing_producer);
      continue;
    }
    // A layer leaves the stack only after it ran; on failure the stack is left as it is and
    // cleared by the next call.
    const int ret = runner.Run(index, layer);
    if (ret != 0) return ret;
    pending.pop_back();
  }
  return 0;
}

}  // namespace

int Extractor::extract(int blob_index, Mat& feat, int /*type*/) {
  if (!d) return -100;
  if (blob_index < 0 || (size_t)blob_index >= d->blob_mats.size()) {
    NCNN_LOGE("extract blob index %d out of range", blob_index);
    return -1;
  }
  try {
    // A blob already present, whether fed or computed earlier in this pass, is returned without
    // running any layer.
    if (d->blob_mats[blob_index].dims == 0) {
      // Workers are prepared for each computing extract with this pass's thread count and block
      // time.
      PrepareParallelWorkers(d->opt.num_threads, d->opt.openmp_blocktime);
      const int ret = ComputeBlob(*d->owner, *d, blob_index);
      if (ret != 0) return ret;
    }
  } catch (const std::bad_alloc&) {
    NCNN_LOGE("Alloc Mem failed!");
    return -100;
  }
  // Every tensor here is already unpacked 32-bit float.
  feat = d->blob_mats[blob_index];
  return 0;
}

}  // namespace ncnn
