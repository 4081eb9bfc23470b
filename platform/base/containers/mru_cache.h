// MRUCache and HashingMRUCache: a map of at most max_size() entries that
// forgets the least recently used one to make room.
//
// Put and Get make an entry the most recent; Peek does not. Iteration runs
// from the most to the least recent. A max_size of 0 keeps nothing. Not
// thread-safe: one owner, or a lock around it. Iterators stay valid until
// their entry is erased or evicted.
#ifndef PLATFORM_BASE_CONTAINERS_MRU_CACHE_H_
#define PLATFORM_BASE_CONTAINERS_MRU_CACHE_H_

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <unordered_map>
#include <utility>

namespace base {

namespace internal {

// Where an entry sits in the recency order; the index maps keys to these.
template <typename Key, typename Value>
using MRUPosition = typename std::list<std::pair<Key, Value>>::iterator;

template <typename Key, typename Value, typename Index>
class MRUCacheBase {
 public:
  using value_type = std::pair<Key, Value>;
  using List = std::list<value_type>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;
  using size_type = size_t;

  explicit MRUCacheBase(size_type max_size) : max_size_(max_size) {}
  MRUCacheBase(const MRUCacheBase&) = delete;
  MRUCacheBase& operator=(const MRUCacheBase&) = delete;

  // Adds or replaces; returns the entry, or end() when max_size() is 0.
  template <typename V>
  iterator Put(const Key& key, V&& value) {
    if (auto found = index_.find(key); found != index_.end()) {
      found->second->second = std::forward<V>(value);
      ordering_.splice(ordering_.begin(), ordering_, found->second);
      return ordering_.begin();
    }
    if (max_size_ == 0)
      return end();
    if (ordering_.size() == max_size_)
      Erase(std::prev(ordering_.end()));
    ordering_.emplace_front(key, std::forward<V>(value));
    index_.emplace(key, ordering_.begin());
    return ordering_.begin();
  }

  // The entry made most recent, or end().
  iterator Get(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end())
      return end();
    ordering_.splice(ordering_.begin(), ordering_, found->second);
    return ordering_.begin();
  }

  iterator Peek(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? end() : found->second;
  }
  const_iterator Peek(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? end() : const_iterator(found->second);
  }

  // Returns the entry after the erased one.
  iterator Erase(iterator pos) {
    index_.erase(pos->first);
    return ordering_.erase(pos);
  }
  // False when the key is absent.
  bool Erase(const Key& key) {
    const iterator found = Peek(key);
    if (found == end())
      return false;
    Erase(found);
    return true;
  }

  void Clear() {
    index_.clear();
    ordering_.clear();
  }

  size_type size() const { return ordering_.size(); }
  size_type max_size() const { return max_size_; }
  bool empty() const { return ordering_.empty(); }

  iterator begin() { return ordering_.begin(); }
  iterator end() { return ordering_.end(); }
  const_iterator begin() const { return ordering_.begin(); }
  const_iterator end() const { return ordering_.end(); }

 private:
  const size_type max_size_;
  List ordering_;
  Index index_;
};

}  // namespace internal

template <typename Key, typename Value, typename Compare = std::less<Key>>
using MRUCache =
    internal::MRUCacheBase<Key, Value, std::map<Key, internal::MRUPosition<Key, Value>, Compare>>;

template <typename Key, typename Value, typename Hash = std::hash<Key>>
using HashingMRUCache =
    internal::MRUCacheBase<Key, Value,
                           std::unordered_map<Key, internal::MRUPosition<Key, Value>, Hash>>;

}  // namespace base

#endif  // PLATFORM_BASE_CONTAINERS_MRU_CACHE_H_
