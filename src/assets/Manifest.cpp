#include "assets/Manifest.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/Defaults.h"
#include "engine/content/Asset.h"
#include "engine/core/BuildSettings.h"
#include "updatestore/FileIO.h"
#include "util/DebugUtil.h"

namespace moonport {

namespace {

using nlohmann::json;
namespace defaults = assets::defaults;

constexpr std::string_view kTag = "[Assets]";
// The record stream: {"format": kFormat, "classes": [[module, type, [field, ...]], ...],
// "root": record}, where a record is [class index, field values in the class's field order...].
constexpr std::string_view kFormat = "moonport.records/1";
// Nesting of a well-formed manifest is at most 5; the reader refuses much deeper input before
// the recursive decoder sees it.
constexpr std::size_t kMaxDepth = 32;

// Being noreturn, it can end a branch of a value-returning function without a dummy return.
[[noreturn]] void Fail(std::string_view action, std::string_view origin, std::string_view reason) {
    throw ManifestError(store::FailureText(kTag, action, origin, reason));
}

// The module name written by default, and the one a reader without a binder insists on.
std::string OwnModule() {
    return engine::BuildSettings::Get(defaults::kManifestModuleSetting, defaults::kManifestModule);
}

// One row of the record layout. The order of the fields is the order in which the writer appends
// values, and the stream reader's field numbers are positions in this list.
struct ClassInfo {
    RecordClass id;
    std::string_view name;
    std::vector<std::string_view> fields;
};

const ClassInfo& Info(RecordClass c) {
    // Indexed by the enumerator's value, so the rows must stand in the order of RecordClass.
    // Changing the order of a row's fields also means changing the ToBytes methods, the field
    // numbers in StreamReader and the places that index the result of Fields.
    static const std::array<ClassInfo, 5> infos = {{
        {RecordClass::Manifest, "Manifest", {"activeVariants", "dirs", "assets", "bundles"}},
        {RecordClass::AssetRef, "AssetRef", {"name", "bundle", "dir"}},
        {RecordClass::BundleRef, "BundleRef", {"name", "id", "deps", "len", "hash"}},
        {RecordClass::UpdateTypeManifest, "UpdateTypeManifest", {"bundles"}},
        {RecordClass::UpdateBundleRef, "UpdateBundleRef", {"name", "updateType"}},
    }};
    return infos[static_cast<std::size_t>(c)];
}

std::optional<RecordClass> ClassByName(std::string_view typeName) {
    // A namespace-qualified name ("Some.Namespace.Manifest") names the same class.
    if (auto dot = typeName.rfind('.'); dot != std::string_view::npos) {
        typeName = typeName.substr(dot + 1);
    }
    // The comparison is exact and case-sensitive; a name that matches no row gives nothing, and
    // the readers treat that as an unknown type.
    for (RecordClass c : {RecordClass::Manifest, RecordClass::AssetRef, RecordClass::BundleRef,
                          RecordClass::UpdateTypeManifest, RecordClass::UpdateBundleRef}) {
        if (Info(c).name == typeName) {
            return c;
        }
    }
    return std::nullopt;
}

// ---- Writing ---------------------------------------------------------------------------------

class Writer {
  public:
    // The module name is stored with every class the writer records.
    explicit Writer(std::string module) : module_(std::move(module)) {}

    // Opens a record of class c: its class index, then the caller appends the field values.
    json Record(RecordClass c) {
        // The caller must append one value per field, in the order of Info. Nothing counts them
        // here, but both readers refuse a record with the wrong number of values.
        json record = json::array();
        record.push_back(IndexOf(c));
        return record;
    }

    json Finish(json root) {
        // Call this last: it moves the class table out, so records opened later would no longer be
        // covered. The default json object keeps its keys sorted, which puts "classes" before
        // "root" in the output, and the stream reader depends on that.
        json doc = json::object();
        doc["format"] = kFormat;
        doc["classes"] = std::move(classes_);
        doc["root"] = std::move(root);
        return doc;
    }

  private:
    std::size_t IndexOf(RecordClass c) {
        // A class gets its index on first use. A manifest with assets and bundles numbers them
        // Manifest 0, AssetRef 1, BundleRef 2; with no assets BundleRef becomes 1.
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (order_[i] == c) {
                return i;
            }
        }
        const ClassInfo& info = Info(c);
        json fields = json::array();
        for (auto f : info.fields) {
            fields.push_back(f);
        }
        classes_.push_back(json::array({module_, info.name, std::move(fields)}));
        // order_ and classes_ grow together, so a position in one is the index in the other.
        order_.push_back(c);
        return order_.size() - 1;
    }

