/*
 * Compares the current values of two contents and reports namespace names added or removed and
 * values added, removed or changed. Values are matched by namespace name and key rather than by
 * index, so a namespace declared under a different index still matches. CurrentValues indexes one
 * content's current records in an IdTable, by a hash of namespace name and key. diff_content walks
 * the after side looking each record up in the before side and marks the matches, then walks the
 * before side for the rest. The changes are sorted by namespace, then key, and passed to a
 * callback; DiffText and DiffJson render them and need one finish after the last change.
 */
#include <algorithm>
#include <array>

#include "kelp/reader_diff.hpp"
#include "kelp/reader_report.hpp"
#include "reader/id_table.hpp"
#include "reader/json_support.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

// A namespace as the diff names it: its name, or its index when it has none
// (index 0, or an index never declared).
struct NsName {
  const StoredKey* name = nullptr;
  std::uint8_t index = 0;

  bool operator==(const NsName& other) const {
    // A named namespace never equals an unnamed one. Two unnamed namespaces compare by index, two
    // named ones by name bytes.
    if ((name == nullptr) != (other.name == nullptr)) return false;
    return name == nullptr ? index == other.index : *name == *other.name;
  }
  // Unnamed first, by index; then by name, byte by byte.
  bool operator<(const NsName& other) const {
    if (name == nullptr || other.name == nullptr) {
      if (name != nullptr) return false;
      return other.name != nullptr || index < other.index;
    }
    return name->view() < other.name->view();
  }
  std::uint64_t hash() const {
    // Equal NsNames give equal hashes, and this hash seeds each record's key hash, so a name under
    // two indexes hashes alike.
    return name == nullptr ? index : key_hash(*name, std::uint64_t{1} << 40);
  }
};

// Runs `use(i)` for i in 0..count-1 after `prepare(i)` ran a few steps
// ahead of it: prepare computes a hash and starts fetching its slot, so that
// use finds it in the cache instead of waiting on memory.
template <typename Prepare, typename Use>
void pipelined(std::size_t count, const Prepare& prepare, const Use& use) {
  // Callers keep an 8-slot array indexed by i % 8, so AHEAD must stay 8. Each iteration runs use(i
  // - 8) before prepare(i) overwrites the same slot. With count 3, prepare runs at iterations 0 to
  // 2 and use at iterations 8 to 10.
  constexpr std::size_t AHEAD = 8;
  for (std::size_t i = 0; i < count + AHEAD; ++i) {
    if (i >= AHEAD) use(i - AHEAD);
    if (i < count) prepare(i);
  }
}

// The current values of one content by namespace name and key: for two with
// the same name and key (a name declared under two indexes), the later one.
class CurrentValues {
 public:
  explicit CurrentValues(const Content& content)
      : content_(content), table_(content.records().size()) {
    for (std::size_t i = 0; i < 256; ++i) {
      // Index 0 is always unnamed, even when it is declared.
      const Namespace* ns = i == 0 ? nullptr : content.find_namespace(static_cast<std::uint8_t>(i));
      names_[i] =
          ns == nullptr ? NsName{nullptr, static_cast<std::uint8_t>(i)} : NsName{&ns->name, 0};
      hashes_[i] = names_[i].hash();
    }
    // Only nonzero indexes are checked; shared_names_ becomes true when two of them carry the same
    // name.
    for (std::size_t i = 1; i < 256 && !shared_names_; ++i) {
      for (std::size_t j = 1; j < i && !shared_names_; ++j) {
        shared_names_ = names_[i].name != nullptr && names_[i] == names_[j];
      }
    }
    const std::vector<Record>& records = content.records();
    table_.reserve(records.size());
    std::array<std::uint64_t, 8> ahead{};
    pipelined(
        records.size(),
        [&](std::size_t i) {
          ahead[i % 8] = hash(records[i]);
          table_.prefetch(ahead[i % 8]);
        },
        [&](std::size_t i) {
          if (records[i].standing != Standing::current) return;
          const auto id = static_cast<std::uint32_t>(i);
          const auto hash_of = [&](std::uint32_t other) { return hash(records[other]); };
          // Only a name declared under two indexes makes two current records meet.
          const auto same = [&](std::uint32_t other) { return same_place(other, id); };
          // Without shared names, each record is inserted directly. Otherwise replace is tried
          // first, and insert runs only when replace returns false. Records come in write order,
          // so the later record is the one kept.
          if (!shared_names_ || !table_.replace(ahead[i % 8], same, id, steps_)) {
            table_.insert(id, ahead[i % 8], hash_of, steps_);
          }
        });
  }

