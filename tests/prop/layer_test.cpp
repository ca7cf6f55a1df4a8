/*
 * Loads a layer, a stack of slots filled from the bottom, with fake props and checks slot
 * contents, paint order, Destroy calls and frees. Helpers build the layer and turn its slots into
 * lists of ids, so an expected state can be written as id ranges. The fakes write to a PropLog
 * that outlives them, which lets a test ask about a prop whose memory is gone. Tables drive the
 * cases for adding, finding and counting; single tests cover painting, clearing, nesting and heap
 * use. An object without the Killable role counts as live, whatever its dead flag says.
 */
#include "prop/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "alloc_counter.h"
#include "fake_prop.h"

namespace lumra {
namespace {

using test::FakeProp;
using test::FakeRoles;
using test::PropLog;

constexpr int kEmpty = -1;

// The id of the fake prop in every slot, kEmpty for an empty slot.
std::vector<int> slotIds(const Layer& layer) {
    std::vector<int> ids;
    for (int i = 0; i < Layer::kSlots; ++i) {
        // The cast gives null for an empty slot and for a child layer alike, so these lists suit
        // layers that hold fakes directly.
        auto* fake = dynamic_cast<FakeProp*>(layer.Slot(i));
        ids.push_back(fake ? fake->Id() : kEmpty);
    }
    return ids;
}

// The end is left out: range(4, 50) gives the 46 ids 4 to 49. `to` must not be below `from`, since
// the difference becomes an unsigned size.
std::vector<int> range(int from, int to) {
    std::vector<int> ids(static_cast<size_t>(to - from));
    std::iota(ids.begin(), ids.end(), from);
    return ids;
}

// In the calls, {kNewId} in braces is a list of that one id, while std::vector<int>(99, kEmpty) in
// parentheses is 99 copies; together they describe 100 slots.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A layer holding fakes 0 .. count-1 in slots 0 .. count-1.
std::unique_ptr<Layer> filledLayer(PropLog& log, int count, FakeRoles roles = {}) {
    std::vector<std::unique_ptr<Painter>> props;
    for (int i = 0; i < count; ++i) props.push_back(std::make_unique<FakeProp>(log, i, roles));
    return NewLayer(std::move(props));
}

// The slot must hold a fake: an empty one would dereference null, and another kind of painter
// makes the reference cast throw std::bad_cast.
FakeProp& fake(Layer& layer, int slot) {
    return dynamic_cast<FakeProp&>(*layer.Slot(slot));
}

// Lies above the ids 0 to 99 of a full layer and inside the 2000 entries of PropLog, so the added
// prop has counters of its own.
constexpr int kNewId = 1000;

// Destroy calls and frees are listed apart because they can differ: compaction frees a prop that
// was dead already, and a prop without Killable is dropped with no Destroy call.
struct AddOnTopCase {
    const char* name;
    int count = 0;  // fakes in slots 0 .. count-1 before the call
    std::vector<int> deadSlots = {};
    FakeRoles roles = {};
    std::vector<int> slots = {};  // ids afterwards
    int last = 0;
    std::set<int> destroyed = {};  // ids that got Destroy
    std::set<int> freed = {};      // ids whose memory was released by the call
};

// Free room on top is used before dead slots are reclaimed: PartlyFilled keeps dead 2 and puts the
// new prop in slot 5. In ThreeDeadAreCompacted the 97 live fakes move into slots 0 to 96 and the
// new one takes 97, so Last is 98; slot 98 was emptied by the move, and 99 is dead but not yet
// freed. When all are dead, slot 0 alone is written over and the other 99 stay above Last.
const AddOnTopCase addOnTopCases[] = {
    {.name = "EmptyLayer",
     .count = 0,
     .slots = concat({{kNewId}, std::vector<int>(99, kEmpty)}),
     .last = 1},
    {.name = "PartlyFilled",
     .count = 5,
     .deadSlots = {2},
     .slots = concat({range(0, 5), {kNewId}, std::vector<int>(94, kEmpty)}),
     .last = 6},
    {.name = "AllAliveDropsTheBottom",
     .count = 100,
     .slots = concat({range(1, 100), {kNewId}}),
     .last = 100,
     .destroyed = {0},
     .freed = {0}},
    {.name = "AllAliveWithoutKillableDropsWithoutDestroy",
     .count = 100,
     .roles = {.killable = false},
     .slots = concat({range(1, 100), {kNewId}}),
     .last = 100,
     .freed = {0}},
    {.name = "ThreeDeadAreCompacted",
     .count = 100,
     .deadSlots = {3, 50, 99},
     // Dead 3 and 50 are written over by moved objects; dead 99 stays behind.
     .slots = concat({range(0, 3), range(4, 50), range(51, 99), {kNewId, kEmpty, 99}}),
     .last = 98,
     .freed = {3, 50}},
    {.name = "BottomDeadIsCompacted",
     .count = 100,
     .deadSlots = {0},
     .slots = concat({range(1, 100), {kNewId}}),
     .last = 100,
     .freed = {0}},
    {.name = "AllDeadRestartsAtTheBottom",
     .count = 100,
     .deadSlots = range(0, 100),
     .slots = concat({{kNewId}, range(1, 100)}),
     .last = 1,
     .freed = {0}},
};

// GoogleTest finds this through the namespace of the case type and prints the name on failure
// instead of the raw bytes of the struct.
void PrintTo(const AddOnTopCase& c, std::ostream* os) {
    *os << c.name;
}

class AddOnTop : public testing::TestWithParam<AddOnTopCase> {};

TEST_P(AddOnTop, MovesDestroysAndFrees) {
    const auto& c = GetParam();
    // Declared before the layer so that it is destroyed after it: the destructors of the fakes
    // still write to the log.
    PropLog log;
    auto layer = filledLayer(log, c.count, c.roles);
    // The flag is set directly, not through Destroy, so the Destroy counts in the log come from
    // the layer alone.
    for (int slot : c.deadSlots) fake(*layer, slot).dead = true;

    layer->AddOnTop(std::make_unique<FakeProp>(log, kNewId));

    EXPECT_EQ(slotIds(*layer), c.slots);
    EXPECT_EQ(layer->Last(), c.last);
    // Walks the untouched ids as well, so a stray Destroy or free of a prop the case does not list
    // also fails.
    for (int id = 0; id <= kNewId; ++id) {
        EXPECT_EQ(log.destroys[id], c.destroyed.count(id)) << "Destroy calls of " << id;
        EXPECT_EQ(log.frees[id], c.freed.count(id)) << "frees of " << id;
    }
    // Whatever is left is freed with the layer, exactly once.
    layer.reset();
    for (int id : concat({range(0, c.count), {kNewId}})) EXPECT_EQ(log.frees[id], 1) << id;
}

// The case name becomes the end of the test name, as in
// Layer/AddOnTop.MovesDestroysAndFrees/EmptyLayer, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Layer, AddOnTop, testing::ValuesIn(addOnTopCases),
                         [](const auto& info) { return info.param.name; });

TEST(Layer, AddOnTopTwiceWhenFullDropsTwoAndKeepsOrder) {
    PropLog log;
    auto layer = filledLayer(log, 100);
    layer->AddOnTop(std::make_unique<FakeProp>(log, kNewId));
    // The first call left the layer full of live props again, with fake 1 now at the bottom, so
    // this call drops fake 1.
    layer->AddOnTop(std::make_unique<FakeProp>(log, kNewId + 1));
    EXPECT_EQ(slotIds(*layer), concat({range(2, 100), {kNewId, kNewId + 1}}));
    EXPECT_EQ(log.destroys[0], 1);
    EXPECT_EQ(log.destroys[1], 1);
    EXPECT_EQ(log.frees[1], 1);
}

TEST(Layer, DroppedChildLayerIsDestroyedAndFreedWithItsObjects) {
    PropLog log;
    auto root = NewLayer();
    for (int i = 0; i < 100; ++i) {
        auto child = NewLayer();
        // The fake keeps its child layer live. With dead children the full root would compact
        // instead of dropping a live layer from the bottom.
        child->AddOnTop(std::make_unique<FakeProp>(log, i));
        root->AddOnTop(std::move(child));
    }
    root->AddOnTop(NewLayer());
    EXPECT_EQ(log.destroys[0], 1);
    EXPECT_EQ(log.frees[0], 1);
    EXPECT_EQ(log.frees[1], 0);
}

TEST(Layer, OperationsAllocateNothing) {
    PropLog log;
    auto root = NewLayer();
    for (int i = 0; i < 100; ++i) {
        auto child = NewLayer();
        for (int j = 0; j < 10; ++j) {
            auto prop = std::make_unique<FakeProp>(log, i * 10 + j);
            // Recording a paint may grow the log's vector, and that allocation would be counted
            // against the layer.
            prop->recordPaints = false;
            child->AddOnTop(std::move(prop));
        }
        root->AddOnTop(std::move(child));
    }
    // Making a layer allocates, so both are made before counting starts and are merely moved in
    // later.
    auto spare = NewLayer();
    auto another = NewLayer();

    // Results go into locals and are checked after counting stops, which keeps the work of the
    // assertions out of the count.
    test::StartCountingAllocations();
    root->Paint(nullptr);
    bool active = root->IsActive();
    int64_t live = root->LiveCount();
    Painter* found = root->Find("nothing");
    bool dead = root->IsDead();
    root->AddOnTop(std::move(spare));  // drops the bottom layer
    root->Clear();
    root->AddOnTop(std::move(another));  // compacts everything away
    long allocations = test::StopCountingAllocations();

    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(active);
    // The root counts a child layer once, however many active props it holds: 100 children with
    // ten props each give 100, not 1000.
    EXPECT_EQ(live, 100);
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(dead);
    // Clear leaves the slots full of dead layers, so the last AddOnTop starts again in slot 0.
    EXPECT_EQ(root->Last(), 1);
}

TEST(Layer, NewLayerIsDeadAndQuiet) {
    auto layer = NewLayer();
    // A layer is dead because it holds nothing live; no Destroy call is needed for that.
    EXPECT_TRUE(layer->IsDead());
    EXPECT_FALSE(layer->IsActive());
    EXPECT_EQ(layer->LiveCount(), 0);
    EXPECT_EQ(layer->Last(), 0);
    EXPECT_EQ(layer->Tag, "");
    EXPECT_EQ(layer->Find(""), layer.get());
    EXPECT_EQ(layer->Find("x"), nullptr);
    layer->Paint(nullptr);  // nothing to paint, no renderer needed
}

TEST(Layer, NewLayerTakesPropsInOrder) {
    PropLog log;
    auto layer = filledLayer(log, 3);
    EXPECT_EQ(slotIds(*layer), concat({range(0, 3), std::vector<int>(97, kEmpty)}));
    EXPECT_EQ(layer->Last(), 3);
}

TEST(Layer, PaintsAliveObjectsBottomUp) {
    PropLog log;
    auto layer = filledLayer(log, 4);
    // Without the Killable role this prop cannot be dead, so it is painted along with the live
    // ones.
    layer->AddOnTop(std::make_unique<FakeProp>(log, 4, FakeRoles{.killable = false}));
    fake(*layer, 1).dead = true;
    layer->Paint(nullptr);
    EXPECT_EQ(log.painted, (std::vector<int>{0, 2, 3, 4}));
}

// What lies below the topmost live object that covers the viewport is only painted over: it is
// left out, unless it is still changing (an effect moves on as it is painted).
TEST(Layer, PaintsFromTheTopmostCoverAndWhatStillChangesBelowIt) {
    PropLog log;
    auto layer = filledLayer(log, 6);
    // Fakes start out active, which would exempt them from being hidden. Switching that off first
    // makes 0 and 3 plain hidden props, so their absence from the result shows the cover at work.
    for (int slot : {0, 1, 2, 3, 4, 5}) fake(*layer, slot).active = false;
    fake(*layer, 1).active = true;   // below the cover, still changing: painted
    fake(*layer, 2).covers = true;   // covered by the cover above it
    fake(*layer, 4).covers = true;   // the topmost cover
    fake(*layer, 5).covers = true;
    fake(*layer, 5).dead = true;     // a dead cover hides nothing
    layer->Paint(nullptr);
    EXPECT_EQ(log.painted, (std::vector<int>{1, 4}));

    // A layer covers when something live in it does; the root then paints from it.
    PropLog nested;
    auto root = filledLayer(nested, 2);
    // Prop 1 stays active and is therefore painted although the child above it covers; prop 0 is
    // the one left out.
    fake(*root, 0).active = false;
    auto child = filledLayer(nested, 0);
    auto cover = std::make_unique<FakeProp>(nested, 7);
    cover->covers = true;
    child->AddOnTop(std::move(cover));
    root->AddOnTop(std::move(child));
    root->Paint(nullptr);
    EXPECT_EQ(nested.painted, (std::vector<int>{1, 7}));
}

TEST(Layer, DestroyKillsAliveObjectsOnceAndKeepsThem) {
    PropLog log;
    auto layer = filledLayer(log, 3);
    layer->AddOnTop(std::make_unique<FakeProp>(log, 3, FakeRoles{.killable = false}));
    fake(*layer, 1).dead = true;
    layer->Destroy();
    layer->Clear();  // the same work; already dead objects are not destroyed again
    // Fakes 0 and 2 were live and get one call over both passes. Fake 1 was dead beforehand, and
    // fake 3 cannot be destroyed through its roles.
    EXPECT_EQ(log.destroys[0], 1);
    EXPECT_EQ(log.destroys[1], 0);
    EXPECT_EQ(log.destroys[2], 1);
    EXPECT_EQ(log.destroys[3], 0);
    EXPECT_EQ(slotIds(*layer), concat({range(0, 4), std::vector<int>(96, kEmpty)}));
    EXPECT_EQ(layer->Last(), 4);
    // The object without Killable still lives.
    EXPECT_FALSE(layer->IsDead());
}

TEST(Layer, ClearedRootRevivesAboveTheDestroyedLayers) {
    PropLog log;
    auto root = NewLayer();
    // The three fakes share id 0, which does not matter here because the test reads the paint list
    // alone.
    for (int i = 0; i < 3; ++i) root->AddOnTop(filledLayer(log, 1));
    root->Clear();
    EXPECT_TRUE(root->IsDead());
    EXPECT_FALSE(root->IsActive());
    root->Paint(nullptr);
    EXPECT_TRUE(log.painted.empty());

    auto next = NewLayer();
    next->AddOnTop(std::make_unique<FakeProp>(log, 7));
    // There is still room, so the new layer goes to slot 3 above the three dead ones and Last
    // becomes 4. The root's state follows from its contents, so one live child makes it live
    // again.
    root->AddOnTop(std::move(next));
    EXPECT_EQ(root->Last(), 4);
    EXPECT_FALSE(root->IsDead());
    root->Paint(nullptr);
    EXPECT_EQ(log.painted, (std::vector<int>{7}));
}

// One object of a Find or counting case.
struct Obj {
    // A case that sets roles replaces this whole default, and the fields it leaves out fall back
    // to those of FakeRoles, where tagged is false. That is why FindsTaggedWithoutKillable names
    // tagged again.
    FakeRoles roles = {.killable = true, .effect = true, .tagged = true};
    std::string tag = "";
    bool dead = false;
    bool active = true;
};

// Ids follow the position in the list, and dead objects take a slot too, so up to a full layer the
// index of an object is also its slot. The expected slots of the Find cases rely on this.
std::unique_ptr<Layer> layerOf(PropLog& log, const std::vector<Obj>& objects) {
    auto layer = NewLayer();
    int id = 0;
    for (const auto& o : objects) {
        auto prop = std::make_unique<FakeProp>(log, id++, o.roles);
        prop->tag = o.tag;
        prop->dead = o.dead;
        prop->active = o.active;
        layer->AddOnTop(std::move(prop));
    }
    return layer;
}

// Both markers are negative so that they cannot be mistaken for a slot number.
constexpr int kSelf = -2;
constexpr int kNothing = -1;

struct FindCase {
    const char* name;
    std::string layerTag = "";
    std::vector<Obj> objects = {};
    std::string tag = "";
    int expected = kNothing;  // slot, kSelf or kNothing
};

// In LowestMatchingSlot slots 1 and 2 both carry "b" and the lower one wins. In SkipsDead slot 0
// matches but is dead, so the search goes on to slot 1.
const FindCase findCases[] = {
    {.name = "EmptyTagFindsTheLayerFirst", .objects = {{.tag = ""}}, .tag = "", .expected = kSelf},
    {.name = "OwnTag", .layerTag = "a", .objects = {{.tag = "a"}}, .tag = "a", .expected = kSelf},
    {.name = "LowestMatchingSlot",
     .layerTag = "root",
     .objects = {{.tag = "x"}, {.tag = "b"}, {.tag = "b"}},
     .tag = "b",
     .expected = 1},
    {.name = "SkipsDead",
     .objects = {{.tag = "b", .dead = true}, {.tag = "b"}},
     .tag = "b",
     .expected = 1},
    {.name = "SkipsUntagged",
     .objects = {{.roles = {.tagged = false}, .tag = "b"}, {.tag = "b"}},
     .tag = "b",
     .expected = 1},
    {.name = "FindsTaggedWithoutKillable",
     .objects = {{.roles = {.killable = false, .tagged = true}, .tag = "b"}},
     .tag = "b",
     .expected = 0},
    {.name = "ByteForByte",
     .objects = {{.tag = "B"}, {.tag = "b "}},
     .tag = "b",
     .expected = kNothing},
    {.name = "NoObjects", .layerTag = "a", .tag = "b", .expected = kNothing},
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, ReturnsTheLayerTheFirstMatchOrNothing) {
    const auto& c = GetParam();
    PropLog log;
    auto layer = layerOf(log, c.objects);
    layer->Tag = c.layerTag;
    // Slot is reached only after both markers are ruled out, so it is given a real index.
    Painter* expected = c.expected == kSelf      ? layer.get()
                        : c.expected == kNothing ? nullptr
                                                 : layer->Slot(c.expected);
    EXPECT_EQ(layer->Find(c.tag), expected);
}

INSTANTIATE_TEST_SUITE_P(Layer, Find, testing::ValuesIn(findCases),
                         [](const auto& info) { return info.param.name; });

TEST(Layer, FindSeesChildLayersByTagOnly) {
    PropLog log;
    auto root = NewLayer();
    root->Tag = "root";
    for (int i = 0; i < 2; ++i) {
        auto child = layerOf(log, {{.tag = "inner"}});
        child->Tag = "twin";
        root->AddOnTop(std::move(child));
    }
    EXPECT_EQ(root->Find("inner"), nullptr);
    Painter* first = root->Find("twin");
    // Stops the test here on a mismatch, because the next line dereferences the result.
    ASSERT_EQ(first, root->Slot(0));
    As<Killable>(*first)->Destroy();
    // Destroying the first child killed the one fake in it, so that layer is now dead and the
    // search passes on to its twin.
    EXPECT_EQ(root->Find("twin"), root->Slot(1));
    As<Killable>(*root->Slot(1))->Destroy();
    EXPECT_EQ(root->Find("twin"), nullptr);
}

struct CountCase {
    const char* name;
    std::vector<Obj> objects = {};
    int64_t liveCount = 0;
    bool isActive = false;
    bool isDead = false;
};

// LiveCount looks at the Effect role and the active flag, IsDead at the Killable role and the dead
// flag, and IsActive needs an object that passes both. In Mixed the dead but active object counts
// along with the two plain ones, which gives 3.
const CountCase countCases[] = {
    {.name = "Empty", .liveCount = 0, .isActive = false, .isDead = true},
    {.name = "OneActive", .objects = {{}}, .liveCount = 1, .isActive = true, .isDead = false},
    {.name = "Inactive",
     .objects = {{.active = false}},
     .liveCount = 0,
     .isActive = false,
     .isDead = false},
    // LiveCount does not apply the dead rule; IsActive does.
    {.name = "ActiveButDead",
     .objects = {{.dead = true}},
     .liveCount = 1,
     .isActive = false,
     .isDead = true},
    {.name = "WithoutEffectRole",
     .objects = {{.roles = {.effect = false}}},
     .liveCount = 0,
     .isActive = false,
     .isDead = false},
    {.name = "WithoutKillableRoleLives",
     .objects = {{.roles = {.killable = false}, .dead = true}},
     .liveCount = 1,
     .isActive = true,
     .isDead = false},
    {.name = "Mixed",
     .objects = {{.dead = true}, {.active = false}, {}, {.roles = {.effect = false}}, {}},
     .liveCount = 3,
     .isActive = true,
     .isDead = false},
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class Counting : public testing::TestWithParam<CountCase> {};

TEST_P(Counting, LiveCountIsActiveIsDead) {
    const auto& c = GetParam();
    PropLog log;
    auto layer = layerOf(log, c.objects);
    EXPECT_EQ(layer->LiveCount(), c.liveCount);
    EXPECT_EQ(layer->IsActive(), c.isActive);
    EXPECT_EQ(layer->IsDead(), c.isDead);
}

INSTANTIATE_TEST_SUITE_P(Layer, Counting, testing::ValuesIn(countCases),
                         [](const auto& info) { return info.param.name; });

TEST(Layer, RootCountsChildLayersStillChanging) {
    PropLog log;
    auto root = NewLayer();
    root->AddOnTop(layerOf(log, {{}, {}}));
    root->AddOnTop(layerOf(log, {{.active = false}}));
    root->AddOnTop(layerOf(log, {{}}));
    // A destroyed layer reports itself inactive, so the root leaves it out, unlike a dead fake
    // whose active flag stays set. With the second child inactive as well, the first child alone
    // is counted.
    As<Killable>(*root->Slot(2))->Destroy();
    EXPECT_EQ(root->LiveCount(), 1);
    EXPECT_TRUE(root->IsActive());
}

}  // namespace
}  // namespace lumra
