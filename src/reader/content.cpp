/*
 * Turns a partition image into a Content by visiting pages in write order and judging each item
 * head on them. Items that fail their checks become UnreadValue entries, and sound ones become
 * Records whose value sits in `stored_` or, packed as offset and length, in the shared `bytes_`
 * pool. Version-2 blob chunks wait in a ChunkTable until their index claims them. Until the first
 * sound item outside namespace 0, U8 items of namespace 0 are held as records and sorted into
 * declarations afterwards. At the end, each key's copies are ranked current, older or erased.
 */
#include <algorithm>
#include <array>

#include "format/little_endian.hpp"
#include "kelp/reader_content.hpp"
#include "reader/chunk_table.hpp"
#include "reader/id_table.hpp"
#include "reader/item_verdict.hpp"
#include "reader/large_buffer.hpp"
#include "reader/leading_declarations.hpp"
#include "reader/page_walk.hpp"
#include "reader/write_order.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Why = UnreadValue::Why;

// Why an item the content cannot read is unread. Items are judged with
// spans that hold their data, and such a judgement names no unfit span.
Why why_unread(ItemProblem problem) {
  // The data and span problems map one to one; the cases that break out of the switch share the
  // entry_crc reason below.
  switch (problem) {
    case ItemProblem::unknown_type:
      return Why::unknown_type;
    case ItemProblem::span_off_page:
      return Why::span_off_page;
    case ItemProblem::span_not_written:
      return Why::span_not_written;
    case ItemProblem::data_cut:
      return Why::data_cut;
    case ItemProblem::data_crc:
      return Why::data_crc;
    case ItemProblem::entry_crc:
    case ItemProblem::none:
    case ItemProblem::span_unfit_type:
    case ItemProblem::span_unfit_size:
      break;
  }
  return Why::entry_crc;
}

// Reads `width` data bytes little-endian. For signed types it then moves the top byte's sign bit
// to bit 63 and shifts back arithmetically: an i8 byte 0xFF becomes -1, stored as all ones, while
// a u8 0xFF stays 255.
std::uint64_t primitive_bits(Bytes head, ItemType type) {
  const std::size_t width = primitive_width(type);
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < width; ++i) {
    raw |= std::uint64_t{head[ENTRY_DATA_OFFSET + i]} << (8 * i);
  }
  if (!is_signed(type)) return raw;
  // Zero for 8-byte types, so the shifts leave those unchanged.
  const unsigned unused_bits = 64 - 8 * static_cast<unsigned>(width);
  // Sign extension through the top bits of the 64-bit word.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(raw << unused_bits) >> unused_bits);
}

// Hands StoredKey the whole ENTRY_KEY_SIZE-byte key field of the head.
StoredKey key_of(Bytes head) {
  return StoredKey({reinterpret_cast<const char*>(head.data() + ENTRY_KEY_OFFSET), ENTRY_KEY_SIZE});
}

}  // namespace

// Reads the sound items of an image in write order into a Content: records,
// namespaces, and the values that cannot be read.
class ContentBuilder {
 public:
  explicit ContentBuilder(Bytes image) : image_(image), chunks_(image) {}

  // Single use, as it moves content_ out. Leading declarations are settled before standing, so
  // records_ is compacted and free of declarations when keys are ranked. latest_ is filled last so
  // each index names its last declaration: declarations of index 1 at positions 0 and 3 leave
  // latest_[1] = 3.
  Content build() {
    reserve();
    PageWalk walk;
    for (const std::uint32_t p : pages_in_write_order(image_)) {
      const Bytes page = page_bytes(image_, p);
      walk_page(page, walk);
      for (std::size_t i = 0; i < walk.count; ++i) item(page, p, walk, walk.heads[i]);
    }
    // Still set only when no sound item outside namespace 0 was met.
    if (leading_) settle_leading();
    settle_standing();
    for (std::size_t i = 0; i < content_.namespaces_.size(); ++i) {
      content_.latest_[content_.namespaces_[i].index] = static_cast<std::int32_t>(i);
    }
    content_.in_row_order_ = in_row_order_;
    content_.steps_ += chunks_.steps();
    content_.table_bytes_ = chunks_.bytes() + standing_bytes_;
    return std::move(content_);
  }

 private:
  // Room for every item that may become a record and for every byte of
  // strings and blobs: the vectors then never grow by copying themselves.
  // What is reserved and not written costs no memory.
  void reserve() {
    const std::size_t entries = used_entries(image_);
    reserve_large(content_.records_, entries);
    reserve_large(content_.bytes_, entries * SINGLE_ENTRY_SIZE);
  }

