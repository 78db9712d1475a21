#include "viewer/dual_plane_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorlyn {
namespace {

TEST(DualPlaneRendererTest, OlderPublicationsAreRefused) {
    ClientD3D11Renderer renderer;
    std::vector<TilePlaneState> grid(2);
    grid[0].exactGeneration = 5;
    renderer.PublishPlaneState(grid, 2, 1, {.publishSequence = 4});
    grid[0].exactGeneration = 3;
    renderer.PublishPlaneState(grid, 2, 1, {.publishSequence = 3});
    EXPECT_EQ(renderer.PlaneStates()[0].exactGeneration, 5u);
    EXPECT_EQ(renderer.StalePublications(), 1u);
    EXPECT_EQ(renderer.Diagnostics().publishSequence, 4u);
}

TEST(DualPlaneRendererTest, SubregionIsClippedToTheExactPlane) {
    ClientD3D11Renderer renderer;
    renderer.UpdateHostTexture(4, 3, nullptr);
    const std::vector<std::uint32_t> source(5 * 5, 7);
    renderer.UpdateHostSubregion(2, 1, 5, 5, source.data(), 5 * 4);  // runs past the right and bottom edges
    const std::vector<std::uint32_t> expected{0, 0, 0, 0,  //
                                              0, 0, 7, 7,  //
                                              0, 0, 7, 7};
    EXPECT_EQ(renderer.ExactPixels(), expected);
}

TEST(DualPlaneRendererTest, ResetPictureTakesTheNewGeneration) {
    ClientD3D11Renderer renderer;
    renderer.BeginPicture(PictureTransition::Reset, 0);
    renderer.CompletePictureTiles();
    EXPECT_EQ(renderer.Picture().state, PictureState::TilesComplete);
    renderer.BeginPicture(PictureTransition::Reset, 12);
    const RendererPicture picture = renderer.Picture();
    EXPECT_EQ(picture.id, 2u);
    EXPECT_EQ(picture.resetCount, 2u);
    EXPECT_EQ(picture.generation, 12u);
    EXPECT_EQ(picture.state, PictureState::Pending);
}

}  // namespace
}  // namespace vorlyn
