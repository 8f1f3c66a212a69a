#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lua/LuaStack.h"
#include "lua/modules/Modules.h"

namespace moonport::lua {
namespace {

namespace gpb = google::protobuf;
using Field = gpb::FieldDescriptorProto;

// Appends one field and returns it, still owned by the message. Message and enum fields need
// typeName; its leading dot marks a fully qualified name, so .shop.Item is not resolved relative
// to the enclosing scope.
Field* AddField(gpb::DescriptorProto* message, const char* name, int number, Field::Type type,
                Field::Label label = Field::LABEL_OPTIONAL, const char* typeName = nullptr) {
    Field* field = message->add_field();
    field->set_name(name);
    field->set_number(number);
    field->set_type(type);
    field->set_label(label);
    if (typeName != nullptr) {
        field->set_type_name(typeName);
    }
    return field;
}

// Descriptors have no map type of their own: a map is a repeated message field whose nested entry
// type has map_entry set, with key as field 1 and value as field 2. This adds only the entry, so
// the caller must add the repeated field too. Protobuf also checks the entry's name against the
// field's, so by_id needs ByIdEntry.
gpb::DescriptorProto* AddMapEntry(gpb::DescriptorProto* owner, const char* entryName, Field::Type keyType,
                                  Field::Type valueType, const char* valueTypeName = nullptr) {
    gpb::DescriptorProto* entry = owner->add_nested_type();
    entry->set_name(entryName);
    entry->mutable_options()->set_map_entry(true);
    AddField(entry, "key", 1, keyType);
    AddField(entry, "value", 2, valueType, Field::LABEL_OPTIONAL, valueTypeName);
    return entry;
}

// shop/item.proto: enum Rarity and message Item (proto3).
gpb::FileDescriptorProto ItemFile() {
    gpb::FileDescriptorProto file;
    file.set_name("shop/item.proto");
    file.set_package("shop");
    file.set_syntax("proto3");
    gpb::EnumDescriptorProto* rarity = file.add_enum_type();
    rarity->set_name("Rarity");
    const char* names[] = {"COMMON", "RARE", "EPIC"};
    // The index becomes the enum number, giving COMMON 0, RARE 1 and EPIC 2. Proto3 requires the
    // first value to be zero.
    for (int i = 0; i < 3; ++i) {
        auto* value = rarity->add_value();
        value->set_name(names[i]);
        value->set_number(i);
    }
    gpb::DescriptorProto* item = file.add_message_type();
    item->set_name("Item");
    AddField(item, "id", 1, Field::TYPE_INT32);
    AddField(item, "name", 2, Field::TYPE_STRING);
    AddField(item, "rarity", 3, Field::TYPE_ENUM, Field::LABEL_OPTIONAL, ".shop.Rarity");
    AddField(item, "tags", 4, Field::TYPE_INT32, Field::LABEL_REPEATED);
    AddField(item, "price", 5, Field::TYPE_DOUBLE);
    AddField(item, "sealed", 6, Field::TYPE_BOOL);
    AddField(item, "blob", 7, Field::TYPE_BYTES);
    AddField(item, "big", 8, Field::TYPE_UINT64);
    AddField(item, "delta", 9, Field::TYPE_SINT64);
    AddField(item, "weight", 10, Field::TYPE_FLOAT);
    return file;
}

// shop/order.proto: message Order with nested items, maps and a sub-message (proto3).
gpb::FileDescriptorProto OrderFile() {
    gpb::FileDescriptorProto file;
    file.set_name("shop/order.proto");
    file.set_package("shop");
    file.set_syntax("proto3");
    // Needed because Order uses .shop.Item; it also means that this file cannot be built before
    // shop/item.proto.
    file.add_dependency("shop/item.proto");
    gpb::DescriptorProto* order = file.add_message_type();
    order->set_name("Order");
    AddField(order, "no", 1, Field::TYPE_INT64);
    AddField(order, "items", 2, Field::TYPE_MESSAGE, Field::LABEL_REPEATED, ".shop.Item");
    AddMapEntry(order, "CountsEntry", Field::TYPE_STRING, Field::TYPE_INT32);
    AddField(order, "counts", 3, Field::TYPE_MESSAGE, Field::LABEL_REPEATED, ".shop.Order.CountsEntry");
    AddField(order, "gift", 4, Field::TYPE_MESSAGE, Field::LABEL_OPTIONAL, ".shop.Item");
    AddMapEntry(order, "ByIdEntry", Field::TYPE_INT32, Field::TYPE_MESSAGE, ".shop.Item");
    AddField(order, "by_id", 5, Field::TYPE_MESSAGE, Field::LABEL_REPEATED, ".shop.Order.ByIdEntry");
    return file;
}

// legacy.proto: proto2 with a required field and a closed enum.
gpb::FileDescriptorProto LegacyFile() {
    gpb::FileDescriptorProto file;
    file.set_name("legacy.proto");
    file.set_syntax("proto2");
    gpb::EnumDescriptorProto* mode = file.add_enum_type();
    mode->set_name("Mode");
    auto* on = mode->add_value();
    on->set_name("ON");
    on->set_number(1);
    gpb::DescriptorProto* legacy = file.add_message_type();
    legacy->set_name("Legacy");
    AddField(legacy, "code", 1, Field::TYPE_INT32, Field::LABEL_REQUIRED);
    AddField(legacy, "note", 2, Field::TYPE_STRING);
    AddField(legacy, "mode", 3, Field::TYPE_ENUM, Field::LABEL_OPTIONAL, ".Mode");
    return file;
}

std::string SetOf(std::initializer_list<gpb::FileDescriptorProto> files) {
    gpb::FileDescriptorSet set;
    for (const auto& file : files) {
        *set.add_file() = file;
    }
    return set.SerializeAsString();
}

class PbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterNativeModules(state_);
        state_.DoString("pb = require 'pb'");
        // The dependent file first: loading must order the files itself.
        Load(SetOf({OrderFile(), ItemFile(), LegacyFile()}));
        // The same descriptors on the C++ side, to check the wire format independently.
        for (const auto& file : {ItemFile(), OrderFile(), LegacyFile()}) {
            ASSERT_NE(pool_.BuildFile(file), nullptr);
        }
    }

