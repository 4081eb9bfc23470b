// Options of a network and of each forward pass.
//
// The runtime computes in 32-bit floats with element pack 1: the packing,
// half-precision, int8 and kernel-choice flags are accepted and change
// nothing, and there is no GPU path (use_vulkan_compute set to true logs one
// line when a graph loads and is ignored).
#ifndef PLATFORM_NCNN_OPTION_H_
#define PLATFORM_NCNN_OPTION_H_

namespace ncnn {

class Allocator;

class Option {
 public:
  Option();

  // Intermediate blobs are released as soon as their consumer has run.
  bool lightmode;
  // Threads a layer may split its output over (the runtime's fork-join pool).
  int num_threads;
  // Tensors made by layers (null: fastMalloc) and scratch memory.
  Allocator* blob_allocator;
  Allocator* workspace_allocator;

  // How long, in milliseconds, the threads of the fork-join pool (parallel.h)
  // spin after a layer's work before they wait on the OS. 0 (the default):
  // about 0.2 ms, enough to find the next layer of the pass awake, so a host
  // that runs a pass every few milliseconds pays no idle core between
  // passes. More (at most 1000) keeps them awake for passes run back to
  // back, at the cost of a spinning core per thread in the meantime.
  int openmp_blocktime;
  bool use_winograd_convolution;
  bool use_sgemm_convolution;
  bool use_int8_inference;
  bool use_vulkan_compute;
  bool use_bf16_storage;
  bool use_fp16_packed;
  bool use_fp16_storage;
  bool use_fp16_arithmetic;
  bool use_int8_packed;
  bool use_int8_storage;
  bool use_int8_arithmetic;
  bool use_packing_layout;
  bool use_shader_pack8;
  bool use_subgroup_basic;
  bool use_subgroup_vote;
  bool use_subgroup_ballot;
  bool use_subgroup_shuffle;
  bool use_image_storage;
  bool use_tensor_storage;
  bool use_reserved_0;
  int flush_denormals;
  // The network makes its own blob and workspace pools when the caller
  // gives none.
  bool use_local_pool_allocator;
  bool use_shader_local_memory;
  bool use_cooperative_matrix;
  bool use_winograd23_convolution;
  bool use_winograd43_convolution;
  bool use_winograd63_convolution;
  bool use_a53_a55_optimized_kernel;
  bool use_fp16_uniform;
  bool use_int8_uniform;
  bool use_reserved_9;
  bool use_reserved_10;
  bool use_reserved_11;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_OPTION_H_
