#include "memory_engine/recall_index.h"

#include <limits>

#include "common/unicode.h"
#include "memory_engine/mirror.h"
#include "memory_engine/ranking.h"
#include "memory_engine/scoring.h"
#include "memory_engine/scoring_core.h"

namespace talvex::memory {

using persistent::Generation;
using persistent::writable;

namespace {

// Length of the UTF-8 sequence at text[i], and whether it is White_Space.
// Stored texts are valid UTF-8; a stray byte would count as one non-space.
std::size_t scalar_at(std::string_view text, std::size_t i, bool& space) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  space = false;
  if (b0 < 0x80) {
    space = unicode::is_white_space(b0);
    return 1;
  }
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > text.size()) return 1;
  const auto decoded = unicode::decode(text.substr(i, len));
  if (!decoded || decoded->size() != 1) return 1;
  space = unicode::is_white_space((*decoded)[0]);
  return len;
}

void split_words(std::string_view text, std::vector<std::string_view>& out) {
  std::size_t i = 0;
  bool space = false;
  while (i < text.size()) {
    const std::size_t n = scalar_at(text, i, space);
    if (space) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    i += n;
    while (i < text.size()) {
      const std::size_t m = scalar_at(text, i, space);
      if (space) break;
      i += m;
    }
    out.push_back(text.substr(start, i - start));
  }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::vector<std::string_view> entry_words(const MirrorEntry& entry, bool full_mode) {
  std::vector<std::string_view> words;
  split_words(entry.content_lower(), words);
  split_words(entry.summary_lower(), words);
  if (full_mode) split_words(entry.source_lower(), words);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::size_t RecallIndexWriter::LabelsHash::operator()(const std::vector<std::string>& labels) const {
  std::size_t h = labels.size();
  for (const auto& l : labels) h = h * 1099511628211ULL ^ std::hash<std::string>{}(l);
  return h;
}

std::uint32_t RecallIndexWriter::reserve_slot() {
  if (free_slots_.empty()) return next_slot_++;
  const std::uint32_t slot = free_slots_.back();
  free_slots_.pop_back();
  return slot;
}

void RecallIndexWriter::release_slot(std::uint32_t slot) { free_slots_.push_back(slot); }

template <typename Key, typename Hash, typename T, typename Make>
std::uint32_t RecallIndexWriter::acquire(Interner<Key, Hash>& interner,
                                         persistent::Array<std::shared_ptr<const T>, 4>& table, const Key& key,
                                         Generation gen, Make&& make) {
  auto [it, added] = interner.ids.try_emplace(key, 0, 0);
  if (added) {
    std::uint32_t id = interner.next;
    if (interner.free.empty()) {
      ++interner.next;
    } else {
      id = interner.free.back();
      interner.free.pop_back();
    }
    it->second.first = id;
    table.set(id, std::make_shared<const T>(make()), gen);
  }
  ++it->second.second;
  return it->second.first;
}

template <typename Key, typename Hash, typename T>
void RecallIndexWriter::release(Interner<Key, Hash>& interner, persistent::Array<std::shared_ptr<const T>, 4>& table,
                                const Key& key, Generation gen) {
  const auto it = interner.ids.find(key);
  if (--it->second.second != 0) return;
  table.set(it->second.first, nullptr, gen);
  interner.free.push_back(it->second.first);
  interner.ids.erase(it);
}

std::uint16_t RecallIndexWriter::code_of(const MirrorEntry& entry) {
  const MirrorRecord& r = entry.record;
  std::uint8_t flags = 0;
  if (r.expires_at_unix_ms) flags |= kHasExpiry;
  if (r.episode) flags |= kHasEpisode;
  if (r.conflict) flags |= kHasConflict;
  return slot_code(static_cast<std::uint8_t>(r.scope.trust_level), static_cast<std::uint8_t>(r.kind),
                   static_cast<std::uint8_t>(r.quality_state), static_cast<std::uint8_t>(r.historical_state), flags);
}

void RecallIndexWriter::put_facts(RecallIndex& index, const MirrorEntry& entry, Generation gen) {
  const MirrorRecord& r = entry.record;
  SlotHot h;
  SlotFacts f;
  f.entry = &entry;
  h.updated = r.updated_at_unix_ms;
  f.timeline = entry.timeline;
  if (r.expires_at_unix_ms) f.expires = *r.expires_at_unix_ms;
  h.importance = r.importance_score;
  h.salience = scoring_core::salience(r.episode.get());
  if (entry.texts) h.norm = entry.texts->embedding_norm;
  const auto text = [](const std::string& s) { return [&s] { return s; }; };
  h.actor = acquire(actors_, index.actors_, r.scope.actor_id, gen, text(r.scope.actor_id));
  if (r.scope.conversation_id) {
    f.conversation = acquire(conversations_, index.conversations_, *r.scope.conversation_id, gen,
                             text(*r.scope.conversation_id));
  }
  if (r.scope.session_id) {
    f.session = acquire(sessions_, index.sessions_, *r.scope.session_id, gen, text(*r.scope.session_id));
  }
  f.source = acquire(sources_, index.sources_, r.scope.source, gen,
                     [&] { return IndexedSource{r.scope.source, ascii_lower(r.scope.source)}; });
  h.labels = acquire(label_sets_, index.label_sets_, r.scope.labels, gen, [&] {
    IndexedLabels labels{r.scope.labels, {}};
    for (const auto& l : r.scope.labels) labels.lowered.push_back(ascii_lower(l));
    return labels;
  });
  h.code = code_of(entry);
  ++index.class_counts_[record_class(h.trust(), h.quality(), h.historical())];
  if (r.episode) ++index.episode_records_;
  ++index.records_;
  ++index.code_counts_[h.code];
  index.actor_count_ = static_cast<std::uint32_t>(actors_.ids.size());
  ++importance_counts_[h.importance];
  index.max_importance_ = importance_counts_.rbegin()->first;
  index.min_importance_ = importance_counts_.begin()->first;
  index.min_updated_ = std::min(index.min_updated_, h.updated);
  index.max_updated_ = std::max(index.max_updated_, h.updated);
  index.hot_.set(entry.slot, h, gen);
  index.importance_.set(entry.slot, h.importance, gen);
  index.facts_.set(entry.slot, f, gen);
}

void RecallIndexWriter::drop_facts(RecallIndex& index, const MirrorEntry& entry, Generation gen) {
  const MirrorRecord& r = entry.record;
  release(actors_, index.actors_, r.scope.actor_id, gen);
  if (r.scope.conversation_id) release(conversations_, index.conversations_, *r.scope.conversation_id, gen);
  if (r.scope.session_id) release(sessions_, index.sessions_, *r.scope.session_id, gen);
  release(sources_, index.sources_, r.scope.source, gen);
  release(label_sets_, index.label_sets_, r.scope.labels, gen);
  --index.class_counts_[record_class(static_cast<std::uint8_t>(r.scope.trust_level),
                                     static_cast<std::uint8_t>(r.quality_state),
                                     static_cast<std::uint8_t>(r.historical_state))];
  if (r.episode) --index.episode_records_;
  --index.records_;
  const auto code = index.code_counts_.find(code_of(entry));
  if (--code->second == 0) index.code_counts_.erase(code);
  index.actor_count_ = static_cast<std::uint32_t>(actors_.ids.size());
  const auto it = importance_counts_.find(r.importance_score);
  if (--it->second == 0) importance_counts_.erase(it);
  index.max_importance_ = importance_counts_.empty() ? 0.0f : importance_counts_.rbegin()->first;
  index.min_importance_ = importance_counts_.empty() ? 0.0f : importance_counts_.begin()->first;
}

std::uint32_t RecallIndexWriter::new_word(RecallIndex& index, std::string_view word, Generation gen) {
  auto id = static_cast<std::uint32_t>(index.words_.size());
  if (!free_words_.empty()) {
    id = free_words_.back();
    free_words_.pop_back();
  }
  index.words_.set(id, std::make_shared<IndexedWord>(IndexedWord{gen, std::string(word), {}}), gen);
  return id;
}

void RecallIndexWriter::add_long_word(RecallIndex& index, std::string word, std::uint32_t id, Generation gen) {
  long_words_.emplace(std::move(word), LongWord{id, index.long_count_});
  index.long_words_.set(index.long_count_++, id, gen);
}

void RecallIndexWriter::add_word(RecallIndex& index, std::string_view word, std::uint32_t slot, Generation gen) {
  std::uint32_t id = 0;
  if (is_long_word(word)) {
    if (const auto it = long_words_.find(std::string(word)); it != long_words_.end()) {
      id = it->second.id;
    } else {
      id = new_word(index, word, gen);
      add_long_word(index, std::string(word), id, gen);
    }
    writable(index.words_.at(id, gen), gen).slots.insert(slot, gen);
    return;
  }
  const std::uint64_t head = RecallIndex::text_head(word);
  const auto before = [&](const RecallIndex::SuffixRef& ref, std::string_view key) {
    return index.suffix_before(ref, key, head);
  };
  const auto less = [&](const RecallIndex::SuffixRef& a, const RecallIndex::SuffixRef& b) {
    return index.suffix_less(a, b);
  };
  // The word itself is its suffix at offset 0, first among equal suffixes.
  const auto found = index.suffixes_.lower_bound(word, before);
  if (found.valid() && found->offset() == 0 && found->head() == head && index.suffix(*found) == word) {
    id = found->word;
  } else {
    id = new_word(index, word, gen);
    // Only suffixes that start a character: a term always does.
    for (std::uint32_t i = 0; i < word.size(); ++i) {
      if (!is_continuation(word[i])) {
        index.suffixes_.insert(RecallIndex::SuffixRef::of(word.substr(i), id, i), less, gen);
      }
    }
  }
  writable(index.words_.at(id, gen), gen).slots.insert(slot, gen);
}

void RecallIndexWriter::remove_word(RecallIndex& index, std::string_view word, std::uint32_t slot, Generation gen) {
  if (is_long_word(word)) {
    const auto it = long_words_.find(std::string(word));
    const std::uint32_t id = it->second.id;
    IndexedWord& w = writable(index.words_.at(id, gen), gen);
    w.slots.erase(slot, gen);
    if (w.slots.size() != 0) return;
    // The list's last word takes its place.
    const std::uint32_t at = it->second.at;
    const std::uint32_t last = index.long_words_[--index.long_count_];
    if (last != id) {
      index.long_words_.set(at, last, gen);
      long_words_.find(index.words_[last]->text)->second.at = at;
    }
    long_words_.erase(it);
    index.words_.set(id, nullptr, gen);
    free_words_.push_back(id);
    return;
  }
  const std::uint64_t head = RecallIndex::text_head(word);
  const auto before = [&](const RecallIndex::SuffixRef& ref, std::string_view key) {
    return index.suffix_before(ref, key, head);
  };
  const auto found = index.suffixes_.lower_bound(word, before);
  const std::uint32_t id = found->word;
  IndexedWord& w = writable(index.words_.at(id, gen), gen);
  w.slots.erase(slot, gen);
  if (w.slots.size() != 0) return;
  const auto less = [&](const RecallIndex::SuffixRef& a, const RecallIndex::SuffixRef& b) {
    return index.suffix_less(a, b);
  };
  for (std::uint32_t i = 0; i < word.size(); ++i) {
    if (!is_continuation(word[i])) index.suffixes_.erase(RecallIndex::SuffixRef::of(word.substr(i), id, i), less, gen);
  }
  index.words_.set(id, nullptr, gen);
  free_words_.push_back(id);
}

void RecallIndexWriter::put_dimensions(RecallIndex& index, const MirrorEntry& entry, bool add, Generation gen) {
  if (!entry.texts || entry.texts->embedding.empty()) return;
  if (index.dimensions_.dimensions() == 0) index.dimensions_ = EmbeddingValues(dimensions_);
  for (const auto& [d, value] : entry.texts->embedding) {
    if (add) {
      index.dimensions_.put(d, entry.slot, value, gen);
    } else {
      index.dimensions_.erase(d, entry.slot, gen);
    }
  }
}

RecallIndex::ViewRef RecallIndexWriter::view_ref(const MirrorEntry& entry) {
  return {entry.timeline, total_order_key(entry.record.importance_score), entry.slot, &entry};
}

namespace {

bool view_less(const RecallIndex::ViewRef& a, const RecallIndex::ViewRef& b) {
  if (a.timeline != b.timeline) return a.timeline > b.timeline;
  if (a.importance != b.importance) return a.importance > b.importance;
  return a.entry->record.id < b.entry->record.id;
}

}  // namespace

void RecallIndexWriter::add(RecallIndex& index, const MirrorEntry& entry, Generation gen) {
  put_facts(index, entry, gen);
  for (std::string_view w : entry_words(entry, full_mode_)) add_word(index, w, entry.slot, gen);
  put_dimensions(index, entry, true, gen);
  index.view_.insert(view_ref(entry), view_less, gen);
}

void RecallIndexWriter::add_all(RecallIndex& index, const std::vector<const MirrorEntry*>& entries, Generation gen) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> texts;  // by word number
  std::vector<RecallIndex::SuffixRef> suffixes;
  for (const MirrorEntry* e : entries) {
    put_facts(index, *e, gen);
    for (std::string_view w : entry_words(*e, full_mode_)) {
      const auto [it, added] = ids.try_emplace(w, static_cast<std::uint32_t>(index.words_.size()));
      if (added) {
        auto word = std::make_shared<IndexedWord>(IndexedWord{gen, std::string(w), {}});
        const std::string_view text = word->text;
        index.words_.set(it->second, std::move(word), gen);
        if (texts.size() <= it->second) texts.resize(it->second + 1);
        texts[it->second] = text;
        if (is_long_word(text)) {
          add_long_word(index, std::string(text), it->second, gen);
        } else {
          for (std::uint32_t i = 0; i < text.size(); ++i) {
            if (!is_continuation(text[i])) suffixes.push_back(RecallIndex::SuffixRef::of(text.substr(i), it->second, i));
          }
        }
      }
      writable(index.words_.at(it->second, gen), gen).slots.insert(e->slot, gen);
    }
    put_dimensions(index, *e, true, gen);
    index.view_.insert(view_ref(*e), view_less, gen);
  }
  // The order add_word keeps.
  const auto text = [&texts](const RecallIndex::SuffixRef& ref) { return texts[ref.word].substr(ref.offset()); };
  std::sort(suffixes.begin(), suffixes.end(), [&text](const RecallIndex::SuffixRef& a, const RecallIndex::SuffixRef& b) {
    return RecallIndex::suffix_less(a, b, text);
  });
  index.suffixes_ = persistent::Tree<RecallIndex::SuffixRef>::from_sorted(std::move(suffixes), gen);
}

void RecallIndexWriter::remove(RecallIndex& index, const MirrorEntry& entry, Generation gen) {
  for (std::string_view w : entry_words(entry, full_mode_)) remove_word(index, w, entry.slot, gen);
  put_dimensions(index, entry, false, gen);
  index.view_.erase(view_ref(entry), view_less, gen);
  drop_facts(index, entry, gen);
  index.hot_.set(entry.slot, SlotHot{}, gen);
  index.importance_.set(entry.slot, 0.0f, gen);
  index.facts_.set(entry.slot, SlotFacts{}, gen);
  release_slot(entry.slot);
}

void RecallIndexWriter::replace(RecallIndex& index, const MirrorEntry& old, const MirrorEntry& entry, Generation gen) {
  // Names stay numbered while both entries use them.
  put_facts(index, entry, gen);
  drop_facts(index, old, gen);
  const auto before = entry_words(old, full_mode_);
  const auto after = entry_words(entry, full_mode_);
  std::vector<std::string_view> gone;
  std::vector<std::string_view> added;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  for (std::string_view w : gone) remove_word(index, w, entry.slot, gen);
  for (std::string_view w : added) add_word(index, w, entry.slot, gen);
  const bool same_vector = old.texts && entry.texts && old.texts->embedding == entry.texts->embedding;
  if (!same_vector) {
    put_dimensions(index, old, false, gen);
    put_dimensions(index, entry, true, gen);
  }
  index.view_.erase(view_ref(old), view_less, gen);
  index.view_.insert(view_ref(entry), view_less, gen);
}

}  // namespace talvex::memory