    Values Load(const std::string& bytes) {
        state_.SetGlobal("set", Value(bytes));
        return state_.DoString("return pb.load(set)");
    }

    std::unique_ptr<gpb::Message> Parse(const std::string& type, const std::string& bytes) {
        std::unique_ptr<gpb::Message> message(
            factory_.GetPrototype(pool_.FindMessageTypeByName(type))->New());
        EXPECT_TRUE(message->ParseFromString(bytes));
        return message;
    }

    std::string Text(const std::string& lua) {
        return state_.DoString("return " + lua).at(0).ToDebugString();
    }

    State state_;
    gpb::DescriptorPool pool_;
    gpb::DynamicMessageFactory factory_;
};

TEST_F(PbTest, EncodesTablesIntoRealMessages) {
    Values bytes = state_.DoString(R"(
        return pb.encode('shop.Order', {
            no = 9000000000,
            items = { { id = 1, name = 'sword', rarity = 'EPIC', tags = {3, 4}, price = 2.5, sealed = true,
                        blob = '\0\1', big = -1, delta = -5, weight = 0.5 },
                      { id = 2, rarity = 1 } },
            counts = { gold = 10, gems = 2 },
            gift = { name = 'cake' },
            by_id = { [7] = { name = 'seven' } },
        })
    )");
    auto order = Parse("shop.Order", bytes.at(0).AsString());
    const gpb::Descriptor* type = order->GetDescriptor();
    const gpb::Reflection* r = order->GetReflection();
    EXPECT_EQ(r->GetInt64(*order, type->FindFieldByName("no")), 9000000000);
    ASSERT_EQ(r->FieldSize(*order, type->FindFieldByName("items")), 2);
    const gpb::Message& sword = r->GetRepeatedMessage(*order, type->FindFieldByName("items"), 0);
    const gpb::Descriptor* item = sword.GetDescriptor();
    const gpb::Reflection* ir = sword.GetReflection();
    EXPECT_EQ(ir->GetString(sword, item->FindFieldByName("name")), "sword");
    EXPECT_EQ(ir->GetEnumValue(sword, item->FindFieldByName("rarity")), 2);
    EXPECT_EQ(ir->GetRepeatedInt32(sword, item->FindFieldByName("tags"), 1), 4);
    EXPECT_EQ(ir->GetString(sword, item->FindFieldByName("blob")), std::string("\0\1", 2));
    EXPECT_EQ(ir->GetUInt64(sword, item->FindFieldByName("big")), UINT64_MAX);
    EXPECT_EQ(ir->GetInt64(sword, item->FindFieldByName("delta")), -5);
    EXPECT_FLOAT_EQ(ir->GetFloat(sword, item->FindFieldByName("weight")), 0.5f);
    const gpb::Message& second = r->GetRepeatedMessage(*order, type->FindFieldByName("items"), 1);
    EXPECT_EQ(second.GetReflection()->GetEnumValue(second, item->FindFieldByName("rarity")), 1);
    EXPECT_EQ(r->FieldSize(*order, type->FindFieldByName("counts")), 2);
    EXPECT_TRUE(r->HasField(*order, type->FindFieldByName("gift")));
}

