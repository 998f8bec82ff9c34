// The one large room kept from a long text for the next one.
#include <gtest/gtest.h>

#include <string>

#include "thelib/base/spare_room.h"
#include "thelib/text/json.h"

namespace spare_room = project::thelib::spare_room;
using project::thelib::json::Json;

namespace {

// One mebibyte, used to step just below the minimum room and just above the maximum.
constexpr std::size_t kMiB = std::size_t(1) << 20;

// Returns a string whose capacity is at least room but which holds only 4096 fill bytes, so the
// room under test is far larger than its text.
std::string with_room(std::size_t room, char fill = 'x') {
    std::string s;
    s.reserve(room);
    s.assign(4096, fill);
    return s;
}

// Rooms are used, and whatever an earlier test left kept is gone.
void drain() {
    // Taking with a minimum of zero accepts any kept room, so looping until take fails empties the
    // store. out is reset each time, so each taken buffer is freed.
    spare_room::use();
    std::string out;
    while (spare_room::take(out, 0)) out = std::string();
}

}  // namespace

// Runs before any use() call. keep has no effect then, so nothing can be taken afterwards.
TEST(SpareRoom, NoneIsKeptWhereNoReaderTakesThem) {
    std::string out;
    ASSERT_FALSE(spare_room::take(out, 0)) << "this test runs in a process of its own";
    spare_room::keep(with_room(spare_room::kMinRoom));
    EXPECT_FALSE(spare_room::take(out, 0));
}

// A room is kept only when its capacity lies between kMinRoom and kMaxRoom. A kept room is handed
// back as the same buffer with its text cleared, and only once.
TEST(SpareRoom, KeepsOneRoomInBoundsAndGivesItOnce) {
    drain();
    struct Case {
        std::size_t room;
        bool kept;
    };
    const Case cases[] = {
        {spare_room::kMinRoom - kMiB, false},
        {spare_room::kMinRoom, true},
        {spare_room::kMaxRoom + kMiB, false},
    };
    for (const auto& c : cases) {
        std::string s = with_room(c.room);
        const char* data = s.data();
        spare_room::keep(std::move(s));
        std::string out = "before";
        EXPECT_EQ(spare_room::take(out, 1), c.kept) << c.room;
        if (c.kept) {
            EXPECT_EQ(out.data(), data) << "the same room";
            EXPECT_GE(out.capacity(), c.room);
            EXPECT_TRUE(out.empty()) << "the text is dropped";
        } else {
            EXPECT_EQ(out, "before");
        }
        EXPECT_FALSE(spare_room::take(out, 1)) << "given once";
    }
}

// While a larger room is kept, a smaller one is discarded. take refuses a request whose minimum
// exceeds the kept capacity and leaves the room in place for a later, smaller request.
TEST(SpareRoom, KeepsTheLargerRoomAndGivesItOnlyWhereItIsLargeEnough) {
    drain();
    std::string small = with_room(spare_room::kMinRoom), large = with_room(2 * spare_room::kMinRoom);
    const char* large_data = large.data();
    spare_room::keep(std::move(large));
    spare_room::keep(std::move(small));  // freed: a larger one is kept
    std::string out;
    EXPECT_FALSE(spare_room::take(out, 3 * spare_room::kMinRoom));
    ASSERT_TRUE(spare_room::take(out, 2 * spare_room::kMinRoom));
    EXPECT_EQ(out.data(), large_data);
    // The room is written and read again like any other.
    out.assign(2 * spare_room::kMinRoom, 'y');
    EXPECT_EQ(out.find_first_not_of('y'), std::string::npos);
}

// Releasing a JSON value hands a long string, found deep inside its objects and arrays, to the
// store, so that string's buffer can be taken afterwards.
TEST(SpareRoom, ReleasedJsonLeavesItsLongTextsRoom) {
    drain();
    Json value = {{"short", "a"}, {"inner", {{"list", Json::array({1, with_room(spare_room::kMinRoom, 'z')})}}}};
    const char* data = value["inner"]["list"][1].get_ref<const std::string&>().data();
    project::thelib::json::release(value);
    std::string out;
    ASSERT_TRUE(spare_room::take(out, spare_room::kMinRoom));
    EXPECT_EQ(out.data(), data);
}