  // An illegal bitmap pair is always reported, but an item that fails its checks is reported only
  // when written, so failing erased entries vanish.
  void item(Bytes page, std::uint32_t p, const PageWalk& walk, std::size_t e) {
    const EntryState state = walk.states[e];
    if (state == EntryState::illegal) {
      unread(p, e, Why::illegal_pair, 0, 0);
      return;
    }
    const ItemVerdict verdict = judge_item(page, e, SpanFit::holds_data, walk.followed[e]);
    if (!verdict.verifies()) {
      if (state == EntryState::written) {
        unread(p, e, why_unread(verdict.problem), verdict.stored, verdict.computed);
      }
      return;
    }
    sound_item(page, p, e, state);
  }

  void sound_item(Bytes page, std::uint32_t p, std::size_t e, EntryState state) {
    const Bytes head = entry_bytes(page, e);
    const std::uint8_t ns = head[ENTRY_NS_OFFSET];
    const auto type = static_cast<ItemType>(head[ENTRY_TYPE_OFFSET]);
    const bool written = state == EntryState::written;
    const bool erased = state == EntryState::erased;
    // The first sound item outside namespace 0, written or erased, ends the leading phase before
    // it is handled, so its record follows the compacted ones.
    if (leading_ && ns != 0) settle_leading();
    const bool declaration_like = ns == 0 && type == ItemType::U8 && written;
    if (type == ItemType::BLOB_DATA) {
      chunks_.add(p, static_cast<std::uint8_t>(e), erased, get_u16(head, VARLEN_SIZE_OFFSET));
      // In the leading phase every item is passed on, chunks as not declaration-like and with id
      // 0.
      if (leading_) leading_declarations_.add(written, false, 0, 0);
      return;
    }
    if (declaration_like && !leading_) {
      declaration(key_of(head), p, e, head[ENTRY_DATA_OFFSET]);
      return;
    }
    // The id this record gets if it is pushed; settle() later hands back the ids of the leading
    // items that become declarations.
    const std::size_t id = content_.records_.size();
    if (leading_) {
      leading_declarations_.add(written, declaration_like, head[ENTRY_DATA_OFFSET], id);
    }
    Record record;
    record.key = key_of(head);
    record.page = p;
    record.entry = static_cast<std::uint8_t>(e);
    record.ns = ns;
    record.type = type;
    record.standing = erased ? Standing::erased : Standing::current;
    if (is_primitive(type)) {
      record.stored_ = primitive_bits(head, type);
    } else if (type == ItemType::BLOB_IDX) {
      if (!assemble(record, head, erased)) return;
    } else {
      const std::size_t size = get_u16(head, VARLEN_SIZE_OFFSET);
      record.stored_ = keep(page.subspan(FIRST_ENTRY_OFFSET + (e + 1) * SINGLE_ENTRY_SIZE, size));
    }
    // Stays true only while each non-erased record's namespace equals the number of declarations
    // so far. Declarations 1 and 2, with namespace-1 records between them and namespace-2 ones
    // after, keep it true; a namespace-1 record after declaration 2 clears it.
    if (!erased) in_row_order_ = in_row_order_ && record.ns == declared_;
    content_.records_.push_back(record);
  }

  // A version-2 blob: the chunks its index names, each the latest of its
  // number before the index, in the same state, taken by no other blob,
  // their sizes adding up to the total.
  bool assemble(Record& record, Bytes head, bool erased) {
    const ChunkTable::Outcome outcome = chunks_.take(record.page, record.entry, erased, taken_);
    using Kind = ChunkTable::Outcome::Kind;
    // For missing and taken_before, the number of the chunk where the check stopped.
    const auto number = static_cast<std::uint32_t>(outcome.number);
    switch (outcome.kind) {
      case Kind::no_chunks:
        if (!erased) unread(record.page, record.entry, Why::no_chunks, 0, 0);
        return false;
      case Kind::missing:
        if (!erased) {
          unread(record.page, record.entry, Why::chunk_missing, number,
                 head[BLOB_IDX_CHUNK_COUNT_OFFSET]);
        }
        return false;
      case Kind::taken_before:
        // `by` is the holder's page << 8 | entry, which reason() splits back.
        if (!erased) unread(record.page, record.entry, Why::chunk_taken, number, outcome.by);
        return false;
      case Kind::taken:
        break;
    }
    // The index's total is checked before anything is copied, so a mismatch leaves bytes_
    // untouched.
    std::uint64_t total = 0;
    for (const ChunkTable::Chunk* chunk : taken_) total += chunk->size;
    const std::uint32_t expected = get_u32(head, BLOB_IDX_SIZE_OFFSET);
    if (total != expected) {
      if (!erased) {
        unread(record.page, record.entry, Why::size_mismatch, expected,
               static_cast<std::uint32_t>(total));
      }
      return false;
    }
    const std::size_t offset = content_.bytes_.size();
    for (const ChunkTable::Chunk* chunk : taken_) {
      // A chunk's data starts in the entry after its header, on the same page.
      const auto data = image_.subspan(entry_offset(chunk->page, chunk->entry + 1), chunk->size);
      content_.bytes_.insert(content_.bytes_.end(), data.begin(), data.end());
    }
    // Packed as keep() packs, offset high and length low, for Content::value to unpack.
    record.stored_ = std::uint64_t{offset} << 32 | total;
    return true;
  }