    std::string module_;
    json classes_ = json::array();
    std::vector<RecordClass> order_;
};

json StringArray(const std::vector<std::string>& items) {
    json out = json::array();
    for (auto& s : items) {
        out.push_back(s);
    }
    return out;
}

engine::Bytes ToCbor(const json& doc) {
    // The library writes definite lengths, which the stream reader requires.
    std::vector<std::uint8_t> out = json::to_cbor(doc);
    return engine::Bytes(out.begin(), out.end());
}

// ---- Reading ---------------------------------------------------------------------------------

// Walks the CBOR item heads without recursion and answers false when containers nest deeper than
// kMaxDepth. Malformed or truncated input answers true: the decoder reports it properly.
bool DepthWithinLimit(engine::ByteView bytes) {
    std::vector<std::uint64_t> open;  // items left per open container; max() = until "break"
    constexpr std::uint64_t kIndefinite = std::numeric_limits<std::uint64_t>::max();
    std::size_t at = 0;
    // Counts one finished item in the innermost container. A container that reaches zero is closed
    // and is itself an item of its parent, so the loop goes on outwards. For 81 81 01, an array in
    // an array, the single 1 closes both. Indefinite containers stop the loop, as they end only at
    // a break.
    auto itemDone = [&open] {
        while (!open.empty() && open.back() != std::numeric_limits<std::uint64_t>::max()) {
            if (--open.back() > 0) {
                return;
            }
            open.pop_back();
        }
    };
    while (at < bytes.size()) {
        // The upper three bits give the major type, the lower five the length information. 0x82 is
        // major 4 with 2, an array of two items.
        const std::uint8_t head = bytes[at++];
        const int major = head >> 5;
        const int info = head & 31;
        if (head == 0xFF) {  // break of an indefinite container or string
            // A break that closes no indefinite container is malformed, which is left to the
            // decoder.
            if (open.empty() || open.back() != kIndefinite) {
                return true;
            }
            open.pop_back();
            itemDone();
            continue;
        }
        std::uint64_t value = static_cast<std::uint64_t>(info);
        // Values 24 to 27 announce 1, 2, 4 or 8 following bytes, highest byte first. 19 01 00 has
        // information 25, so two bytes follow and the value is 256.
        if (info >= 24 && info <= 27) {
            const std::size_t n = std::size_t{1} << (info - 24);
            // Written as a subtraction because at never exceeds the size, while at + n could wrap.
            if (bytes.size() - at < n) {
                return true;
            }
            value = 0;
            for (std::size_t i = 0; i < n; ++i) {
                value = (value << 8) | bytes[at++];
            }
        } else if (info >= 28 && info <= 30) {
            return true;
        }
        const bool indefinite = info == 31;
        switch (major) {
            case 2:
            case 3:
                if (indefinite) {
                    // A string in chunks is tracked like a container: its chunks are the items,
                    // and it counts towards the depth until its break.
                    open.push_back(kIndefinite);
                } else {
                    // Tested before the jump, so at stays within the input and the cast to size_t
                    // loses nothing.
                    if (bytes.size() - at < value) {
                        return true;
                    }
                    at += static_cast<std::size_t>(value);
                    itemDone();
                }
                break;
            case 4:
            case 5: {
                std::uint64_t items = indefinite ? kIndefinite : value;
                // A map of n pairs holds 2n items. The bound keeps the doubling from overflowing
                // and from reaching the value that marks an indefinite container.
                if (!indefinite && major == 5) {
                    if (items > std::numeric_limits<std::uint64_t>::max() / 2 - 1) {
                        return true;
                    }
                    items *= 2;
                }
                // An empty container is finished at once. Pushed with zero items left, its count
                // would wrap around on the next decrement.
                if (items == 0) {
                    itemDone();
                } else {
                    open.push_back(items);
                }
                break;
            }
            case 6:  // a tag applies to the next item
                // Not counted as an item of its own, because the tagged value that follows will be
                // counted.
                break;
            default:  // integers, simple values and floats (their bytes were consumed above)
                itemDone();
                break;
        }
        // 32 open containers are accepted; opening the 33rd ends the walk.
        if (open.size() > kMaxDepth) {
            return false;
        }
    }
    return true;
}

class Reader {
  public:
    // The origin is copied for the error messages. The binder is only borrowed and must outlive
    // the reader; null means that only the configured module is accepted.
    Reader(std::string_view origin, const UBinder* binder) : origin_(origin), binder_(binder) {}

