/*
 * Implements Value as a variant `data_` holding none, bool, integers of four kinds, float, double,
 * string, List or Dict. List wraps a vector of Values; Dict keeps a vector of key-value entries
 * sorted by key and finds keys by binary search. The destructor, Clone and operator== walk nested
 * containers with explicit vectors instead of recursion, so deep nesting does not grow the call
 * stack. The integer getters accept any integer kind whose value fits the requested type, and
 * GetIfDouble accepts any numeric kind.
 */
#include "platform/base/json/values.h"

#include <algorithm>
#include <type_traits>

#include "platform/base/check.h"

namespace base {

namespace {

// Excludes bool, so a BOOLEAN never converts to an integer or double.
template <typename T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Any integer kind converts when its value fits `To` exactly.
template <typename To, typename Data>
std::optional<To> FittingInteger(const Data& data) {
  return std::visit(
      [](const auto& v) -> std::optional<To> {
        if constexpr (kIsInteger<std::decay_t<decltype(v)>>) {
          if (std::in_range<To>(v))
            return static_cast<To>(v);
        }
        return std::nullopt;
      },
      data);
}

// Requires `entries` to be sorted by key; returns the first entry whose key is not less than
// `key`, and callers still test for equality.
template <typename Entries>
auto LowerBound(Entries& entries, std::string_view key) {
  return std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const auto& entry, std::string_view k) { return entry.first < k; });
}

// A missing key yields a default Result, i.e. nullopt or a null pointer, the same as a key holding
// the wrong kind.
template <typename Result>
Result FindAs(const Value::Dict& dict, std::string_view key,
              Result (Value::*getter)() const) {
  const Value* value = dict.Find(key);
  return value ? (value->*getter)() : Result();
}

// Non-const accessors share the const ones.
template <typename T>
T* Mutable(const T* p) {
  return const_cast<T*>(p);
}

}  // namespace

// ---- List ----

Value::List::List() = default;
Value::List::List(List&&) noexcept = default;
Value::List& Value::List::operator=(List&&) noexcept = default;
Value::List::~List() = default;

Value::List Value::List::Clone() const {
  List copy;
  copy.values_.reserve(values_.size());
  for (const Value& value : values_)
    copy.values_.push_back(value.Clone());
  return copy;
}

void Value::List::AppendValue(Value value) {
  values_.push_back(std::move(value));
}

size_t Value::List::size() const {
  return values_.size();
}

bool Value::List::empty() const {
  return values_.empty();
}

void Value::List::clear() {
  values_.clear();
}

// An index past the end fails the CHECK in the const overload.
Value& Value::List::operator[](size_t index) {
  return *Mutable(&std::as_const(*this)[index]);
}

const Value& Value::List::operator[](size_t index) const {
  CHECK(index < values_.size());
  return values_[index];
}

Value::List::iterator Value::List::begin() {
  return values_.begin();
}

Value::List::iterator Value::List::end() {
  return values_.end();
}

Value::List::const_iterator Value::List::begin() const {
  return values_.begin();
}

Value::List::const_iterator Value::List::end() const {
  return values_.end();
}

bool operator==(const Value::List& a, const Value::List& b) {
  return a.values_ == b.values_;
}

// ---- Dict ----

Value::Dict::Dict() = default;
Value::Dict::Dict(Dict&&) noexcept = default;
Value::Dict& Value::Dict::operator=(Dict&&) noexcept = default;
Value::Dict::~Dict() = default;

Value::Dict Value::Dict::Clone() const {
  Dict copy;
  copy.entries_.reserve(entries_.size());
  for (const Entry& entry : entries_)
    copy.entries_.emplace_back(entry.first, entry.second.Clone());
  return copy;
}

// Inserting at the lower-bound position keeps the entries sorted, and an existing key has its
// value replaced. The returned pointer points into the vector, so a later insertion or removal can
// invalidate it.
Value* Value::Dict::SetValue(std::string_view key, Value value) {
  auto it = LowerBound(entries_, key);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    it = entries_.emplace(it, std::string(key), std::move(value));
  }
  return &it->second;
}

bool Value::Dict::Remove(std::string_view key) {
  auto it = LowerBound(entries_, key);
  if (it == entries_.end() || it->first != key)
    return false;
  entries_.erase(it);
  return true;
}

const Value* Value::Dict::Find(std::string_view key) const {
  auto it = LowerBound(entries_, key);
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Value* Value::Dict::Find(std::string_view key) {
  return Mutable(std::as_const(*this).Find(key));
}

// Through GetIfInt and its siblings, the integer finders accept any integer kind that fits: a key
// holding UINT32 3 gives 3 from FindInt.
std::optional<bool> Value::Dict::FindBool(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfBool);
}

std::optional<int32_t> Value::Dict::FindInt(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfInt);
}

std::optional<uint32_t> Value::Dict::FindUint32(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfUint32);
}