  // Returns offset << 32 | size: 5 bytes appended at offset 120 give 120 << 32 | 5.
  std::uint64_t keep(Bytes data) {
    const std::size_t offset = content_.bytes_.size();
    content_.bytes_.insert(content_.bytes_.end(), data.begin(), data.end());
    return std::uint64_t{offset} << 32 | data.size();
  }

  void declaration(const StoredKey& name, std::uint32_t p, std::size_t e, std::uint8_t index) {
    // declared_ counts every declaration, so the flag survives only indexes 1, 2, 3, ... in order.
    // records_before is the record count here, which settle_leading overwrites.
    in_row_order_ = in_row_order_ && index == ++declared_;
    content_.namespaces_.push_back(
        {name, p, static_cast<std::uint8_t>(e), index, content_.records_.size()});
  }

  // The first item of a namespace other than 0, or the end: the leading
  // declarations, taken as records so far, become declarations.
  void settle_leading() {
    leading_ = false;
    // Record ids of the leading items that are declarations, in ascending order, as the in-step
    // walk below needs.
    const std::vector<std::size_t> ids = leading_declarations_.settle();
    if (ids.empty()) return;
    std::vector<Record>& records = content_.records_;
    std::size_t kept = ids.front();
    auto next = ids.begin();
    // Compacts records_ in place: declarations leave, the rest slide down, and each declaration's
    // records_before becomes the number of records kept before it. Records a, D1, b, D2, c with
    // ids {1, 3} end as a, b, c, with D1 before 1 and D2 before 2.
    for (std::size_t i = ids.front(); i < records.size(); ++i) {
      ++content_.steps_;
      if (next != ids.end() && *next == i) {
        ++next;
        const Record& record = records[i];
        declaration(record.key, record.page, record.entry,
                    static_cast<std::uint8_t>(record.stored_));
        content_.namespaces_.back().records_before = kept;
        continue;
      }
      records[kept++] = records[i];
    }
    records.resize(kept);
  }

  // The latest copy of each key still marked written is current; earlier
  // ones are older. The slots of the keys a few records ahead are fetched
  // while the one at hand is settled.
  void settle_standing() {
    // Maps a hash of namespace and key to the id of the latest non-erased copy so far. Records are
    // in write order, so each later copy demotes the one held: three written copies of a key end
    // older, older, current. Erased copies neither enter the table nor demote anything.
    std::vector<Record>& records = content_.records_;
    IdTable latest(records.size());
    latest.reserve(records.size());
    const auto hash_of = [&](std::uint32_t id) {
      return key_hash(records[id].key, records[id].ns);
    };
    constexpr std::uint32_t AHEAD = 8;
    std::array<std::uint64_t, AHEAD> hashes{};
    const auto settle = [&](std::uint32_t id) {
      Record& record = records[id];
      if (record.standing == Standing::erased) return;
      const std::uint64_t hash = hashes[id % AHEAD];
      const auto same = [&](std::uint32_t other) {
        return records[other].ns == record.ns && records[other].key == record.key;
      };
      const std::uint32_t earlier = latest.find(hash, same, content_.steps_);
      if (earlier == IdTable::NONE) {
        latest.insert(id, hash, hash_of, content_.steps_);
        return;
      }
      records[earlier].standing = Standing::older;
      latest.replace(hash, same, id, content_.steps_);
    };
    const auto count = static_cast<std::uint32_t>(records.size());
    // The AHEAD extra rounds settle the last records. Each round settles record i - AHEAD before
    // its ring slot, i % AHEAD, is overwritten with record i's hash.
    for (std::uint32_t i = 0; i < count + AHEAD; ++i) {
      if (i >= AHEAD) settle(i - AHEAD);
      if (i < count) {
        hashes[i % AHEAD] = hash_of(i);
        latest.prefetch(hashes[i % AHEAD]);
      }
    }
    // Its memory is reported through table_bytes_ after the table is freed.
    standing_bytes_ = latest.bytes();
  }