  const NsName& name_of(const Record& record) const { return names_[record.ns]; }
  const Record& record(std::uint32_t id) const { return content_.records()[id]; }
  // Calls `use(id, hash)` for each record that is the value of its name and
  // key, in write order, with the hash of its name and key, whose slot in
  // `looked_up` is fetched ahead.
  template <typename Use>
  void for_each_value(const CurrentValues& looked_up, const Use& use) const {
    const std::vector<Record>& records = content_.records();
    std::array<std::uint64_t, 8> ahead{};
    pipelined(
        records.size(),
        [&](std::size_t i) {
          ahead[i % 8] = hash(records[i]);
          looked_up.prefetch(ahead[i % 8]);
        },
        [&](std::size_t i) {
          const auto id = static_cast<std::uint32_t>(i);
          if (records[i].standing != Standing::current) return;
          // With shared names, a record counts only if the table holds it for its name and key,
          // which skips the earlier record of a pair.
          if (shared_names_ && find(*this, id, ahead[i % 8]) != id) return;
          use(id, ahead[i % 8]);
        });
  }
  void prefetch(std::uint64_t hash) const { table_.prefetch(hash); }

  // The record of `other`'s record `id` under the same name and key here;
  // `hash` is its hash, the same in both.
  std::uint32_t find(const CurrentValues& other, std::uint32_t id, std::uint64_t hash) const {
    const Record& wanted = other.record(id);
    const NsName& name = other.name_of(wanted);
    return table_.find(
        hash,
        [&](std::uint32_t mine) {
          // A match needs the same key bytes and an equal NsName; the two tables can use different
          // indexes for the same name.
          return record(mine).key == wanted.key && name_of(record(mine)) == name;
        },
        steps_);
  }

  std::uint64_t hash(const Record& record) const {
    return key_hash(record.key, hashes_[record.ns]);
  }

 private:
  bool same_place(std::uint32_t a, std::uint32_t b) const {
    return record(a).key == record(b).key && name_of(record(a)) == name_of(record(b));
  }

  const Content& content_;
  std::array<NsName, 256> names_{};
  std::array<std::uint64_t, 256> hashes_{};
  bool shared_names_ = false;
  IdTable table_;
  // Mutable so that const lookups can pass it to the table.
  mutable std::size_t steps_ = 0;
};

bool same_value(const Content& a_content, const Record& a, const Content& b_content,
                const Record& b) {
  // Any two blob records compare by bytes whatever their blob type; other records need the same
  // type, then the same variant kind and contents.
  if (a.is_blob() ? !b.is_blob() : a.type != b.type) return false;
  const RecordValue a_value = a_content.value(a);
  const RecordValue b_value = b_content.value(b);
  if (a_value.index() != b_value.index()) return false;
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&a_value)) {
    const auto other = std::get<std::span<const std::uint8_t>>(b_value);
    return std::equal(bytes->begin(), bytes->end(), other.begin(), other.end());
  }
  if (const auto* number = std::get_if<std::int64_t>(&a_value)) {
    return *number == std::get<std::int64_t>(b_value);
  }
  return std::get<std::uint64_t>(a_value) == std::get<std::uint64_t>(b_value);
}

