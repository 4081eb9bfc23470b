// Headers nearly every benchmark includes, precompiled once per tree
// (kelvora_benchmark in KelvoraBuild.cmake).
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "cmake/library_pch.h"