    // Parses the document and its class table; answers the root record.
    const json& Open(engine::ByteView bytes) {
        const long long limit =
            engine::BuildSettings::GetInt(defaults::kMaxManifestBytesSetting, defaults::kMaxManifestBytes);
        // Emptiness, size and depth are tested before decoding, so the decoder does not build a
        // tree for input that is refused anyway.
        if (bytes.empty()) {
            Error("the file is empty");
        }
        if (static_cast<long long>(bytes.size()) > limit) {
            Error("the file is larger than " + std::to_string(limit) + " bytes");
        }
        if (!DepthWithinLimit(bytes)) {
            Error("records nest deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        try {
            // The first true demands that the whole input is consumed, so trailing bytes are an
            // error. The second makes the library throw instead of returning a discarded value.
            // Tags are refused.
            doc_ = json::from_cbor(bytes.begin(), bytes.end(), true, true, json::cbor_tag_handler_t::error);
        } catch (const json::exception& e) {
            Error(std::string("it is not a record stream (") + e.what() + ")");
        }
        if (!doc_.is_object()) {
            Error("it is not a record stream (no header)");
        }
        auto format = doc_.find("format");
        if (format == doc_.end() || !format->is_string() ||
            format->get_ref<const std::string&>() != kFormat) {
            Error("it is not a record stream of format '" + std::string(kFormat) + "'");
        }
        auto classes = doc_.find("classes");
        if (classes == doc_.end() || !classes->is_array()) {
            Error("the class table is missing");
        }
        // The whole table is bound before a record is looked at, because records name their class
        // by position in it.
        for (std::size_t i = 0; i < classes->size(); ++i) {
            ReadClass((*classes)[i], i);
        }
        auto root = doc_.find("root");
        if (root == doc_.end()) {
            Error("the root record is missing");
        }
        // The reference, like the pointers Fields returns, points into doc_ and is valid as long
        // as this reader.
        return *root;
    }

    // Checks that `value` is a record of class c; answers its field values in our field order.
    std::vector<const json*> Fields(const json& value, RecordClass c, const std::string& where) {
        // Element 0 is the class index. The decoder yields non-negative integers as unsigned, so a
        // negative index fails here.
        if (!value.is_array() || value.empty() || !value[0].is_number_unsigned()) {
            Error(where + " is not a record");
        }
        const auto index = value[0].get<std::uint64_t>();
        if (index >= classes_.size()) {
            Error(where + " names class " + std::to_string(index) + " of " + std::to_string(classes_.size()));
        }
        const Bound& bound = classes_[static_cast<std::size_t>(index)];
        if (bound.id != c) {
            Error(where + " is a '" + bound.typeName + "' where a '" + std::string(Info(c).name) +
                  "' belongs");
        }
        // The extra 1 is the class index at the front. Recorded fields that we do not know still
        // count, as their values are present.
        if (value.size() != bound.recordedCount + 1) {
            Error(where + " has " + std::to_string(value.size() - 1) + " values for " +
                  std::to_string(bound.recordedCount) + " fields");
        }
        std::vector<const json*> out;
        out.reserve(bound.positions.size());
        // Puts the recorded order into ours. If the stream lists AssetRef as dir, name, bundle,
        // the positions are 1, 2, 0, and the first result, our name, is value[2].
        for (std::size_t p : bound.positions) {
            out.push_back(&value[p + 1]);
        }
        return out;
    }

    std::string String(const json& v, const std::string& where) {
        if (!v.is_string()) {
            Error(where + " is not a text");
        }
        return v.get<std::string>();
    }

    std::int64_t Int(const json& v, const std::string& where, std::int64_t lo, std::int64_t hi) {
        std::int64_t n = 0;
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            // Compared while still unsigned, since a huge value would turn negative in the cast
            // and could slip under hi. This needs an hi that is not negative.
            if (u > static_cast<std::uint64_t>(hi)) {
                Error(where + " is out of range");
            }
            n = static_cast<std::int64_t>(u);
        } else if (v.is_number_integer()) {
            // Reached for negative numbers, which the decoder stores as signed.
            n = v.get<std::int64_t>();
        } else {
            Error(where + " is not an integer");
        }
        if (n < lo || n > hi) {
            Error(where + " is out of range");
        }
        return n;
    }

    std::int32_t Int32(const json& v, const std::string& where) {
        // The range check comes first, so the narrowing cannot change the value.
        return static_cast<std::int32_t>(Int(v, where, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
    }

    const json& Array(const json& v, const std::string& where) {
        if (!v.is_array()) {
            Error(where + " is not an array");
        }
        return v;
    }

    std::vector<std::string> Strings(const json& v, const std::string& where) {
        const json& arr = Array(v, where);
        std::vector<std::string> out;
        out.reserve(arr.size());
        for (std::size_t i = 0; i < arr.size(); ++i) {
            // The index goes into the name, so a fault is reported as, for example, "dirs[3] is
            // not a text".
            out.push_back(String(arr[i], where + "[" + std::to_string(i) + "]"));
        }
        return out;
    }

    [[noreturn]] void Error(const std::string& reason) const { Fail("read manifest", origin_, reason); }

  private:
    // What the class table says about one recorded class, together with the way from our fields to
    // the recorded ones.
    struct Bound {
        RecordClass id;
        std::string typeName;
        std::size_t recordedCount = 0;
        std::vector<std::size_t> positions;  // per field of ours: its position in the record
    };

    void ReadClass(const json& entry, std::size_t index) {
        const std::string where = "class " + std::to_string(index);
        if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() ||
            !entry[2].is_array()) {
            Error(where + " is not a [module, type, fields] entry");
        }
        const auto& module = entry[0].get_ref<const std::string&>();
        const auto& typeName = entry[1].get_ref<const std::string&>();
        std::optional<RecordClass> id;
        // With a binder, the binder decides by module and type. Without one, the module must equal
        // the configured name before the type is looked up.
        if (binder_ != nullptr) {
            id = binder_->BindToType(module, typeName);
        } else if (module == OwnModule()) {
            id = ClassByName(typeName);
        }
        if (!id) {
            Error("the type '" + typeName + "' of module '" + module + "' is not known");
        }
        const json& recorded = entry[2];
        Bound bound{*id, typeName, recorded.size(), {}};
        for (auto field : Info(*id).fields) {
            // The size of the list serves as "not found", since no valid position can equal it.
            std::size_t found = recorded.size();
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                if (!recorded[i].is_string()) {
                    Error(where + " has a field name that is not a text");
                }
                if (recorded[i].get_ref<const std::string&>() == field) {
                    // A field recorded twice is refused because it would be unclear which value
                    // counts.
                    if (found != recorded.size()) {
                        Error("the type '" + typeName + "' records the field '" + std::string(field) +
                              "' twice");
                    }
                    found = i;
                }
            }
            // Each of our fields must be recorded. Additional recorded fields are accepted and
            // left unread.
            if (found == recorded.size()) {
                Error("the type '" + typeName + "' lacks the field '" + std::string(field) + "'");
            }
            bound.positions.push_back(found);
        }
        // Appended in table order, which makes the position in classes_ the index that records
        // use.
        classes_.push_back(std::move(bound));
    }