  void unread(std::uint32_t p, std::size_t e, Why why, std::uint32_t stored,
              std::uint32_t computed) {
    // The key is read from the image since no record exists; `stored` and `computed` mean what
    // reason() prints for `why`.
    const Bytes head = image_.subspan(entry_offset(p, e), SINGLE_ENTRY_SIZE);
    content_.unread_.push_back(
        {p, static_cast<std::uint8_t>(e), why, key_of(head), stored, computed});
  }

  Bytes image_;
  Content content_;
  ChunkTable chunks_;
  std::vector<const ChunkTable::Chunk*> taken_;
  LeadingDeclarations leading_declarations_;
  bool leading_ = true;  // no sound item of a namespace other than 0 yet
  std::uint64_t declared_ = 0;
  bool in_row_order_ = true;
  std::size_t standing_bytes_ = 0;
};

const char* to_string(Standing standing) {
  switch (standing) {
    case Standing::current:
      return "current";
    case Standing::older:
      return "older";
    case Standing::erased:
      return "erased";
  }
  return "?";
}

std::string UnreadValue::reason() const {
  switch (why) {
    case Why::entry_crc:
      return "entry CRC " + hex_number(stored, HexCase::upper, 8) + " does not match " +
             hex_number(computed, HexCase::upper, 8);
    case Why::unknown_type:
      return "unknown type code " + hex_number(stored, HexCase::upper, 2);
    case Why::span_off_page:
      return "span " + std::to_string(stored) + " runs off the page";
    case Why::span_not_written:
      return "span " + std::to_string(stored) + ", but its data entries are not all marked written";
    case Why::data_cut:
      return "data size " + std::to_string(stored) + " exceeds the " + std::to_string(computed) +
             " bytes its span holds";
    case Why::data_crc:
      return "data CRC " + hex_number(stored, HexCase::upper, 8) + " does not match " +
             hex_number(computed, HexCase::upper, 8);
    case Why::illegal_pair:
      return "bitmap pair is 1, which no writer sets";
    case Why::no_chunks:
      return "blob index names no chunk";
    case Why::chunk_missing:
      return "chunk " + std::to_string(stored) + " of the blob's " + std::to_string(computed) +
             " is missing";
    case Why::chunk_taken:
      // `computed` is a holder's page << 8 | entry, so 0x0305 prints page 3 entry 5.
      return "chunk " + std::to_string(stored) + " belongs to the blob whose index is at page " +
             std::to_string(computed >> 8) + " entry " + std::to_string(computed & 0xFF);
    case Why::size_mismatch:
      return "total size " + std::to_string(stored) + ", but its chunks hold " +
             std::to_string(computed) + " bytes";
  }
  return "?";
}

// Signed primitives were sign-extended when read, so reinterpreting the bits returns the value.
// Strings and blobs are views into bytes_ at the packed offset and length, valid while bytes_ is
// unchanged.
RecordValue Content::value(const Record& record) const {
  if (is_primitive(record.type)) {
    if (is_signed(record.type)) return static_cast<std::int64_t>(record.stored_);
    return record.stored_;
  }
  return std::span(bytes_).subspan(record.stored_ >> 32, record.stored_ & 0xFFFFFFFF);
}

const Namespace* Content::find_namespace(std::uint8_t index) const {
  // Position of the index's last declaration, set by build(); a negative value means there is
  // none.
  const std::int32_t latest = latest_[index];
  return latest < 0 ? nullptr : &namespaces_[static_cast<std::size_t>(latest)];
}

// Counts capacities rather than sizes, plus the chunk and standing tables used while building.
std::size_t Content::bytes_held() const {
  return sizeof(Content) + namespaces_.capacity() * sizeof(Namespace) +
         records_.capacity() * sizeof(Record) + unread_.capacity() * sizeof(UnreadValue) +
         bytes_.capacity() + table_bytes_;
}

Content read_content(std::span<const std::uint8_t> image) {
  return ContentBuilder(image).build();
}

}  // namespace kelp
