// Included first, and empty, when clang builds a precompiled header in a GCC
// tree (KelvoraPch.cmake), so that its driver takes no precompiled form of the
// header that follows.
