/*
 * Turns the writer's plain tables into section bytes, and gives tests access to the pack's private
 * loader and content. The constructor fills the grapheme and phoneme vocabularies and draws every
 * tensor's values from a seeded generator. Tests then edit the public tables, register field
 * breaks, appended bytes or whole replacements, and call Sections or AddTo. Sections writes each
 * section in turn through one FieldWriter and calls Take after each, so occurrence counts restart
 * per section. It applies replacements before appends.
 */
#include "testing/tts/english_pack_writer.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "testing/tts/section_layout.h"
#include "testing/tts/section_writer.h"

namespace tamrel::kelvora::tts {

// Wraps the sections in a SectionLayout and passes its lookup to the other Load; the lambda
// captures the local layout by reference, which holds because the load finishes before the layout
// goes out of scope.
int EnglishResourcePackTestPeer::Load(EnglishResourcePack* pack,
                                      const std::map<uint32_t, std::string>& sections,
                                      uint32_t last) {
  const test::SectionLayout layout(sections, last);
  return Load(pack, [&layout](uint32_t id, ResourceSection* out) { return layout.Find(id, out); });
}

int EnglishResourcePackTestPeer::Load(
    EnglishResourcePack* pack, const std::function<bool(uint32_t id, ResourceSection* out)>& find) {
  // The result is whatever LoadSections returns; `find` is the pack's only way to reach the bytes.
  return pack->LoadSections(find);
}

void EnglishResourcePackTestPeer::SetUnicodeMapping(EnglishResourcePack* pack,
                                                    std::vector<UnicodeMappingEntry> mapping) {
  // Resetting to a default Content first leaves nothing from an earlier load, and the mapping is
  // then marked loaded without going through the loader's checks.
  pack->content_ = EnglishResourcePack::Content();
  pack->content_.unicode_mapping = std::move(mapping);
  pack->content_.loaded = true;
}

namespace test {

namespace {

// The count goes first under its own field name and each id under another, so a test can break the
// length without touching the ids, or the reverse.
void WriteSequence(FieldWriter* out, const char* length_field, const char* id_field,
                   const std::vector<uint16_t>& ids) {
  out->U16(length_field, static_cast<uint16_t>(ids.size()));
  for (uint16_t id : ids)
    out->U16(id_field, id);
}

// One pronunciation dictionary, its fields named "<prefix>.<field>".
std::string WriteDictionary(FieldWriter* out, const std::string& prefix,
                            const EnglishDictionaryRows& rows) {
  // Names are built per dictionary, so breaking ("cmu.word", 3) replaces only the fourth word
  // written to the CMU section, never one in the primary section.
  const std::string count = prefix + ".count";
  const std::string word = prefix + ".word";
  const std::string k = prefix + ".k";
  const std::string length = prefix + ".length";
  const std::string id = prefix + ".id";
  // Sorted by reference: the limit tests write half a million rows.
  std::vector<const EnglishDictionaryRows::value_type*> sorted;
  sorted.reserve(rows.size());
  for (const auto& row : rows)
    sorted.push_back(&row);
  // Sorted bytewise by word; stable, so rows with the same word are written in the order the table
  // gives them.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return BytewiseLess(a->first, b->first); });
  // The count is the number of rows, duplicates included.
  out->U32(count.c_str(), static_cast<uint32_t>(rows.size()));
  for (const auto* row : sorted) {
    const auto& [text, pronunciations] = *row;
    out->String32(word.c_str(), text);
    // For "cat" with one pronunciation K AE1 T this writes k=1, then length=3, then three ids.
    out->U16(k.c_str(), static_cast<uint16_t>(pronunciations.size()));
    for (const auto& ids : pronunciations)
      WriteSequence(out, length.c_str(), id.c_str(), ids);
  }
  // Take hands back this dictionary's section and clears the counts, so the next dictionary's
  // fields count from 0.
  return out->Take();
}

// The values' bytes as they lie in memory: little-endian float32, as the
// section stores them.
std::string_view FloatBytes(const std::vector<float>& values) {
  // The view points into `values`, so it is valid only while that vector is alive and unchanged;
  // Sections writes it at once.
  return std::string_view(reinterpret_cast<const char*>(values.data()),
                          values.size() * sizeof(float));
}

}  // namespace

EnglishPackWriter::EnglishPackWriter(uint32_t seed, float scale) {
  // Three specials and then a to z, so a letter c sits at 3 + (c - 'a'): 'a' is 3 and 'q' is 19.
  graphemes = {"<pad>", "<unk>", "</s>"};
  for (char c = 'a'; c <= 'z'; ++c)
    graphemes.emplace_back(1, c);
  phonemes.assign(kEnglishPhonemeVocabulary.begin(), kEnglishPhonemeVocabulary.end());
  // A single generator is drawn in kOovTensorShapes order, so the same seed and scale give the
  // same values in every tensor.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-scale, scale);
  for (const OovTensorShape& shape : kOovTensorShapes) {
    OovTensor tensor;
    tensor.name = shape.name;
    // Only the first `rank` entries of the shape's dims are used.
    tensor.dims.assign(shape.dims.begin(), shape.dims.begin() + shape.rank);
    // The element count is the product of the dims, so dims {3, 4} give 12 values, and rank 0
    // gives an empty product of 1.
    size_t elements = 1;
    for (uint32_t dim : tensor.dims)
      elements *= dim;
    tensor.data.resize(elements);
    for (float& value : tensor.data)
      value = uniform(random);
    tensors.push_back(std::move(tensor));
  }
}

OovTensor& EnglishPackWriter::Tensor(std::string_view name) {
  // Linear search; when two tensors share a name, the first one is returned.
  auto it = std::find_if(tensors.begin(), tensors.end(),
                         [name](const OovTensor& t) { return t.name == name; });
  if (it == tensors.end())
    abort();
  return *it;
}

EnglishPackWriter& EnglishPackWriter::Break(std::string field, size_t index, std::string bytes) {
  // A second Break on the same field and occurrence overwrites the first; returning *this lets
  // calls chain.
  breaks_[{std::move(field), index}] = std::move(bytes);
  return *this;
}

EnglishPackWriter& EnglishPackWriter::Append(uint32_t section, std::string bytes) {
  // Repeated Appends to one section join in call order.
  appended_[section] += bytes;
  return *this;
}

EnglishPackWriter& EnglishPackWriter::Replace(uint32_t section, std::string bytes) {
  // A later Replace of the same section wins; appended bytes still go after the replacement.
  replaced_[section] = std::move(bytes);
  return *this;
}

std::map<uint32_t, std::string> EnglishPackWriter::Sections() const {
  // One writer serves every section. It holds breaks_ by reference, and each Take resets its
  // counts, so a break's index counts only within its own section.
  FieldWriter out(breaks_);
  std::map<uint32_t, std::string> sections;

  out.String32("manifest.source", "g2p-en 2.1.0");
  out.String32("manifest.format", "english_g2p.resources/v1");
  sections[kEnglishManifestSection] = out.Take();

  // Sorting happens on a copy because Sections is const; the sort is stable, so equal code points
  // keep their table order.
  auto mapping = unicode_mapping;
  std::stable_sort(mapping.begin(), mapping.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.U32("mapping.count", static_cast<uint32_t>(mapping.size()));
  for (const auto& [codepoint, replacement] : mapping) {
    out.U32("mapping.codepoint", codepoint);
    out.String32("mapping.replacement", replacement);
  }
  sections[kEnglishUnicodeMappingSection] = out.Take();

  // The primary and CMU dictionaries are always written, even when empty (count 0); user and
  // fallback are written only when set.
  sections[kEnglishDictionarySection] = WriteDictionary(&out, "primary", primary_dictionary);
  if (user_dictionary)
    sections[kEnglishExtraDictionarySection1] = WriteDictionary(&out, "user", *user_dictionary);
  if (fallback_dictionary) {
    sections[kEnglishExtraDictionarySection2] =
        WriteDictionary(&out, "fallback", *fallback_dictionary);
  }
  sections[kCmuDictionarySection] = WriteDictionary(&out, "cmu", cmu_dictionary);

  // Pronunciations 1 and 2 share the homograph.length and homograph.id names, so in the first
  // entry P1's length is occurrence 0 and P2's is occurrence 1.
  auto sorted_homographs = homographs;
  std::stable_sort(sorted_homographs.begin(), sorted_homographs.end(),
                   [](const auto& a, const auto& b) { return BytewiseLess(a.word, b.word); });
  out.U32("homograph.count", static_cast<uint32_t>(sorted_homographs.size()));
  for (const EnglishHomographRow& row : sorted_homographs) {
    out.String32("homograph.word", row.word);
    WriteSequence(&out, "homograph.length", "homograph.id", row.pronunciation1);
    WriteSequence(&out, "homograph.length", "homograph.id", row.pronunciation2);
    out.String32("homograph.pos", row.pos);
    out.U8("homograph.default", row.default_choice);
  }
  sections[kEnglishHomographsSection] = out.Take();

  // Each list is copied and sorted, verbs first, into one section, so the verb count is
  // rules.count 0 and the noun count is rules.count 1.
  for (auto words : {verb_cue_words, noun_cue_words}) {
    std::stable_sort(words.begin(), words.end(), BytewiseLess);
    out.U32("rules.count", static_cast<uint32_t>(words.size()));
    for (const std::string& word : words)
      out.String32("rules.word", word);
  }
  sections[kEnglishSimpleRulesSection] = out.Take();

  // Graphemes, phonemes and tensors go out in table order, unsorted, so a symbol's position in its
  // list is its id.
  out.U32("oov.grapheme_count", static_cast<uint32_t>(graphemes.size()));
  for (const std::string& grapheme : graphemes)
    out.String32("oov.grapheme", grapheme);
  out.U32("oov.phoneme_count", static_cast<uint32_t>(phonemes.size()));
  for (const std::string& phoneme : phonemes)
    out.String32("oov.phoneme", phoneme);
  out.U32("oov.tensor_count", static_cast<uint32_t>(tensors.size()));
  for (const OovTensor& tensor : tensors) {
    out.String32("oov.name", tensor.name);
    out.U32("oov.rank", static_cast<uint32_t>(tensor.dims.size()));
    for (uint32_t dim : tensor.dims)
      out.U32("oov.dim", dim);
    // The element count comes from the data's size, not from the dims, so a test that resizes
    // `data` makes the two disagree.
    out.U64("oov.element_count", tensor.data.size());
    // The whole float block is one field, so a break on oov.values replaces all of a tensor's
    // values at once.
    out.Put("oov.values", FloatBytes(tensor.data));
  }
  sections[kEnglishOovModelSection] = out.Take();

  auto entries = normalization_entries;
  // Entries are ordered by kind, then bytewise by key within a kind, so (kind 2, "a") comes after
  // (kind 1, "z").
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.kind != b.kind ? a.kind < b.kind : BytewiseLess(a.key, b.key);
  });
  out.U32("normalization.count", static_cast<uint32_t>(entries.size()));
  for (const EnglishNormalizationRow& entry : entries) {
    out.U8("normalization.kind", entry.kind);
    out.String32("normalization.key", entry.key);
    out.String32("normalization.replacement", entry.replacement);
  }
  sections[kTextNormalisationSection] = out.Take();

  // Replacements go in after every table is written, so a replaced section's written bytes and any
  // breaks inside it are discarded; appends then follow either kind of section, and an id not
  // written above becomes a new section.
  for (const auto& [id, bytes] : replaced_)
    sections[id] = bytes;
  for (const auto& [id, bytes] : appended_)
    sections[id] += bytes;
  return sections;
}

void EnglishPackWriter::AddTo(PackBuilder* builder) const {
  // Each call writes all sections afresh and moves their bytes into the builder.
  for (auto& [id, bytes] : Sections())
    builder->Add(id, std::move(bytes));
}

}  // namespace test
}  // namespace tamrel::kelvora::tts