TEST_F(PbTest, DecodesMessagesIntoTables) {
    std::unique_ptr<gpb::Message> order(
        factory_.GetPrototype(pool_.FindMessageTypeByName("shop.Order"))->New());
    const gpb::Descriptor* type = order->GetDescriptor();
    const gpb::Reflection* r = order->GetReflection();
    r->SetInt64(order.get(), type->FindFieldByName("no"), 77);
    gpb::Message* sword = r->AddMessage(order.get(), type->FindFieldByName("items"));
    sword->GetReflection()->SetString(sword, sword->GetDescriptor()->FindFieldByName("name"), "sword");
    sword->GetReflection()->SetEnumValue(sword, sword->GetDescriptor()->FindFieldByName("rarity"), 1);
    sword->GetReflection()->AddInt32(sword, sword->GetDescriptor()->FindFieldByName("tags"), 5);
    gpb::Message* count = r->AddMessage(order.get(), type->FindFieldByName("counts"));
    count->GetReflection()->SetString(count, count->GetDescriptor()->FindFieldByName("key"), "gold");
    count->GetReflection()->SetInt32(count, count->GetDescriptor()->FindFieldByName("value"), 12);
    state_.SetGlobal("bytes", Value(order->SerializeAsString()));
    state_.DoString("order = pb.decode('.shop.Order', bytes)");

    struct Case {
        const char* lua;
        const char* expected;
    } cases[] = {
        {"order.no", "77"},
        {"order.items[1].name", "sword"},
        {"order.items[1].rarity", "RARE"},
        {"order.items[1].tags[1]", "5"},
        {"order.items[1].id", "0"},  // proto3 scalars read as their defaults
        {"order.items[1].sealed", "false"},
        {"#order.items[1].blob", "0"},
        {"order.counts.gold", "12"},
        {"next(order.by_id) == nil", "true"},
        {"order.gift == nil", "true"},  // an unset message stays absent
        {"math.type(order.items[1].price)", "float"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.lua), c.expected) << c.lua;
    }
    state_.DoString(
        "pb.option('enum_as_value') order = pb.decode('shop.Order', bytes) pb.option('enum_as_name')");
    EXPECT_EQ(Text("order.items[1].rarity"), "1");
}

TEST_F(PbTest, RoundTripsThroughLua) {
    // Wrapped in a called function because Text needs an expression. The value -1 travels as 2^64
    // - 1 in the uint64 field and comes back as -1, since both share one 64-bit pattern.
    EXPECT_EQ(Text(R"(
        (function()
            local t = pb.decode('shop.Order', pb.encode('shop.Order', {
                no = -3, by_id = { [5] = { name = 'five', tags = {1, 2, 3} } }, items = { { big = -1 } } }))
            return t.no .. ':' .. t.by_id[5].name .. ':' .. #t.by_id[5].tags .. ':' .. t.items[1].big
        end)()
    )"),
              "-3:five:3:-1");
    // proto2: absent optional fields stay nil, present ones round-trip.
    EXPECT_EQ(Text("pb.decode('Legacy', pb.encode('Legacy', {code = 4})).note == nil"), "true");
    EXPECT_EQ(Text("pb.decode('Legacy', pb.encode('Legacy', {code = 4, mode = 'ON'})).mode"), "ON");
}

