#include "src/aiec/80m_mdf/aiec_filter_80m_mdf.h"

#include <array>

void* AiecFilter80mMdf::Create(RuvoNnEngineFactory engine_factory) {
  return CreateAiecFilter<AiecFilter80mMdf>(engine_factory);
}

// The model's own weights at entries 0 to 3 and 512 to 515 and its
// smallest and largest weight (kept at the last entry of each half); 0.5
// elsewhere. A deployment with the model replaces this one table.
const float* AiecFilter80mMdf::DefaultWeights() {
  static const std::array<float, kAiec80mEntries> kTable = [] {
    std::array<float, kAiec80mEntries> table;
    table.fill(0.5f);
    const float kEchoFirst[] = {0.6475f, 0.5074f, 0.9271f, 0.04558f};
    const float kLinearFirst[] = {0.9992f, 0.06336f, 0.0001821f, 0.2052f};
    for (int i = 0; i < 4; ++i) {
      table[i] = kEchoFirst[i];
      table[kAiecIccrnBins + i] = kLinearFirst[i];
    }
    table[kAiecIccrnBins - 1] = 1.603e-05f;
    table[kAiec80mEntries - 1] = 0.9997f;
    return table;
  }();
  return kTable.data();
}

AiecFilter80mMdf::AiecFilter80mMdf(RuvoNnEngineFactory engine_factory, const float* weights)
    : AiecFilter80m("Large-Speech-32K-ICCRN", engine_factory,
                    weights != nullptr ? weights : DefaultWeights()) {}

AiecFilter80mMdf::~AiecFilter80mMdf() = default;