    std::string origin_;
    const UBinder* binder_;
    json doc_;
    std::vector<Bound> classes_;
};

// ---- Record-by-record reading -----------------------------------------------------------------

// Reads a manifest's record stream straight into its tables, one CBOR item at a time, without a
// document tree (which costs many times the file's size). It takes the layout the writer makes
// (definite lengths, the class table before the root); any surprise or fault answers false and
// the tree reader then reads the same bytes and names what is wrong.
class StreamReader {
  public:
    // Both arguments are borrowed: the bytes must stay in place while reading, as text views point
    // straight into them.
    StreamReader(engine::ByteView bytes, const UBinder* binder) : bytes_(bytes), binder_(binder) {}

    // Fills m as it goes, so after a false answer m may be partly filled and must be thrown away.
    // Indexes and names are not judged here; that is left to Validate.
    bool Read(Manifest& m) {
        std::uint64_t entries = 0;
        if (!Map(entries)) {
            return false;
        }
        bool format = false;
        bool classes = false;
        bool root = false;
        for (std::uint64_t i = 0; i < entries; ++i) {
            std::string_view key;
            if (!Text(key)) {
                return false;
            }
            if (key == "format" && !format) {
                std::string_view value;
                if (!Text(value) || value != kFormat) {
                    return false;
                }
                format = true;
            } else if (key == "classes" && !classes) {
                if (!ClassTable()) {
                    return false;
                }
                classes = true;
            } else if (key == "root" && !root && classes) {
                if (!Root(m)) {
                    return false;
                }
                root = true;
            } else if (key == "format" || key == "classes" || key == "root" || !Skip(0)) {
                // Reached by a repeated key, by a root that comes before the class table, or by an
                // unknown key whose value cannot be skipped. Other unknown keys are passed over.
                return false;
            }
        }
        // All three parts must have been seen and the input used up, so trailing bytes lead to the
        // tree reader as well.
        return format && classes && root && at_ == bytes_.size();
    }

  private:
    // Per class of the table: which of our fields each recorded value is (-1: not ours).
    struct Bound {
        // Maps from recorded position to our field, the reverse of Reader's positions, because a
        // forward-only reader takes the values as they come.
        RecordClass id;
        std::vector<int> fieldOf;
    };

