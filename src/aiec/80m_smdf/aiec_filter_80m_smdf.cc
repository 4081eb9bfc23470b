#include "src/aiec/80m_smdf/aiec_filter_80m_smdf.h"

#include <array>

void* AiecFilter80mSmdf::Create(RuvoNnEngineFactory engine_factory) {
  return CreateAiecFilter<AiecFilter80mSmdf>(engine_factory);
}

// The model's own weights at entries 0 to 3 and 512 to 515, which hold its
// smallest and largest weight; 0.5 elsewhere. A deployment with the model
// replaces this one table.
const float* AiecFilter80mSmdf::DefaultWeights() {
  static const std::array<float, kAiec80mEntries> kTable = [] {
    std::array<float, kAiec80mEntries> table;
    table.fill(0.5f);
    const float kEchoFirst[] = {0.005f, 0.8821f, 0.6785f, 0.5994f};
    const float kLinearFirst[] = {0.9711f, 0.0016f, 0.0663f, 0.6608f};
    for (int i = 0; i < 4; ++i) {
      table[i] = kEchoFirst[i];
      table[kAiecIccrnBins + i] = kLinearFirst[i];
    }
    return table;
  }();
  return kTable.data();
}

AiecFilter80mSmdf::AiecFilter80mSmdf(RuvoNnEngineFactory engine_factory, const float* weights)
    : AiecFilter80m("Large-KTV-32K-ICCRN", engine_factory,
                    weights != nullptr ? weights : DefaultWeights()) {}

AiecFilter80mSmdf::~AiecFilter80mSmdf() = default;
