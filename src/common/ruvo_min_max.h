// Inline minimum and maximum with the C library's results.
//
// Without finite-math flags GCC calls fminf, fmaxf and fmax out of line,
// which costs more than the per-bin arithmetic around them. These give what
// the C library's functions give for every input, NaN included: the other
// operand when one is NaN, else the smaller (larger) value, the second
// operand on a tie of zeros. (GCC may swap the operands of a library call,
// so no caller could rely on the sign of such a zero.) Only the payload of
// a NaN from two NaNs may differ.
#ifndef SRC_COMMON_RUVO_MIN_MAX_H_
#define SRC_COMMON_RUVO_MIN_MAX_H_

inline float RuvoMath_MinF(float x, float y) {
  // x NaN fails the comparison and gives y.
  if (y != y)
    return x;
  return x < y ? x : y;
}

inline float RuvoMath_MaxF(float x, float y) {
  if (y != y)
    return x;
  return x > y ? x : y;
}

inline double RuvoMath_MaxD(double x, double y) {
  if (y != y)
    return x;
  return x > y ? x : y;
}

#endif  // SRC_COMMON_RUVO_MIN_MAX_H_