    // Consumes one item head with its length bytes. For 16, 32 and 64 bit floats those bytes are
    // the number itself, so nothing of the item is left to read.
    bool Head(int& major, std::uint64_t& value) {
        if (at_ >= bytes_.size()) {
            return false;
        }
        const std::uint8_t head = bytes_[at_++];
        major = head >> 5;
        const int info = head & 31;
        if (info < 24) {
            value = static_cast<std::uint64_t>(info);
            return true;
        }
        if (info > 27) {
            return false;  // indefinite lengths are not what the writer makes
        }
        const std::size_t n = std::size_t{1} << (info - 24);
        if (bytes_.size() - at_ < n) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            value = (value << 8) | bytes_[at_++];
        }
        return true;
    }
    bool Expect(int wanted, std::uint64_t& value) {
        int major = 0;
        // The head is used up even when the type differs. There is no way back, so callers must
        // give up on false.
        return Head(major, value) && major == wanted;
    }
    bool Map(std::uint64_t& n) { return Expect(5, n); }
    // An item takes at least one byte, so a count above the bytes left cannot be honest. This also
    // bounds the reserve calls that use the count.
    bool Array(std::uint64_t& n) { return Expect(4, n) && n <= bytes_.size() - at_; }
    bool Text(std::string_view& out) {
        std::uint64_t n = 0;
        if (!Expect(3, n) || n > bytes_.size() - at_) {
            return false;
        }
        // A view into the input, not a copy; String makes the copy for text that is kept.
        out =
            std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    bool String(std::string& out) {
        std::string_view view;
        if (!Text(view)) {
            return false;
        }
        out.assign(view);
        return true;
    }
    bool Int(std::int64_t& out, std::int64_t lo, std::int64_t hi) {
        int major = 0;
        std::uint64_t value = 0;
        if (!Head(major, value)) {
            return false;
        }
        // Major type 0 holds the number itself. Values above the signed maximum are refused before
        // the cast.
        if (major == 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(value);
        } else if (major == 1 &&
                   value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            // Major type 1 stores n for the number -1 - n: 0 means -1 and 9 means -10. The largest
            // n admitted gives exactly the smallest int64, so this cannot overflow.
            out = -1 - static_cast<std::int64_t>(value);
        } else {
            return false;
        }
        return out >= lo && out <= hi;
    }
    bool Int32(std::int32_t& out) {
        std::int64_t value = 0;
        if (!Int(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        out = static_cast<std::int32_t>(value);
        return true;
    }
    // Passes over one whole item, recursively. The depth argument starts at the nesting the caller
    // is already in, 0 for a top-level value, 1 in the root record and 2 in an asset or bundle
    // record, and bounds the recursion.
    bool Skip(std::size_t depth) {
        int major = 0;
        std::uint64_t value = 0;
        if (depth > kMaxDepth || !Head(major, value)) {
            return false;
        }
        switch (major) {
            case 0:
            case 1:
                return true;
            case 2:
            case 3:
                if (value > bytes_.size() - at_) {
                    return false;
                }
                at_ += static_cast<std::size_t>(value);
                return true;
            case 4:
            case 5: {
                // Also keeps the doubling for maps below from overflowing, as the count is no
                // larger than the input.
                if (value > bytes_.size() - at_) {
                    return false;
                }
                const std::uint64_t items = major == 5 ? value * 2 : value;
                for (std::uint64_t i = 0; i < items; ++i) {
                    if (!Skip(depth + 1)) {
                        return false;
                    }
                }
                return true;
            }
            case 7:
                return true;  // simple values and floats (their bytes were taken by Head)
            default:
                return false;  // tags are refused, as by the tree reader
        }
    }

    bool ClassTable() {
        std::uint64_t n = 0;
        if (!Array(n)) {
            return false;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            // Follows the same rules as Reader::ReadClass, but answers false instead of naming the
            // fault.
            std::uint64_t parts = 0;
            std::string_view module;
            std::string_view typeName;
            std::uint64_t fields = 0;
            if (!Array(parts) || parts != 3 || !Text(module) || !Text(typeName) || !Array(fields)) {
                return false;
            }
            std::optional<RecordClass> id;
            if (binder_ != nullptr) {
                id = binder_->BindToType(module, typeName);
            } else if (module == OwnModule()) {
                id = ClassByName(typeName);
            }
            if (!id) {
                return false;
            }
            const auto& ours = Info(*id).fields;
            // Each recorded field starts as unknown. The list dir, x, name, bundle for AssetRef
            // becomes 2, -1, 0, 1, and the -1 makes the value of x be skipped.
            Bound bound{*id, std::vector<int>(static_cast<std::size_t>(fields), -1)};
            std::vector<bool> seen(ours.size(), false);
            for (std::uint64_t f = 0; f < fields; ++f) {
                std::string_view name;
                if (!Text(name)) {
                    return false;
                }
                for (std::size_t k = 0; k < ours.size(); ++k) {
                    if (ours[k] == name) {
                        if (seen[k]) {
                            return false;
                        }
                        seen[k] = true;
                        bound.fieldOf[static_cast<std::size_t>(f)] = static_cast<int>(k);
                    }
                }
            }
            // One of our fields is not recorded.
            if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
                return false;
            }
            classes_.push_back(std::move(bound));
        }
        return true;
    }

    // Opens a record of class c; `fieldOf` then tells what each of its values is.
    const Bound* Record(RecordClass c) {
        std::uint64_t n = 0;
        std::int64_t index = 0;
        // With an empty class table the upper bound is -1, so no index passes.
        if (!Array(n) || n == 0 || !Int(index, 0, static_cast<std::int64_t>(classes_.size()) - 1)) {
            return nullptr;
        }
        const Bound& bound = classes_[static_cast<std::size_t>(index)];
        // The class must be the expected one, and n includes the class index, hence the 1. The
        // pointer stays valid because the table is complete before the root is read and is not
        // extended later.
        return bound.id == c && n == bound.fieldOf.size() + 1 ? &bound : nullptr;
    }

    bool Strings(std::vector<std::string>& out) {
        std::uint64_t n = 0;
        if (!Array(n)) {
            return false;
        }
        out.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            // Each text is read straight into its place in the vector, which avoids a temporary
            // string.
            if (!String(out.emplace_back())) {
                return false;
            }
        }
        return true;
    }

    bool Root(Manifest& m) {
        const Bound* bound = Record(RecordClass::Manifest);
        if (bound == nullptr) {
            return false;
        }
        // Values are read in recorded order. The case numbers are positions in Info's field list
        // for Manifest: activeVariants, dirs, assets, bundles.
        for (int field : bound->fieldOf) {
            bool ok = true;
            switch (field) {
                case 0:
                    ok = Strings(m.activeVariants);
                    break;
                case 1:
                    ok = Strings(m.dirs);
                    break;
                case 2:
                    ok = AssetRecords(m.assets);
                    break;
                case 3:
                    ok = BundleRecords(m.bundles);
                    break;
                default:
                    // An unknown field carries -1 and ends up here.
                    ok = Skip(1);
                    break;
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    // Reads an array of `cls` records into `out`; `field(record, index)` reads one field of a
    // record, given its index in our layout (past the known ones: skip it).
    template <typename T, typename ReadField>
    bool Records(std::vector<T>& out, RecordClass cls, ReadField&& field) {
        std::uint64_t n = 0;
        if (!Array(n)) {
            return false;
        }
        // The count was bounded by Array, so a false length cannot ask for more elements than the
        // input has bytes left.
        out.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            const Bound* bound = Record(cls);
            if (bound == nullptr) {
                return false;
            }
            // The new element is filled in place; nothing is added to out until its fields are
            // done, so the reference holds.
            T& record = out.emplace_back();
            for (int index : bound->fieldOf) {
                if (!field(record, index)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool AssetRecords(std::vector<AssetRef>& out) {
        return Records(out, RecordClass::AssetRef, [this](AssetRef& a, int field) {
            // Numbers follow AssetRef's fields name, bundle, dir; anything else is skipped so that
            // the next value is read from the right place.
            return field == 0   ? String(a.name)
                   : field == 1 ? Int32(a.bundle)
                   : field == 2 ? Int32(a.dir)
                                : Skip(2);
        });
    }

    bool BundleRecords(std::vector<BundleRef>& out) {
        return Records(out, RecordClass::BundleRef, [this](BundleRef& b, int field) {
            switch (field) {
                case 0:
                    return String(b.name);
                case 1:
                    return Int32(b.id);
                case 2: {
                    std::uint64_t deps = 0;
                    bool ok = Array(deps);
                    // Reserves nothing when the array head was refused, as deps then holds no
                    // usable count.
                    b.deps.reserve(static_cast<std::size_t>(ok ? deps : 0));
                    for (std::uint64_t d = 0; ok && d < deps; ++d) {
                        ok = Int32(b.deps.emplace_back());
                    }
                    return ok;
                }
                case 3:
                    // The whole int64 range is admitted; the length is not judged further here.
                    return Int(b.len, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max());
                case 4:
                    return String(b.hash);
                default:
                    return Skip(2);
            }
        });
    }

    engine::ByteView bytes_;
    const UBinder* binder_;
    std::size_t at_ = 0;
    std::vector<Bound> classes_;
};

// ---- JSON development form -----------------------------------------------------------------

class JsonReader {
  public:
    // Reads members by key, with softer rules than the record stream: an absent or null member
    // takes a default, but a member of the wrong type is still an error.
    explicit JsonReader(std::string_view origin) : origin_(origin) {}

    const json* Member(const json& obj, std::string_view key) const {
        auto it = obj.find(key);
        // Missing and null are treated alike, so the callers need a single test for "no value".
        return it == obj.end() || it->is_null() ? nullptr : &*it;
    }
    std::string String(const json& obj, std::string_view key, const std::string& where) const {
        const json* v = Member(obj, key);
        if (v == nullptr) {
            return {};
        }
        if (!v->is_string()) {
            Error(where + "." + std::string(key) + " is not a text");
        }
        return v->get<std::string>();
    }
    std::int64_t Int(const json& obj, std::string_view key, const std::string& where, std::int64_t lo,
                     std::int64_t hi) const {
        const json* v = Member(obj, key);
        if (v == nullptr) {
            // An absent number is 0, just as an absent text is empty.
            return 0;
        }
        return IntValue(*v, where + "." + std::string(key), lo, hi);
    }
    std::int64_t IntValue(const json& v, const std::string& where, std::int64_t lo, std::int64_t hi) const {
        // Fractions such as 1.5 fail the integer test. The unsigned comparison comes before the
        // signed conversion, because 18446744073709551615 would otherwise turn into -1 and pass
        // for a signed range.
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi))) {
            Error(where + " is not an integer in range");
        }
        const auto n = v.get<std::int64_t>();
        if (n < lo || n > hi) {
            Error(where + " is not an integer in range");
        }
        return n;
    }
    const json* Array(const json& obj, std::string_view key, const std::string& where) const {
        const json* v = Member(obj, key);
        if (v != nullptr && !v->is_array()) {
            Error(where + "." + std::string(key) + " is not an array");
        }
        // Null means that the member is absent, which callers read as an empty list.
        return v;
    }
    [[noreturn]] void Error(const std::string& reason) const { Fail("read manifest", origin_, reason); }

  private:
    std::string origin_;
};

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::optional<RecordClass> UBinder::BindToType(std::string_view moduleName, std::string_view typeName) const {
    (void)moduleName;  // written by a build tool of another module: only the type name counts
    return ClassByName(typeName);
}

// An empty module name stands for the configured one.
engine::Bytes Manifest::ToBytes(std::string_view moduleName) const {
    Writer w(moduleName.empty() ? OwnModule() : std::string(moduleName));
    // Opening the root record first gives Manifest class index 0. Its values are appended at the
    // end, once the asset and bundle arrays are complete.
    json root = w.Record(RecordClass::Manifest);
    json assetsOut = json::array();
    for (auto& a : assets) {
        json r = w.Record(RecordClass::AssetRef);
        r.push_back(a.name);
        r.push_back(a.bundle);
        r.push_back(a.dir);
        assetsOut.push_back(std::move(r));
    }
    json bundlesOut = json::array();
    for (auto& b : bundles) {
        json r = w.Record(RecordClass::BundleRef);
        r.push_back(b.name);
        r.push_back(b.id);
        r.push_back(b.deps);
        r.push_back(b.len);
        r.push_back(b.hash);
        bundlesOut.push_back(std::move(r));
    }
    // These four must follow the field order of Manifest in Info, since values carry no names.
    root.push_back(StringArray(activeVariants));
    root.push_back(StringArray(dirs));
    root.push_back(std::move(assetsOut));
    root.push_back(std::move(bundlesOut));
    return ToCbor(w.Finish(std::move(root)));
}

Manifest Manifest::FromBytes(engine::ByteView bytes, std::string_view origin, const UBinder* binder) {
    const long long limit =
        engine::BuildSettings::GetInt(defaults::kMaxManifestBytesSetting, defaults::kMaxManifestBytes);
    // Empty and oversized input skips the fast reader, so that the tree reader raises the matching
    // error.
    if (!bytes.empty() && static_cast<long long>(bytes.size()) <= limit) {
        Manifest m;
        if (StreamReader(bytes, binder).Read(m)) {
            // A failure here throws at once. The tables were read properly, so the tree reader
            // would not be tried for a bad index or name.
            m.Validate(origin);
            return m;
        }
    }
    // Not the writer's layout, or faulty: the tree reader reads it or names the fault.
    Reader r(origin, binder);
    // The pointers taken from the root below refer to data inside r, so r must live until the
    // tables are filled.
    const json& rootValue = r.Open(bytes);
    auto root = r.Fields(rootValue, RecordClass::Manifest, "the root record");
    // A new object, so nothing of a partial attempt by the fast reader gets into the result.
    Manifest m;
    m.activeVariants = r.Strings(*root[0], "activeVariants");
    m.dirs = r.Strings(*root[1], "dirs");
    const json& assetsIn = r.Array(*root[2], "assets");
    m.assets.reserve(assetsIn.size());
    for (std::size_t i = 0; i < assetsIn.size(); ++i) {
        // The path is passed on and extended, so a fault names its exact place, such as
        // "bundles[4].deps[1]".
        const std::string where = "assets[" + std::to_string(i) + "]";
        auto f = r.Fields(assetsIn[i], RecordClass::AssetRef, where);
        AssetRef a;
        a.name = r.String(*f[0], where + ".name");
        a.bundle = r.Int32(*f[1], where + ".bundle");
        a.dir = r.Int32(*f[2], where + ".dir");
        m.assets.push_back(std::move(a));
    }
    const json& bundlesIn = r.Array(*root[3], "bundles");
    m.bundles.reserve(bundlesIn.size());
    for (std::size_t i = 0; i < bundlesIn.size(); ++i) {
        const std::string where = "bundles[" + std::to_string(i) + "]";
        auto f = r.Fields(bundlesIn[i], RecordClass::BundleRef, where);
        BundleRef b;
        b.name = r.String(*f[0], where + ".name");
        b.id = r.Int32(*f[1], where + ".id");
        const json& deps = r.Array(*f[2], where + ".deps");
        b.deps.reserve(deps.size());
        for (std::size_t d = 0; d < deps.size(); ++d) {
            b.deps.push_back(r.Int32(deps[d], where + ".deps[" + std::to_string(d) + "]"));
        }
        b.len = r.Int(*f[3], where + ".len", std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
        b.hash = r.String(*f[4], where + ".hash");
        m.bundles.push_back(std::move(b));
    }
    m.Validate(origin);
    return m;
}

// Writes named members instead of positional records, with no class table; FromJson looks them up
// by name, so their order does not matter.
std::string Manifest::ToJson() const {
    json doc = json::object();
    doc["activeVariants"] = StringArray(activeVariants);
    doc["dirs"] = StringArray(dirs);
    json assetsOut = json::array();
    for (auto& a : assets) {
        assetsOut.push_back(json{{"name", a.name}, {"bundle", a.bundle}, {"dir", a.dir}});
    }
    json bundlesOut = json::array();
    for (auto& b : bundles) {
        bundlesOut.push_back(
            json{{"name", b.name}, {"id", b.id}, {"deps", b.deps}, {"len", b.len}, {"hash", b.hash}});
    }
    doc["assets"] = std::move(assetsOut);
    doc["bundles"] = std::move(bundlesOut);
    // Indents by one tab per level.
    return doc.dump(1, '\t');
}

Manifest Manifest::FromJson(std::string_view text, std::string_view origin) {
    JsonReader r(origin);
    json doc;
    try {
        // Parser exceptions are turned into ManifestError, so callers meet the same type as for
        // the record stream.
        doc = json::parse(text);
    } catch (const json::exception& e) {
        r.Error(std::string("it is not JSON (") + e.what() + ")");
    }
    if (!doc.is_object()) {
        r.Error("it is not a JSON object");
    }
    Manifest m;
    // Appends the texts of one top-level array; an absent array leaves the list empty.
    auto strings = [&](std::string_view key, std::vector<std::string>& out) {
        if (const json* arr = r.Array(doc, key, "manifest")) {
            for (std::size_t i = 0; i < arr->size(); ++i) {
                if (!(*arr)[i].is_string()) {
                    r.Error(std::string(key) + "[" + std::to_string(i) + "] is not a text");
                }
                out.push_back((*arr)[i].get<std::string>());
            }
        }
    };
    strings("activeVariants", m.activeVariants);
    strings("dirs", m.dirs);
    if (const json* arr = r.Array(doc, "assets", "manifest")) {
        for (std::size_t i = 0; i < arr->size(); ++i) {
            const std::string where = "assets[" + std::to_string(i) + "]";
            const json& o = (*arr)[i];
            // Tested before the member lookups, which would find nothing in another type and so
            // yield a record of defaults.
            if (!o.is_object()) {
                r.Error(where + " is not an object");
            }
            AssetRef a;
            a.name = r.String(o, "name", where);
            a.bundle = static_cast<std::int32_t>(r.Int(o, "bundle", where, kI32Min, kI32Max));
            a.dir = static_cast<std::int32_t>(r.Int(o, "dir", where, kI32Min, kI32Max));
            m.assets.push_back(std::move(a));
        }
    }
    if (const json* arr = r.Array(doc, "bundles", "manifest")) {
        for (std::size_t i = 0; i < arr->size(); ++i) {
            const std::string where = "bundles[" + std::to_string(i) + "]";
            const json& o = (*arr)[i];
            if (!o.is_object()) {
                r.Error(where + " is not an object");
            }
            BundleRef b;
            b.name = r.String(o, "name", where);
            b.id = static_cast<std::int32_t>(r.Int(o, "id", where, kI32Min, kI32Max));
            // A bundle without deps simply gets an empty list.
            if (const json* deps = r.Array(o, "deps", where)) {
                for (std::size_t d = 0; d < deps->size(); ++d) {
                    b.deps.push_back(static_cast<std::int32_t>(r.IntValue(
                        (*deps)[d], where + ".deps[" + std::to_string(d) + "]", kI32Min, kI32Max)));
                }
            }
            b.len = r.Int(o, "len", where, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max());
            b.hash = r.String(o, "hash", where);
            m.bundles.push_back(std::move(b));
        }
    }
    m.Validate(origin);
    return m;
}

void Manifest::Validate(std::string_view origin) const {
    auto refuse = [&](const std::string& what, const std::string& reason) {
        Fail("read manifest", origin, what + " is refused: " + reason);
    };
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const BundleRef& b = bundles[i];
        if (auto reason = store::IsSafeName(b.name) ? std::string() : store::UnsafeNameReason(b.name);
            !reason.empty()) {
            refuse("bundle " + std::to_string(i), reason);
        }
        for (std::size_t d = 0; d < b.deps.size(); ++d) {
            if (b.deps[d] < 0 || static_cast<std::size_t>(b.deps[d]) >= bundles.size()) {
                Fail("read manifest", origin,
                     "bundle " + std::to_string(i) + " '" + b.name + "' needs bundle " +
                         std::to_string(b.deps[d]) + " of " + std::to_string(bundles.size()));
            }
        }
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].empty()) {
            continue;  // assets directly at the root
        }
        if (auto reason = store::IsSafeName(dirs[i]) ? std::string() : store::UnsafeNameReason(dirs[i]);
            !reason.empty()) {
            refuse("directory " + std::to_string(i), reason);
        }
    }
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const AssetRef& a = assets[i];
        if (auto reason = store::IsSafeName(a.name) ? std::string() : store::UnsafeNameReason(a.name);
            !reason.empty()) {
            refuse("asset " + std::to_string(i), reason);
        }
        if (a.dir < 0 || static_cast<std::size_t>(a.dir) >= dirs.size()) {
            Fail("read manifest", origin,
                 "asset " + std::to_string(i) + " '" + a.name + "' is in directory " + std::to_string(a.dir) +
                     " of " + std::to_string(dirs.size()));
        }
    }
}

Manifest Manifest::LoadByteToManifest(const engine::TextAsset& asset, std::string_view origin) {
    // With this binder the module name recorded in the file does not matter. One shared instance
    // is enough, as readers only borrow it.
    static const UBinder binder;
    // Without an origin the asset's own name identifies the manifest in error messages.
    return FromBytes(asset.bytes(), origin.empty() ? std::string_view(asset.name()) : origin, &binder);
}

Manifest Manifest::LoadBinToManifest(const std::string& path) {
    // A missing file is created empty. The stream closes at the end of this block, and the read
    // below then finds no bytes, which FromBytes reports as an empty file.
    if (!store::FileExists(path)) {
        std::ofstream create(path, std::ios::binary);
        if (!create) {
            Fail("read manifest", path, "the file is missing and cannot be created");
        }
    }
    engine::Bytes bytes;
    try {
        // Read errors are passed on as ManifestError with the path, so a caller has one type to
        // catch.
        bytes = store::ReadWholeFile(path);
    } catch (const std::exception& e) {
        Fail("read manifest", path, e.what());
    }
    // No binder is given, so the recorded module must be the configured one.
    return FromBytes(bytes, path, nullptr);
}

Manifest Manifest::LoadJsonToManifest() {
    const std::string path(defaults::kJsonManifestFile);
    const std::string label(defaults::kJsonTimingLabel);
    DebugUtil::Start(label);
    engine::Bytes bytes;
    try {
        bytes = store::ReadWholeFile(path);
    } catch (const std::exception& e) {
        Fail("read manifest", path, e.what());
    }
    // The timed span covers reading, parsing and validation.
    Manifest m = FromJson(engine::ToText(bytes), path);
    DebugUtil::Stop(label);
    return m;
}

Manifest Manifest::LoadByteToManifestTest() {
    const std::string path(defaults::kBinManifestTestFile);
    const std::string label(defaults::kBinTimingLabel);
    DebugUtil::Start(label);
    engine::Bytes bytes;
    try {
        bytes = store::ReadWholeFile(path);
    } catch (const std::exception& e) {
        Fail("read manifest", path, e.what());
    }
    // Reads without a binder, unlike LoadByteToManifest, so the module name is checked here.
    Manifest m = FromBytes(bytes, path, nullptr);
    DebugUtil::Stop(label);
    return m;
}

// Uses the same stream format with other classes: the root gets index 0, and the first bundle
// record brings in UpdateBundleRef as 1.
engine::Bytes UpdateTypeManifest::ToBytes(std::string_view moduleName) const {
    Writer w(moduleName.empty() ? OwnModule() : std::string(moduleName));
    json root = w.Record(RecordClass::UpdateTypeManifest);
    json out = json::array();
    for (auto& b : bundles) {
        json r = w.Record(RecordClass::UpdateBundleRef);
        r.push_back(b.name);
        r.push_back(b.updateType);
        out.push_back(std::move(r));
    }
    root.push_back(std::move(out));
    return ToCbor(w.Finish(std::move(root)));
}

UpdateTypeManifest UpdateTypeManifest::FromBytes(engine::ByteView bytes, std::string_view origin,
                                                 const UBinder* binder) {
    Reader r(origin, binder);
    const json& rootValue = r.Open(bytes);
    auto root = r.Fields(rootValue, RecordClass::UpdateTypeManifest, "the root record");
    UpdateTypeManifest m;
    const json& in = r.Array(*root[0], "bundles");
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::string where = "bundles[" + std::to_string(i) + "]";
        auto f = r.Fields(in[i], RecordClass::UpdateBundleRef, where);
        UpdateBundleRef b;
        b.name = r.String(*f[0], where + ".name");
        b.updateType = r.Int32(*f[1], where + ".updateType");
        if (auto reason = store::IsSafeName(b.name) ? std::string() : store::UnsafeNameReason(b.name);
            !reason.empty()) {
            r.Error(where + " is refused: " + reason);
        }
        m.bundles.push_back(std::move(b));
    }
    return m;
}

}  // namespace moonport
