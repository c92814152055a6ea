/*
 * Builds pairs of local and cloud states by hand, passes them through merge_sync_state and
 * compares the outcome by ids, texts or whole values, with no relay and no device involved. The
 * argument order matters throughout: the local state comes first and wins ties, except that
 * settings with equal stamps go to the side with the higher customisation score. survives_clearing
 * and customisation_score are also called on their own, because their edge cases are easier to see
 * outside a merge. One test writes merged memories to a temporary folder, since the merge has to
 * leave texts short enough for the store to open its file again.
 */
#include "sync/sync_merge.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "store/file_text.h"
#include "support/memory_items.h"
#include "support/temp_folder.h"

namespace tidemote::sync {
namespace {

using store::MemoryKind;

// The id given here replaces the one stored_memory chose, so that two items can share an id while
// their texts differ. An empty updated_at takes the created_at text.
store::MemoryItem memory(std::string id, std::string text, std::string created_at, std::string updated_at = "",
                         MemoryKind kind = MemoryKind::fact) {
  store::MemoryItem item = testing::stored_memory(text, kind, std::nullopt, std::nullopt, created_at);
  item.id = std::move(id);
  item.updated_at = updated_at.empty() ? created_at : std::move(updated_at);
  return item;
}

// The id comes last and may be left out, which is how this computer's own chat items look; cloud
// items in the tests pass one.
SyncChatItem chat(std::string role, std::string content, std::string ts, std::optional<std::string> id = {}) {
  return SyncChatItem{std::move(id), std::move(role), std::move(content), std::move(ts)};
}

// A valid time text i minutes after a fixed start.
std::string base_time(int minutes) {
  char text[32];
  // Minute 1500 gives 2026-01-02T01:00:00Z: day 1 + 1500 / 1440 = 2, hour 25 % 24 = 1, minute 0.
  // All fields have a fixed width, so a larger i within the month is also a later text.
  std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02d:00Z", 1 + minutes / 1440, minutes / 60 % 24, minutes % 60);
  return text;
}

std::vector<std::string> ids_of(const std::vector<store::MemoryItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

std::vector<std::string> contents_of(const std::vector<SyncChatItem>& items) {
  std::vector<std::string> contents;
  for (const auto& item : items) contents.push_back(item.content);
  return contents;
}

TEST(SyncMerge, DeletedIdsAreTrimmedJoinedLocalFirstAndCapped) {
  SyncState local, cloud;
  // " A" is trimmed before duplicates are looked for, so it meets the cloud's "A" and one of them
  // remains. The empty and the blank entry are dropped rather than kept as an id that names
  // nothing.
  local.deleted_memory_ids = {" A", "B", "", "  "};
  cloud.deleted_memory_ids = {"A", "C"};
  EXPECT_EQ(merge_sync_state(local, cloud).deleted_memory_ids, (std::vector<std::string>{"A", "B", "C"}));

  // 250 distinct ids: the first 50 taken fall out, and a memory under one of them is kept again.
  SyncState many;
  for (int i = 0; i < 250; ++i) many.deleted_memory_ids.push_back("d" + std::to_string(i));
  // d0 to d249 leave d50 to d249. The cap is applied before the memories are filtered: d3 is no
  // longer listed and its memory stays, while d60 is still listed and its memory goes.
  many.memories = {memory("d3", "old", "2026-01-01T00:00:00Z"), memory("d60", "gone", "2026-01-01T00:00:00Z")};
  const SyncState merged = merge_sync_state(many, SyncState{});
  ASSERT_EQ(merged.deleted_memory_ids.size(), 200u);
  EXPECT_EQ(merged.deleted_memory_ids.front(), "d50");
  EXPECT_EQ(ids_of(merged.memories), (std::vector<std::string>{"d3"}));
}

TEST(SyncMerge, MemoryOfTheSameIdGoesToTheLaterUpdateAndTiesStayLocal) {
  struct Case {
    const char* name;
    const char* local_updated;
    const char* cloud_updated;
    const char* winner_text;
  };
  // The first row shows that the stamps are compared as times. As plain text "00.001Z" sorts
  // before "00Z", because '.' is a smaller byte than 'Z', and the local item would have won.
  const Case cases[] = {
      {"cloud one millisecond later", "2026-01-02T00:00:00Z", "2026-01-02T00:00:00.001Z", "cloud"},
      {"local later", "2026-01-03T00:00:00Z", "2026-01-02T00:00:00Z", "local"},
      {"equal times", "2026-01-02T00:00:00Z", "2026-01-02T00:00:00.000Z", "local"},
      {"both invalid", "", "soon", "local"},
      {"local invalid", "", "2026-01-02T00:00:00Z", "cloud"},
  };
  for (const Case& c : cases) {
    SyncState local, cloud;
    local.memories = {memory("m1", "local", "2026-01-01T00:00:00Z", c.local_updated)};
    cloud.memories = {memory("m1", "cloud", "2026-01-01T00:00:00Z", c.cloud_updated)};
    const SyncState merged = merge_sync_state(local, cloud);
    // This has to end the test when it fails, as the next line reads the first element.
    ASSERT_EQ(merged.memories.size(), 1u) << c.name;
    EXPECT_EQ(merged.memories[0].text, c.winner_text) << c.name;
  }
}

TEST(SyncMerge, MemoriesWithoutIdTextOrKindOrDeletedAreDropped) {
  SyncState local, cloud;
  local.memories = {memory("a", "kept", "2026-01-01T00:00:00Z"),
                    memory("b", "unknown kind", "2026-01-01T00:00:00Z", "", MemoryKind::unknown),
                    memory("c", "   ", "2026-01-01T00:00:00Z"), memory("  ", "no id", "2026-01-01T00:00:00Z")};
  // The item exists in the cloud alone and its deletion is known here alone, so the deletion has
  // to reach across the two sides.
  cloud.memories = {memory("d", "deleted here", "2026-01-01T00:00:00Z")};
  local.deleted_memory_ids = {"d"};
  EXPECT_EQ(ids_of(merge_sync_state(local, cloud).memories), (std::vector<std::string>{"a"}));
}

TEST(SyncMerge, MemoriesAreOrderedByCreationThenIdAndTheNewest200Kept) {
  SyncState local, cloud;
  // Items whose creation time can't be read sort before all dated ones and among themselves by id,
  // which puts mem-a before mem-ab. After them comes mem-c of January 1. mem-aa and mem-b share
  // one moment, though one text has a fraction, so their ids decide.
  local.memories = {memory("mem-b", "x", "2026-01-02T00:00:00Z"), memory("mem-ab", "x", "bad"),
                    memory("mem-a", "x", "also bad")};
  cloud.memories = {memory("mem-c", "x", "2026-01-01T00:00:00Z"), memory("mem-aa", "x", "2026-01-02T00:00:00.000Z")};
  EXPECT_EQ(ids_of(merge_sync_state(local, cloud).memories),
            (std::vector<std::string>{"mem-a", "mem-ab", "mem-c", "mem-aa", "mem-b"}));

  SyncState many;
  for (int i = 0; i < 230; ++i) {
    // Ids count from 1000 to keep four digits. Of m1000 to m1229 the 30 oldest fall out, which
    // makes m1030 the first one left.
    many.memories.push_back(memory("m" + std::to_string(1000 + i), "x", base_time(i)));
  }
  const SyncState merged = merge_sync_state(many, SyncState{});
  ASSERT_EQ(merged.memories.size(), 200u);
  EXPECT_EQ(merged.memories.front().id, "m1030");
  EXPECT_EQ(merged.memories.back().id, "m1229");
}

// times counts pieces, not bytes: "鲸" takes three bytes in UTF-8, so 30,000 of them make 90,000
// bytes.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The cloud's memory texts have no bound of their own: 200 of 30,000 characters would
// make an 18 MB memory.json that the next start refuses to open.
TEST(SyncMerge, MemoryTextsAreCutLikeChatContentsSoTheStoreOpensAgain) {
  SyncState cloud;
  for (int i = 0; i < 200; ++i) {
    cloud.memories.push_back(memory("m" + std::to_string(1000 + i), repeated("鲸", 30000), base_time(i)));
  }
  // Blank where it is cut: nothing of it would be kept by the next merge either.
  cloud.memories.push_back(memory("blank", std::string(8000, ' ') + "x", base_time(300)));
  // 201 items go in. The one named "blank" is cut to 8000 spaces and must then count as empty, so
  // the cut has to come before the check for blank texts.
  const SyncState merged = merge_sync_state(SyncState{}, cloud);

  testing::TempFolder folder;
  const store::MemoryStore written{folder / "memory.json", merged.memories};
  ASSERT_TRUE(store::save_memory_file(written).has_value());
  const auto opened = store::load_memory_file(folder / "memory.json");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print several megabytes on a
  // mismatch.
  EXPECT_TRUE(opened->items == merged.memories);

  ASSERT_EQ(merged.memories.size(), 200u);
  const std::string cut = repeated("鲸", 8000);
  // The limit is 8000 characters, here 24,000 bytes. If the blank item had been kept, it would be
  // the newest, push m1000 out of the 200 and fail this loop.
  for (const auto& item : merged.memories) {
    ASSERT_TRUE(item.text == cut) << item.id << " holds " << item.text.size() << " bytes";
  }
  EXPECT_TRUE(merge_sync_state(merged, SyncState{}) == merged);
}

TEST(SyncMerge, ClearedTimeTakesTheLaterTextAndRemovesOlderChatsFromBothSides) {
  SyncState local, cloud;
  local.chat_cleared_at = "2026-01-05T10:00:00.000Z";
  cloud.chat_cleared_at = "2026-01-05T12:00:00.250Z";
  // The later clearing is the cloud's, yet it also removes the local "before" of 11:00. "at the
  // clearing" falls in the same second as the clearing and goes too; "after" is one second later
  // and stays.
  local.chat_history = {chat("user", "before", "2026-01-05T11:00:00Z"), chat("user", "after", "2026-01-05T12:00:01Z")};
  cloud.chat_history = {chat("assistant", "at the clearing", "2026-01-05T12:00:00Z", "c1"),
                        chat("assistant", "much later", "2026-01-05T13:00:00Z", "c2")};
  const SyncState merged = merge_sync_state(local, cloud);
  EXPECT_EQ(merged.chat_cleared_at, "2026-01-05T12:00:00.250Z");
  EXPECT_EQ(contents_of(merged.chat_history), (std::vector<std::string>{"after", "much later"}));
}

TEST(SyncMerge, ClearingIsComparedInWholeSecondsWhateverEitherTextCarries) {
  struct Case {
    const char* ts;
    const char* cleared_at;
    bool survives;
  };
  // Both times lose their fraction, and the chat item must then be strictly later: 12:00:01.001
  // against 12:00:01 is equal and doesn't survive. An unreadable item time loses to a valid
  // clearing, while an unreadable clearing removes nothing. The 1969 row needs rounding down: half
  // a second before the epoch is second -1, equal to the clearing, whereas cutting towards zero
  // would give 0 and let the item survive.
  const Case cases[] = {
      {"2026-01-05T12:00:00Z", "2026-01-05T12:00:00.250Z", false},
      {"2026-01-05T12:00:00.900Z", "2026-01-05T12:00:00.250Z", false},
      {"2026-01-05T12:00:00.900Z", "2026-01-05T12:00:00Z", false},
      {"2026-01-05T12:00:01Z", "2026-01-05T12:00:00.999Z", true},
      {"2026-01-05T12:00:01.001Z", "2026-01-05T12:00:01Z", false},
      {"not a time", "2026-01-05T12:00:00Z", false},
      {"2026-01-05T12:00:00Z", "not a time", true},
      {"1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59Z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(survives_clearing(c.ts, c.cleared_at), c.survives) << c.ts << " vs " << c.cleared_at;
  }
}

TEST(SyncMerge, ChatItemsAreFilteredCutDeduplicatedAndOrdered) {
  SyncState local, cloud;
  const std::string long_text(8005, 'x');
  // Roles are matched by exact case, so "system" and "User" both fall out, as does the empty
  // content. Three items remain: hello, reply and the long text.
  local.chat_history = {
      chat("user", "hello", "2026-01-05T12:00:00Z"),      chat("system", "not synced", "2026-01-05T12:00:00Z"),
      chat("User", "wrong case", "2026-01-05T12:00:00Z"), chat("assistant", "", "2026-01-05T12:00:00Z"),
      chat("assistant", "reply", "2026-01-05T12:00:02Z"), chat("user", long_text, "2026-01-05T12:00:03Z"),
  };
  // Role, content and time make a duplicate, whatever the id, so cloud-1 is dropped in favour of
  // the local "hello". The single space of cloud-2 is kept, unlike a blank memory text: chat
  // content must merely not be empty.
  cloud.chat_history = {
      chat("user", "hello", "2026-01-05T12:00:00Z", "cloud-1"),
      chat("assistant", " ", "2026-01-05T12:00:02.000Z", "cloud-2"),
      chat("user", "b question", "2026-01-05T12:00:02Z", "cloud-3"),
      chat("user", "a question", "2026-01-05T12:00:02Z", "cloud-4"),
  };
  const SyncState merged = merge_sync_state(local, cloud);
  ASSERT_EQ(merged.chat_history.size(), 6u);
  EXPECT_EQ(merged.chat_history[0], chat("user", "hello", "2026-01-05T12:00:00Z"));  // the local one, no id
  // Same moment: users first, then content in byte order; the two stamp texts differ.
  EXPECT_EQ(contents_of(merged.chat_history),
            (std::vector<std::string>{"hello", "a question", "b question", " ", "reply", std::string(8000, 'x')}));
  EXPECT_EQ(merged.chat_history[3].id, std::optional<std::string>("cloud-2"));
}

TEST(SyncMerge, ChatKeepsTheNewest200) {
  SyncState local;
  // m0 to m4 are the five oldest of 205 and fall out.
  for (int i = 0; i < 205; ++i) local.chat_history.push_back(chat("user", "m" + std::to_string(i), base_time(i)));
  const SyncState merged = merge_sync_state(local, SyncState{});
  ASSERT_EQ(merged.chat_history.size(), 200u);
  EXPECT_EQ(merged.chat_history.front().content, "m5");
}

TEST(SyncMerge, SettingsGoToTheLaterStampOrOnEqualStampsToTheMoreCustomisedCloud) {
  // plain scores 0, as its texts count as not customised, while chosen and chosen_other score 2
  // each. All three carry the same stamp, so that the score alone can decide between them.
  const SyncSettings plain{"主人", "", "tidemote", "2026-01-01T00:00:00.000Z"};
  const SyncSettings chosen{"小鲸", "", "calm", "2026-01-01T00:00:00.000Z"};
  const SyncSettings chosen_other{"阿蓝", "", "calm", "2026-01-01T00:00:00.000Z"};
  SyncSettings later = plain;
  later.settings_updated_at = "2026-01-01T00:00:00.001Z";
  SyncSettings unstamped = chosen;
  unstamped.settings_updated_at = "";
  struct Case {
    const char* name;
    SyncSettings local, cloud, expected;
  };
  // The score matters just where the stamps are equal: a later plain cloud beats a customised
  // local side, and so does a validly stamped one when the local stamp is empty.
  const Case cases[] = {
      {"equal stamps, cloud scores higher", plain, chosen, chosen},
      {"equal stamps, equal scores", chosen, chosen_other, chosen},
      {"equal stamps, local scores higher", chosen, plain, chosen},
      {"cloud later wins whatever the scores", chosen, later, later},
      {"local unstamped, cloud valid", unstamped, plain, plain},
  };
  for (const Case& c : cases) {
    SyncState local, cloud;
    local.settings = c.local;
    cloud.settings = c.cloud;
    EXPECT_EQ(merge_sync_state(local, cloud).settings, c.expected) << c.name;
  }
  // Texts are trimmed before they are judged, so padding doesn't turn an uncustomised text into a
  // choice, and a lone space counts as empty. The stamp adds nothing to the score.
  EXPECT_EQ(customisation_score({" 主人 ", " ", " tidemote ", ""}), 0u);
  EXPECT_EQ(customisation_score({"小鲸", "温柔", "calm", ""}), 3u);
}

TEST(SyncMerge, MergingTheResultAgainChangesNothing) {
  SyncState local, cloud;
  local.memories = {memory("a", "x", "2026-01-01T00:00:00Z")};
  cloud.memories = {memory("b", "y", "2026-01-02T00:00:00Z")};
  local.chat_history = {chat("user", "hi", "2026-01-05T12:00:00Z")};
  cloud.chat_history = {chat("assistant", "hello", "2026-01-05T12:00:01Z", "c1")};
  cloud.deleted_memory_ids = {"z"};
  const SyncState merged = merge_sync_state(local, cloud);
  // b, c1 and z arrive from the cloud a second time and must be recognised as present instead of
  // being added again.
  EXPECT_EQ(merge_sync_state(merged, cloud), merged);
  EXPECT_EQ(merge_sync_state(cloud, merged).memories, merged.memories);
}

}  // namespace
}  // namespace tidemote::sync