std::vector<StoredKey> namespace_names(const Content& content) {
  std::vector<StoredKey> names;
  names.reserve(content.namespaces().size());
  for (const Namespace& ns : content.namespaces()) names.push_back(ns.name);
  const auto before = [](const StoredKey& a, const StoredKey& b) { return a.view() < b.view(); };
  std::sort(names.begin(), names.end(), before);
  // A name declared under two indexes is listed once, so it is reported at most once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A change of value, by positions in the two contents' records.
struct ValueChange {
  ContentChange::Kind kind;
  std::uint32_t before;
  std::uint32_t after;
};

std::string value_text(const ChangedValue& value) {
  std::string text = type_word(value.record) + " ";
  if (const auto* number = std::get_if<std::uint64_t>(&value.value)) {
    return text + std::to_string(*number);
  }
  if (const auto* number = std::get_if<std::int64_t>(&value.value)) {
    return text + std::to_string(*number);
  }
  const auto bytes = std::get<std::span<const std::uint8_t>>(value.value);
  // A terminated string is quoted without its zero. Other bytes show their size and the hex of the
  // first BLOB_EXCERPT_SIZE bytes, with "..." when cut, for example "5 bytes 0102030405".
  if (value.record.type == ItemType::SZ && !bytes.empty() && bytes.back() == 0) {
    return text + quoted_text({reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1});
  }
  const std::size_t shown = std::min(bytes.size(), BLOB_EXCERPT_SIZE);
  return text + std::to_string(bytes.size()) + " bytes " + hex_bytes(bytes.first(shown)) +
         (shown < bytes.size() ? "..." : "");
}

std::string place_text(const ContentChange& change) {
  std::string text =
      change.ns ? quoted_text(*change.ns)
                : (change.ns_index == 0 ? std::string("(no namespace)")
                                        : "(namespace " + std::to_string(change.ns_index) + ")");
  // Namespace changes have no key to show.
  if (change.kind == ContentChange::Kind::namespace_added ||
      change.kind == ContentChange::Kind::namespace_removed) {
    return text;
  }
  return text + " " + quoted_text(change.key);
}

void write_value_json(std::string& out, const ChangedValue& value) {
  ObjectWriter json(out);
  json.text("type", type_word(value.record));
  if (const auto* number = std::get_if<std::uint64_t>(&value.value)) {
    json.number("value", *number);
    return;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value.value)) {
    json.number("value", *number);
    return;
  }
  const auto bytes = std::get<std::span<const std::uint8_t>>(value.value);
  const bool text = value.record.type == ItemType::SZ && !bytes.empty() && bytes.back() == 0 &&
                    utf8::is_valid({reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1});
  if (text) {
    json.text("value", {reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1});
    return;
  }
  json.number("size", std::uint64_t{bytes.size()});
  std::string& encoded = json.nested("value_base64");
  encoded += '"';
  encoded += base64_text(bytes);
  encoded += '"';
}

}  // namespace

const char* to_string(ContentChange::Kind kind) {
  switch (kind) {
    case ContentChange::Kind::namespace_added:
      return "namespace added";
    case ContentChange::Kind::namespace_removed:
      return "namespace removed";
    case ContentChange::Kind::added:
      return "added";
    case ContentChange::Kind::removed:
      return "removed";
    case ContentChange::Kind::changed:
      return "changed";
  }
  // Reached only for a value outside the listed kinds.
  return "?";
}

