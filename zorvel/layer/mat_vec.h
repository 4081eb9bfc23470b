// The matrix-vector product that every layer runs, over weights stored
// input-major (the weight of input j for output i at j * stride + i).
#ifndef ZORVEL_LAYER_MAT_VEC_H_
#define ZORVEL_LAYER_MAT_VEC_H_

namespace tamrel::zorvel {

// out[i] += weights[j * stride + i] * in[j] for i < rows, the terms added to
// out[i] one by one in increasing j. Works 16 outputs at a time when rows is a
// multiple of 16, 4 at a time when it is a multiple of 4, else one at a time;
// every path adds in the same order, so all give the same bits. Only the
// baseline instruction set is required; wider vectors are used when the
// processor has them.
void MatVecAccumulate(float* out, const float* in, const float* weights, int rows, int cols,
                      int stride);

// True when the processor runs the kernels above (the baseline set of the
// platforms built for, so always).
bool ZorvelCpuSupported();

}  // namespace tamrel::zorvel

#endif  // ZORVEL_LAYER_MAT_VEC_H_
