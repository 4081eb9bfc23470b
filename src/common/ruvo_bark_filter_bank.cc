/*
 * Builds once, per bin, the two adjacent Bark bands a spectrum bin feeds and the weights it gives
 * them, then applies these tables. BinsToBands scatters bin values into bands, and BandsToBins
 * reads bands back with the same weights. Create also counts the leading run of bins whose bands
 * rise in order, and BinsToBands keeps the sums of that run in registers before it scatters the
 * rest.
 */
#include "src/common/ruvo_bark_filter_bank.h"

#include <math.h>

#include "src/common/ruvo_memory.h"

namespace {

double RuvoBark(double frequency) {
  return 13.1 * atan(0.00074 * frequency) + 2.24 * atan(1.85e-8 * frequency * frequency) +
         0.0001 * frequency;
}

}  // namespace

RuvoBarkFilterBank* RuvoBarkFilterBank_Create(int num_bands, int sample_rate, int num_bins) {
  if (num_bands < 2 || num_bins < 1 || sample_rate < 2)
    return NULL;
  RuvoBarkFilterBank* bank =
      static_cast<RuvoBarkFilterBank*>(RuvoMemory_Calloc(1, sizeof(RuvoBarkFilterBank)));
  if (!bank)
    return NULL;
  const size_t bins = static_cast<size_t>(num_bins);
  bank->left_band = static_cast<int32_t*>(RuvoMemory_Calloc(bins, sizeof(int32_t)));
  bank->right_band = static_cast<int32_t*>(RuvoMemory_Calloc(bins, sizeof(int32_t)));
  bank->left_weight = static_cast<float*>(RuvoMemory_Calloc(bins, sizeof(float)));
  bank->right_weight = static_cast<float*>(RuvoMemory_Calloc(bins, sizeof(float)));
  // Any failed allocation hands the partly built bank to RuvoBarkFilterBank_Free, which releases
  // it.
  if (!bank->left_band || !bank->right_band || !bank->left_weight || !bank->right_weight) {
    RuvoBarkFilterBank_Free(bank);
    return NULL;
  }
  bank->num_bands = num_bands;
  bank->num_bins = num_bins;

  // The bin spacing and the top frequency are whole hertz, as the bank has
  // always been laid out (16000 Hz over 257 bins: 31 Hz, not 31.13).
  const int64_t step = sample_rate / (2 * static_cast<int64_t>(num_bins));
  const int64_t top = sample_rate / 2;
  const double top_bark = RuvoBark(static_cast<double>(top));
  // There are num_bands − 1 intervals, so band num_bands − 1 sits exactly at top_bark: 24 bands
  // over 8000 Hz give interval = Bark(8000)/23.
  const double interval = top_bark / (num_bands - 1);
  for (int i = 0; i < num_bins; ++i) {
    const double bark = RuvoBark(static_cast<double>(i * step));
    if (bark > top_bark)
      break;
    int band = static_cast<int>(floor(bark / interval));
    double right = 0.0;
    // Only a bin at top_bark itself, where bark/interval ≥ num_bands − 1, lands past the last
    // pair: it is clamped to bands num_bands − 2 and num_bands − 1 with its whole weight on the
    // upper one.
    if (band > num_bands - 2) {
      band = num_bands - 2;
      right = 1.0;
    } else {
      // The fractional position between the two bands: bark = 2.3·interval gives band 2 with left
      // weight 0.7 and right weight 0.3.
      right = (bark - band * interval) / interval;
    }
    bank->left_band[i] = band;
    bank->right_band[i] = band + 1;
    bank->left_weight[i] = static_cast<float>(1.0 - right);
    bank->right_weight[i] = static_cast<float>(right);
  }
  // Stops at the first bin whose bands are not a consecutive pair, or whose lower band jumps by
  // more than one from the previous bin's, as when bands are narrower than the bin spacing.
  int ordered = 0;
  while (ordered < num_bins && bank->right_band[ordered] == bank->left_band[ordered] + 1 &&
         (ordered == 0 || bank->left_band[ordered] - bank->left_band[ordered - 1] == 0 ||
          bank->left_band[ordered] - bank->left_band[ordered - 1] == 1))
    ++ordered;
  bank->ordered_bins = ordered;
  return bank;
}

void RuvoBarkFilterBank_Free(RuvoBarkFilterBank* bank) {
  if (!bank)
    return;
  RuvoMemory_Free(bank->left_band);
  RuvoMemory_Free(bank->right_band);
  RuvoMemory_Free(bank->left_weight);
  RuvoMemory_Free(bank->right_weight);
  RuvoMemory_Free(bank);
}

void RuvoBarkFilterBank_BinsToBands(const RuvoBarkFilterBank* bank, const float* bins,
                                    float* bands) {
  // The scatter loop below adds into the bands with +=, and bands no bin reaches must read zero,
  // so every band starts at zero.
  for (int b = 0; b < bank->num_bands; ++b)
    bands[b] = 0.0f;
  // The ordered bins' sums in two registers, the lower band's and the next
  // one's, added in the loop below's order: stores and reloads of the
  // bands chained every addition to the one before.
  const int ordered = bank->ordered_bins;
  if (ordered > 0) {
    int low = bank->left_band[0];
    float low_sum = 0.0f;
    float high_sum = 0.0f;
    for (int i = 0; i < ordered; ++i) {
      if (bank->left_band[i] != low) {
        // Within the ordered run the lower band rises by exactly one, so the finished lower band
        // is stored and the upper sum becomes the new lower one.
        bands[low] = low_sum;
        low_sum = high_sum;
        high_sum = 0.0f;
        ++low;
      }
      low_sum += bins[i] * bank->left_weight[i];
      high_sum += bins[i] * bank->right_weight[i];
    }
    bands[low] = low_sum;
    bands[low + 1] = high_sum;
  }
  for (int i = ordered; i < bank->num_bins; ++i) {
    bands[bank->left_band[i]] += bins[i] * bank->left_weight[i];
    bands[bank->right_band[i]] += bins[i] * bank->right_weight[i];
  }
}

void RuvoBarkFilterBank_BandsToBins(const RuvoBarkFilterBank* bank, const float* bands,
                                    float* bins) {
  for (int i = 0; i < bank->num_bins; ++i) {
    bins[i] = bank->left_weight[i] * bands[bank->left_band[i]] +
              bank->right_weight[i] * bands[bank->right_band[i]];
  }
}