std::optional<int64_t> Value::Dict::FindInt64(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfInt64);
}

std::optional<uint64_t> Value::Dict::FindUint64(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfUint64);
}

std::optional<double> Value::Dict::FindDouble(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfDouble);
}

const std::string* Value::Dict::FindString(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfString);
}

std::string* Value::Dict::FindString(std::string_view key) {
  return Mutable(std::as_const(*this).FindString(key));
}

const Value::List* Value::Dict::FindList(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfList);
}

Value::List* Value::Dict::FindList(std::string_view key) {
  return Mutable(std::as_const(*this).FindList(key));
}

const Value::Dict* Value::Dict::FindDict(std::string_view key) const {
  return FindAs(*this, key, &Value::GetIfDict);
}

Value::Dict* Value::Dict::FindDict(std::string_view key) {
  return Mutable(std::as_const(*this).FindDict(key));
}

bool Value::Dict::contains(std::string_view key) const {
  return Find(key) != nullptr;
}

size_t Value::Dict::size() const {
  return entries_.size();
}

bool Value::Dict::empty() const {
  return entries_.empty();
}

void Value::Dict::clear() {
  entries_.clear();
}

Value::Dict::const_iterator Value::Dict::begin() const {
  return entries_.begin();
}

Value::Dict::const_iterator Value::Dict::end() const {
  return entries_.end();
}

// Both sides keep their entries sorted by key, so comparing them in order is enough.
bool operator==(const Value::Dict& a, const Value::Dict& b) {
  return a.entries_ == b.entries_;
}

// ---- Value ----

Value::Value() = default;
Value::Value(bool value) : data_(value) {}
Value::Value(int32_t value) : data_(value) {}
Value::Value(uint32_t value) : data_(value) {}
Value::Value(int64_t value) : data_(value) {}
Value::Value(uint64_t value) : data_(value) {}
Value::Value(float value) : data_(value) {}
Value::Value(double value) : data_(value) {}
// Without this overload a string literal would convert to bool, since a built-in pointer
// conversion beats the user-defined one to string_view.
Value::Value(const char* value) : data_(std::string(value)) {}
Value::Value(std::string_view value) : data_(std::string(value)) {}
Value::Value(std::string value) : data_(std::move(value)) {}
Value::Value(List value) : data_(std::move(value)) {}
Value::Value(Dict value) : data_(std::move(value)) {}

Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;

// Scalars and empty containers return at once. Each Value popped below has its non-empty children
// moved into `nested` before it goes out of scope, so its destruction does not recurse through
// them.
Value::~Value() {
  if (!HoldsNested())
    return;
  // Destroying nested containers the plain way recurses once per level: they
  // are moved out and taken apart one at a time instead.
  std::vector<Value> nested;
  MoveOutNested(&nested);
  while (!nested.empty()) {
    Value last = std::move(nested.back());
    nested.pop_back();
    last.MoveOutNested(&nested);
  }
}

// Empty containers count as not nested: there is nothing under them to take apart or copy.
bool Value::HoldsNested() const {
  if (const List* list = GetIfList())
    return !list->empty();
  if (const Dict* dict = GetIfDict())
    return !dict->empty();
  return false;
}

// Only children that themselves hold something are moved; scalars and empty containers stay and
// are destroyed with their parent.
void Value::MoveOutNested(std::vector<Value>* out) {
  if (List* list = GetIfList()) {
    for (Value& value : list->values_) {
      if (value.HoldsNested())
        out->push_back(std::move(value));
    }
  } else if (Dict* dict = GetIfDict()) {
    for (Dict::Entry& entry : dict->entries_) {
      if (entry.second.HoldsNested())
        out->push_back(std::move(entry.second));
    }
  }
}

// Containers come back empty but of the same kind, and every other kind is copied as is; Clone
// fills in the contents afterwards.
Value Value::CloneShallow() const {
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Value();
        } else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Dict>) {
          return Value(T());
        } else {
          return Value(v);
        }
      },
      data_);
}

