// base::Value: a JSON-shaped value (null, bool, numbers of several widths,
// string, list, dictionary). A Value owns everything it holds; copies are
// explicit through Clone(). Not thread-safe: one thread at a time per Value.
// Destruction, Clone() and == take no stack per level of nesting, so values
// built in code may nest as deep as memory allows.
//
// GetX() CHECKs that the value holds exactly kind X; GetDouble() accepts every
// numeric kind. GetIfX()/FindX() never CHECK: integer forms return any integer
// kind whose value fits X (the reader picks the narrowest kind, so 5 read for
// an int64 field is an INTEGER), double forms accept every numeric kind, and
// pointer forms return null on a mismatch.
#ifndef PLATFORM_BASE_JSON_VALUES_H_
#define PLATFORM_BASE_JSON_VALUES_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class Value {
 public:
  // Ordered as the alternatives of the storage below.
  enum class Type {
    NONE,
    BOOLEAN,
    INTEGER,  // int32_t
    UINT32,
    INT64,
    UINT64,
    FLOAT,
    DOUBLE,
    STRING,
    LIST,
    DICT,
  };

  class List {
   public:
    using iterator = std::vector<Value>::iterator;
    using const_iterator = std::vector<Value>::const_iterator;

    List();
    List(List&&) noexcept;
    List& operator=(List&&) noexcept;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List();

    List Clone() const;

    template <typename T>
      requires std::constructible_from<Value, T&&>
    void Append(T&& value) {
      AppendValue(Value(std::forward<T>(value)));
    }

    size_t size() const;
    bool empty() const;
    void clear();
    // CHECKs `index < size()`.
    Value& operator[](size_t index);
    const Value& operator[](size_t index) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    friend bool operator==(const List& a, const List& b);

   private:
    friend class Value;

    void AppendValue(Value value);

    std::vector<Value> values_;
  };

  // Keys are unique and iterate in byte order. Only const iteration is offered
  // so keys cannot be edited out of order; use Find() to edit a value.
  class Dict {
   public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Dict();
    Dict(Dict&&) noexcept;
    Dict& operator=(Dict&&) noexcept;
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    ~Dict();

    Dict Clone() const;

    // Replaces any value already under `key`; returns the stored value.
    template <typename T>
      requires std::constructible_from<Value, T&&>
    Value* Set(std::string_view key, T&& value) {
      return SetValue(key, Value(std::forward<T>(value)));
    }
    // True when `key` was present.
    bool Remove(std::string_view key);

    Value* Find(std::string_view key);
    const Value* Find(std::string_view key) const;
    std::optional<bool> FindBool(std::string_view key) const;
    std::optional<int32_t> FindInt(std::string_view key) const;
    std::optional<uint32_t> FindUint32(std::string_view key) const;
    std::optional<int64_t> FindInt64(std::string_view key) const;
    std::optional<uint64_t> FindUint64(std::string_view key) const;
    std::optional<double> FindDouble(std::string_view key) const;
    const std::string* FindString(std::string_view key) const;
    std::string* FindString(std::string_view key);
    const List* FindList(std::string_view key) const;
    List* FindList(std::string_view key);
    const Dict* FindDict(std::string_view key) const;
    Dict* FindDict(std::string_view key);

    bool contains(std::string_view key) const;
    size_t size() const;
    bool empty() const;
    void clear();
    const_iterator begin() const;
    const_iterator end() const;

    friend bool operator==(const Dict& a, const Dict& b);

   private:
    friend class Value;

    Value* SetValue(std::string_view key, Value value);

    std::vector<Entry> entries_;  // Sorted by key.
  };

  Value();  // NONE
  explicit Value(bool value);
  explicit Value(int32_t value);
  explicit Value(uint32_t value);
  explicit Value(int64_t value);
  explicit Value(uint64_t value);
  explicit Value(float value);
  explicit Value(double value);
  explicit Value(const char* value);
  explicit Value(std::string_view value);
  explicit Value(std::string value);
  explicit Value(List value);
  explicit Value(Dict value);
  // Other pointers would silently become BOOLEAN.
  template <typename T>
  Value(const T*) = delete;

  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  Value Clone() const;

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_none() const { return type() == Type::NONE; }
  bool is_bool() const { return type() == Type::BOOLEAN; }
  bool is_int() const { return type() == Type::INTEGER; }
  bool is_uint32() const { return type() == Type::UINT32; }
  bool is_int64() const { return type() == Type::INT64; }
  bool is_uint64() const { return type() == Type::UINT64; }
  bool is_float() const { return type() == Type::FLOAT; }
  bool is_double() const { return type() == Type::DOUBLE; }
  bool is_string() const { return type() == Type::STRING; }
  bool is_list() const { return type() == Type::LIST; }
  bool is_dict() const { return type() == Type::DICT; }

  bool GetBool() const;
  int32_t GetInt() const;
  uint32_t GetUint32() const;
  int64_t GetInt64() const;
  uint64_t GetUint64() const;
  float GetFloat() const;
  double GetDouble() const;
  const std::string& GetString() const;
  std::string& GetString();
  const List& GetList() const;
  List& GetList();
  const Dict& GetDict() const;
  Dict& GetDict();

  std::optional<bool> GetIfBool() const;
  std::optional<int32_t> GetIfInt() const;
  std::optional<uint32_t> GetIfUint32() const;
  std::optional<int64_t> GetIfInt64() const;
  std::optional<uint64_t> GetIfUint64() const;
  std::optional<double> GetIfDouble() const;
  const std::string* GetIfString() const;
  std::string* GetIfString();
  const List* GetIfList() const;
  List* GetIfList();
  const Dict* GetIfDict() const;
  Dict* GetIfDict();

  // Same kind and equal contents; INTEGER 1 differs from INT64 1 and DOUBLE 1.0.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // A non-empty list or dictionary.
  bool HoldsNested() const;
  // Moves the non-empty lists and dictionaries this one holds into `out`.
  void MoveOutNested(std::vector<Value>* out);
  // A copy of a scalar or string; an empty container of the same kind for a
  // list or dictionary.
  Value CloneShallow() const;

  std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, uint64_t,
               float, double, std::string, List, Dict>
      data_;
};

}  // namespace base

#endif  // PLATFORM_BASE_JSON_VALUES_H_
