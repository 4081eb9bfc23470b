/*
 * Implements the SDK's ncnn wrapper. InferenceImpl owns an ncnn::Net with the torch custom layers
 * registered and its options copied in. It hands out tensors that wrap ncnn::Mat and sessions that
 * wrap an extractor made from the net. All three classes allocate through PooledNcnnObject's
 * pooled operators, and the static factories install the runtime hooks before their first
 * allocation.
 */
#include "sdk/common/ncnn_inference/inference_impl.h"

#include <stdio.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/ncnn_inference/pooled_ncnn_hooks.h"
#include "sdk/common/ncnn_inference/torch_custom_layers.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {
namespace {

// Every message here carries this tag; the tests look for "[ncnn-inference]" in the line.
constexpr LogTag kInferenceLogTag = {"ncnn-inference", true};

// Float tensors: 4-byte elements from the runtime's aligned allocation.
ncnn::Mat FloatMat(int w, int h) {
  // No allocator is given, so the Mat takes the runtime's default aligned allocation, with 4-byte
  // float elements.
  return ncnn::Mat(w, h, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
}

ncnn::Mat FloatMat(int w, int h, int c) {
  // For 3-D mats ncnn rounds each channel's step up to 16 bytes: 18 floats (72 bytes) step to 20
  // floats (80 bytes).
  return ncnn::Mat(w, h, c, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
}

// Objects sit 8 bytes into their pooled block.
static_assert(alignof(InferenceImpl) <= 8 && alignof(InferenceTensor) <= 8 &&
              alignof(InferenceSession) <= 8);

}  // namespace

// operator new is noexcept, so a null block from the pool makes the new-expression yield null
// without running the constructor. That is how the factories give null when memory runs out.
void* PooledNcnnObject::operator new(size_t size) noexcept {
  // The hooks go in before the first object: every block the runtime frees
  // from then on came from the pool.
  InitNcnnHooks();
  return PooledNcnnMalloc(size);
}

// The classes have virtual destructors, so deleting through any of their pointer types returns the
// block to the pool.
void PooledNcnnObject::operator delete(void* block) noexcept {
  PooledNcnnFree(block);
}

// ---------------------------------------------------------------- tensor

InferenceTensor::InferenceTensor() = default;

InferenceTensor::InferenceTensor(const ncnn::Mat& mat) : mat_(mat) {}

InferenceTensor::~InferenceTensor() = default;

std::unique_ptr<InferenceTensor> InferenceTensor::Create() {
  InitNcnnHooks();
  // Null on exhaustion, since the noexcept operator new passes the pool's null through.
  return std::unique_ptr<InferenceTensor>(new InferenceTensor());
}

std::unique_ptr<InferenceTensor> InferenceTensor::Create(int w, int h) {
  InitNcnnHooks();
  return std::unique_ptr<InferenceTensor>(new InferenceTensor(FloatMat(w, h)));
}

void InferenceTensor::Fill(float value) {
  mat_.fill(value);
}

void* InferenceTensor::Data() {
  return mat_.data;
}

void* InferenceTensor::Channel(int q) {
  // cstep counts elements, so the byte offset multiplies by elemsize: for an 18 x 1 x 48 tensor,
  // channel 1 starts 20 x 4 = 80 bytes in.
  return static_cast<unsigned char*>(mat_.data) + mat_.cstep * q * mat_.elemsize;
}

void* InferenceTensor::Row(int y) {
  // The offset is measured within the first channel: for 5 x 3 x 2, row 1 starts 5 x 4 = 20 bytes
  // in.
  return static_cast<unsigned char*>(mat_.data) + static_cast<size_t>(mat_.w) * y * mat_.elemsize;
}

int InferenceTensor::W() {
  return mat_.w;
}

int InferenceTensor::H() {
  return mat_.h;
}

int InferenceTensor::C() {
  return mat_.c;
}

size_t InferenceTensor::Total() {
  // ncnn's total is cstep x c, so the padding is counted: 20 x 48 = 960 for an 18 x 1 x 48 tensor.
  return mat_.total();
}

bool InferenceTensor::Empty() {
  return mat_.empty();
}

void InferenceTensor::Reshape(int w) {
  // With a null allocator, ncnn reshape copies out the real elements when channels are padded. For
  // a 3 x 1 x 2 tensor (step 4) the result is elements 0, 1, 2, 4, 5 and 6. A width other than the
  // element count gives an empty mat.
  mat_ = mat_.reshape(w, nullptr);
}

// ---------------------------------------------------------------- session

InferenceSession::InferenceSession(const ncnn::Net& net) : extractor_(net.create_extractor()) {}

InferenceSession::~InferenceSession() = default;

int InferenceSession::Extract(const char* blob_name, InferenceTensor* out) {
  // Type 0 asks ncnn to convert the result to unpacked 32-bit floats, whatever storage the layers
  // used.
  return out ? extractor_.extract(blob_name, out->mat(), 0) : -1;
}

int InferenceSession::Extract(int blob_index, InferenceTensor* out) {
  return out ? extractor_.extract(blob_index, out->mat(), 0) : -1;
}

int InferenceSession::Input(const char* blob_name, const InferenceTensor* in) {
  return in ? extractor_.input(blob_name, in->mat()) : -1;
}

int InferenceSession::Input(int blob_index, const InferenceTensor* in) {
  return in ? extractor_.input(blob_index, in->mat()) : -1;
}

int InferenceSession::Reserved0() {
  return -1;
}

int InferenceSession::Reserved1() {
  return -1;
}

int InferenceSession::Reserved2() {
  return -1;
}

int InferenceSession::Reserved3() {
  return -1;
}

// ---------------------------------------------------------------- network

InferenceImpl::InferenceImpl(const InferenceOptions& options) : options_(options) {
  // Registered at construction, before any LoadModel, because load_param looks up each layer type
  // as it parses the graph.
  RegisterTorchCustomLayers(net_);
  net_.opt.num_threads = options_.thread_count;
  net_.opt.use_packing_layout = options_.use_packing_layout;
  net_.opt.use_fp16_storage = options_.use_fp16_storage;
  // Blob and workspace memory then comes through the hooks, from the pool.
  net_.opt.use_local_pool_allocator = false;
}

InferenceImpl::~InferenceImpl() = default;

std::unique_ptr<InferenceImpl> InferenceImpl::Create() {
  return Create(InferenceOptions());
}

std::unique_ptr<InferenceImpl> InferenceImpl::Create(const InferenceOptions& options) {
  InitNcnnHooks();
  // The hooks are installed before the first pooled object is allocated.
  return std::unique_ptr<InferenceImpl>(new InferenceImpl(options));
}

InferenceTensor* InferenceImpl::CreateTensor() {
  // The caller owns the result and deletes it; it is null when the pool has no memory.
  return new InferenceTensor();
}

InferenceTensor* InferenceImpl::CreateTensor(int w, int h) {
  return new InferenceTensor(FloatMat(w, h));
}

InferenceTensor* InferenceImpl::CreateTensor(int w, int h, int c) {
  return new InferenceTensor(FloatMat(w, h, c));
}

int InferenceImpl::LoadModel(const char* param_path, const char* model_path) {
  // Null paths become "", so the open fails and the log prints empty paths and not a null %s
  // argument.
  if (!param_path)
    param_path = "";
  if (!model_path)
    model_path = "";
  FILE* param_file = base::OpenFile(base::FilePath(param_path), "rb");
  FILE* model_file = base::OpenFile(base::FilePath(model_path), "rb");
  // Both files are opened before either is read, so a missing file costs no parsing and leaves the
  // net untouched.
  if (!param_file || !model_file) {
    LogPrintTagged(LOG_ERROR, __FILE__, __LINE__, &kInferenceLogTag,
                   "load model failed, param_path: %s, model_path: %s, open file failed",
                   param_path, model_path);
    base::CloseFile(param_file);
    base::CloseFile(model_file);
    return -1;
  }
  // The weights are loaded whatever the graph gave, so both results show.
  const int load_param_res = net_.load_param(param_file);
  const int load_model_res = net_.load_model(model_file);
  int result = 0;
  if (load_param_res != 0 || load_model_res != 0) {
    LogPrintTagged(LOG_ERROR, __FILE__, __LINE__, &kInferenceLogTag,
                   "load model failed, param_path: %s, load_param_res: %d, model_path: %s, "
                   "load_model_res: %d",
                   param_path, load_param_res, model_path, load_model_res);
    // Clearing leaves no half-loaded graph, so OutputCount reads 0 after a failed load.
    net_.clear();
    result = -1;
  } else {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kInferenceLogTag,
                   "load model success, param_path: %s, model_path: %s", param_path, model_path);
  }
  // Both files are closed on both the success and the failure path; the tests compare open
  // descriptor counts around the load.
  base::CloseFile(param_file);
  base::CloseFile(model_file);
  return result;
}

InferenceSession* InferenceImpl::CreateSession() {
  return new InferenceSession(net_);
}

int InferenceImpl::Reserved0() {
  return 0;
}

int InferenceImpl::Reserved1() {
  return 0;
}

std::unique_ptr<InferenceSession> InferenceImpl::MakeSession() {
  // Null from CreateSession stays null in the unique_ptr.
  return std::unique_ptr<InferenceSession>(CreateSession());
}

size_t InferenceImpl::OutputCount() {
  // Output indexes are the blob indexes that no layer consumes: in a graph where y and s are blobs
  // 3 and 4 and feed nothing, the count is 2.
  return net_.output_indexes().size();
}

int InferenceImpl::Reserved2() {
  return 0;
}

int InferenceImpl::RegisterCustomLayer(const char* type, ncnn::layer_creator_func creator) {
  // Registered with no destroyer and no user data; it affects only graphs loaded afterwards.
  return net_.register_custom_layer(type, creator);
}

std::vector<int> InferenceImpl::InputIndexes() {
  return net_.input_indexes();
}

std::vector<int> InferenceImpl::OutputIndexes() {
  return net_.output_indexes();
}

}  // namespace tamrel