TEST_F(PbTest, RejectsWhatTheMessageCannotHold) {
    struct Case {
        const char* lua;
        const char* message;
    } cases[] = {
        {"pb.encode('shop.Item', {nope = 1})", "'shop.Item' has no field 'nope'"},
        {"pb.encode('shop.Missing', {})", "unknown message type 'shop.Missing'"},
        {"pb.decode('shop.Missing', '')", "unknown message type 'shop.Missing'"},
        {"pb.encode('shop.Item', {id = 'one'})", "field 'shop.Item.id' expects an integer, got string"},
        {"pb.encode('shop.Item', {id = 2^40})", "out of range for field 'shop.Item.id'"},
        {"pb.encode('shop.Item', {id = 1.5})", "expects an integer"},
        {"pb.encode('shop.Item', {rarity = 'MYTHIC'})", "'shop.Rarity' has no value 'MYTHIC'"},
        {"pb.encode('shop.Item', {tags = 3})", "expects a table"},
        {"pb.encode('shop.Item', {sealed = 1})", "expects a boolean"},
        {"pb.encode('shop.Order', {counts = {[1] = 2}})", "'shop.Order.CountsEntry.key' expects a string"},
        {"pb.encode('Legacy', {})", "misses required fields: code"},
        {"pb.encode('Legacy', {code = 1, mode = 5})", "'Mode' has no value 5"},
    };
    for (const Case& c : cases) {
        state_.SetGlobal("code", Value(std::string("return ") + c.lua));
        Values results = state_.DoString("return pcall(load(code))");
        EXPECT_FALSE(results.at(0).AsBool()) << c.lua;
        EXPECT_NE(results.at(1).AsString().find(c.message), std::string::npos) << results.at(1).AsString();
    }
    Values bad = state_.DoString("return pb.decode('shop.Item', '\\255\\255\\255')");
    EXPECT_TRUE(bad.at(0).IsNil());
    EXPECT_NE(bad.at(1).AsString().find("not a valid 'shop.Item'"), std::string::npos);
    EXPECT_EQ(lua_gettop(state_.Raw()), 0);
}

TEST_F(PbTest, FailedLoadsChangeNothingAndClearForgetsEverything) {
    gpb::FileDescriptorProto orphan;
    orphan.set_name("orphan.proto");
    orphan.add_dependency("absent.proto");
    gpb::FileDescriptorProto conflicting = ItemFile();
    conflicting.mutable_message_type(0)->set_name("Other");
    gpb::FileDescriptorProto broken;
    broken.set_name("broken.proto");
    AddField(broken.add_message_type(), "x", 1, Field::TYPE_MESSAGE, Field::LABEL_OPTIONAL, ".Nowhere");
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"\xff\xff not a set", "not a FileDescriptorSet"},
        {SetOf({orphan}), "'orphan.proto' imports 'absent.proto', which is not loaded"},
        {SetOf({conflicting}), "'shop/item.proto' is already loaded with other content"},
        {SetOf({broken}), "broken.proto"},
    };
    for (const Case& c : cases) {
        Values results = Load(c.bytes);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_FALSE(results[0].AsBool());
        EXPECT_NE(results[1].AsString().find(c.message), std::string::npos) << results[1].AsString();
    }
    EXPECT_EQ(Load(SetOf({ItemFile()})).at(0).AsBool(), true);  // the same file again is fine
    EXPECT_EQ(Text("#pb.encode('shop.Item', {id = 1})"), "2");

    EXPECT_EQ(Text(R"((function()
        local names = {}
        for name, base, kind in pb.types() do names[#names + 1] = name .. '/' .. base .. '/' .. kind end
        table.sort(names)
        return table.concat(names, ' ')
    end)())"),
              ".Legacy/Legacy/message .Mode/Mode/enum .shop.Item/Item/message .shop.Order/Order/message "
              ".shop.Rarity/Rarity/enum");
    EXPECT_EQ(Text("select(3, pb.type('.shop.Rarity'))"), "enum");
    EXPECT_EQ(Text("pb.enum('shop.Rarity', 'EPIC')"), "2");
    EXPECT_EQ(Text("pb.enum('shop.Rarity', 1)"), "RARE");

    state_.DoString("pb.clear()");
    EXPECT_EQ(Text("pb.type('shop.Item')"), "nil");
    EXPECT_EQ(Text("pcall(pb.encode, 'shop.Item', {})"), "false");
}

}  // namespace
}  // namespace moonport::lua