// For [[1],2]: the root becomes [], the inner [1] becomes [] and gets a frame, 1 is copied when
// that frame runs, the frame pops, then 2 is copied and the root frame pops. `frame` is not used
// after the push_back that may move the stack.
Value Value::Clone() const {
  Value root = CloneShallow();
  // Depth first over an explicit stack. Each container's storage is reserved
  // in full before its first element goes in, so `target` pointers into it
  // stay valid.
  struct Frame {
    const Value* source;
    Value* target;
    size_t next;
  };
  std::vector<Frame> stack;
  if (HoldsNested())
    stack.push_back({this, &root, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Value* child = nullptr;
    Value* child_copy = nullptr;
    if (const List* list = frame.source->GetIfList()) {
      std::vector<Value>& to = frame.target->GetList().values_;
      if (frame.next == 0)
        to.reserve(list->size());
      if (frame.next < list->size()) {
        child = &list->values_[frame.next++];
        child_copy = &to.emplace_back(child->CloneShallow());
      }
    } else {
      const Dict& dict = frame.source->GetDict();
      std::vector<Dict::Entry>& to = frame.target->GetDict().entries_;
      if (frame.next == 0)
        to.reserve(dict.size());
      if (frame.next < dict.size()) {
        const Dict::Entry& entry = dict.entries_[frame.next++];
        child = &entry.second;
        child_copy = &to.emplace_back(entry.first, entry.second.CloneShallow()).second;
      }
    }
    if (!child)
      stack.pop_back();
    else if (child->HoldsNested())
      stack.push_back({child, child_copy, 0});
  }
  return root;
}

bool Value::GetBool() const {
  CHECK(is_bool());
  return std::get<bool>(data_);
}

int32_t Value::GetInt() const {
  CHECK(is_int());
  return std::get<int32_t>(data_);
}

uint32_t Value::GetUint32() const {
  CHECK(is_uint32());
  return std::get<uint32_t>(data_);
}

int64_t Value::GetInt64() const {
  CHECK(is_int64());
  return std::get<int64_t>(data_);
}

uint64_t Value::GetUint64() const {
  CHECK(is_uint64());
  return std::get<uint64_t>(data_);
}

float Value::GetFloat() const {
  CHECK(is_float());
  return std::get<float>(data_);
}

// Accepts every integer and floating kind; any other kind fails the CHECK.
double Value::GetDouble() const {
  std::optional<double> value = GetIfDouble();
  CHECK(value.has_value());
  return *value;
}

const std::string& Value::GetString() const {
  CHECK(is_string());
  return std::get<std::string>(data_);
}

std::string& Value::GetString() {
  return *Mutable(&std::as_const(*this).GetString());
}

const Value::List& Value::GetList() const {
  CHECK(is_list());
  return std::get<List>(data_);
}

Value::List& Value::GetList() {
  return *Mutable(&std::as_const(*this).GetList());
}

const Value::Dict& Value::GetDict() const {
  CHECK(is_dict());
  return std::get<Dict>(data_);
}

Value::Dict& Value::GetDict() {
  return *Mutable(&std::as_const(*this).GetDict());
}

std::optional<bool> Value::GetIfBool() const {
  const bool* value = std::get_if<bool>(&data_);
  return value ? std::optional<bool>(*value) : std::nullopt;
}

std::optional<int32_t> Value::GetIfInt() const {
  return FittingInteger<int32_t>(data_);
}

std::optional<uint32_t> Value::GetIfUint32() const {
  return FittingInteger<uint32_t>(data_);
}

std::optional<int64_t> Value::GetIfInt64() const {
  return FittingInteger<int64_t>(data_);
}

std::optional<uint64_t> Value::GetIfUint64() const {
  return FittingInteger<uint64_t>(data_);
}

std::optional<double> Value::GetIfDouble() const {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (kIsInteger<T> || std::is_floating_point_v<T>)
          return static_cast<double>(v);
        return std::nullopt;
      },
      data_);
}

const std::string* Value::GetIfString() const {
  return std::get_if<std::string>(&data_);
}

std::string* Value::GetIfString() {
  return std::get_if<std::string>(&data_);
}

const Value::List* Value::GetIfList() const {
  return std::get_if<List>(&data_);
}

Value::List* Value::GetIfList() {
  return std::get_if<List>(&data_);
}

const Value::Dict* Value::GetIfDict() const {
  return std::get_if<Dict>(&data_);
}

Value::Dict* Value::GetIfDict() {
  return std::get_if<Dict>(&data_);
}

// The kind is compared first, so INTEGER 1 differs from DOUBLE 1.0, and equal kinds make the
// GetList and GetDict calls below pass their CHECKs. Dicts match entry by entry because both are
// kept sorted by key. The order in which pairs are visited does not matter, since any mismatch
// returns false.
bool operator==(const Value& a, const Value& b) {
  // Pairs still to compare, so that depth costs no recursion.
  std::vector<std::pair<const Value*, const Value*>> pending = {{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type())
      return false;
    if (const Value::List* list = x->GetIfList()) {
      const Value::List& other = y->GetList();
      if (list->size() != other.size())
        return false;
      for (size_t i = 0; i < list->size(); ++i)
        pending.emplace_back(&(*list)[i], &other[i]);
    } else if (const Value::Dict* dict = x->GetIfDict()) {
      const Value::Dict& other = y->GetDict();
      if (dict->size() != other.size())
        return false;
      for (auto it = dict->begin(), other_it = other.begin(); it != dict->end();
           ++it, ++other_it) {
        if (it->first != other_it->first)
          return false;
        pending.emplace_back(&it->second, &other_it->second);
      }
    } else if (x->data_ != y->data_) {
      return false;
    }
  }
  return true;
}

}  // namespace base
