/*
 * Checks how many cameras a conversation forwards and which ones get the seats. The party count
 * sets the number of seats, and the selection fills them from the eligible candidates: a presenter
 * first, then by score, with ties going to the lower id. Cameras passed as pinned resist being
 * displaced until a rival's score is clearly higher. Results are compared as ordered lists, so a
 * right set in the wrong order fails too.
 */
#include "calls/registry/forward_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::hostcall {
namespace {

// Each id equals its position, which lets the tests reach a candidate by using its id as the
// index.
std::vector<ForwardCandidate> AllOn(std::size_t parties) {
    std::vector<ForwardCandidate> candidates;
    for (std::size_t id = 0; id < parties; ++id) {
        candidates.push_back({.id = static_cast<std::uint16_t>(id), .eligible = true, .presenting = false, .score = 0});
    }
    return candidates;
}

TEST(MaxForwardedCamerasTest, ShrinksWithTheConversation) {
    // The pairs sit on both sides of each step: 6 parties keep six cameras, 7 drop to five, 9
    // still have five and 10 drop to four.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {1, 1}, {6, 6}, {7, 5},
                                                                    {9, 5}, {10, 4}, {16, 4}};
    for (const auto& [parties, cameras] : cases) EXPECT_EQ(MaxForwardedCameras(parties), cameras) << parties;
}

struct SelectionCase {
    std::string name;
    std::vector<ForwardCandidate> candidates;
    std::vector<std::uint16_t> pinned;
    std::size_t parties;
    std::vector<std::uint16_t> expected;
};

TEST(SelectForwardedCamerasTest, Cases) {
    std::vector<ForwardCandidate> tenWithSilentPresenter = AllOn(10);
    // Ids 0 to 8 score 5000 to 5008 while 9 stays at 0, so 9 can come first only because it
    // presents. The three seats left go to 8, 7 and 6.
    for (std::size_t i = 0; i < 9; ++i) tenWithSilentPresenter[i].score = 5000 + i;
    tenWithSilentPresenter[9].presenting = true;

    std::vector<ForwardCandidate> someOff = AllOn(4);
    someOff[0].eligible = false;
    someOff[2].eligible = false;

    const std::vector<SelectionCase> cases = {
        {"six parties: every camera", AllOn(6), {}, 6, {0, 1, 2, 3, 4, 5}},
        {"seven parties: five, ties by the lower id", AllOn(7), {}, 7, {0, 1, 2, 3, 4}},
        {"ten parties: four with the silent presenter first", tenWithSilentPresenter, {}, 10, {9, 8, 7, 6}},
        {"cameras off or not allowed are never forwarded", someOff, {}, 4, {1, 3}},
        {"nothing eligible: nothing forwarded", {{.id = 0, .eligible = false, .presenting = true, .score = 9}}, {},
         1, {}},
        {"a pinned camera heard at 10000 keeps its place against 13999",
         {{.id = 1, .eligible = true, .presenting = false, .score = 10000},
          {.id = 2, .eligible = true, .presenting = false, .score = 13999}},
         {1}, 10, {1, 2}},
        {"and loses it to 14001",
         {{.id = 1, .eligible = true, .presenting = false, .score = 10000},
          {.id = 2, .eligible = true, .presenting = false, .score = 14001}},
         {1}, 10, {2, 1}},
    };
    for (const SelectionCase& c : cases) {
        EXPECT_EQ(SelectForwardedCameras(c.candidates, c.pinned, c.parties), c.expected) << c.name;
    }
}

TEST(SelectForwardedCamerasTest, APinnedCameraHoldsTheLastSeatAgainstALaterSpeaker) {
    // Ten parties forward four: the three loudest and then either the pinned 4 or the newcomer 5.
    std::vector<ForwardCandidate> candidates = AllOn(10);
    // Switches everyone off so that only the five listed next compete for the four seats.
    for (auto& candidate : candidates) candidate.eligible = false;
    const std::vector<std::pair<std::uint16_t, std::uint64_t>> heard = {{1, 50000}, {2, 50000}, {3, 50000},
                                                                        {4, 10000}, {5, 13999}};
    for (const auto& [id, ms] : heard) candidates[id] = {.id = id, .eligible = true, .presenting = false, .score = ms};
    const std::vector<std::uint16_t> pinned = {4};
    EXPECT_EQ(SelectForwardedCameras(candidates, pinned, 10), (std::vector<std::uint16_t>{1, 2, 3, 4}));
    // Two points more than before carry 5 past the margin that protected the pinned 4 at 10000, so
    // the last seat changes hands.
    candidates[5].score = 14001;
    EXPECT_EQ(SelectForwardedCameras(candidates, pinned, 10), (std::vector<std::uint16_t>{1, 2, 3, 5}));
}

}  // namespace
}  // namespace vorlyn::hostcall