std::size_t diff_content(const Content& before, const Content& after,
                         const std::function<void(const ContentChange&)>& each) {
  // The result equals the number of calls made to `each`.
  std::size_t count = 0;
  const std::vector<StoredKey> names_before = namespace_names(before);
  const std::vector<StoredKey> names_after = namespace_names(after);
  const auto report_names = [&](const std::vector<StoredKey>& names,
                                const std::vector<StoredKey>& others, ContentChange::Kind kind) {
    for (const StoredKey& name : names) {
      const bool elsewhere = std::binary_search(
          others.begin(), others.end(), name,
          [](const StoredKey& a, const StoredKey& b) { return a.view() < b.view(); });
      if (elsewhere) continue;
      // A namespace change carries index 0, an empty key and no values.
      each({kind, name.str(), 0, "", {}, {}});
      ++count;
    }
  };
  report_names(names_before, names_after, ContentChange::Kind::namespace_removed);
  report_names(names_after, names_before, ContentChange::Kind::namespace_added);

  CurrentValues old_values(before);
  CurrentValues new_values(after);
  constexpr std::uint32_t NONE = IdTable::NONE;
  std::vector<ValueChange> changes;
  // Indexed by position in before's records; it marks each old value that the after side matched.
  std::vector<bool> matched(before.records().size());
  new_values.for_each_value(old_values, [&](std::uint32_t id, std::uint64_t hash) {
    const std::uint32_t old = old_values.find(new_values, id, hash);
    if (old == NONE) {
      changes.push_back({ContentChange::Kind::added, NONE, id});
      return;
    }
    matched[old] = true;
    if (!same_value(before, old_values.record(old), after, new_values.record(id))) {
      changes.push_back({ContentChange::Kind::changed, old, id});
    }
  });
  // The old side is walked against its own table only for the prefetch and the skipping of
  // replaced records; whatever stayed unmatched was removed.
  old_values.for_each_value(old_values, [&](std::uint32_t id, std::uint64_t) {
    if (!matched[id]) changes.push_back({ContentChange::Kind::removed, id, NONE});
  });
  const auto place = [&](const ValueChange& change) {
    // A change is placed by its after record when it has one. A changed value has the same name
    // and key on both sides.
    const CurrentValues& side = change.after == NONE ? old_values : new_values;
    const Record& record = side.record(change.after == NONE ? change.before : change.after);
    return std::pair(side.name_of(record), record.key.view());
  };
  std::sort(changes.begin(), changes.end(),
            [&](const ValueChange& a, const ValueChange& b) { return place(a) < place(b); });
  for (const ValueChange& change : changes) {
    const auto [name, key] = place(change);
    ContentChange out{
        change.kind, name.name == nullptr ? std::nullopt : std::optional(name.name->str()),
        name.index,  std::string(key),
        {},          {}};
    if (change.before != NONE) {
      const Record& record = old_values.record(change.before);
      out.before = ChangedValue{record, before.value(record)};
    }
    if (change.after != NONE) {
      const Record& record = new_values.record(change.after);
      out.after = ChangedValue{record, after.value(record)};
    }
    each(out);
    ++count;
  }
  return count;
}

std::vector<ContentChange> diff_content(const Content& before, const Content& after) {
  std::vector<ContentChange> changes;
  diff_content(before, after, [&](const ContentChange& change) { changes.push_back(change); });
  return changes;
}

void DiffText::change(const ContentChange& change) {
  any_ = true;
  out_ << to_string(change.kind) << ": " << place_text(change);
  if (change.before && change.after) {
    out_ << ": " << value_text(*change.before) << " -> " << value_text(*change.after);
  } else if (change.before || change.after) {
    // An added or removed change shows its one value; a namespace change shows none.
    out_ << ": " << value_text(change.before ? *change.before : *change.after);
  }
  out_ << '\n';
}

void DiffText::finish() {
  // Prints a line only when no change came, so finish must follow the last change.
  if (!any_) out_ << "no differences\n";
}

DiffJson::DiffJson(std::ostream& out) : out_(out) {
  // The constructor opens the object and its changes array, which only finish closes.
  out_ << "{\"schema\":\"kelp-partition-diff\",\"schema_version\":" << JSON_SCHEMA_VERSION
       << ",\"changes\":[";
}

void DiffJson::change(const ContentChange& change) {
  std::string text;
  // Each object but the first is preceded by a comma.
  if (!first_) text += ',';
  first_ = false;
  {
    ObjectWriter item(text);
    item.text("change", to_string(change.kind));
    if (change.ns) {
      item.text_with_hex("namespace", *change.ns, "namespace_hex");
    } else {
      // An unnamed namespace is written as null together with its index.
      item.null("namespace");
      item.number("namespace_index", std::uint64_t{change.ns_index});
    }
    // The key is left out only for a namespace change, which has an empty key and no values.
    if (!change.key.empty() || change.before || change.after) {
      item.text_with_hex("key", change.key, "key_hex");
    }
    if (change.before) {
      write_value_json(item.nested("before"), *change.before);
    }
    if (change.after) {
      write_value_json(item.nested("after"), *change.after);
    }
  }
  // The item is built in full, so the scope above closes the ObjectWriter before the text is
  // written.
  out_ << text;
}

void DiffJson::finish() {
  out_ << "]}\n";
}

void write_diff_text(std::ostream& out, const std::vector<ContentChange>& changes) {
  DiffText text(out);
  for (const ContentChange& change : changes) text.change(change);
  text.finish();
}

void write_diff_json(std::ostream& out, const std::vector<ContentChange>& changes) {
  DiffJson json(out);
  for (const ContentChange& change : changes) json.change(change);
  json.finish();
}

}  // namespace kelp
